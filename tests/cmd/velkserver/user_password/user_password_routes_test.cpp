// The password routes of "/api/v2/users" through the real server, over this process's database,
// with the Kerberos backend faked in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <map>
#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/krb5/krb5.pb.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/redis/log_capture.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
namespace kb = zel::svc::krb5;
using velk::test_support::Answer;
using velk::testing::FakeBackends;
using velk::testing::HttpReply;
using velk::testing::TestServer;
using velk::testsupport::redis::LogCapture;

// The trailing slash lets a test append a bare RPC name, as in kKrb + "BatchResetUserPassword".
// KerberosCalls() matches on the same prefix.
const std::string kKrb = "/zel.svc.krb5.KerberosUserService/";

// Makes an RPC fail as a whole, with an ErrorMessage attached to the gRPC status. The main code is
// fixed at 1, so tests vary only the sub-code; sub-code 1 is expected to surface as 300126 in the
// reply. A refusal of a single principal is faked differently, through errors_details in a
// successful answer.
Answer Krb5Refused(int sub_code) {
  zel::common::ErrorMessage m;
  m.set_code(zel::common::ErrorCode(1));
  m.set_sub_code(sub_code);
  m.set_message("refused");
  return Answer::Fail(grpc::StatusCode::FAILED_PRECONDITION, "refused", {&m});
}

// Sets four fields and leaves the rest at their protobuf defaults, which is why the exact JSON in
// BatchPolicyReadAnswersFoundUsersOnly is full of 0 and false. Policy(1, 8) is named "p1";
// changing the fields set here changes that expected text.
kb::PasswordPolicy Policy(uint64_t id, uint32_t min_length) {
  kb::PasswordPolicy p;
  p.set_policy_id(id);
  p.set_policy_name("p" + std::to_string(id));
  p.set_minimum_password_length(min_length);
  p.set_forbidden_seq_characters(true);
  return p;
}

// "u1,x0,x1,..." style lists: u1 first, then ids of no user, `n` in all.
std::string IdList(size_t n) {
  // The loop starts at 1 because u1 already takes the first place: IdList(3) gives
  // ["u1","x1","x2"]. An n of 0 still gives the one id u1, so this cannot build an empty list.
  std::string out = R"(["u1")";
  for (size_t i = 1; i < n; ++i) out += ",\"x" + std::to_string(i) + "\"";
  return out + "]";
}

// A policy body with its own closing brace, so callers add only the brace of the object around it.
// DefaultPolicyReadAndUpdate cuts open_dict_check out of this text and expects a bind failure, so
// keep that member, its value and the comma after it as they are. The last key is spelled in camel
// case, unlike its neighbours, and the read replies spell it the same way.
const char* kFullPolicy =
    R"({"maximum_password_expiration":90,"minimum_password_expiration":1,"minimum_password_length":8,)"
    R"("minimum_password_character_classes_number":3,"old_keys_kept_number":2,)"
    R"("maximum_password_failures_before_lockout":5,"maximum_failure_count_reset_interval_seconds":60,)"
    R"("password_lockout_seconds":600,"force_contains_uppercase":true,"force_contains_lowercase":true,)"
    R"("force_contains_special_characters":false,"force_contains_numbers":true,"forbidden_contains_username":true,)"
    R"("open_dict_check":false,"forbidden_palindrome":true,"forbiddenSeqCharacters":true})";

// GoogleTest builds a new fixture for each test, so canned answers and recorded calls start
// afresh. The rows in terminal_user do not, because the database belongs to the process. A test
// first sets the answers it needs, then sends HTTP requests with Call(), and last looks at both
// the JSON reply and the requests the fake backend recorded.
class PasswordRoutes : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so no test goes on against a server
  // that failed to start.
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    // Rows left by an earlier test would otherwise still be there: the fixed ids inserted below
    // could collide with them, and extra users such as "ab" would change which ids are found.
    Sql("DELETE FROM terminal_user");
    // alice and carol come from the white-listed data source; bob's differs in case only.
    Sql("INSERT INTO terminal_user (id, uid, principal, is_enabled, ds_name) VALUES ('u1', 'alice', 'alice@R', 1, "
        "'VELK')");
    Sql("INSERT INTO terminal_user (id, uid, principal, is_enabled, ds_name) VALUES ('u2', 'bob', 'bob@R', 1, 'velk')");
    Sql("INSERT INTO terminal_user (id, uid, principal, is_enabled, ds_name) VALUES ('u3', 'carol', 'carol@R', 1, "
        "'VELK')");
    // Gives the modifying RPCs a success answer by default. The query RPCs get none here, so a
    // test that reads policies or states sets its own answer first.
    for (const char* m :
         {"BatchModifyUserPasswordState", "BatchModifyUserPasswordPolicy", "ModifyDefaultUserPasswordPolicy"})
      backends_->SetAnswer(kKrb + m, Answer::Reply(google::protobuf::Empty()));
    // An empty response has has_error unset and no errors_details, which stands for every
    // principal having been accepted.
    backends_->SetAnswer(kKrb + "BatchResetUserPassword", Answer::Reply(kb::BatchResetUserPasswordResponse()));
  }

  // The path may carry a query string, since it is appended to the base unchanged. A content type
  // is sent only along with a body, so the GET calls go out without one.
  HttpReply Call(const std::string& method, const std::string& path, const std::string& body = "") {
    std::map<std::string, std::string> h{{"Accept-Language", "en"}};
    if (!body.empty()) h["Content-Type"] = "application/json";
    return server_.Do(method, "/api/v2/users" + path, body, h);
  }
  // Returns the parsed document by value, and at() hands out references into it. Using
  // Body(r).at(...) within one expression is fine, but a reference kept for later or a loop over a
  // nested array needs the document held in a named variable first, as the tests below do.
  static json::value Body(const HttpReply& r) { return json::parse(r.body); }
  // Gives -1 when the reply is not an object or has no "code", so a reply of the wrong shape
  // cannot pass for success, which is 0. Text that is not JSON makes parse throw, which fails the
  // test.
  static int64_t Code(const HttpReply& r) {
    auto v = json::parse(r.body);
    return v.is_object() && v.as_object().contains("code") ? v.at("code").to_number<int64_t>() : -1;
  }
  // The assertion returns from this helper only, not from the test that called it. A failed
  // statement marks the test as failed, but the lines after the call still run.
  static void Sql(const std::string& sql) { ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(sql)) << sql; }
  std::vector<velk::test_support::ReceivedCall> Calls(const std::string& rpc) { return backends_->Calls(kKrb + rpc); }
  // Counts calls to any RPC of the Kerberos service, so a test can show that the backend was left
  // alone without naming each RPC. rfind with position 0 tests for the prefix alone.
  size_t KerberosCalls() {
    size_t n = 0;
    for (const auto& c : backends_->Calls())
      if (c.method.rfind(kKrb, 0) == 0) ++n;
    return n;
  }
  // Copies the names out, because callers often pass a field of a temporary request that is gone
  // at the end of the statement.
  static std::vector<std::string> Names(const google::protobuf::RepeatedPtrField<std::string>& names) {
    return {names.begin(), names.end()};
  }

  // Must stay declared before server_: the server's initializer takes its address, and members are
  // destroyed in reverse order, so the server is gone before the backends it points to.
  FakeBackends backends_;
  TestServer server_{{.backends = &backends_}};
};

// ---- batch size limit ---------------------------------------------------------------------------

TEST_F(PasswordRoutes, BatchUpdatesTakeTheLimitAndRefuseOneMore) {
  struct Case {
    std::string path;
    std::string rest;  // the body after "user_ids"
    std::string rpc;
  };
  // Each rest continues the JSON right after the id list, so it starts with a comma and ends with
  // the brace that closes the whole body.
  const Case cases[] = {
      {"/password-policies", std::string(R"(,"update_policy":)") + kFullPolicy + "}", "BatchModifyUserPasswordPolicy"},
      {"/password-states", R"(,"password_state_option":{"allow_change_password":true}})",
       "BatchModifyUserPasswordState"},
  };
  for (const auto& c : cases) {
    // Drops the calls recorded for the previous route, or the counts below would include them. The
    // answers set in SetUp stay in force.
    backends_->ClearCalls();
    // 501 ids is one over the limit. The count covers ids as listed, not users found: only u1
    // exists here, yet the request is refused, and before any backend call.
    auto over = Call("PUT", c.path, R"({"user_ids":)" + IdList(501) + c.rest);
    EXPECT_EQ(Code(over), 300016) << c.path << " " << over.body;
    EXPECT_EQ(KerberosCalls(), 0u) << c.path;

    auto at = Call("PUT", c.path, R"({"user_ids":)" + IdList(500) + c.rest);
    ASSERT_EQ(Code(at), 0) << c.path << " " << at.body;
    EXPECT_EQ(json::serialize(Body(at).at("data")), "{}");
    auto sent = Calls(c.rpc);
    ASSERT_EQ(sent.size(), 1u) << c.path;
    // The two RPCs have different request types, so the recorded call has to be decoded as the
    // type that belongs to this route.
    auto names = c.rpc == "BatchModifyUserPasswordPolicy"
                     ? Names(sent[0].Request<kb::BatchModifyUserPasswordPolicyRequest>().principal_names())
                     : Names(sent[0].Request<kb::BatchModifyUserPasswordStateRequest>().principal_names());
    EXPECT_EQ(names, std::vector<std::string>{"alice@R"}) << "only ids of users reach the backend";
  }
}

// Sends 601 ids to each read and 600 to the reset, all above the 500 that the batch updates
// accept.
TEST_F(PasswordRoutes, BatchReadsAndResetHaveNoLimit) {
  std::string ids = "u1";
  for (int i = 0; i < 600; ++i) ids += ",x" + std::to_string(i);
  backends_->SetAnswer(kKrb + "BatchQueryUserPasswordPolicy",
                       Answer::Reply(kb::BatchQueryUserPasswordPolicyResponse()));
  backends_->SetAnswer(kKrb + "BatchQueryUserPasswordState", Answer::Reply(kb::BatchQueryUserPasswordStateResponse()));
  EXPECT_EQ(Code(Call("GET", "/password-policies/batch?user_ids=" + ids)), 0);
  EXPECT_EQ(Code(Call("GET", "/password-states?user_ids=" + ids)), 0);
  auto reset = Call("PUT", "/passwords/reset", R"({"user_ids":)" + IdList(600) + R"(,"password":"Pw-1"})");
  EXPECT_EQ(Code(reset), 0) << reset.body;
  // The long list still leads to a single reset call; it is not cut into several batches.
  EXPECT_EQ(Calls("BatchResetUserPassword").size(), 1u);
}

// An empty list gets the same 300016 as one that is too long. The states body has no option, but
// StateUpdateBindsWithoutAnOption shows that this alone is accepted, so the refusal comes from the
// empty list.
TEST_F(PasswordRoutes, EmptyIdListsAreRefusedWithoutActingOnEveryUser) {
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/passwords/reset", R"({"user_ids":[],"password":"Pw-1"})"},
           {"/password-states", R"({"user_ids":[]})"},
           {"/password-policies", std::string(R"({"user_ids":[],"update_policy":)") + kFullPolicy + "}"}}) {
    auto r = Call("PUT", path, body);
    EXPECT_EQ(Code(r), 300016) << path << " " << r.body;
  }
  EXPECT_EQ(KerberosCalls(), 0u);
}

// ---- PUT /passwords/reset -------------------------------------------------------------------------

TEST_F(PasswordRoutes, ResetSkipsUsersOutsideTheWhiteListAndKeysFailuresByUserId) {
  auto r = Call(
      "PUT", "/passwords/reset",
      R"({"user_ids":["u1","u2"],"password":"Pw-1","password_state_option":{"force_change_password_on_next_login":true}})");
  ASSERT_EQ(Code(r), 0) << r.body;
  // The inner error object is copied from the reply itself, so the comparison fixes the layout,
  // the key and the null "successes" without depending on the message text. The code inside that
  // object is checked separately below.
  EXPECT_EQ(json::serialize(Body(r).at("data")),
            R"({"response":{"total":2,"success":1,"successes":null,"errors":[{"key":"u2","error":)" +
                json::serialize(Body(r).at("data").at("response").at("errors").at(0).at("error")) + "}]}}");
  EXPECT_EQ(Body(r).at("data").at("response").at("errors").at(0).at("error").at("code").to_number<int64_t>(), 300098);

  auto reset = Calls("BatchResetUserPassword");
  ASSERT_EQ(reset.size(), 1u);
  auto req = reset[0].Request<kb::BatchResetUserPasswordRequest>();
  EXPECT_EQ(Names(req.principal_names()), std::vector<std::string>{"alice@R"});
  EXPECT_EQ(req.new_password(), "Pw-1");
  // The state change follows the reset and must name the same principals. Had bob@R been included,
  // a user whose reset was refused would still have his password state changed.
  auto state = Calls("BatchModifyUserPasswordState");
  ASSERT_EQ(state.size(), 1u);
  auto sreq = state[0].Request<kb::BatchModifyUserPasswordStateRequest>();
  EXPECT_EQ(Names(sreq.principal_names()), std::vector<std::string>{"alice@R"});
  EXPECT_TRUE(sreq.has_user_password_state());
}

// Checks how a reset is counted and reported. The total is the number of ids listed, duplicates
// included. An error is keyed by the stored id when the database matched one, so "U2" is reported
// as "u2", while an unknown id is reported as it was written.
TEST_F(PasswordRoutes, ResetOutcomes) {
  struct Case {
    const char* name;
    const char* ids;
    int refuse_alice_with;  // sub-code, 0: accepted
    int64_t total, success;
    std::map<std::string, int64_t> errors;  // key -> code
  };
  const Case cases[] = {
      {"all succeed", R"(["u1","u3"])", 0, 2, 2, {}},
      {"backend refuses a principal", R"(["u1","u3"])", 4, 2, 1, {{"u1", 300129}}},
      // An id that names no user was reset for nobody: it is reported, not counted a success.
      {"unknown id", R"(["u1","ghost"])", 0, 2, 1, {{"ghost", 300080}}},
      // Every listed id is one item; a repeated unknown id is two failures, not a success.
      {"duplicates count in total", R"(["u1","u1","ghost","ghost"])", 0, 4, 2, {{"ghost", 300080}}},
      {"only unknown ids", R"(["ghost","ghost"])", 0, 2, 0, {{"ghost", 300080}}},
      // The lookup matches ids as the database compares them: "U1 " names u1, which is reset.
      {"id in another case", R"(["U1","u3 "])", 0, 2, 2, {}},
      {"id in another case, refused", R"(["U1","u1"])", 4, 2, 0, {{"u1", 300129}}},
      {"outside the white list in another case", R"(["U2","u1"])", 0, 2, 1, {{"u2", 300098}}},
      // ... and so does an accent: "ú1" names u1 as well.
      {"id with an accent", R"(["ú1","U1","ghost"])", 0, 3, 2, {{"ghost", 300080}}},
      {"id with an accent, refused", R"(["ú1"])", 4, 1, 0, {{"u1", 300129}}},
  };
  for (const auto& c : cases) {
    kb::BatchResetUserPasswordResponse reply;
    // The backend answers by principal but the reply speaks of user ids, so a refusal of alice@R
    // has to come back under "u1". Sub-code 4 is expected there as 300129. The RPC itself still
    // succeeds, so the top-level code stays 0.
    if (c.refuse_alice_with != 0) {
      reply.set_has_error(true);
      auto& m = (*reply.mutable_errors_details())["alice@R"];
      m.set_code(zel::common::ErrorCode(1));
      m.set_sub_code(c.refuse_alice_with);
    }
    backends_->SetAnswer(kKrb + "BatchResetUserPassword", Answer::Reply(reply));
    auto r = Call("PUT", "/passwords/reset", std::string(R"({"user_ids":)") + c.ids + R"(,"password":"Pw-1"})");
    ASSERT_EQ(Code(r), 0) << c.name << " " << r.body;
    const auto body = Body(r);
    const auto& resp = body.at("data").at("response");
    EXPECT_EQ(resp.at("total").to_number<int64_t>(), c.total) << c.name;
    EXPECT_EQ(resp.at("success").to_number<int64_t>(), c.success) << c.name;
    // The map folds repeated keys into one entry. With ["u1","u1","ghost","ghost"] it holds a
    // single "ghost", and only total 4 against success 2 shows that both failures were counted.
    std::map<std::string, int64_t> errors;
    // "errors" is null rather than an empty array when nothing failed, so it has to be tested
    // before as_array().
    if (!resp.at("errors").is_null())
      for (const auto& e : resp.at("errors").as_array())
        errors[std::string(e.at("key").as_string())] = e.at("error").at("code").to_number<int64_t>();
    EXPECT_EQ(errors, c.errors) << c.name << " " << r.body;
  }
}

// The answer speaks of exactly the users the backend was asked to reset: each listed id that the
// database matched to a reset user is a success, every other one an error, whatever its spelling.
TEST_F(PasswordRoutes, ResetAnswersExactlyWhatWasReset) {
  // A plain "ab" gives the accented and padded spellings below something to match: "ÅB" and "ab "
  // both find this row.
  Sql("INSERT INTO terminal_user (id, uid, principal, is_enabled, ds_name) VALUES ('ab', 'ab', 'ab@R', 1, 'VELK')");
  struct Case {
    const char* ids;
    std::vector<std::string> sent;  // principals asked to be reset
    int64_t success;
    std::map<std::string, int64_t> errors;
  };
  // Successes count listed ids, while the backend gets each principal once. In the last case "ÅB"
  // and "ab " both name ab and "u3" names carol, which makes three successes from two principals,
  // and "gh0st" is the one error.
  const Case cases[] = {
      {R"(["ú1","U1","ghost"])", {"alice@R"}, 2, {{"ghost", 300080}}},
      {R"(["ÅB"])", {"ab@R"}, 1, {}},
      {R"(["ÅB","ab ","u3","gh0st"])", {"ab@R", "carol@R"}, 3, {{"gh0st", 300080}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ids);
    backends_->ClearCalls();
    backends_->SetAnswer(kKrb + "BatchResetUserPassword", Answer::Reply(kb::BatchResetUserPasswordResponse()));
    auto r = Call("PUT", "/passwords/reset", std::string(R"({"user_ids":)") + c.ids + R"(,"password":"Pw-1"})");
    ASSERT_EQ(Code(r), 0) << r.body;
    auto calls = backends_->Calls(kKrb + "BatchResetUserPassword");
    ASSERT_EQ(calls.size(), 1u);
    auto sent = calls[0].Request<kb::BatchResetUserPasswordRequest>();
    std::vector<std::string> principals(sent.principal_names().begin(), sent.principal_names().end());
    // Sorted because the order in which principals are sent is not part of what this test fixes.
    // The expected lists are therefore written in sorted order.
    std::sort(principals.begin(), principals.end());
    EXPECT_EQ(principals, c.sent);
    const auto body = Body(r);
    const auto& resp = body.at("data").at("response");
    EXPECT_EQ(resp.at("success").to_number<int64_t>(), c.success) << r.body;
    std::map<std::string, int64_t> errors;
    if (!resp.at("errors").is_null())
      for (const auto& e : resp.at("errors").as_array())
        errors[std::string(e.at("key").as_string())] = e.at("error").at("code").to_number<int64_t>();
    EXPECT_EQ(errors, c.errors) << r.body;
  }
}

// The request as a whole still answers 0, and the refusal shows only in the per-user errors. With
// no principal left, neither the reset nor the state change is called.
TEST_F(PasswordRoutes, ResetWithOnlyUsersOutsideTheWhiteListSendsNothing) {
  auto r = Call("PUT", "/passwords/reset", R"({"user_ids":["u2"],"password":"Pw-1"})");
  ASSERT_EQ(Code(r), 0) << r.body;
  const auto body = Body(r);
  const auto& resp = body.at("data").at("response");
  EXPECT_EQ(resp.at("success").to_number<int64_t>(), 0);
  EXPECT_EQ(resp.at("errors").as_array().size(), 1u);
  EXPECT_EQ(KerberosCalls(), 0u);
}

TEST_F(PasswordRoutes, ResetFailures) {
  // Here the RPC itself fails, so the reply carries a top-level error code instead of the per-user
  // errors seen in ResetOutcomes.
  backends_->SetAnswer(kKrb + "BatchResetUserPassword", Krb5Refused(1));
  auto reset = Call("PUT", "/passwords/reset", R"({"user_ids":["u1"],"password":"Pw-1"})");
  EXPECT_EQ(Code(reset), 300126) << reset.body;
  EXPECT_TRUE(Calls("BatchModifyUserPasswordState").empty()) << "no state change after a failed reset";

  // Lets the reset succeed again so that the second step is the one that fails. The body names no
  // password_state_option, yet the refused state change still decides the reply, so that RPC is
  // called without the option too.
  backends_->SetAnswer(kKrb + "BatchResetUserPassword", Answer::Reply(kb::BatchResetUserPasswordResponse()));
  backends_->SetAnswer(kKrb + "BatchModifyUserPasswordState", Krb5Refused(1));
  auto state = Call("PUT", "/passwords/reset", R"({"user_ids":["u1"],"password":"Pw-1"})");
  EXPECT_EQ(Code(state), 300126) << state.body;
  // Although the reset went through, the reply has no "data" and so reports no partial result.
  EXPECT_FALSE(Body(state).as_object().contains("data")) << state.body;

  // An empty object, a missing password, missing ids and broken JSON are all bind failures. They
  // come back with HTTP status 200, so a caller has to read the code in the body to notice them.
  for (const char* body : {"{}", R"({"user_ids":["u1"]})", R"({"password":"Pw-1"})", "{"}) {
    auto r = Call("PUT", "/passwords/reset", body);
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_EQ(Code(r), 300002) << body << " " << r.body;
  }
}

TEST_F(PasswordRoutes, NoLogLineHoldsThePassword) {
  // An unusual text, so that a log line containing it can only have taken it from these requests.
  const std::string secret = "Zq7-secret-Pw";
  // Has to exist before the first request, since the requests below are what produces the lines to
  // be searched.
  LogCapture logs;
  Call("PUT", "/passwords/reset",
       R"({"user_ids":["u1","u2","ghost"],"password":")" + secret +
           R"(","password_state_option":{"allow_change_password":true}})");
  // Bind failures after the password was read.
  Call("PUT", "/passwords/reset", R"({"password":")" + secret + R"(","user_ids":"u1"})");
  Call("PUT", "/passwords/reset", R"({"password":")" + secret + R"(","user_ids":["u1"],"password_state_option":7})");
  // Covers the path where the backend refuses, since error logging could print the request that
  // failed.
  backends_->SetAnswer(kKrb + "BatchResetUserPassword", Krb5Refused(4));
  Call("PUT", "/passwords/reset", R"({"user_ids":["u1"],"password":")" + secret + R"("})");
  // Without this check the next one would also hold if nothing had been captured at all.
  EXPECT_GT(logs.Count("BatchResetUserPassword"), 0u) << "the operation logs";
  EXPECT_EQ(logs.Lines(secret), std::vector<std::string>{});
}

// ---- GET /password-policies/batch and /password-states ------------------------------------------------

TEST_F(PasswordRoutes, BatchReadSplitsAtCommasWithoutTrimming) {
  Sql("INSERT INTO terminal_user (id, uid, principal, is_enabled, ds_name) VALUES ('a', 'ua', 'a@R', 1, 'VELK')");
  // The id starts with a space. If the server trimmed the parts of the list, it would look for
  // "b", which names no user, and b@R would never be sent.
  Sql("INSERT INTO terminal_user (id, uid, principal, is_enabled, ds_name) VALUES (' b', 'ub', 'b@R', 1, 'VELK')");
  kb::BatchQueryUserPasswordPolicyResponse reply;
  (*reply.mutable_user_password_policies())["a@R"] = Policy(1, 8);
  (*reply.mutable_user_password_policies())["b@R"] = Policy(2, 12);
  backends_->SetAnswer(kKrb + "BatchQueryUserPasswordPolicy", Answer::Reply(reply));

  // %20 decodes to a space, so the list "a, b" is split into "a" and " b".
  auto r = Call("GET", "/password-policies/batch?user_ids=a,%20b");
  ASSERT_EQ(Code(r), 0) << r.body;
  auto sent = Calls("BatchQueryUserPasswordPolicy");
  ASSERT_EQ(sent.size(), 1u);
  auto names = Names(sent[0].Request<kb::BatchQueryUserPasswordPolicyRequest>().principal_names());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a@R", "b@R"})) << "the users \"a\" and \" b\" were both found";
  std::map<std::string, int64_t> got;
  const auto body = Body(r);
  for (const auto& e : body.at("data").at("password_policies").as_array())
    got[std::string(e.at("user_id").as_string())] =
        e.at("password_policy").at("minimum_password_length").to_number<int64_t>();
  // The different lengths, 8 and 12, prove that each policy was led back from its principal to the
  // right user id and not merely that two entries came back.
  EXPECT_EQ(got, (std::map<std::string, int64_t>{{"a", 8}, {" b", 12}}));
}

TEST_F(PasswordRoutes, BatchPolicyReadAnswersFoundUsersOnly) {
  // The fake also answers for stranger@R, a principal nobody asked about. The server has to go by
  // the users it found and not by the keys in the backend's answer.
  kb::BatchQueryUserPasswordPolicyResponse reply;
  (*reply.mutable_user_password_policies())["alice@R"] = Policy(1, 8);
  (*reply.mutable_user_password_policies())["stranger@R"] = Policy(9, 9);
  backends_->SetAnswer(kKrb + "BatchQueryUserPasswordPolicy", Answer::Reply(reply));
  auto r = Call("GET", "/password-policies/batch?user_ids=u1,nobody");
  ASSERT_EQ(Code(r), 0) << r.body;
  // Compares the whole text, so it fixes the order and spelling of the fields, and also that zero
  // and false values are written out instead of being left out.
  EXPECT_EQ(json::serialize(Body(r).at("data")),
            R"({"password_policies":[{"user_id":"u1","password_policy":{"id":1,"name":"p1",)"
            R"("maximum_password_expiration":0,"minimum_password_expiration":0,"minimum_password_length":8,)"
            R"("minimum_password_character_classes_number":0,"old_keys_kept_number":0,)"
            R"("maximum_password_failures_before_lockout":0,"maximum_failure_count_reset_interval_seconds":0,)"
            R"("password_lockout_seconds":0,"force_contains_uppercase":false,"force_contains_lowercase":false,)"
            R"("force_contains_special_characters":false,"force_contains_numbers":false,)"
            R"("forbidden_contains_username":false,"open_dict_check":false,"forbidden_palindrome":false,)"
            R"("forbiddenSeqCharacters":true}}]})");
  EXPECT_EQ(Names(Calls("BatchQueryUserPasswordPolicy")[0]
                      .Request<kb::BatchQueryUserPasswordPolicyRequest>()
                      .principal_names()),
            std::vector<std::string>{"alice@R"});

  // With an empty answer in place, the check below holds whether or not the server asks the
  // backend when no id was found. The result is null, not an empty array.
  backends_->SetAnswer(kKrb + "BatchQueryUserPasswordPolicy",
                       Answer::Reply(kb::BatchQueryUserPasswordPolicyResponse()));
  auto none = Call("GET", "/password-policies/batch?user_ids=nobody");
  ASSERT_EQ(Code(none), 0) << none.body;
  EXPECT_EQ(json::serialize(Body(none).at("data")), R"({"password_policies":null})");
}

TEST_F(PasswordRoutes, BatchStateReadLeavesOutPrincipalsOfNoUser) {
  kb::BatchQueryUserPasswordStateResponse reply;
  (*reply.mutable_user_password_states())["alice@R"].set_allow_change_password(true);
  (*reply.mutable_user_password_states())["carol@R"].set_password_never_expired(true);
  (*reply.mutable_user_password_states())["stranger@R"].set_allow_change_password(true);
  backends_->SetAnswer(kKrb + "BatchQueryUserPasswordState", Answer::Reply(reply));
  auto r = Call("GET", "/password-states?user_ids=u1,u3");
  ASSERT_EQ(Code(r), 0) << r.body;
  std::map<std::string, std::string> got;
  const auto body = Body(r);
  for (const auto& e : body.at("data").at("password_states").as_array())
    got[std::string(e.at("user_id").as_string())] = json::serialize(e.at("password_state"));
  // Stops here on a wrong count, which would mean that the stranger got in or a user is missing.
  // The lookups with got[...] below would otherwise quietly add empty entries.
  ASSERT_EQ(got.size(), 2u) << r.body;
  EXPECT_NE(got["u1"].find(R"("allow_change_password":true)"), std::string::npos) << got["u1"];
  EXPECT_NE(got["u3"].find(R"("password_never_expired":true)"), std::string::npos) << got["u3"];
}

TEST_F(PasswordRoutes, BatchReadFailures) {
  // Leaving user_ids out altogether is a bind failure, 300002, unlike the 300016 that the updates
  // give for an empty list.
  for (const char* path : {"/password-policies/batch", "/password-states"}) {
    auto r = Call("GET", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(Code(r), 300002) << path << " " << r.body;
  }
  backends_->SetAnswer(kKrb + "BatchQueryUserPasswordState", Krb5Refused(1));
  EXPECT_EQ(Code(Call("GET", "/password-states?user_ids=u1")), 300126);
}

// ---- GET/PUT /password-policies (single user and default) ---------------------------------------------

TEST_F(PasswordRoutes, UserPolicyIsReadByTheUsersPrincipal) {
  kb::QueryUserPasswordPolicyResponse reply;
  *reply.mutable_password_policy() = Policy(3, 10);
  backends_->SetAnswer(kKrb + "QueryUserPasswordPolicy", Answer::Reply(reply));
  auto r = Call("GET", "/password-policies?user_id=u3");
  ASSERT_EQ(Code(r), 0) << r.body;
  EXPECT_EQ(Body(r).at("data").at("password_policy").at("minimum_password_length").to_number<int64_t>(), 10);
  auto sent = Calls("QueryUserPasswordPolicy");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Request<kb::QueryUserPasswordPolicyRequest>().principal_name(), "carol@R");

  // Forgets the successful read above, so the final count covers only the two requests that must
  // not reach the backend.
  backends_->ClearCalls();
  // A single read treats an unknown user as an error, whereas the batch reads simply leave such an
  // id out.
  EXPECT_EQ(Code(Call("GET", "/password-policies?user_id=nobody")), 300080);
  EXPECT_EQ(Code(Call("GET", "/password-policies")), 300002);
  EXPECT_EQ(KerberosCalls(), 0u);
}

TEST_F(PasswordRoutes, DefaultPolicyReadAndUpdate) {
  backends_->SetAnswer(kKrb + "QueryDefaultUserPasswordPolicy", Answer::Reply(Policy(7, 6)));
  // The second target has a broken percent escape and a parameter this route does not use. Both
  // must give the default policy, so the query string may not cause a bind failure here.
  for (const char* target : {"/password-policies/default", "/password-policies/default?user_id=%zz&x"}) {
    auto r = Call("GET", target);
    ASSERT_EQ(Code(r), 0) << target << " " << r.body;
    EXPECT_EQ(Body(r).at("data").at("password_policy").at("id").to_number<int64_t>(), 7);
  }

  auto put = Call("PUT", "/password-policies/default", std::string(R"({"password_policy":)") + kFullPolicy + "}");
  ASSERT_EQ(Code(put), 0) << put.body;
  EXPECT_EQ(json::serialize(Body(put).at("data")), "{}");
  auto sent = Calls("ModifyDefaultUserPasswordPolicy");
  ASSERT_EQ(sent.size(), 1u);
  auto req = sent[0].Request<kb::ModifyPasswordPolicy>();
  EXPECT_EQ(req.minimum_password_length().number(), 8);
  EXPECT_EQ(req.password_lockout_seconds().number(), 600);
  EXPECT_TRUE(req.forbidden_seq_characters().value());

  // Removes one field whose value was false. It must still be refused: a missing field is not
  // taken as false. If the text to cut were not found, replace would throw and the test would fail
  // instead of sending a full policy.
  std::string lacking = kFullPolicy;
  lacking.replace(lacking.find(R"("open_dict_check":false,)"), std::string(R"("open_dict_check":false,)").size(), "");
  auto bad = Call("PUT", "/password-policies/default", R"({"password_policy":)" + lacking + "}");
  EXPECT_EQ(Code(bad), 300002) << bad.body;
  // Calls were not cleared, so the count of 1 is the accepted update from before, and the refused
  // one added nothing.
  EXPECT_EQ(Calls("ModifyDefaultUserPasswordPolicy").size(), 1u);
}

TEST_F(PasswordRoutes, StateUpdateBindsWithoutAnOption) {
  // The option may be left out: the call still reaches the backend with the principals of both
  // users.
  auto r = Call("PUT", "/password-states", R"({"user_ids":["u1","u3"]})");
  ASSERT_EQ(Code(r), 0) << r.body;
  auto sent = Calls("BatchModifyUserPasswordState");
  ASSERT_EQ(sent.size(), 1u);
  auto names = Names(sent[0].Request<kb::BatchModifyUserPasswordStateRequest>().principal_names());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alice@R", "carol@R"}));

  backends_->SetAnswer(kKrb + "BatchModifyUserPasswordPolicy", Krb5Refused(1));
  auto refused =
      Call("PUT", "/password-policies", std::string(R"({"user_ids":["u1"],"update_policy":)") + kFullPolicy + "}");
  EXPECT_EQ(Code(refused), 300126) << refused.body;
}

}  // namespace
