#include "pkg/dependent_service/terminal/clients.h"

// The protobuf serialization traits that gRPC's blocking call needs.
#include <grpcpp/impl/codegen/proto_utils.h>

#include <string>
#include <utility>

#include "framework/rpc/call.h"

namespace velk::dependent_service::terminal {

namespace rpc = framework::rpc;

namespace {

// Each operation calls "/<service>/<Rpc>"; the path is built once per operation.
#define VELK_DEFINE_RPC(rpc_name, Request, Reply)                                             \
  Result<Reply> rpc_name(const Context& ctx, const Request& request) const override {         \
    static const std::string kPath = std::string("/") + kService + "/" + #rpc_name;           \
    return rpc::Call<Reply>(ctx, *conn_, kPath, request);                                    \
  }

#define VELK_DEFINE_CLIENT(Impl, Interface, service, RPCS)                          \
  class Impl final : public Interface {                                             \
   public:                                                                          \
    explicit Impl(rpc::ConnPtr conn) : conn_(std::move(conn)) {}                    \
    RPCS(VELK_DEFINE_RPC)                                                           \
                                                                                    \
   private:                                                                         \
    static constexpr const char* kService = service;                                \
    rpc::ConnPtr conn_;                                                             \
  };

VELK_DEFINE_CLIENT(TerminalManagementServiceStub, TerminalManagementServiceClient,
                   "zel.svc.terminal.TerminalManagementService", VELK_TERMINAL_MANAGEMENT_RPCS)
VELK_DEFINE_CLIENT(TerminalGroupServiceStub, TerminalGroupServiceClient, "zel.svc.terminal.TerminalGroupService",
                   VELK_TERMINAL_GROUP_RPCS)
VELK_DEFINE_CLIENT(InstructionServiceStub, InstructionServiceClient, "zel.svc.terminal.InstructionService",
                   VELK_INSTRUCTION_RPCS)
VELK_DEFINE_CLIENT(TerminalRelationServiceStub, TerminalRelationServiceClient,
                   "zel.svc.terminal.TerminalRelationService", VELK_TERMINAL_RELATION_RPCS)
VELK_DEFINE_CLIENT(HbacRuleServiceStub, HbacRuleServiceClient, "zel.svc.terminal.HbacRuleService",
                   VELK_HBAC_RULE_RPCS)

#undef VELK_DEFINE_CLIENT
#undef VELK_DEFINE_RPC

}  // namespace

std::shared_ptr<TerminalManagementServiceClient> NewTerminalManagementServiceClient(rpc::ConnPtr conn) {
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
