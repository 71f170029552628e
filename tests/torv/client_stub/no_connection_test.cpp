// Every backend client built without a connection answers each of its operations with the coded
// ServerInternalError, naming the call, instead of dereferencing the missing connection.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/errcode/error_code.h"
#include "pkg/dependent_service/application/client.h"
#include "pkg/dependent_service/authorization/clients.h"
#include "pkg/dependent_service/krb5/client.h"
#include "pkg/dependent_service/org/client.h"
#include "pkg/dependent_service/quill_user_manager/client.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/dependent_service/user/clients.h"

namespace ds = velk::dependent_service;
using velk::Error;
using velk::framework::errcode::ErrorCode;

namespace {

// One operation's result with its reply type dropped, so that calls returning different message
// types can share one vector. Only success or failure and the error are kept.
struct Outcome {
  // The macro argument spelled out by the preprocessor, so it is exactly the name of the method
  // that was called.
  std::string rpc;
  bool replied = false;
  // Holds something to examine only when `replied` is false. A call that succeeded stores a
  // default Error here, so `replied` has to be tested first.
  Error err;
};

// Calls one operation of `client` with an empty request and keeps what it answered.
#define VELK_CALL_WITHOUT_CONN(rpc_name, Request, Reply)                     \
  {                                                                          \
    auto r = client->rpc_name(::velk::Context(), Request());                 \
    out.push_back(Outcome{#rpc_name, r.has_value(), r ? Error() : r.error()}); \
  }

// Builds the client through its factory with no connection and calls every operation of its list.
#define VELK_NO_CONN_CASE(service, factory, RPCS)     \
  {                                                   \
    service, [] {                                     \
      auto client = factory(::velk::framework::rpc::ConnPtr()); \
      std::vector<Outcome> out;                       \
      RPCS(VELK_CALL_WITHOUT_CONN)                    \
      return out;                                     \
    }                                                 \
  }

// One row of the table. Each client has its own class and its own operation list, and the
// std::function hides both behind one signature. The lambda stored in it captures nothing: it
// builds the client when it is called and drops it on return, so the rows are independent of each
// other.
struct Case {
  // The full service name as it stands in an RPC path. It is compared with the text of the error,
  // so a misspelling here fails the row even if the client behaves.
  std::string service;
  std::function<std::vector<Outcome>()> call_all;
};

}  // namespace

// Building the table calls nothing; a client comes into being only when the loop invokes
// `call_all`. The test works without any server because no connection exists to send through.
TEST(ClientWithoutConnection, EveryOperationOfEveryClientAnswersServerInternalError) {
  // The last argument of a row is the bare name of a list macro. It expands only inside
  // VELK_NO_CONN_CASE, where it meets its parentheses, and then writes one call block per listed
  // operation. An operation added to a list is therefore covered here without an edit, while a new
  // client needs a row of its own.
  const Case cases[] = {
      VELK_NO_CONN_CASE("zel.svc.terminal.TerminalManagementService", ds::terminal::NewTerminalManagementServiceClient,
                        VELK_TERMINAL_MANAGEMENT_RPCS),
      VELK_NO_CONN_CASE("zel.svc.terminal.TerminalGroupService", ds::terminal::NewTerminalGroupServiceClient,
                        VELK_TERMINAL_GROUP_RPCS),
      VELK_NO_CONN_CASE("zel.svc.terminal.InstructionService", ds::terminal::NewInstructionServiceClient,
                        VELK_INSTRUCTION_RPCS),
      VELK_NO_CONN_CASE("zel.svc.terminal.TerminalRelationService", ds::terminal::NewTerminalRelationServiceClient,
                        VELK_TERMINAL_RELATION_RPCS),
      VELK_NO_CONN_CASE("zel.svc.terminal.HbacRuleService", ds::terminal::NewHbacRuleServiceClient,
                        VELK_HBAC_RULE_RPCS),
      VELK_NO_CONN_CASE("zel.svc.terminal_user.TerminalUserPermissionRoleService",
                        ds::user::NewTerminalUserPermissionRoleServiceClient, VELK_TERMINAL_USER_PERMISSION_ROLE_RPCS),
      VELK_NO_CONN_CASE("zel.svc.terminal_user.TerminalUserService", ds::user::NewTerminalUserServiceClient,
                        VELK_TERMINAL_USER_RPCS),
      VELK_NO_CONN_CASE("zel.svc.user.GroupService", ds::user::NewGroupServiceClient, VELK_USER_GROUP_RPCS),
      VELK_NO_CONN_CASE("brel.svc.authorization.ResourceService", ds::authorization::NewResourceServiceClient,
                        VELK_RESOURCE_RPCS),
      VELK_NO_CONN_CASE("brel.svc.authorization.ResourcePermissionService",
                        ds::authorization::NewResourcePermissionServiceClient, VELK_RESOURCE_PERMISSION_RPCS),
      VELK_NO_CONN_CASE("brel.svc.authorization.RoleService", ds::authorization::NewRoleServiceClient, VELK_ROLE_RPCS),
      VELK_NO_CONN_CASE("brel.svc.authorization.RoleEntityRelationService",
                        ds::authorization::NewRoleEntityRelationServiceClient, VELK_ROLE_ENTITY_RELATION_RPCS),
      VELK_NO_CONN_CASE("zel.svc.quill.server.QuillServer", ds::authorization::NewQuillServerClient,
                        VELK_QUILL_SERVER_RPCS),
      VELK_NO_CONN_CASE("zel.svc.krb5.KerberosUserService", ds::krb5::NewKerberosUserServiceClient,
                        VELK_KERBEROS_USER_RPCS),
      VELK_NO_CONN_CASE("zel.svc.org.OrganizationService", ds::org::NewOrganizationServiceClient,
                        VELK_ORGANIZATION_RPCS),
      VELK_NO_CONN_CASE("zel.svc.quill_user.QuillUserManager", ds::quill_user_manager::NewQuillUserManagerClient,
                        VELK_QUILL_USER_MANAGER_RPCS),
      VELK_NO_CONN_CASE("zel.svc.application.ApplicationService", ds::application::NewApplicationServiceClient,
                        VELK_APPLICATION_RPCS),
  };
  for (const auto& c : cases) {
    const auto outcomes = c.call_all();
    // With an empty list the inner loop would run zero times and the row would pass without having
    // checked anything.
    EXPECT_FALSE(outcomes.empty()) << c.service;
    for (const auto& o : outcomes) {
      // For service "zel.svc.krb5.KerberosUserService" and operation "Version" this gives
      // "zel.svc.krb5.KerberosUserService/Version", which serves both as the failure label and as
      // the path looked for below.
      const std::string where = c.service + "/" + o.rpc;
      // An assertion that ends the test, since after a success the stored error is only the
      // default one and the checks below would say nothing about the client.
      ASSERT_FALSE(o.replied) << where;
      // The code itself is in the chain, not merely the fallback of an uncoded error.
      const auto* code = o.err.As<ErrorCode>();
      // Has to stop the test on null, because the next two lines dereference the pointer.
      ASSERT_NE(code, nullptr) << where << ": " << o.err.Text();
      // The number is written out so that changing the constant's value fails here. The comparison
      // with the constant on the next line would simply move along with it.
      EXPECT_EQ(code->Code(), 10001) << where;
      EXPECT_EQ(*code, velk::framework::errcode::ServerInternalError) << where;
      // A substring search, so the error may carry other text around it. The leading slash
      // completes the path form, as in "/zel.svc.krb5.KerberosUserService/Version without a client
      // connection".
      EXPECT_NE(o.err.Text().find("/" + where + " without a client connection"), std::string::npos) << o.err.Text();
    }
  }
}
