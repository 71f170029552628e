// The clients of the terminal-user and user backends against a fake backend built from the
// generated services: every operation reaches its own method path with its request, replies come
// back whole, failures come back unchanged with their sub-codes, and each factory opens a
// connection of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/torv/svc/terminal_user/permission.grpc.pb.h"
#include "api/torv/svc/terminal_user/terminaluser.grpc.pb.h"
#include "api/torv/svc/user/group.grpc.pb.h"
#include "framework/errcode/error_code.h"
#include "framework/rpc/contract.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/dependent_service/user/clients.h"
#include "tests/support/grpc/client_fixture.h"
#include "tests/support/grpc/fake_backend.h"
#include "tests/torv/common/contract_test_util.h"

using namespace velk::contract_test;
using namespace velk::test_support;
using velk::Context;
using velk::test_support::Answer;
using velk::test_support::FakeBackend;
namespace rpc = velk::framework::rpc;
namespace du = velk::dependent_service::user;
namespace tu = zel::svc::terminal_user;
namespace us = zel::svc::user;

namespace {

// Runs the clients against a gRPC backend that the fixture starts for the test. A test scripts the
// answer for a method path, opens a client through its factory, makes the call and then reads back
// what the backend recorded. The service names below serve twice: as keys into the descriptor pool
// and as the middle part of a path, "/" + service + "/" + rpc. An answer must be in place before
// its call, because a path without one fails. Calls gather in one log per test, so checks on the
// unfiltered log cover all clients used there.
const std::string kPermissionRole = "zel.svc.terminal_user.TerminalUserPermissionRoleService";
const std::string kTerminalUser = "zel.svc.terminal_user.TerminalUserService";
const std::string kGroup = "zel.svc.user.GroupService";

// googletest builds a new fixture for each test, so scripted answers and recorded calls do not
// carry over from one test to another.
class UserClients : public ::testing::Test {
 protected:
  // Services are added before Start, since a gRPC server takes its services when it is built. A
  // failed ASSERT here makes googletest skip the test body, so no test goes on without a backend.
  void SetUp() override {
    backend_.Serve<tu::TerminalUserPermissionRoleService>();
    backend_.Serve<tu::TerminalUserService>();
    backend_.Serve<us::GroupService>();
    ASSERT_TRUE(backend_.Start().has_value());
  }

  rpc::Config Backend(const std::string& name) const { return ClientSettings(name, backend_.Target()); }

  FakeBackend backend_;
};

}  // namespace

// Each list names the service's RPCs in declaration order with their exact request and reply
// types, and each operation calls its own path: a slip in either would send a request to a
// method that decodes it as something else.
TEST_F(UserClients, EveryOperationCallsItsOwnMethodPath) {
  // Each list macro applies the macro it is given to its RPCs, so one list yields the expected
  // entries here and the calls further down.
  const std::vector<RpcEntry> permission_role = {VELK_TERMINAL_USER_PERMISSION_ROLE_RPCS(VELK_RPC_ENTRY)};
  const std::vector<RpcEntry> terminal_user = {VELK_TERMINAL_USER_RPCS(VELK_RPC_ENTRY)};
  const std::vector<RpcEntry> group = {VELK_USER_GROUP_RPCS(VELK_RPC_ENTRY)};
  // DeclaredRpcs returns an empty list for an unknown service, so a misspelled service name fails
  // here instead of going unnoticed.
  EXPECT_EQ(permission_role, DeclaredRpcs(kPermissionRole));
  EXPECT_EQ(terminal_user, DeclaredRpcs(kTerminalUser));
  EXPECT_EQ(group, DeclaredRpcs(kGroup));

  auto a = du::NewAuthorizationClient(Backend("authorization-grpc"));
  auto t = du::NewTerminalUserBackendClient(Backend("terminal-user-grpc"));
  // Despite its name, this factory gives the client of GroupService: the group list is called on
  // it, and its calls arrive under the group path.
  auto g = du::NewTerminalUserClient(Backend("usergroup-grpc"));
  ASSERT_TRUE(a.has_value() && t.has_value() && g.has_value());

  // Unscripted methods answer UNIMPLEMENTED: the call fails and gives no reply.
  int failed = 0;
  const Context ctx;
// Expands to a whole statement with its own semicolon, so the expanded list needs no separators.
// It relies on a local named client, which each block below binds to a different object.
#define VELK_CALL_RPC(rpc_name, Request, Reply) failed += client->rpc_name(ctx, Request()).has_value() ? 0 : 1;
  {
    auto& client = *a;
    VELK_TERMINAL_USER_PERMISSION_ROLE_RPCS(VELK_CALL_RPC)
  }
  {
    auto& client = *t;
    VELK_TERMINAL_USER_RPCS(VELK_CALL_RPC)
  }
  {
    auto& client = *g;
    VELK_USER_GROUP_RPCS(VELK_CALL_RPC)
  }
#undef VELK_CALL_RPC

  // The order must match the three blocks above, since the backend reports calls in order of
  // arrival. With 36, 33 and 12 RPCs that makes 81 paths, and failed must reach 81 too.
  std::vector<std::string> want = Paths(kPermissionRole, permission_role);
  for (const auto& p : Paths(kTerminalUser, terminal_user)) want.push_back(p);
  for (const auto& p : Paths(kGroup, group)) want.push_back(p);
  EXPECT_EQ(CalledMethods(backend_), want);
  EXPECT_EQ(failed, static_cast<int>(want.size()));
}

TEST_F(UserClients, DeallocationTravelsUnderTheToPathWithTheFromRequest) {
  tu::UserRoleList roles;
  auto* item = roles.add_roles();
  item->set_role_id("r1");
  item->set_role_name("admins");
  const std::string path = "/" + kPermissionRole + "/DeallocateUserRoleToTargetObject";
  backend_.SetAnswer(path, Answer::Reply(roles));

  auto client = du::NewAuthorizationClient(Backend("authorization-grpc"));
  ASSERT_TRUE(client.has_value());
  tu::DeallocateUserRoleFromTargetObjectRequest req;
  req.add_role_ids("r1");
  req.mutable_object()->set_object_id("g1");
  // ObjectOfUserGroup is not the zero value, so it is written to the wire and its loss would show
  // in the byte comparison below.
  req.mutable_object()->set_object_type(tu::ObjectOfUserGroup);
  auto reply = (*client)->DeallocateUserRoleToTargetObject(Context(), req);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  ASSERT_EQ(reply->roles_size(), 1);
  EXPECT_EQ(reply->roles(0).role_name(), "admins");

  auto calls = backend_.Calls(path);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, path);
  // The recorded request is decoded as the From type although the path says To. Equal bytes show
  // that the client neither added nor dropped anything.
  auto seen = calls[0].Request<tu::DeallocateUserRoleFromTargetObjectRequest>();
  EXPECT_EQ(seen.SerializeAsString(), req.SerializeAsString());
  EXPECT_EQ(seen.object().object_type(), tu::ObjectOfUserGroup);
}

TEST_F(UserClients, FailuresComeBackUnchangedWithTheirSubCodes) {
  const std::string path = "/" + kTerminalUser + "/BatchAllocateTerminalUserToGroups";
  auto client = du::NewTerminalUserBackendClient(Backend("terminal-user-grpc"));
  ASSERT_TRUE(client.has_value());
  const auto parser = rpc::NewErrorParser<tu::ErrCode>();

  struct Case {
    int sub_code;
    std::string name;
  } cases[] = {
      {60, "CommunicationWithAuthenticationSourceFailure"},
      {61, "61"},  // the first number the enumeration does not declare
      {0, "Ignore"},
  };
  for (const auto& c : cases) {
    zel::common::ErrorDetail detail;
    detail.mutable_error()->set_code(zel::common::InvokeDependServiceError);
    detail.mutable_error()->set_sub_code(c.sub_code);
    detail.mutable_error()->set_message("m");
    detail.mutable_error()->set_localized_message("l");
    // The path stays the same, so the answer is scripted anew in each round. Status, text and main
    // code do not vary; the sub-code alone decides the name expected below.
    backend_.SetAnswer(path, Answer::Fail(grpc::StatusCode::INTERNAL, "failed", {&detail}));

    tu::BatchAllocateTerminalUserToGroupsRequest req;
    req.add_ids()->set_user_id("u1");
    req.add_target_group_ids("g1");
    auto reply = (*client)->BatchAllocateTerminalUserToGroups(Context(), req);
    ASSERT_FALSE(reply.has_value());
    auto parsed = parser.Parse(Context(), reply.error());
    EXPECT_EQ(parsed.MainErrorCode(), zel::common::InvokeDependServiceError);
    EXPECT_EQ(parsed.SubErrorCode(), c.sub_code);
    EXPECT_EQ(parsed.SubErrorName(), c.name);
    EXPECT_EQ(rpc::EnumName(static_cast<tu::ErrCode>(c.sub_code)), c.name);
  }
}

TEST_F(UserClients, BatchRepliesCarryTheirFailItems) {
  const std::string path = "/" + kTerminalUser + "/BatchDeallocateTerminalUserFromGroups";
  tu::BatchDeallocateTerminalUserFromGroupsResponse answer;
  answer.set_total(2);
  // One of two users fails, yet the call as a whole succeeds: has_value() is true, and a caller
  // must look at fail_items to find the failure.
  answer.set_succeed(1);
  auto* fail = answer.add_fail_items();
  fail->mutable_id()->set_user_id("u2");
  fail->mutable_error_detail()->set_sub_code(tu::UserNotFound);
  backend_.SetAnswer(path, Answer::Reply(answer));

  auto client = du::NewTerminalUserBackendClient(Backend("terminal-user-grpc"));
  ASSERT_TRUE(client.has_value());
  auto reply = (*client)->BatchDeallocateTerminalUserFromGroups(Context(), {});
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->SerializeAsString(), answer.SerializeAsString());
  EXPECT_EQ(reply->fail_items(0).id().user_id(), "u2");
  // An absent request goes out as an empty message.
  EXPECT_EQ(backend_.Calls(path).at(0).request, "");
}

TEST_F(UserClients, AClientWithoutAConnectionFailsWithACodedError) {
  // This function takes the connection itself and returns the client directly, unlike the
  // factories above, so a missing connection shows up when a call is made.
  auto terminal_user = du::NewTerminalUserServiceClient(nullptr);
  tu::AllocateTerminalUserToGroupsRequest req;
  req.mutable_id()->set_user_id("u1");
  auto reply = terminal_user->AllocateTerminalUserToGroups(Context(), req);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(velk::AsOrDefault(reply.error()), velk::framework::errcode::ServerInternalError);
  EXPECT_NE(reply.error().Text().find("/zel.svc.terminal_user.TerminalUserService/AllocateTerminalUserToGroups"),
            std::string::npos);

  auto group = du::NewGroupServiceClient(nullptr);
  EXPECT_FALSE(group->GetGroup(Context(), {}).has_value());
  EXPECT_TRUE(backend_.Calls().empty());
}

TEST_F(UserClients, EachFactoryOpensAConnectionOfItsOwn) {
  auto a = du::NewAuthorizationClient(Backend("authorization-grpc"));
  auto t = du::NewTerminalUserBackendClient(Backend("terminal-user-grpc"));
  auto g1 = du::NewTerminalUserClient(Backend("usergroup-grpc"));
  auto g2 = du::NewTerminalUserClient(Backend("usergroup-grpc"));
  ASSERT_TRUE(a.has_value() && t.has_value() && g1.has_value() && g2.has_value());
  backend_.SetAnswer("/" + kGroup + "/Version", Answer::Reply(zel::common::VersionInfo()));
  backend_.SetAnswer("/" + kTerminalUser + "/Version", Answer::Reply(zel::common::VersionInfo()));
  backend_.SetAnswer("/" + kPermissionRole + "/CountUserRole", Answer::Reply(tu::CountUserRoleResponse()));
  // Each client makes one call, because a gRPC channel does not connect until it is used.
  ASSERT_TRUE((*a)->CountUserRole(Context(), {}).has_value());
  ASSERT_TRUE((*t)->Version(Context(), {}).has_value());
  ASSERT_TRUE((*g1)->Version(Context(), {}).has_value());
  ASSERT_TRUE((*g2)->Version(Context(), {}).has_value());

  // A connection is seen by the backend as one client address.
  std::set<std::string> peers;
  // All four clients are still alive here, so a client port cannot be reused and counted once. g1
  // and g2 have equal settings; if they shared a connection, the set would hold 3 addresses.
  for (const auto& c : backend_.Calls()) peers.insert(c.peer);
  EXPECT_EQ(peers.size(), 4u);

  // A target that cannot be parsed fails at the factory.
  auto bad = du::NewTerminalUserClient(ClientSettings("usergroup-grpc", ""));
  EXPECT_FALSE(bad.has_value());
}
