// The Kerberos user client against an in-process backend: paths, what travels, failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/torv/svc/krb5/krb5.grpc.pb.h"
#include "framework/errcode/error_code.h"
#include "framework/rpc/remote_invoke_error.h"
#include "framework/rpc/status_error.h"
#include "pkg/dependent_service/krb5/client.h"
#include "pkg/entity/error_map.h"
#include "tests/support/grpc/client_fixture.h"
#include "tests/torv/common/contract_test_util.h"

namespace k = zel::svc::krb5;
namespace rpc = velk::framework::rpc;
namespace ct = velk::contract_test;
namespace ts = velk::test_support;
using ct::Hex;
using velk::Context;
using velk::dependent_service::krb5::KerberosUserServiceClient;
using velk::dependent_service::krb5::NewKerberosUserServiceClient;
using velk::test_support::Answer;

namespace {

// GoogleTest constructs this class anew for each TEST_F, so configured answers and recorded calls
// do not carry over from one test to the next.
class Krb5ClientTest : public ::testing::Test {
 protected:
  // The factory's name is overloaded: it also accepts a bare connection, as the last tests show.
  // The lambda selects the overload that takes a Config and may fail.
  Krb5ClientTest() : fixture([](const rpc::Config& c) { return NewKerberosUserServiceClient(c); }) {}

  // VELK_CLIENT_CALL is handed only an RPC name and its two types, so it reaches the backend and
  // the client through this member's name.
  ts::BackendFixture<k::KerberosUserService, KerberosUserServiceClient> fixture;
};

}  // namespace

TEST_F(Krb5ClientTest, EveryOperationCallsItsRpc) {
  // The list names the service's RPCs in declaration order with their exact message types.
  const std::vector<ts::RpcEntry> rpcs = {VELK_KERBEROS_USER_RPCS(VELK_RPC_ENTRY)};
  // Compares the hand-kept list with the service descriptor, so an RPC that is missing, reordered
  // or given other types fails here before any call is made.
  EXPECT_EQ(rpcs, ts::DeclaredRpcs("zel.svc.krb5.KerberosUserService"));

  // Expands to one call per listed RPC, in list order. The comparison after it relies on that
  // order and shows that each method reached its own path rather than a neighbour's.
  VELK_KERBEROS_USER_RPCS(VELK_CLIENT_CALL)
  EXPECT_EQ(ts::CalledMethods(fixture.Backend()), ts::Paths("zel.svc.krb5.KerberosUserService", rpcs));
}

TEST_F(Krb5ClientTest, ModifyUserPasswordStateSendsThePartialState) {
  const std::string path = "/zel.svc.krb5.KerberosUserService/ModifyUserPasswordState";
  fixture.Backend().SetAnswer(path, Answer::Reply(google::protobuf::Empty()));
  k::ModifyUserPasswordStateRequest req;
  req.set_principal_name("alice");
  req.mutable_user_password_state()->mutable_allow_change_password()->set_value(true);
  // Touching the wrapper without setting it makes it present with the value false, which the
  // backend can tell apart from a field that was left out.
  req.mutable_user_password_state()->mutable_password_never_expired();

  auto reply = fixture.Get().ModifyUserPasswordState(Context(), req);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  const auto calls = fixture.Backend().Calls(path);
  // Guards the index below and also shows that the operation was sent exactly once.
  ASSERT_EQ(calls.size(), 1u);
  // 0a 05 and five letters are the principal name "alice". 12 06 opens the six-byte state: 12 02
  // 08 01 is allow_change_password holding true, and 22 00 is password_never_expired, present but
  // empty. State fields that were not touched leave no bytes.
  EXPECT_EQ(Hex(calls[0].request), "0a 05 61 6c 69 63 65 12 06 12 02 08 01 22 00");
}

TEST_F(Krb5ClientTest, RepliesReadAsTheBackendSentThem) {
  // `password_state` is left unset on purpose; the client has to report it as absent and not as a
  // state full of defaults.
  k::QueryUserPasswordStateResponse no_state;
  no_state.set_principal_name("alice@R");
  fixture.Backend().SetAnswer("/zel.svc.krb5.KerberosUserService/QueryUserPasswordState", Answer::Reply(no_state));
  fixture.Backend().SetAnswer("/zel.svc.krb5.KerberosUserService/QueryDefaultUserPasswordPolicy",
                              Answer::Reply(k::PasswordPolicy()));
  k::BatchResetUserPasswordResponse reset;
  (*reset.mutable_errors_details())["bob"].set_sub_code(k::PasswordIsTooShort);
  fixture.Backend().SetAnswer("/zel.svc.krb5.KerberosUserService/BatchResetUserPassword", Answer::Reply(reset));

  auto state = fixture.Get().QueryUserPasswordState(Context(), k::QueryUserPasswordStateRequest());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->principal_name(), "alice@R");
  EXPECT_FALSE(state->has_password_state());

  auto policy = fixture.Get().QueryDefaultUserPasswordPolicy(Context(), google::protobuf::Empty());
  ASSERT_TRUE(policy.has_value());
  // The policy was sent with no field set, so its reply is zero bytes long. That is still a
  // success, and each field reads as its default.
  EXPECT_EQ(policy->policy_name(), "");
  EXPECT_EQ(policy->maximum_password_expiration(), 0u);
  EXPECT_FALSE(policy->force_contains_numbers());

  k::BatchResetUserPasswordRequest req;
  req.add_principal_names("bob");
  req.set_new_password("n3w");
  auto batch = fixture.Get().BatchResetUserPassword(Context(), req);
  ASSERT_TRUE(batch.has_value());
  // Checked before the lookup below, because at() requires the key to exist.
  ASSERT_EQ(batch->errors_details().size(), 1u);
  EXPECT_EQ(batch->errors_details().at("bob").sub_code(), k::PasswordIsTooShort);
}

// Follows a rejected password from the backend's status through the client's error to the parser,
// which has to recover both the main code and the service's own sub-code.
TEST_F(Krb5ClientTest, FailureCarriesTheSubCodeToTheParser) {
  const std::string path = "/zel.svc.krb5.KerberosUserService/ResetUserPassword";
  zel::common::ErrorDetail detail;
  detail.mutable_error()->set_code(zel::common::BadRequest);
  // The sub-code travels as a plain number, so the enum it belongs to is not part of the message.
  // The parser below is told which one through its template argument.
  detail.mutable_error()->set_sub_code(k::PasswordIsNotComplyDefaultPolicy);
  detail.mutable_error()->set_message("password rejected");
  fixture.Backend().SetAnswer(path, Answer::Fail(grpc::StatusCode::INVALID_ARGUMENT, "bad password", {&detail}));

  auto reply = fixture.Get().ResetUserPassword(Context(), k::ResetUserPasswordRequest());
  ASSERT_FALSE(reply.has_value());
  // The status is looked up by type inside the returned error, and null means that no such error
  // was found. The assertion after it protects the dereference.
  const auto* status = reply.error().As<rpc::StatusError>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->Code(), grpc::StatusCode::INVALID_ARGUMENT);

  auto e = rpc::ErrorParser<k::Krb5SubErrorCode>().Parse(Context(), reply.error());
  EXPECT_EQ(e.MainErrorCode(), zel::common::BadRequest);
  EXPECT_EQ(e.SubErrorCodeAs<k::Krb5SubErrorCode>(), k::PasswordIsNotComplyDefaultPolicy);
  // The name comes from the enum the parser was instantiated with, since the detail carried only
  // the number and a message.
  EXPECT_EQ(e.SubErrorName(), "PasswordIsNotComplyDefaultPolicy");
  EXPECT_EQ(fixture.Backend().Calls(path).size(), 1u);  // a backend error is not retried
}

TEST(Krb5Client, FactoryFailsAsTheConnectionDoes) {
  rpc::Config c;  // no target
  c.Insecure = true;
  auto client = NewKerberosUserServiceClient(c);
  ASSERT_FALSE(client.has_value());
  // The factory itself reports the missing target, so the caller learns of it before there is a
  // client to call. The exact text is pinned.
  EXPECT_EQ(client.error().Text(), "create grpc connection failed: empty target");

  // A client built without a connection fails every operation with a coded error.
  auto none = NewKerberosUserServiceClient(rpc::ConnPtr())->Version(Context(), google::protobuf::Empty());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(velk::AsOrDefault(none.error()), velk::framework::errcode::ServerInternalError);
  // The error has to name the full RPC path, so that a log line tells which call had no
  // connection.
  EXPECT_NE(none.error().Text().find("/zel.svc.krb5.KerberosUserService/Version"), std::string::npos);
}

TEST(Krb5Client, TranslationTableNamesDeclaredSubCodes) {
  for (const auto& [code, program] : velk::entity::Krb5ErrMap()) {
    // The generated check accepts only numbers the enum declares, so a table entry left behind
    // after a sub-code is removed or renumbered to an unused value fails here.
    EXPECT_TRUE(k::Krb5SubErrorCode_IsValid(code)) << code;
    EXPECT_NE(code, k::Ignored);  // a zero sub-code goes through the main-code table
  }
}
