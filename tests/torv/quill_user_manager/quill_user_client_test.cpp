// The identity user manager client against an in-process backend: paths, what travels, failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/torv/svc/quill_user/quill_user.grpc.pb.h"
#include "framework/errcode/error_code.h"
#include "pkg/dependent_service/quill_user_manager/client.h"
#include "tests/support/grpc/client_fixture.h"
#include "tests/torv/common/contract_test_util.h"

namespace q = zel::svc::quill_user;
namespace rpc = velk::framework::rpc;
namespace ct = velk::contract_test;
namespace ts = velk::test_support;
using ct::Hex;
using velk::Context;
using velk::dependent_service::quill_user_manager::NewQuillUserManagerClient;
using velk::dependent_service::quill_user_manager::QuillUserManagerClient;
using velk::test_support::Answer;

namespace {

// Runs the client against a backend that returns canned answers by method path and records what it
// receives, then checks both ends: the bytes that arrived and the result the caller got. The
// fixture holds the backend and a client made from a Config. A test sets an answer for a path,
// makes the call through Get(), and reads the record back with Calls(path). The last test does
// without the fixture, because its clients must have no working connection.
class QuillUserClientTest : public ::testing::Test {
 protected:
  // The factory is overloaded for a Config and a connection pointer, so a lambda is used to pick
  // the Config form.
  QuillUserClientTest() : fixture([](const rpc::Config& c) { return NewQuillUserManagerClient(c); }) {}

  ts::BackendFixture<q::QuillUserManager, QuillUserManagerClient> fixture;
};

}  // namespace

TEST_F(QuillUserClientTest, EveryOperationCallsItsRpc) {
  // The list names the service's RPCs in declaration order with their exact message types.
  const std::vector<ts::RpcEntry> rpcs = {VELK_QUILL_USER_MANAGER_RPCS(VELK_RPC_ENTRY)};
  // Both sides are ordered lists, so an RPC added, dropped, moved or given other message types in
  // the schema fails here until the macro list follows.
  EXPECT_EQ(rpcs, ts::DeclaredRpcs("zel.svc.quill_user.QuillUserManager"));

  VELK_QUILL_USER_MANAGER_RPCS(VELK_CLIENT_CALL)
  EXPECT_EQ(ts::CalledMethods(fixture.Backend()), ts::Paths("zel.svc.quill_user.QuillUserManager", rpcs));
}

TEST_F(QuillUserClientTest, QueryReadsPrimaryAndOthersInOrder) {
  const std::string path = "/zel.svc.quill_user.QuillUserManager/QueryUserAuthenticationSource";
  q::UserAuthenticationConfigure config;
  config.mutable_primary()->mutable_source()->set_id("krb");
  config.mutable_primary()->mutable_source()->set_description("Kerberos");
  (*config.mutable_primary()->mutable_addition_config())["realm"] = "R";
  config.add_others()->mutable_source()->set_id("ldap");
  config.add_others()->mutable_source()->set_id("otp");
  fixture.Backend().SetAnswer(path, Answer::Reply(config));

  q::QueryUserAuthenticationSourceRequest req;
  req.set_user_id("u");
  auto reply = fixture.Get().QueryUserAuthenticationSource(Context(), req);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->primary().source().description(), "Kerberos");
  EXPECT_EQ(reply->primary().addition_config().at("realm"), "R");
  // This has to be an assertion, since the two indexed reads below need both entries to exist.
  ASSERT_EQ(reply->others_size(), 2);
  EXPECT_EQ(reply->others(0).source().id(), "ldap");
  EXPECT_EQ(reply->others(1).source().id(), "otp");
  // Tag 0a is field 1 with a length, 01 is that length, and 75 is the letter u.
  EXPECT_EQ(Hex(fixture.Backend().Calls(path).at(0).request), "0a 01 75");
}

TEST_F(QuillUserClientTest, ModifySendsTheSourcesAndPassesFailuresOnUnchanged) {
  const std::string path = "/zel.svc.quill_user.QuillUserManager/ModifyUserAuthenticationSource";
  fixture.Backend().SetAnswer(path, Answer::Reply(google::protobuf::Empty()));
  q::ModifyUserAuthenticationRequest req;
  req.set_user_id("u");
  req.mutable_primary()->set_source_id("krb");
  ASSERT_TRUE(fixture.Get().ModifyUserAuthenticationSource(Context(), req).has_value());
  // After the user id, tag 12 opens field 2 with 5 bytes: 0a 03, then 6b 72 62 for krb. An empty
  // others list adds nothing.
  EXPECT_EQ(Hex(fixture.Backend().Calls(path).at(0).request), "0a 01 75 12 05 0a 03 6b 72 62");

  // Replaces the success answer under the same path, so the same request now fails.
  fixture.Backend().SetAnswer(path, Answer::Fail(grpc::StatusCode::PERMISSION_DENIED, "denied"));
  auto failed = fixture.Get().ModifyUserAuthenticationSource(Context(), req);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "rpc error: code = PermissionDenied desc = denied");
}

TEST(QuillUserClient, FactoryFailsAsTheConnectionDoes) {
  auto client = NewQuillUserManagerClient(rpc::Config{});
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().Text(), "create grpc connection failed: empty target");

  // A client built without a connection fails every operation with a coded error.
  auto none = NewQuillUserManagerClient(rpc::ConnPtr())
                  ->QueryUserAuthenticationSource(Context(), q::QueryUserAuthenticationSourceRequest());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(velk::AsOrDefault(none.error()), velk::framework::errcode::ServerInternalError);
  // The text must name the full method path, which tells the operations apart when they all fail
  // for the same reason.
  EXPECT_NE(none.error().Text().find("/zel.svc.quill_user.QuillUserManager/QueryUserAuthenticationSource"),
            std::string::npos);
}
