/*
 * Implements the clients of five terminal services, which differ only in service name and RPC
 * list. Each list is expanded into a stub class private to this source file, and callers hold it
 * through its interface. For each service one function wraps a connection that already exists, and
 * a second hands that function to rpc::NewClient together with the settings. The clients share no
 * state here: each stub holds its own connection pointer.
 */
#include "pkg/dependent_service/terminal/clients.h"

#include <utility>

#include "pkg/dependent_service/client_stub/client_stub.h"

namespace velk::dependent_service::terminal {

namespace rpc = framework::rpc;

namespace {

// The service string and the RPC list must belong together. The string is plain text to the
// compiler, so a mismatched pair still builds, but calls then go to a path the backend does not
// serve. GetTerminalById here calls /zel.svc.terminal.TerminalManagementService/GetTerminalById.
VELK_DEFINE_CLIENT_STUB(TerminalManagementServiceStub, TerminalManagementServiceClient,
                        "zel.svc.terminal.TerminalManagementService", VELK_TERMINAL_MANAGEMENT_RPCS)
VELK_DEFINE_CLIENT_STUB(TerminalGroupServiceStub, TerminalGroupServiceClient, "zel.svc.terminal.TerminalGroupService",
                        VELK_TERMINAL_GROUP_RPCS)
VELK_DEFINE_CLIENT_STUB(InstructionServiceStub, InstructionServiceClient, "zel.svc.terminal.InstructionService",
                        VELK_INSTRUCTION_RPCS)
VELK_DEFINE_CLIENT_STUB(TerminalRelationServiceStub, TerminalRelationServiceClient,
                        "zel.svc.terminal.TerminalRelationService", VELK_TERMINAL_RELATION_RPCS)
VELK_DEFINE_CLIENT_STUB(HbacRuleServiceStub, HbacRuleServiceClient, "zel.svc.terminal.HbacRuleService",
                        VELK_HBAC_RULE_RPCS)

}  // namespace

std::shared_ptr<TerminalManagementServiceClient> NewTerminalManagementServiceClient(rpc::ConnPtr conn) {
  // The pointer is moved into the stub, which keeps its share of the connection for as long as the
  // client lives.
  return std::make_shared<TerminalManagementServiceStub>(std::move(conn));
}
std::shared_ptr<TerminalGroupServiceClient> NewTerminalGroupServiceClient(rpc::ConnPtr conn) {
  return std::make_shared<TerminalGroupServiceStub>(std::move(conn));
}
std::shared_ptr<InstructionServiceClient> NewInstructionServiceClient(rpc::ConnPtr conn) {
  return std::make_shared<InstructionServiceStub>(std::move(conn));
}
std::shared_ptr<TerminalRelationServiceClient> NewTerminalRelationServiceClient(rpc::ConnPtr conn) {
  return std::make_shared<TerminalRelationServiceStub>(std::move(conn));
}
std::shared_ptr<HbacRuleServiceClient> NewHbacRuleServiceClient(rpc::ConnPtr conn) {
  return std::make_shared<HbacRuleServiceStub>(std::move(conn));
}

Result<std::shared_ptr<TerminalManagementServiceClient>> NewTerminalClient(const rpc::Config& settings) {
  // The function's name can be passed as it is, because it differs from this factory's and so
  // leaves no overload to choose between. Giving both functions one name would call for a lambda
  // here.
  return rpc::NewClient<std::shared_ptr<TerminalManagementServiceClient>>(NewTerminalManagementServiceClient, {},
                                                                          settings);
}
Result<std::shared_ptr<TerminalGroupServiceClient>> NewTerminalGroupClient(const rpc::Config& settings) {
  return rpc::NewClient<std::shared_ptr<TerminalGroupServiceClient>>(NewTerminalGroupServiceClient, {}, settings);
}
Result<std::shared_ptr<InstructionServiceClient>> NewInstructionClient(const rpc::Config& settings) {
  return rpc::NewClient<std::shared_ptr<InstructionServiceClient>>(NewInstructionServiceClient, {}, settings);
}
Result<std::shared_ptr<TerminalRelationServiceClient>> NewTerminalRelationClient(const rpc::Config& settings) {
  return rpc::NewClient<std::shared_ptr<TerminalRelationServiceClient>>(NewTerminalRelationServiceClient, {},
                                                                        settings);
}
Result<std::shared_ptr<HbacRuleServiceClient>> NewHbacRuleClient(const rpc::Config& settings) {
  return rpc::NewClient<std::shared_ptr<HbacRuleServiceClient>>(NewHbacRuleServiceClient, {}, settings);
}

}  // namespace velk::dependent_service::terminal
