// The authorization management service against the terminal-user backend's fake permission and
// role service: ids go as decimal texts, absent commands are no commands, refusals come back
// unchanged, and the operations without behaviour fail without a call.
#include "pkg/service/authorization/authorization_management_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/terminal_user/permission.pb.h"
#include "tests/pkg/service/user_group/backends.h"

namespace {

namespace tupb = zel::svc::terminal_user;
using user_side_test::ClientCode;
using velk::Context;
using velk::test_support::Answer;

// Ends in a slash so that an RPC name can be appended directly. The result, such as
// ".../AddLinuxCommand", is the full method path under which answers are scripted and received
// calls are looked up.
const std::string kRoles = "/zel.svc.terminal_user.TerminalUserPermissionRoleService/";

// Derives every text from the id, so "c1" gives "cmd-c1", "/usr/bin/c1" and "runs c1". No two
// fields share a value, which makes a swapped mapping visible. The creator and the creation time
// are filled in so that a test can show they are not taken over.
tupb::LinuxCommand Command(const std::string& id) {
  tupb::LinuxCommand c;
  c.set_id(id);
  c.set_name("cmd-" + id);
  c.set_path("/usr/bin/" + id);
  c.set_describe("runs " + id);
  c.set_create_by_user_id("5");
  c.mutable_create_time()->set_seconds(1700000000);
  return c;
}

class AuthorizationManagement : public user_side_test::UserBackends {
 protected:
  // Each test gets its own client and service. The client must be asserted because the next
  // statement dereferences it; after a fatal failure here gtest does not run the test body.
  void SetUp() override {
    auto client = velk::dependent_service::user::NewAuthorizationClient(
        user_side_test::Settings("authorization", backends_.Target()));
    ASSERT_TRUE(client) << client.error().Text();
    service_ = velk::service::NewAuthorizationManagementService(*client);
  }
  // Scripts a success for one RPC. A later call for the same RPC replaces the earlier answer, so
  // one test can go through several replies.
  void Reply(const std::string& rpc, const google::protobuf::Message& m) {
    backends_->SetAnswer(kRoles + rpc, Answer::Reply(m));
  }

  std::shared_ptr<velk::service::AuthorizationManagementService> service_;
};

TEST_F(AuthorizationManagement, CreateSendsTheCreatorAsTextAndMapsOnlyTheCommandsOwnFields) {
  tupb::AddLinuxCommandResponse reply;
  *reply.mutable_command() = Command("c1");
  Reply("AddLinuxCommand", reply);
  // The texts sent differ from those in the scripted reply ("ls" against "cmd-c1"), so the checks
  // on the result prove that it was read from the answer and not copied from the input.
  auto created = service_->CreateLinuxCommand(
      Context(), {.Name = "ls", .Path = "/bin/ls", .Comment = "list", .CreateByUserId = 42, .CreateByUserName = "x"});
  ASSERT_TRUE(created) << created.error().Text();
  // Two layers are peeled off here: the outer result says whether the call succeeded, the inner
  // optional whether the reply held a command. Both must be checked before the double dereference.
  ASSERT_TRUE(created->has_value());
  const auto& c = **created;
  EXPECT_EQ(c.Id, "c1");
  EXPECT_EQ(c.Name, "cmd-c1");
  EXPECT_EQ(c.Path, "/usr/bin/c1");
  EXPECT_EQ(c.Comment, "runs c1");
  // The reply did carry creator "5" and a creation time, yet both stay at their empty values in
  // the entity.
  EXPECT_EQ(c.CreateByUserId, 0u);
  EXPECT_EQ(c.CreateTime, "");
  auto sent = Sent<tupb::AddLinuxCommandRequest>(kRoles + "AddLinuxCommand");
  EXPECT_EQ(sent.create_by_user_id(), "42");
  EXPECT_EQ(sent.name(), "ls");
  EXPECT_EQ(sent.path(), "/bin/ls");
  EXPECT_EQ(sent.describe(), "list");
}

TEST_F(AuthorizationManagement, IdsGoAsDecimalTextsAndAnAbsentCommandIsNone) {
  Reply("RemoveLinuxCommand", tupb::RemoveLinuxCommandResponse());
  ASSERT_TRUE(service_->DeleteLinuxCommand(Context(), 7));
  EXPECT_EQ(Sent<tupb::RemoveLinuxCommandRequest>(kRoles + "RemoveLinuxCommand").id(), "7");

  Reply("RemoveUserRole", tupb::RemoveUserRoleResponse());
  // The largest unsigned 64-bit value, 2^64 - 1. A conversion that passed through a signed type
  // would send "-1" instead.
  ASSERT_TRUE(service_->DeleteRole(Context(), 18446744073709551615ull));
  EXPECT_EQ(Sent<tupb::RemoveUserRoleRequest>(kRoles + "RemoveUserRole").id(), "18446744073709551615");

  Reply("GetLinuxCommand", tupb::GetLinuxCommandResponse());
  auto got = service_->GetLinuxCommandById(Context(), "c9");
  ASSERT_TRUE(got) << got.error().Text();
  // A reply without a command is still a successful call; only the inner optional is empty.
  // Callers must therefore test both before they use the command.
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(Sent<tupb::GetLinuxCommandRequest>(kRoles + "GetLinuxCommand").id(), "c9");
}

TEST_F(AuthorizationManagement, ListReturnsTheCommandsFoundWhateverThePaging) {
  // Two of the three ids asked for are found, and "b" has only an error entry. That entry reaches
  // the caller neither as an error nor as a listed command.
  tupb::BatchGetLinuxCommandResponse reply;
  (*reply.mutable_commands())["a"] = Command("a");
  (*reply.mutable_commands())["c"] = Command("c");
  (*reply.mutable_error_details())["b"].set_message("missing");
  Reply("BatchGetLinuxCommand", reply);
  // Offset 1 and limit 1 applied to the two commands found would leave a single one. Getting both
  // back shows that the paging is ignored.
  auto listed = service_->ListLinuxCommandByFilter(Context(), {.IdFilter = {"a", "b", "c"}}, {.Offset = 1, .Limit = 1});
  ASSERT_TRUE(listed) << listed.error().Text();
  // The total counts the commands found, not the three ids asked for.
  EXPECT_EQ(listed->second, 2);
  std::vector<std::string> ids;
  for (const auto& c : listed->first) ids.push_back(c.Id);
  // The commands come from a protobuf map, whose iteration order is unspecified, so the ids are
  // sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));
  auto sent = Sent<tupb::BatchGetLinuxCommandRequest>(kRoles + "BatchGetLinuxCommand");
  EXPECT_EQ(sent.ids_size(), 3);
}

// An update that sent only the id would change nothing: the given texts go as present values.
TEST_F(AuthorizationManagement, UpdateSendsTheGivenTextsAndLeavesTheEmptyOnesAbsent) {
  Reply("ModifyLinuxCommand", tupb::ModifyLinuxCommandResponse());
  ASSERT_TRUE(service_->UpdateLinuxCommand(
      Context(),
      {.Id = "c1", .Name = "ls", .Path = "", .Comment = "list", .UpdateByUserId = 3, .UpdateByUserName = ""}));
  auto sent = Sent<tupb::ModifyLinuxCommandRequest>(kRoles + "ModifyLinuxCommand");
  EXPECT_EQ(sent.id(), "c1");
  EXPECT_EQ(sent.update_by_user_id(), "3");
  // The optional texts are messages with presence. Presence is asserted first because reading an
  // absent one gives an empty text and would hide the difference between "not sent" and "sent
  // empty". The empty Path shows the first case.
  ASSERT_TRUE(sent.has_name());
  EXPECT_EQ(sent.name().value(), "ls");
  EXPECT_FALSE(sent.has_path());
  ASSERT_TRUE(sent.has_describe());
  EXPECT_EQ(sent.describe().value(), "list");
}

TEST_F(AuthorizationManagement, ARefusalComesBackUnchanged) {
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(1));
  const auto refused = Answer::Fail(grpc::StatusCode::UNKNOWN, "refused", {&m});
  for (const char* rpc : {"AddLinuxCommand", "RemoveLinuxCommand", "ModifyLinuxCommand", "GetLinuxCommand",
                          "BatchGetLinuxCommand", "RemoveUserRole"})
    backends_->SetAnswer(kRoles + rpc, refused);
  const Context ctx;
  // The operations return different result types; this reduces each to a plain error. An
  // unexpected success becomes an empty error, which the assertion in the loop then catches.
  auto err = [](const auto& r) { return r ? velk::Error() : r.error(); };
  const velk::Error errors[] = {
      err(service_->CreateLinuxCommand(ctx, {})),           err(service_->DeleteLinuxCommand(ctx, 1)),
      err(service_->UpdateLinuxCommand(ctx, {})),           err(service_->GetLinuxCommandById(ctx, "1")),
      err(service_->ListLinuxCommandByFilter(ctx, {}, {})), err(service_->DeleteRole(ctx, 1)),
  };
  for (const auto& e : errors) {
    ASSERT_TRUE(e);
    EXPECT_NE(e.Text().find("refused"), std::string::npos) << e.Text();
    // The error carries no program code, so the fallback is seen. The relation service turns the
    // same main code 1 into 300016 for a single user, so 300000 here shows that nothing was
    // translated.
    EXPECT_EQ(ClientCode(e), 300000) << e.Text();
  }
}

TEST_F(AuthorizationManagement, TheOperationsWithoutBehaviourFailWithoutACall) {
  const Context ctx;
  EXPECT_FALSE(service_->ListRolesByUserId(ctx, "u1", {}));
  EXPECT_FALSE(service_->ListRolesByUserGroupId(ctx, "g1", {}));
  EXPECT_FALSE(service_->CreateRole(ctx, {}));
  EXPECT_FALSE(service_->UpdateRole(ctx, {}));
  EXPECT_FALSE(service_->CreatePermission(ctx, {}));
  EXPECT_FALSE(service_->DeletePermission(ctx, 1));
  EXPECT_FALSE(service_->UpdatePermission(ctx, {}));
  EXPECT_FALSE(service_->GetPermissionById(ctx, "1"));
  EXPECT_FALSE(service_->ListPermissionByFilter(ctx, {}, {}));
  EXPECT_FALSE(service_->GetRoleById(ctx, "1"));
  EXPECT_FALSE(service_->ListRoleByFilter(ctx, {}, {}));
  EXPECT_FALSE(service_->UpdateUserRole(ctx, {}));
  EXPECT_FALSE(service_->BatchUpdateUserRole(ctx, {}));
  EXPECT_FALSE(service_->BatchUpdateUserGroupRole(ctx, {}));
  // This check carries the test: a call to an RPC without a script would fail as well, so the
  // failures above cannot show by themselves that nothing was sent.
  EXPECT_TRUE(backends_->Calls().empty());
}

}  // namespace
