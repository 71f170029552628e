// The terminal-user routes of "/api/v2/users" through the real server, over this process's
// database, with the Kerberos backend and the identity user manager faked in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/krb5/krb5.pb.h"
#include "api/torv/svc/quill_user/quill_user.pb.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "framework/utils/time.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/redis/log_capture.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
namespace kb = zel::svc::krb5;
namespace qu = zel::svc::quill_user;
using velk::test_support::Answer;
using velk::testing::FakeBackends;
using velk::testing::HttpReply;
using velk::testing::TestServer;
using velk::testsupport::redis::LogCapture;

// Seeds three users, sends requests as a client would, and checks three places: the reply, the
// calls recorded by the two fake backends, and the expired_time column. Failure tests often pair
// the code with KerberosWrites() being zero, which shows that the request stopped before changing
// anything. The database lasts for the whole process, so SetUp wipes and refills the user table,
// while tests that need login records clear that table themselves. Most routes report failures
// with status 200 and a code in the body; some use 400 with plain text.
const std::string kKrb = "/zel.svc.krb5.KerberosUserService/";
const std::string kQuill = "/zel.svc.quill_user.QuillUserManager/";

// A failed Kerberos call carrying its sub-code.
Answer Krb5Refused(int sub_code) {
  // The main code is fixed at 1, so the tests choose the outcome by sub-code alone.
  zel::common::ErrorMessage m;
  m.set_code(zel::common::ErrorCode(1));
  m.set_sub_code(sub_code);
  m.set_message("refused");
  return Answer::Fail(grpc::StatusCode::FAILED_PRECONDITION, "refused", {&m});
}

// Gives each test a fresh server and fake, the same three user rows, and write RPCs that succeed
// unless the test sets another answer.
class UserRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    // Rows from an earlier test are still there, and the fixed ids u1 to u3 are about to be
    // inserted again.
    Sql("DELETE FROM terminal_user");
    // alice and carol come from the white-listed data source, bob does not.
    Sql("INSERT INTO terminal_user (id, uid, display_name, principal, is_enabled, ds_name, quill_ipa_unique_id, email) "
        "VALUES ('u1', 'alice', 'Alice', 'alice@R', 1, 'VELK', 'e1', 'a@x.org')");
    // bob is the one seeded user with an expiry and the one who is disabled; the expired_time of
    // the other two stays NULL.
    Sql("INSERT INTO terminal_user (id, uid, principal, is_enabled, ds_name, expired_time) "
        "VALUES ('u2', 'bob', 'bob@R', 0, 'LDAP', '2030-01-02 03:04:05')");
    Sql("INSERT INTO terminal_user (id, uid, principal, is_enabled, ds_name) VALUES ('u3', 'carol', 'carol@R', 1, 'VELK')");
    // These calls have nothing to report, so an empty reply does for every test. CreateUser and
    // the queries are missing here because their replies carry content, which the tests set
    // themselves.
    for (const char* m : {"ModifyUserPasswordState", "BatchRemoveUser", "BatchUnlockAuthenticationStateLockedUser",
                          "BatchModifyUserPasswordPolicy"})
      backends_->SetAnswer(kKrb + m, Answer::Reply(google::protobuf::Empty()));
    backends_->SetAnswer(kQuill + "ModifyUserAuthenticationSource", Answer::Reply(google::protobuf::Empty()));
  }

  // Adds the common prefix and a fixed language. The JSON content type goes along with a body
  // alone, so a plain GET is sent without one.
  HttpReply Call(const std::string& method, const std::string& path, const std::string& body = "") {
    std::map<std::string, std::string> h{{"Accept-Language", "en"}};
    if (!body.empty()) h["Content-Type"] = "application/json";
    return server_.Do(method, "/api/v2/users" + path, body, h);
  }
  static json::value Body(const HttpReply& r) { return json::parse(r.body); }
  // Returns -1 when the reply is JSON without a code, so a bare object cannot pass for success,
  // which is 0. json::parse throws on plain text, so replies of that kind are checked by status
  // and header instead.
  static int64_t Code(const HttpReply& r) {
    auto v = json::parse(r.body);
    return v.is_object() && v.as_object().contains("code") ? v.at("code").to_number<int64_t>() : -1;
  }
  // Returns void because ASSERT_TRUE needs it. A fatal failure here ends this helper, not the
  // calling test body.
  static void Sql(const std::string& sql) {
    ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(sql)) << sql;
  }
  // Reads the column back through the server's own database handle. The cast has the database
  // format the time, so tests compare plain strings; NULL comes back as nullopt, the stored form
  // of "never expires".
  std::optional<std::string> Expiry(const std::string& id) {
    std::optional<std::string> v;
    EXPECT_TRUE(server_.Context()
                    .DB->QueryRowxContext(velk::Context::Background(),
                                          "SELECT CAST(expired_time AS CHAR) FROM terminal_user WHERE id = ?", {id})
                    .Scan({&v}));
    return v;
  }
  size_t Calls(const std::string& rpc) { return backends_->Calls(kKrb + rpc).size(); }
  // Every call that would change a principal's password state, policy or existence.
  size_t KerberosWrites() {
    // Reads are left out, since an update may query the policy first and still be refused without
    // having changed anything.
    size_t n = 0;
    for (const char* m : {"ModifyUserPasswordState", "BatchModifyUserPasswordPolicy", "BatchRemoveUser",
                          "BatchUnlockAuthenticationStateLockedUser", "CreateUser"})
      n += Calls(m);
    return n;
  }
  // Sorts a copy, so the tests do not depend on the order in which the principals were sent.
  static std::vector<std::string> Sorted(const google::protobuf::RepeatedPtrField<std::string>& names) {
    std::vector<std::string> v(names.begin(), names.end());
    std::sort(v.begin(), v.end());
    return v;
  }

  // Has to come before server_, which keeps a pointer to it and is destroyed first.
  FakeBackends backends_;
  TestServer server_{{.backends = &backends_}};
};

// ---- GET /api/v2/users -------------------------------------------------------------------------

TEST_F(UserRoutes, GetUserOfAWhiteListedSourceReadsItsPasswordState) {
  kb::QueryUserPasswordStateResponse st;
  st.mutable_password_state()->set_allow_change_password(true);
  st.mutable_password_state()->set_password_never_expired(true);
  backends_->SetAnswer(kKrb + "QueryUserPasswordState", Answer::Reply(st));
  auto r = Call("GET", "?user_id=u1");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(Code(r), 0) << r.body;
  // Comparing the serialized text pins the field order and the empty, null and false defaults too.
  // From the seeded row, quill_ipa_unique_id 'e1' appears as employee_id, is_enabled 1 as status,
  // and the NULL expired_time as never_expire true.
  EXPECT_EQ(json::serialize(Body(r).at("data")),
            R"({"user":{"id":"u1","user_account":"alice","name":"","display_name":"Alice","status":1,"role_names":null,)"
            R"("area_id":"","area_name":"","datasource_name":"VELK","telphone_number":"","employee_id":"e1",)"
            R"("email":"a@x.org","login_time_config":"","last_active_time":"","principal_name":"alice@R"},)"
            R"("password_state":{"force_change_password_on_next_login":false,"allow_change_password":true,)"
            R"("password_never_expired":true,"password_expired_time":""},)"
            R"("expire_option":{"never_expire":true,"expire_time":""}})");
  auto calls = backends_->Calls(kKrb + "QueryUserPasswordState");
  ASSERT_EQ(calls.size(), 1u);
  // The client names the user by id, but Kerberos is asked by the principal stored in that user's
  // row.
  EXPECT_EQ(calls[0].Request<kb::QueryUserPasswordStateRequest>().principal_name(), "alice@R");
}

TEST_F(UserRoutes, GetUserOutsideTheWhiteListAnswersNoPasswordStateAndItsExpiry) {
  auto r = Call("GET", "?user_id=u2");
  ASSERT_EQ(Code(r), 0) << r.body;
  auto data = Body(r).at("data");
  // Null, not an object of false flags, so a client can tell "not known" from "all off".
  EXPECT_TRUE(data.at("password_state").is_null());
  EXPECT_EQ(json::serialize(data.at("expire_option")), R"({"never_expire":false,"expire_time":"2030-01-02 03:04:05"})");
  EXPECT_EQ(Calls("QueryUserPasswordState"), 0u);
}

TEST_F(UserRoutes, GetUserFailures) {
  // Without user_id the request cannot be bound, which is a 400 in plain text. An unknown id,
  // next, binds well and is reported in the envelope.
  auto missing = Call("GET", "");
  EXPECT_EQ(missing.status, 400) << missing.body;
  EXPECT_NE(missing.headers["content-type"].find("text/plain"), std::string::npos) << missing.headers["content-type"];

  auto unknown = Call("GET", "?user_id=nobody");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(Code(unknown), 300080) << unknown.body;

  // The row for u1 exists, so the failure comes from the Kerberos read alone; it is not softened
  // into a null password state.
  backends_->SetAnswer(kKrb + "QueryUserPasswordState", Krb5Refused(1));
  auto refused = Call("GET", "?user_id=u1");
  EXPECT_EQ(Code(refused), 300126) << "a failed Kerberos read fails the request: " << refused.body;
}

// ---- POST /api/v2/users ------------------------------------------------------------------------

TEST_F(UserRoutes, CreateMakesOnlyThePrincipalNeverResetsOneAndNeverLogsThePassword) {
  // The principal in the answer comes from this reply: the client sends the account name "dave"
  // and gets "dave@R" back.
  kb::CreateUserResponse created;
  created.set_principal_name("dave@R");
  backends_->SetAnswer(kKrb + "CreateUser", Answer::Reply(created));
  LogCapture logs;
  auto r = Call("POST", "",
                R"({"user_account":"dave","password":"S3cret!pw","display_name":"Dave","login_time_config":"0110",)"
                R"("password_state":{"force_change_password_on_next_login":true},)"
                R"("password_policy":{"maximum_password_expiration":100,"minimum_password_expiration":1,)"
                R"("minimum_password_length":8,"minimum_password_character_classes_number":2,"old_keys_kept_number":3,)"
                R"("maximum_password_failures_before_lockout":5,"maximum_failure_count_reset_interval_seconds":60,)"
                R"("password_lockout_seconds":600,"force_contains_uppercase":true,"force_contains_lowercase":true,)"
                R"("force_contains_special_characters":false,"force_contains_numbers":true,)"
                R"("forbidden_contains_username":true,"open_dict_check":false,"forbidden_palindrome":false,)"
                R"("forbiddenSeqCharacters":true}})");
  ASSERT_EQ(Code(r), 0) << r.body;
  // The id and the data source are empty, as no stored user stands behind this answer.
  // login_time_config is empty as well, although the request carried "0110".
  EXPECT_EQ(json::serialize(Body(r).at("data")),
            R"({"user":{"id":"","user_account":"dave","name":"","display_name":"Dave","status":1,"role_names":null,)"
            R"("area_id":"","area_name":"","datasource_name":"","telphone_number":"","employee_id":"","email":"",)"
            R"("login_time_config":"","last_active_time":"","principal_name":"dave@R"}})");
  auto calls = backends_->Calls(kKrb + "CreateUser");
  ASSERT_EQ(calls.size(), 1u);
  auto sent = calls[0].Request<kb::CreateUserRequest>();
  EXPECT_EQ(sent.username(), "dave");
  EXPECT_EQ(sent.password(), "S3cret!pw");
  EXPECT_FALSE(sent.reset_on_principal_exists()) << "an existing account must keep its password";
  EXPECT_TRUE(sent.user_password_state().force_change_password_on_next_login());
  EXPECT_EQ(sent.password_policy().password_lockout_seconds(), 600u);
  EXPECT_TRUE(sent.password_policy().forbidden_seq_characters());
  // A positive count first, so that the zero after it cannot come from a capture that saw nothing.
  EXPECT_GT(logs.Count("dave"), 0u) << "the account is logged";
  EXPECT_EQ(logs.Count("S3cret!pw"), 0u) << "the password never is";
}

TEST_F(UserRoutes, CreateFailures) {
  // Sub-code 2 arrives at the client as 300127.
  backends_->SetAnswer(kKrb + "CreateUser", Krb5Refused(2));
  auto exists = Call("POST", "", R"({"user_account":"alice","password":"x"})");
  EXPECT_EQ(Code(exists), 300127) << exists.body;

  // Drops the call of the refused create, which would otherwise spoil the zero count below.
  backends_->ClearCalls();
  // The missing password is caught before Kerberos is asked. On this route that is a 200 with a
  // code and no data key, not a 400.
  auto no_password = Call("POST", "", R"({"user_account":"eve"})");
  EXPECT_EQ(no_password.status, 200);
  EXPECT_EQ(Code(no_password), 300016) << no_password.body;
  EXPECT_FALSE(Body(no_password).as_object().contains("data"));
  EXPECT_EQ(Calls("CreateUser"), 0u);
}


// ---- PUT /api/v2/users -------------------------------------------------------------------------

std::string Update(const std::string& id, const std::string& password_state, const std::string& expire_option,
                   const std::string& policy = "") {
  // Joins raw JSON without escaping, so the state, option and policy arguments must be valid JSON
  // and the id must not contain quotes. An empty policy leaves the key out altogether, and then no
  // policy call is expected.
  return R"({"id":")" + id + R"(","name":"n","display_name":"d","adddomain_no_limit":false,"password_state":)" +
         password_state + R"(,"expire_option":)" + expire_option + (policy.empty() ? "" : R"(,"password_policy":)" + policy) +
         "}";
}

// The same values as in the create test. The update test looks for its 600 lockout seconds in the
// request sent to Kerberos.
const std::string kPolicy =
    R"({"maximum_password_expiration":100,"minimum_password_expiration":1,"minimum_password_length":8,)"
    R"("minimum_password_character_classes_number":2,"old_keys_kept_number":3,)"
    R"("maximum_password_failures_before_lockout":5,"maximum_failure_count_reset_interval_seconds":60,)"
    R"("password_lockout_seconds":600,"force_contains_uppercase":true,"force_contains_lowercase":true,)"
    R"("force_contains_special_characters":false,"force_contains_numbers":true,"forbidden_contains_username":true,)"
    R"("open_dict_check":false,"forbidden_palindrome":false,"forbiddenSeqCharacters":true})";

TEST_F(UserRoutes, UpdateRefusesABadExpiryBeforeChangingAnything) {
  // The policy can be read and has a maximum, so the refusals below are due to the account expiry
  // and not to a password expiry that cannot be computed.
  kb::QueryUserPasswordPolicyResponse pol;
  pol.mutable_password_policy()->set_maximum_password_expiration(86400);
  backends_->SetAnswer(kKrb + "QueryUserPasswordPolicy", Answer::Reply(pol));
  // Empty, absent and unreadable text. Each comes with never_expire false, which is what makes a
  // time necessary.
  const std::string expires[] = {R"({"never_expire":false,"expire_time":""})", R"({"never_expire":false})",
                                 R"({"never_expire":false,"expire_time":"tomorrow"})"};
  // u1 takes the path that also updates the Kerberos password state and u2 the one that skips it;
  // the expiry must be checked first on both.
  for (const auto& user : {"u1", "u2"}) {
    for (const auto& e : expires) {
      // Keeps the zero count per request, so a failure message names the user and expiry that
      // caused it.
      backends_->ClearCalls();
      auto r = Call("PUT", "", Update(user, R"({"password_never_expired":false,"allow_change_password":true})", e, kPolicy));
      EXPECT_EQ(Code(r), 300016) << user << " " << e << ": " << r.body;
      EXPECT_EQ(KerberosWrites(), 0u) << user << " " << e << ": the password state and policy stay as they were";
    }
  }
  // Both rows still hold what SetUp wrote: NULL for u1 and the date for u2.
  EXPECT_EQ(Expiry("u1"), std::nullopt);
  EXPECT_EQ(Expiry("u2"), "2030-01-02 03:04:05");
}

TEST_F(UserRoutes, UpdateOfAWhiteListedUserComputesThePasswordExpiryAndWritesEverything) {
  kb::QueryUserPasswordPolicyResponse pol;
  pol.mutable_password_policy()->set_maximum_password_expiration(86400);
  backends_->SetAnswer(kKrb + "QueryUserPasswordPolicy", Answer::Reply(pol));
  // Read before the request, so the server's own "now" cannot be much earlier. With before at 1000
  // and a maximum of 86400 seconds, the checks below accept 87399 to 87410, which leaves room for
  // a slow run.
  const int64_t before = velk::framework::utils::Time::Now().Unix();
  // Two different expiries are at work. password_expired_time belongs to the Kerberos password and
  // is computed anew, while expire_time belongs to the account and is stored as given.
  auto r = Call("PUT", "",
                Update("u1", R"({"password_never_expired":false,"password_expired_time":"2001-01-01 00:00:00"})",
                       R"({"never_expire":false,"expire_time":"2031-05-06 07:08:09"})", kPolicy));
  ASSERT_EQ(Code(r), 0) << r.body;
  EXPECT_EQ(json::serialize(Body(r).at("data")), "{}");

  auto states = backends_->Calls(kKrb + "ModifyUserPasswordState");
  ASSERT_EQ(states.size(), 1u);
  auto sent = states[0].Request<kb::ModifyUserPasswordStateRequest>();
  EXPECT_EQ(sent.principal_name(), "alice@R");
  // Checked first because an absent timestamp reads as second 0, which would make the range checks
  // fail with a misleading number.
  ASSERT_TRUE(sent.user_password_state().has_password_expired_time()) << sent.ShortDebugString();
  const int64_t at = sent.user_password_state().password_expired_time().seconds();
  EXPECT_GE(at, before + 86400 - 1) << "now plus the policy's maximum, whatever the request said";
  EXPECT_LE(at, before + 86400 + 10);

  EXPECT_EQ(Expiry("u1"), "2031-05-06 07:08:09");
  auto policies = backends_->Calls(kKrb + "BatchModifyUserPasswordPolicy");
  ASSERT_EQ(policies.size(), 1u);
  auto pol_sent = policies[0].Request<kb::BatchModifyUserPasswordPolicyRequest>();
  EXPECT_EQ(Sorted(pol_sent.principal_names()), std::vector<std::string>{"alice@R"});
  // This 600 comes from the request's policy; the policy queried from the backend has just its
  // maximum set.
  EXPECT_EQ(pol_sent.modify_policy().password_lockout_seconds().number(), 600);
}

TEST_F(UserRoutes, UpdateOutsideTheWhiteListIgnoresThePasswordStateAndNeverExpireClearsTheExpiry) {
  // never_expire wins over the time sent beside it. bob starts with a date, so a NULL at the end
  // proves that the row was really written.
  auto r = Call("PUT", "",
                Update("u2", R"({"password_never_expired":false})",
                       R"({"never_expire":true,"expire_time":"2031-05-06 07:08:09"})"));
  ASSERT_EQ(Code(r), 0) << r.body;
  // Counts are unsigned, so a sum of zero means that both are zero: the policy was not even read,
  // as there was no password expiry to work out.
  EXPECT_EQ(Calls("QueryUserPasswordPolicy") + Calls("ModifyUserPasswordState"), 0u);
  EXPECT_EQ(Calls("BatchModifyUserPasswordPolicy"), 0u) << "no policy given, none sent";
  EXPECT_EQ(Expiry("u2"), std::nullopt);
}

TEST_F(UserRoutes, UpdateFailures) {
  auto unknown = Call("PUT", "", Update("nobody", "{}", R"({"never_expire":true})"));
  EXPECT_EQ(Code(unknown), 300080) << unknown.body;
  // Written out by hand because the Update helper always adds an expire_option.
  auto no_expire_option = Call("PUT", "", R"({"id":"u1","name":"n","display_name":"d","adddomain_no_limit":false,"password_state":{}})");
  EXPECT_EQ(Code(no_expire_option), 300016) << no_expire_option.body;
  // Replaces the success answer from SetUp for this one RPC.
  backends_->SetAnswer(kKrb + "ModifyUserPasswordState", Krb5Refused(21));
  auto refused = Call("PUT", "", Update("u1", R"({"allow_change_password":false})", R"({"never_expire":true})"));
  EXPECT_EQ(Code(refused), 300139) << refused.body;
  // The one write is the refused call itself, so no later Kerberos write followed the failure.
  EXPECT_EQ(KerberosWrites(), 1u);
}

// ---- DELETE /api/v2/users, /batch and POST /unlock ----------------------------------------------

TEST_F(UserRoutes, DeleteRemovesTheOnePrincipal) {
  auto r = Call("DELETE", "", R"({"user_id":"u3"})");
  ASSERT_EQ(Code(r), 0) << r.body;
  EXPECT_EQ(json::serialize(Body(r).at("data")), "{}");
  // The single delete uses the batch RPC with a list of one.
  auto calls = backends_->Calls(kKrb + "BatchRemoveUser");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Sorted(calls[0].Request<kb::BatchRemoveUserRequest>().principal_names()),
            std::vector<std::string>{"carol@R"});

  // Without this the removal of carol would still be counted in the check for the unknown user.
  backends_->ClearCalls();
  auto unknown = Call("DELETE", "", R"({"user_id":"nobody"})");
  EXPECT_EQ(Code(unknown), 300080) << unknown.body;
  EXPECT_EQ(Calls("BatchRemoveUser"), 0u);
}

TEST_F(UserRoutes, BatchDeleteAndUnlockActOnTheFoundUsersOnly) {
  struct Route {
    std::string method, path, rpc;
  };
  // The two routes take the same body and follow the same rules; they differ in the RPC they end
  // in.
  const Route routes[] = {{"DELETE", "/batch", "BatchRemoveUser"}, {"POST", "/unlock", "BatchUnlockAuthenticationStateLockedUser"}};
  for (const auto& rt : routes) {
    backends_->ClearCalls();
    // "missing" has no row and is dropped without an error: three ids go in, code 0 comes back and
    // two principals are sent.
    auto r = Call(rt.method, rt.path, R"({"user_ids":["u3","missing","u1"]})");
    ASSERT_EQ(Code(r), 0) << rt.path << ": " << r.body;
    EXPECT_EQ(json::serialize(Body(r).at("data")), "{}");
    auto calls = backends_->Calls(kKrb + rt.rpc);
    ASSERT_EQ(calls.size(), 1u) << rt.path;
    // The unlock request is decoded as a BatchRemoveUserRequest too. That works because protobuf's
    // wire format carries field numbers and not message names, so both messages must keep
    // principal_names under the same number and type.
    EXPECT_EQ(Sorted(calls[0].Request<kb::BatchRemoveUserRequest>().principal_names()),
              (std::vector<std::string>{"alice@R", "carol@R"}));

    backends_->ClearCalls();
    auto empty = Call(rt.method, rt.path, R"({"user_ids":[]})");
    EXPECT_EQ(Code(empty), 300016) << rt.path << ": an empty list must not name every user: " << empty.body;
    // Ids that match no user are a success with nothing to do, unlike the empty list above. No RPC
    // with an empty list of principals goes out.
    auto none_found = Call(rt.method, rt.path, R"({"user_ids":["x","y"]})");
    EXPECT_EQ(Code(none_found), 0) << rt.path << ": " << none_found.body;
    // Covers both requests since the last clear, the empty list and the unknown ids.
    EXPECT_EQ(KerberosWrites(), 0u) << rt.path;
  }
}

TEST_F(UserRoutes, BatchBindingFailuresAndBackendRefusals) {
  // A string where a list belongs. The same mistake is 300002 on /unlock but 300016 on /batch
  // below, so the binding code depends on the route.
  auto unlock = Call("POST", "/unlock", R"({"user_ids":"u1"})");
  EXPECT_EQ(unlock.status, 200);
  EXPECT_EQ(Code(unlock), 300002) << unlock.body;
  auto garbage = Call("POST", "/unlock", "{not json");
  EXPECT_EQ(Code(garbage), 300002) << garbage.body;
  auto del = Call("DELETE", "/batch", R"({"user_ids":"u1"})");
  EXPECT_EQ(Code(del), 300016) << del.body;
  EXPECT_EQ(KerberosWrites(), 0u);

  // Sub-code 14 arrives as 300137. The user exists and the body is valid, so the request does get
  // as far as the backend.
  backends_->SetAnswer(kKrb + "BatchUnlockAuthenticationStateLockedUser", Krb5Refused(14));
  auto refused = Call("POST", "/unlock", R"({"user_ids":["u1"]})");
  EXPECT_EQ(Code(refused), 300137) << refused.body;
}

// ---- authentication sources ------------------------------------------------------------------

TEST_F(UserRoutes, AuthenticationSourcesAreReadAndWrittenWhole) {
  // In the query reply the id sits inside a nested source message, while the request that writes
  // it carries source_id directly.
  qu::UserAuthenticationConfigure got;
  got.mutable_primary()->mutable_source()->set_id("ldap");
  got.mutable_primary()->mutable_source()->set_description("LDAP");
  (*got.mutable_primary()->mutable_addition_config())["k"] = "v";
  backends_->SetAnswer(kQuill + "QueryUserAuthenticationSource", Answer::Reply(got));
  auto r = Call("POST", "/authentication_source/query", R"({"userId":"u1"})");
  ASSERT_EQ(Code(r), 0) << r.body;
  // The source's description does not reach the client, and a missing list of others is shown as
  // null.
  EXPECT_EQ(json::serialize(Body(r).at("data")), R"({"primary":{"sourceId":"ldap","addition_config":{"k":"v"}},"others":null})");
  auto q = backends_->Calls(kQuill + "QueryUserAuthenticationSource");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].Request<qu::QueryUserAuthenticationSourceRequest>().user_id(), "u1");

  // Names no primary at all, to see what is sent in its place.
  auto m = Call("PUT", "/authentication_source", R"({"userId":"u1","others":[{"sourceId":"otp","addition_config":{"a":"b"}}]})");
  ASSERT_EQ(Code(m), 0) << m.body;
  // Success here has no data key, where the user update answers an empty object.
  EXPECT_FALSE(Body(m).as_object().contains("data")) << m.body;
  auto mods = backends_->Calls(kQuill + "ModifyUserAuthenticationSource");
  ASSERT_EQ(mods.size(), 1u);
  auto sent = mods[0].Request<qu::ModifyUserAuthenticationRequest>();
  EXPECT_EQ(sent.user_id(), "u1");
  EXPECT_TRUE(sent.has_primary()) << "a primary is always sent, even without a source";
  // The presence check above is needed as well: an absent primary would also read back an empty
  // source_id.
  EXPECT_EQ(sent.primary().source_id(), "");
  ASSERT_EQ(sent.others_size(), 1);
  EXPECT_EQ(sent.others(0).source_id(), "otp");
  EXPECT_EQ(sent.others(0).addition_config().at("a"), "b");
}

TEST_F(UserRoutes, AuthenticationSourceFailures) {
  // These two routes take "userId", while the other user routes take "user_id". The wrong spelling
  // leaves the required key missing, so the request is refused at binding.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"PUT", "/authentication_source"}, {"POST", "/authentication_source/query"}}) {
    auto wrong_key = Call(method, path, R"({"user_id":"u1"})");
    EXPECT_EQ(Code(wrong_key), 300002) << path << ": " << wrong_key.body;
  }
  // A failure without any detail ends as the general code 300000.
  backends_->SetAnswer(kQuill + "QueryUserAuthenticationSource",
                       Answer::Fail(grpc::StatusCode::UNAVAILABLE, "down"));
  auto down = Call("POST", "/authentication_source/query", R"({"userId":"u1"})");
  EXPECT_EQ(Code(down), 300000) << down.body;
}

// ---- routes whose service operations have no behaviour -----------------------------------------

TEST_F(UserRoutes, RoutesWithoutBehaviourAnswerAFailureAndBindFailuresByShape) {
  struct Case {
    std::string method, path, body;
    int bad_status;  // of a body that cannot be bound
  };
  // The bodies can all be bound, so the 300000 expected below is the operation's own answer and
  // not a binding failure.
  const Case cases[] = {
      {"POST", "/batch", R"({"users":[{"user_account":"a","password":"p"}]})", 200},
      {"PUT", "/status", R"({"user_id":"u1","user_status":1})", 400},
      {"PUT", "/status/batch", R"({"user_ids":["u1"],"user_status":1})", 400},
      {"PUT", "/config/logintime", R"({"user_id":"u1","login_time_config":"0110"})", 400},
      {"PUT", "/config/logintime/batch", R"({"user_ids":["u1"],"login_time_config":"01"})", 400},
      {"GET", "/datasources", "", 400},
      {"POST", "/list", R"({"paging":{"offset":0,"limit":0}})", 400},
  };
  for (const auto& c : cases) {
    auto r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(Code(r), 300000) << c.path << ": " << r.body;
    // An unterminated array is invalid for any route. It gives 200 on /batch and 400 on the
    // others, including the GET, which is sent a body this time.
    auto bad = Call(c.method, c.path, "[1,");
    EXPECT_EQ(bad.status, c.bad_status) << c.path << ": " << bad.body;
  }
}

// ---- POST /api/v2/users/loginlog/list ------------------------------------------------------------

TEST_F(UserRoutes, LoginLogAnswersOnlyTheNamedUsersRecordsAsABareObject) {
  // SetUp leaves this table alone, so records from another test could still be in it.
  Sql("DELETE FROM terminal_login_logout");
  // Two records for alice around one for bob: a total of 3 would mean that the user filter was
  // lost.
  Sql("INSERT INTO terminal_login_logout (id, username, devsn, time, action, hostname, ip) VALUES "
      "('l1', 'alice', 'SN1', '2026-01-01 08:00:00', 'login', 'h1', '10.0.0.1'), "
      "('l2', 'bob', 'SN2', '2026-01-01 09:00:00', 'login', 'h2', '10.0.0.2'), "
      "('l3', 'alice', 'SN3', '2026-01-01 17:00:00', 'logout', 'h3', '10.0.0.3')");
  // The id u1 leads to the account alice, which is matched against username. An offset and limit
  // of 0 still give both records, so 0 is not taken as a page of no rows.
  auto r = Call("POST", "/loginlog/list", R"({"paging":{"offset":0,"limit":0},"user_id":"u1"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = Body(r).as_object();
  EXPECT_FALSE(body.contains("code")) << "the bare record, no envelope: " << r.body;
  EXPECT_EQ(body.at("total").to_number<int64_t>(), 2) << r.body;
  EXPECT_EQ(body.at("count").to_number<int64_t>(), 2);
  std::vector<std::string> devices;
  for (const auto& l : body.at("logs").as_array()) {
    EXPECT_EQ(l.at("user_account").as_string(), "alice") << r.body;
    // The stored rows say 'login' and 'logout', but the expected answer has an empty action and a
    // zero registry_status.
    EXPECT_EQ(l.at("registry_status").to_number<int64_t>(), 0);
    EXPECT_EQ(l.at("action").as_string(), "");
    // Joining the three fields lets whole records be sorted and compared at once, whatever order
    // they arrive in.
    devices.push_back(std::string(l.at("devsn").as_string()) + "/" + std::string(l.at("hostname").as_string()) + "/" +
                      std::string(l.at("action_time").as_string()));
  }
  std::sort(devices.begin(), devices.end());
  EXPECT_EQ(devices, (std::vector<std::string>{"SN1/h1/2026-01-01 08:00:00", "SN3/h3/2026-01-01 17:00:00"}));

  // carol exists but has no records, which is a normal answer with total 0 and not an error.
  auto carol = Call("POST", "/loginlog/list", R"({"paging":{"offset":0,"limit":0},"user_id":"u3"})");
  ASSERT_EQ(carol.status, 200) << carol.body;
  EXPECT_EQ(Body(carol).at("total").to_number<int64_t>(), 0) << carol.body;
}

TEST_F(UserRoutes, LoginLogFailuresArePlainText) {
  // An unknown user is a 400 in plain text on this route, where the other routes answer 200 with
  // code 300080.
  auto unknown = Call("POST", "/loginlog/list", R"({"paging":{"offset":0,"limit":0},"user_id":"nobody"})");
  EXPECT_EQ(unknown.status, 400) << unknown.body;
  EXPECT_NE(unknown.headers["content-type"].find("text/plain"), std::string::npos);
  // The user exists, but paging is missing, so this one fails at binding.
  auto unbound = Call("POST", "/loginlog/list", R"({"user_id":"u1"})");
  EXPECT_EQ(unbound.status, 400) << unbound.body;
  EXPECT_NE(unbound.headers["content-type"].find("text/plain"), std::string::npos);
}

TEST_F(UserRoutes, LoginLogOfAUserWithoutAccountIsEmptyNotEveryonesLog) {
  Sql("DELETE FROM terminal_login_logout");
  // The second record has an empty username, just like the uid of the user added next. A plain
  // comparison would give a total of 1, and a filter skipped for an empty account would give 2.
  Sql("INSERT INTO terminal_login_logout (id, username, devsn) VALUES ('l1', 'alice', 'SN1'), ('l2', '', 'SN2')");
  Sql("INSERT INTO terminal_user (id, uid, is_enabled) VALUES ('u4', '', 1)");
  auto r = Call("POST", "/loginlog/list", R"({"paging":{"offset":0,"limit":0},"user_id":"u4"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Body(r).at("total").to_number<int64_t>(), 0) << r.body;
}

TEST_F(UserRoutes, UpdateWithoutAPolicyToComputeTheExpiryFromChangesNothing) {
  // The query succeeds but holds no policy, so there is no maximum to add to the current time.
  backends_->SetAnswer(kKrb + "QueryUserPasswordPolicy", Answer::Reply(kb::QueryUserPasswordPolicyResponse()));
  auto r = Call("PUT", "",
                Update("u1", R"({"password_never_expired":false})",
                       R"({"never_expire":false,"expire_time":"2031-05-06 07:08:09"})", kPolicy));
  EXPECT_EQ(Code(r), 300000) << r.body;
  // The account expiry and the new policy in the request are both valid, so nothing else could
  // have stopped it. The password expiry must be worked out before the first write, or one of
  // these checks would find a half-done update.
  EXPECT_EQ(KerberosWrites(), 0u);
  EXPECT_EQ(Expiry("u1"), std::nullopt);
}

}  // namespace
