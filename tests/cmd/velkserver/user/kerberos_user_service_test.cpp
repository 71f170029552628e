// The Kerberos user service as the server builds it, against the faked Kerberos backend: what
// each operation sends, how replies are read and how refusals become program codes.
#include <gtest/gtest.h>

#include <string>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/krb5/krb5.pb.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "cmd/velkserver/internal/svc/terminal_user_services.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/kerberos_user_management_service.h"
#include "tests/support/redis/log_capture.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace kb = zel::svc::krb5;
namespace entity = velk::entity;
using velk::test_support::Answer;
using velk::testing::FakeBackends;
using velk::testing::TestServer;

// Skips HTTP: the fixture borrows the service from a running server's context and the tests call
// it directly. Each test sets an answer under this prefix plus an RPC name, calls the service,
// then checks the result or the recorded request. Service and RPC names can differ, as with
// BatchDeleteUser, which sends BatchRemoveUser, and the answer has to be set under the RPC's name.
const std::string kKrb = "/zel.svc.krb5.KerberosUserService/";

// Serves both as the detail of a failed call and as an entry in a successful reply's error map.
// The two are read by different rules: (7, 0) gives ServerInternalDatabaseOperatorFailed on a
// failed call but ServerInternalError in the map.
zel::common::ErrorMessage Detail(int code, int sub_code) {
  zel::common::ErrorMessage m;
  m.set_code(zel::common::ErrorCode(code));
  m.set_sub_code(sub_code);
  m.set_message("refused");
  return m;
}

class KerberosUserService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    // Borrowed: the server keeps ownership, so svc_ is valid just as long as server_.
    svc_ = server_.Context().TerminalUsers->KerberosUserManagementService.get();
    ASSERT_NE(svc_, nullptr);
  }
  // Declared first so that it outlives the server, which holds its address.
  FakeBackends backends_;
  TestServer server_{{.backends = &backends_}};
  velk::service::KerberosUserManagementService* svc_ = nullptr;
  velk::Context ctx_;
};

TEST_F(KerberosUserService, RefusalsBecomeOneProgramCode) {
  struct Case {
    int main_code, sub_code;
    velk::ErrorCode want;
  };
  // With a sub-code set, that decides: 2 gives PrincipalAlreadyExists, 14
  // KerberosServerInternalError, 40 ServerInternalError. With sub-code 0 the main code decides: 1
  // gives BadRequestParameter and 7 a database failure.
  const Case cases[] = {{1, 2, entity::PrincipalAlreadyExists},
                        {1, 14, entity::KerberosServerInternalError},
                        {1, 40, entity::ServerInternalError},
                        {1, 0, entity::BadRequestParameter},
                        {7, 0, entity::ServerInternalDatabaseOperatorFailed}};
  for (const auto& c : cases) {
    auto d = Detail(c.main_code, c.sub_code);
    backends_->SetAnswer(kKrb + "BatchRemoveUser", Answer::Fail(grpc::StatusCode::INTERNAL, "no", {&d}));
    auto st = svc_->BatchDeleteUser(ctx_, {"a@R"});
    ASSERT_FALSE(st) << c.sub_code;
    EXPECT_TRUE(st.error().Is(c.want)) << c.main_code << "/" << c.sub_code << ": " << st.error().Text();
  }
  // No detail is attached, so there is no code to translate and the general server error is
  // expected.
  backends_->SetAnswer(kKrb + "BatchRemoveUser", Answer::Fail(grpc::StatusCode::UNAVAILABLE, "down"));
  auto bare = svc_->BatchDeleteUser(ctx_, {"a@R"});
  ASSERT_FALSE(bare);
  EXPECT_TRUE(bare.error().Is(entity::ServerInternalError)) << bare.error().Text();
}

TEST_F(KerberosUserService, BatchResetKeepsRefusedPrincipalsOnlyAndNeverLogsThePassword) {
  // The RPC itself succeeds and the refusals travel inside the reply. c@R has no entry, so it must
  // not turn up among the errors.
  kb::BatchResetUserPasswordResponse reply;
  reply.set_has_error(true);
  (*reply.mutable_errors_details())["a@R"] = Detail(1, 4);
  (*reply.mutable_errors_details())["b@R"] = Detail(7, 0);
  backends_->SetAnswer(kKrb + "BatchResetUserPassword", Answer::Reply(reply));
  velk::testsupport::redis::LogCapture logs;
  auto batch = svc_->BatchResetUserPassword(ctx_, {"a@R", "b@R", "c@R"}, "N3w!pass");
  ASSERT_TRUE(batch) << batch.error().Text();
  auto errors = (*batch)->Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors.at("a@R").Is(entity::PasswordIsTooShort)) << errors.at("a@R").Text();
  EXPECT_TRUE(errors.at("b@R").Is(entity::ServerInternalError)) << "sub-code 0 is server-internal whatever the main code";
  // Zero although c@R was not refused: the batch holds the refusals and does not count the rest as
  // successes.
  EXPECT_EQ((*batch)->Success(), 0);
  auto sent = backends_->Calls(kKrb + "BatchResetUserPassword").at(0).Request<kb::BatchResetUserPasswordRequest>();
  EXPECT_EQ(sent.new_password(), "N3w!pass");
  EXPECT_EQ(sent.principal_names_size(), 3);
  // Proves that the capture sees this operation's log lines; without it, the zero for the password
  // could mean that nothing was captured.
  EXPECT_GT(logs.Count("c@R"), 0u);
  EXPECT_EQ(logs.Count("N3w!pass"), 0u);

  backends_->SetAnswer(kKrb + "ResetUserPassword", Answer::Reply(google::protobuf::Empty()));
  ASSERT_TRUE(svc_->ResetUserPassword(ctx_, "a@R", "N3w!pass"));
  // The same capture is still running, so this covers the single reset as well as the batch.
  EXPECT_EQ(logs.Count("N3w!pass"), 0u);
}

TEST_F(KerberosUserService, ReadsOfPoliciesAndStates) {
  kb::QueryUserPasswordPolicyResponse pol;
  pol.mutable_password_policy()->set_password_lockout_seconds(600);
  pol.mutable_password_policy()->set_old_keys_kept_number(5);
  backends_->SetAnswer(kKrb + "QueryUserPasswordPolicy", Answer::Reply(pol));
  auto policy = svc_->GetUserPasswordPolicy(ctx_, "a@R");
  // Two checks in one: the call succeeded, and it holds a policy. The order matters, since a
  // failed result must not be dereferenced.
  ASSERT_TRUE(policy && *policy);
  EXPECT_EQ((*policy)->PasswordLockoutSeconds, 600);
  EXPECT_EQ((*policy)->OldKeysKeptnumber, 5);

  backends_->SetAnswer(kKrb + "QueryUserPasswordState", Answer::Reply(kb::QueryUserPasswordStateResponse()));
  auto none = svc_->GetUserPasswordState(ctx_, "a@R");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "a reply without a state gives none";
  kb::QueryUserPasswordStateResponse st;
  st.mutable_password_state()->set_allow_change_password(true);
  backends_->SetAnswer(kKrb + "QueryUserPasswordState", Answer::Reply(st));
  auto state = svc_->GetUserPasswordState(ctx_, "a@R");
  ASSERT_TRUE(state && *state);
  EXPECT_TRUE((*state)->AllowChangePassword);
  // A state without an expiry time reads as empty text, not as a formatted zero time.
  EXPECT_EQ((*state)->PasswordExpiredTime, "");

  backends_->SetAnswer(kKrb + "BatchQueryUserPasswordPolicy", Answer::Reply(kb::BatchQueryUserPasswordPolicyResponse()));
  auto empty = svc_->BatchGetUserPasswordPolicy(ctx_, {"a@R"});
  // A reply that names no principal is a success with an empty map, not an error.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(KerberosUserService, StateWithoutExpiryTextSendsNoExpiration) {
  backends_->SetAnswer(kKrb + "ModifyUserPasswordState", Answer::Reply(google::protobuf::Empty()));
  // The password may expire, but no time is given for it, so there is nothing to send as an
  // expiry.
  entity::UpdateUserPasswordStateOption opt;
  opt.PasswordNeverExpired = false;
  opt.AllowChangePassword = true;
  ASSERT_TRUE(svc_->UpdateUserPasswordState(ctx_, "a@R", opt));
  auto sent = backends_->Calls(kKrb + "ModifyUserPasswordState").at(0).Request<kb::ModifyUserPasswordStateRequest>();
  EXPECT_EQ(sent.principal_name(), "a@R");
  // The case accessor of a protobuf oneof: NOT_SET means that no choice was sent, even though
  // PasswordNeverExpired is explicitly false.
  EXPECT_EQ(sent.user_password_state().expiration_case(), kb::ModifyUserPasswordState::EXPIRATION_NOT_SET);
  EXPECT_TRUE(sent.user_password_state().allow_change_password().value());
  // A flag the caller left unset is absent from the message instead of being sent as false.
  EXPECT_FALSE(sent.user_password_state().has_force_change_password_on_next_login());
}

}  // namespace
