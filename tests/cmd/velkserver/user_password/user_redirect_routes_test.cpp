// The redirect routes of "/api/v2/users" through the real server, with the identity server faked
// in process.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <map>
#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/quill_server/quill_server.pb.h"
#include "tests/support/redis/log_capture.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
namespace qs = zel::svc::quill::server;
using velk::test_support::Answer;
using velk::testing::FakeBackends;
using velk::testing::HttpReply;
using velk::testing::TestServer;
using velk::testsupport::redis::LogCapture;

// Both PUT and DELETE end in this one RPC, so a single answer and a single call list serve the two
// routes.
const std::string kSet = "/zel.svc.quill.server.QuillServer/BatchSetUserRedirectPolicy";

// Takes the main code as well as the sub-code, because the error code in the reply depends on
// both, as the table in IdentityServerFailuresAndBindFailures shows.
Answer Refused(int main_code, int sub_code) {
  zel::common::ErrorMessage m;
  m.set_code(zel::common::ErrorCode(main_code));
  m.set_sub_code(sub_code);
  m.set_message("refused");
  return Answer::Fail(grpc::StatusCode::FAILED_PRECONDITION, "refused", {&m});
}

// Ids(3) gives ["u0","u1","u2"], and Ids(0) gives an empty list.
std::string Ids(size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) out += (i ? ",\"u" : "\"u") + std::to_string(i) + "\"";
  return out + "]";
}

const char* kRedirect = R"([{"source_url":"https://a.example/","target_url":"https://b.example/x"}])";

// No users are stored for these tests, as the routes pass the ids on without dropping unknown
// ones. "nobody" reaches the backend like any other id.
class RedirectRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    backends_->SetAnswer(kSet, Answer::Reply(google::protobuf::Empty()));
  }
  HttpReply Call(const std::string& method, const std::string& body) {
    return server_.Do(method, "/api/v2/users/redirects", body,
                      {{"Accept-Language", "en"}, {"Content-Type", "application/json"}});
  }
  // A reply without a code gives -1, so it cannot be mistaken for success.
  static int64_t Code(const HttpReply& r) {
    auto v = json::parse(r.body);
    return v.is_object() && v.as_object().contains("code") ? v.at("code").to_number<int64_t>() : -1;
  }
  // Decodes the recorded requests in the order they were made, which lets a test match sent[i] to
  // its i-th accepted call.
  std::vector<qs::BatchSetUserRedirectPolicyRequest> Sent() {
    std::vector<qs::BatchSetUserRedirectPolicyRequest> out;
    for (const auto& c : backends_->Calls(kSet)) out.push_back(c.Request<qs::BatchSetUserRedirectPolicyRequest>());
    return out;
  }

  // Declared before server_, which takes its address and is destroyed first.
  FakeBackends backends_;
  TestServer server_{{.backends = &backends_}};
};

TEST_F(RedirectRoutes, BothRoutesTakeTheLimitAndRefuseOneMore) {
  for (const char* method : {"PUT", "DELETE"}) {
    // DELETE has no policies to send, so its body is closed right after the id list.
    const std::string rest = std::string(method) == "PUT" ? std::string(R"(,"redirect":)") + kRedirect + "}" : "}";
    backends_->ClearCalls();
    auto over = Call(method, R"({"user_ids":)" + Ids(501) + rest);
    EXPECT_EQ(Code(over), 300016) << method << " " << over.body;
    EXPECT_TRUE(Sent().empty()) << method;

    auto at = Call(method, R"({"user_ids":)" + Ids(500) + rest);
    ASSERT_EQ(Code(at), 0) << method << " " << at.body;
    EXPECT_EQ(json::serialize(json::parse(at.body).at("data")), "{}");
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << method;
    // All 500 ids arrive in one call, not split over several.
    EXPECT_EQ(sent[0].user_ids_size(), 500) << method;
  }
}

TEST_F(RedirectRoutes, UpdateSendsIdsAndPoliciesInOrderAndDeleteSendsNoPolicy) {
  auto r = Call("PUT", R"({"user_ids":["u2","u1","u2"],"redirect":[)"
                       R"({"source_url":"https://a.example/","target_url":"https://b.example/x"},)"
                       R"({"source_url":"http://c.example/","target_url":"HTTP://D.example:8080/y?z=1"}]})");
  ASSERT_EQ(Code(r), 0) << r.body;
  auto put = Sent();
  ASSERT_EQ(put.size(), 1u);
  // The repeated "u2" and the original order must survive, so the ids may not be sorted or made
  // unique on the way.
  EXPECT_EQ(std::vector<std::string>(put[0].user_ids().begin(), put[0].user_ids().end()),
            (std::vector<std::string>{"u2", "u1", "u2"}));
  ASSERT_EQ(put[0].redirect_policies_size(), 2);
  EXPECT_EQ(put[0].redirect_policies(0).redirect_source(), "https://a.example/");
  EXPECT_EQ(put[0].redirect_policies(0).redirect_target(), "https://b.example/x");
  EXPECT_EQ(put[0].redirect_policies(1).redirect_source(), "http://c.example/");
  EXPECT_EQ(put[0].redirect_policies(1).redirect_target(), "HTTP://D.example:8080/y?z=1");

  backends_->ClearCalls();
  // Started after the first update, so the log check at the end sees only the delete and the empty
  // update.
  LogCapture logs;
  ASSERT_EQ(Code(Call("DELETE", R"({"user_ids":["u1","nobody"]})")), 0);
  ASSERT_EQ(Code(Call("PUT", R"({"user_ids":["u1","nobody"],"redirect":[]})")), 0);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // Equal bytes mean the backend cannot tell the two requests apart, so clearing the redirects has
  // the same effect by either route.
  EXPECT_EQ(sent[0].SerializeAsString(), sent[1].SerializeAsString()) << "an empty update is a delete";
  EXPECT_EQ(sent[0].user_ids_size(), 2);
  EXPECT_EQ(sent[0].redirect_policies_size(), 0);
  // The two patterns cover JSON and key=value log lines, and a match in either format is enough.
  EXPECT_GT(logs.Count(R"("method":"BatchDeleteUserRedirect")") + logs.Count("method=BatchDeleteUserRedirect"), 0u);
}

TEST_F(RedirectRoutes, TargetMustBeAnAbsoluteHttpUrlOrAPathOnTheSite) {
  // Several of these look like paths but lead to another host: browsers read a backslash as a
  // slash and drop tabs, so "/\b.example/x" and "/<tab>/b.example/x" both act as "//b.example/x".
  // Others lack a scheme or a host, or use a scheme other than http and https.
  const char* refused[] = {"javascript:alert(1)",
                           "JavaScript://b.example/%0aalert(1)",
                           "/\\b.example/x",
                           "/\t/b.example/x",
                           "/ /b.example",
                           "\\\\b.example/x",
                           "b.example/x",
                           "//b.example/x",
                           "ftp://b.example/x",
                           "data:text/html,hi",
                           "http:/b.example",
                           "http://",
                           ""};
  for (const char* target : refused) {
    // Built as JSON values rather than pasted into a string, so that the backslashes and the tab
    // are escaped properly and the body itself stays valid.
    json::object redirect{{"source_url", "https://a.example/"}, {"target_url", target}};
    json::object body{{"user_ids", json::array{"u1"}}, {"redirect", json::array{redirect}}};
    auto r = Call("PUT", json::serialize(body));
    EXPECT_EQ(Code(r), 300016) << target << " " << r.body;
  }
  EXPECT_TRUE(Sent().empty());

  // A path on the same site is harmless and passes as written.
  const std::vector<std::string> accepted = {"/portal/x", "/", "/portal/x?a=1&b=%2F#top", "HTTPS://b.example"};
  for (const auto& target : accepted) {
    json::object redirect{{"source_url", "https://a.example/"}, {"target_url", target}};
    json::object body{{"user_ids", json::array{"u1"}}, {"redirect", json::array{redirect}}};
    auto r = Call("PUT", json::serialize(body));
    EXPECT_EQ(Code(r), 0) << target << " " << r.body;
  }
  auto sent = Sent();
  ASSERT_EQ(sent.size(), accepted.size());
  // The target is stored as given: the upper-case scheme, the query, "%2F" and the fragment all
  // stay unchanged.
  for (size_t i = 0; i < accepted.size(); ++i) EXPECT_EQ(sent[i].redirect_policies(0).redirect_target(), accepted[i]);
}

TEST_F(RedirectRoutes, IdentityServerFailuresAndBindFailures) {
  struct Case {
    int main, sub;
    int64_t want;
  };
  // Under main code 1 the sub-code decides the result, for example 2 gives 300037 and 5 gives
  // 300000. Both routes must translate a refusal in the same way.
  for (const Case& c : {Case{1, 2, 300037}, Case{1, 5, 300000}, Case{7, 0, 300001}, Case{1, 1, 300016}}) {
    backends_->SetAnswer(kSet, Refused(c.main, c.sub));
    EXPECT_EQ(Code(Call("PUT", std::string(R"({"user_ids":["u1"],"redirect":)") + kRedirect + "}")), c.want)
        << c.main << "/" << c.sub;
    EXPECT_EQ(Code(Call("DELETE", R"({"user_ids":["u1"]})")), c.want) << c.main << "/" << c.sub;
  }
  // The fake still refuses with 1/1 from the last round, which would show as 300016. Getting
  // 300002 instead proves that these bodies were stopped while binding. A missing "redirect" fails
  // here, although an empty one is accepted as a delete.
  for (const auto& [method, body] : std::vector<std::pair<std::string, std::string>>{
           {"PUT", R"({"user_ids":["u1"]})"},
           {"PUT", R"({"user_ids":["u1"],"redirect":[{"source_url":"https://a.example/"}]})"},
           {"DELETE", "{}"},
           {"DELETE", R"({"user_ids":"u1"})"}}) {
    auto r = Call(method, body);
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_EQ(Code(r), 300002) << method << " " << body << " " << r.body;
  }
}

}  // namespace
