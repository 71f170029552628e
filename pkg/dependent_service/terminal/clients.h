#pragma once
// Clients of the terminal backend's services that the server calls: terminal management,
// terminal groups, instructions, terminal relations and HBAC rules. Each operation is one unary
// call named as its RPC, returning the reply or the call's error, never both; retries, metadata
// and logging belong to the connection. A client holds only its connection and may be shared by
// any number of threads.
#include <memory>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/rpc/config.h"
#include "framework/rpc/conn.h"
#include "pkg/dependent_service/client_stub/client_rpc.h"
#include "pkg/dependent_service/terminal/rpc_lists.h"

namespace velk::dependent_service::terminal {

class TerminalManagementServiceClient {
 public:
  virtual ~TerminalManagementServiceClient() = default;
  VELK_TERMINAL_MANAGEMENT_RPCS(VELK_DECLARE_CLIENT_RPC)
};

class TerminalGroupServiceClient {
 public:
  virtual ~TerminalGroupServiceClient() = default;
  VELK_TERMINAL_GROUP_RPCS(VELK_DECLARE_CLIENT_RPC)
};

class InstructionServiceClient {
 public:
  virtual ~InstructionServiceClient() = default;
  VELK_INSTRUCTION_RPCS(VELK_DECLARE_CLIENT_RPC)
};

class TerminalRelationServiceClient {
 public:
  virtual ~TerminalRelationServiceClient() = default;
  VELK_TERMINAL_RELATION_RPCS(VELK_DECLARE_CLIENT_RPC)
};

class HbacRuleServiceClient {
 public:
  virtual ~HbacRuleServiceClient() = default;
  VELK_HBAC_RULE_RPCS(VELK_DECLARE_CLIENT_RPC)
};

// Clients over an existing connection. Given no connection, every operation fails with
// ServerInternalError.
std::shared_ptr<TerminalManagementServiceClient> NewTerminalManagementServiceClient(framework::rpc::ConnPtr conn);
std::shared_ptr<TerminalGroupServiceClient> NewTerminalGroupServiceClient(framework::rpc::ConnPtr conn);
std::shared_ptr<InstructionServiceClient> NewInstructionServiceClient(framework::rpc::ConnPtr conn);
std::shared_ptr<TerminalRelationServiceClient> NewTerminalRelationServiceClient(framework::rpc::ConnPtr conn);
std::shared_ptr<HbacRuleServiceClient> NewHbacRuleServiceClient(framework::rpc::ConnPtr conn);

// Factories of the service context: each opens a connection of its own from the backend's
// client settings (the "terminal-grpc" section for all five) and fails only as the connection
// does.
Result<std::shared_ptr<TerminalManagementServiceClient>> NewTerminalClient(const framework::rpc::Config& settings);
Result<std::shared_ptr<TerminalGroupServiceClient>> NewTerminalGroupClient(const framework::rpc::Config& settings);
Result<std::shared_ptr<InstructionServiceClient>> NewInstructionClient(const framework::rpc::Config& settings);
Result<std::shared_ptr<TerminalRelationServiceClient>> NewTerminalRelationClient(
    const framework::rpc::Config& settings);
Result<std::shared_ptr<HbacRuleServiceClient>> NewHbacRuleClient(const framework::rpc::Config& settings);

}  // namespace velk::dependent_service::terminal
