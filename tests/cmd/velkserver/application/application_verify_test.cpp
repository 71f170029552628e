// The authorization sub-request a reverse proxy sends for each call of a registered application,
// the key-and-secret route, the refresh route and the backend ping job.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cmd/velkserver/internal/config/config.h"
#include "tests/cmd/velkserver/application/app_test_util.h"
#include "tests/support/redis/log_capture.h"
#include "tests/support/redis/redis_env.h"

namespace {

using namespace velk::test::app;
namespace pb = brel::svc::authorization;
namespace apb = zel::svc::application;
using velk::testsupport::redis::Eventually;
using velk::testsupport::redis::LogCapture;
using Headers = std::map<std::string, std::string>;

const std::string kVerify = "/api/v2/application/authorization/verify";
const std::string kAuthorize = kPerm + "AppResourceAuthorize";
// A distinctive value, so that a search of the log for it can match only a real leak of the
// secret.
const std::string kSecret = "s3cret-Value-42";

// The call itself succeeds here and the decision travels in the reply, so Authorized(false) covers
// a refusal that arrives without any call error.
Answer Authorized(bool yes) {
  pb::AppResourceAuthorizeResponse r;
  r.set_is_authorized(yes);
  return Answer::Reply(r);
}

// A complete request that the route accepts. Tests start from it and blank or remove entries, so
// each failure comes from the one change they make.
Headers All() {
  return {{"X-Brel-App-Id", "key-1"},
          {"X-Brel-App-SecretKey", kSecret},
          {"X-Original-URI", "/api/v2/terminal/list?x=1"},
          {"X-Original-Method", "post"}};
}

class VerifyRoute : public AppRoutes {
 protected:
  // Everything the route needs is in the headers, so the body stays empty. The map is taken by
  // value, which lets a caller send the same one several times.
  HttpReply Verify(Headers h) { return server_.Do("GET", kVerify, "", std::move(h)); }
};

TEST_F(VerifyRoute, AMissingHeaderAnswers401NamingTheFirstOneMissing) {
  struct Case {
    const char* what;
    Headers headers;
    std::string body;
  };
  // Erasing goes by the exact spelling used in All(). A name in another case would match no key
  // and leave the header in place.
  auto without = [](std::initializer_list<const char*> names) {
    Headers h = All();
    for (auto n : names) h.erase(n);
    return h;
  };
  Headers empty_id = All();
  empty_id["X-Brel-App-Id"] = "";
  // The cases pin the order of the checks: id, secret, URI, method. With only the id present three
  // headers are missing, yet the body names just the secret. An empty id is reported the same way
  // as an absent one.
  for (const auto& c : std::vector<Case>{
           {"only the id", {{"X-Brel-App-Id", "key-1"}}, "X-Brel-App-SecretKey is empty\n"},
           {"nothing", {}, "X-Brel-App-Id is empty\n"},
           {"an empty id", empty_id, "X-Brel-App-Id is empty\n"},
           {"no secret and no uri", without({"X-Brel-App-SecretKey", "X-Original-URI"}),
            "X-Brel-App-SecretKey is empty\n"},
           {"no uri", without({"X-Original-URI"}), "X-Original-URI/X-Forwarded-Uri is empty\n"},
           {"no method", without({"X-Original-Method"}), "X-Original-Method/X-Forwarded-Method is empty\n"},
       }) {
    auto r = Verify(c.headers);
    EXPECT_EQ(r.status, 401) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8") << c.what;
  }
  // A request with a missing header is turned down before the backend is asked, in every case
  // above.
  EXPECT_TRUE(backends_->Calls(kAuthorize).empty());
}

TEST_F(VerifyRoute, TheBackendsAnswerDecides) {
  backends_->SetAnswer(kAuthorize, Authorized(true));
  auto ok = Verify(All());
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "");
  // Success is carried by the status alone, so there is no body and no content type either.
  EXPECT_EQ(ok.headers.count("content-type"), 0u);
  auto req = backends_->Calls(kAuthorize).at(0).Request<pb::AppResourceAuthorizeRequest>();
  EXPECT_EQ(req.app_key(), "key-1");
  EXPECT_EQ(req.app_secret(), kSecret);
  EXPECT_EQ(req.api_identifier(), "/api/v2/terminal/list?x=1");  // whole, query included
  EXPECT_EQ(req.action(), "post");                               // as sent
  // No header supplies this field, so the server has to fill it in itself.
  EXPECT_FALSE(req.auth_space_id().empty());

  Headers h = All();
  h["Accept-Language"] = "zh-CN";
  // A reply that says no and the error Refused(35) must look alike to the proxy: both give 403.
  for (auto refusal : {Authorized(false), Refused(35)}) {
    backends_->SetAnswer(kAuthorize, refusal);
    auto r = Verify(h);
    EXPECT_EQ(r.status, 403);
    EXPECT_FALSE(r.body.empty());
    EXPECT_EQ(r.body.back(), '\n');
    // These are the UTF-8 lead bytes of the code points U+4000 to U+9FFF, which hold the common
    // Chinese characters; U+4E2D, for instance, starts with e4. Finding none shows that the zh-CN
    // preference has no effect on the body.
    EXPECT_EQ(r.body.find_first_of("\xe4\xe5\xe6\xe7\xe8\xe9"), std::string::npos) << r.body;  // English text
  }
  // Not every backend error is a 403: this code gives 401, the status also used when no backend
  // can be reached.
  backends_->SetAnswer(kAuthorize, Refused(14));
  EXPECT_EQ(Verify(All()).status, 401);
}

TEST_F(VerifyRoute, OriginalHeadersWinAndForwardedOnesStandIn) {
  backends_->SetAnswer(kAuthorize, Authorized(true));
  struct Case {
    Headers extra;
    std::string path, method;
  };
  // In the first case both families are present and /o with GET wins over /f with PUT. In the
  // second the original headers are present but empty, which counts as missing, so /f and PUT are
  // used. The first case also shows that lower-case names are recognised.
  for (const auto& c : std::vector<Case>{
           {{{"x-original-uri", "/o"},
             {"x-forwarded-uri", "/f"},
             {"x-original-method", "GET"},
             {"x-forwarded-method", "PUT"}},
            "/o",
            "GET"},
           {{{"X-Original-URI", ""},
             {"X-Forwarded-Uri", "/f"},
             {"X-Original-Method", ""},
             {"X-Forwarded-Method", "PUT"}},
            "/f",
            "PUT"},
       }) {
    // Without this, at(0) below would return the call of the previous case.
    backends_->ClearCalls();
    // Not built from All(), because the map treats X-Original-URI and x-original-uri as two keys
    // and would send both.
    Headers h = c.extra;
    h["x-brel-app-id"] = "key-1";
    h["x-brel-app-secretkey"] = kSecret;
    ASSERT_EQ(Verify(h).status, 200);
    auto req = backends_->Calls(kAuthorize).at(0).Request<pb::AppResourceAuthorizeRequest>();
    EXPECT_EQ(req.api_identifier(), c.path);
    EXPECT_EQ(req.action(), c.method);
  }
}

// Failing to get a decision is kept apart from a refusal: 401 here, 403 when the backend says no.
TEST(VerifyRouteUnreachable, AnUnreachableBackendAnswers401) {
  TestServer server({.backends = nullptr});
  ASSERT_TRUE(server.ok()) << server.error();
  auto r = server.Do("GET", kVerify, "", All());
  EXPECT_EQ(r.status, 401);
  EXPECT_FALSE(r.body.empty());
}

// The secret is handed out in the answer of the key-and-secret route and read from the
// sub-request's header, and never written to a log line.
TEST_F(VerifyRoute, TheSecretNeverReachesALogLine) {
  // Creates the row that the key-and-secret route looks up before it asks the backend.
  ASSERT_EQ(Code(Call("POST", "/create", kCreateBody)), 0);
  apb::GetApplicationSecretResponse s;
  s.set_id("app-1");
  s.set_name("app1");
  s.set_app_key("key-1");
  s.set_app_secret(kSecret);
  backends_->SetAnswer(kApp + "GetApplicationSecret", Answer::Reply(s));
  LogCapture logs;
  auto r = Call("POST", "/authorization", R"({"id":"app-1"})");
  ASSERT_EQ(Code(r), 0) << r.body;
  // Kept in a named variable because info below refers into it.
  auto body = Body(r);
  const auto& info = body.at("data").at("authorization_info");
  EXPECT_EQ(info.at("app_key"), "key-1");
  EXPECT_EQ(info.at("app_secret").as_string(), kSecret);
  EXPECT_EQ(info.at("application").at("id"), "app-1");
  // An approval, a refusal and a transport failure, so that the error paths are searched for the
  // secret too.
  for (auto answer : {Authorized(true), Authorized(false), Refused(0, grpc::StatusCode::UNAVAILABLE)}) {
    backends_->SetAnswer(kAuthorize, answer);
    (void)Verify(All());
  }
  // Proves that the route did log something; otherwise the zero count below would pass on an empty
  // log.
  EXPECT_GT(logs.Count("ApplicationAuthorizationVerify"), 0u);
  // The streamed message is evaluated only when the check fails, and then at least one line
  // matches, so front() has something to return.
  EXPECT_EQ(logs.Count(kSecret), 0u) << logs.Lines(kSecret).front();

  // An id without a row never reaches the backend for its secret.
  backends_->ClearCalls();
  EXPECT_EQ(Code(Call("POST", "/authorization", R"({"id":"nope"})")), 300086);
  EXPECT_TRUE(backends_->Calls(kApp + "GetApplicationSecret").empty());
}

TEST_F(VerifyRoute, RefreshAnswersSuccessWithoutData) {
  backends_->ClearCalls();
  auto r = Call("POST", "/authorization/refresh", R"({"id":"any"})");
  ASSERT_EQ(Code(r), 0) << r.body;
  EXPECT_FALSE(Body(r).as_object().contains("data"));
  // Refresh contacts no backend, and the id "any", which this test never creates, is accepted.
  // Only a missing id is an error.
  EXPECT_TRUE(backends_->Calls().empty());
  EXPECT_EQ(Code(Call("POST", "/authorization/refresh", R"({})")), 300016);
}

// ---- the backend ping job ----

std::function<void(velk::config::Config&)> Ping(bool enable, std::chrono::milliseconds delay,
                                                std::chrono::milliseconds cycle) {
  // Captures by value, since the returned function runs after Ping and its parameters are gone.
  return [=](velk::config::Config& c) {
    auto& p = c.Application.CrontabPingApp;
    p.Enable = enable;
    p.Delay = delay;
    p.DefaultCycle = cycle;
    p.Timeout = std::chrono::seconds(1);
  };
}

TEST(ApplicationPingJob, RunsFirstAfterTheDelayThenOncePerCycle) {
  // Has to exist before the server, because the first line checked is written while the server
  // starts.
  LogCapture logs;
  FakeBackends backends;
  // The delay leaves time to see the pending line and check that nothing has run yet. The two
  // values also show both formats in that line: 1500 ms prints as 1.5s, 300 ms as 300ms.
  TestServer server({.backends = &backends,
                     .configure = Ping(true, std::chrono::milliseconds(1500), std::chrono::milliseconds(300))});
  ASSERT_TRUE(server.ok()) << server.error();
  EXPECT_EQ(logs.Count("enable ping application crontab..."), 1u);
  ASSERT_TRUE(Eventually([&] { return logs.Count("]on pending ... once = false delay = 1.5s interval = 300ms") == 1; },
                         std::chrono::seconds(5)));
  // Nothing runs before the delay.
  EXPECT_EQ(logs.Count("]on running ... req = {}"), 0u);
  ASSERT_TRUE(Eventually([&] { return logs.Count("]on running ... req = {}") >= 1; }, std::chrono::seconds(10)));
  // Three runs show that the job repeats. With short runs the third starts about 1500 + 2 * 300 =
  // 2100 ms after the job is set up, well within the limit.
  ASSERT_TRUE(Eventually([&] { return logs.Count("]on running ... req = {}") >= 3; }, std::chrono::seconds(10)));
  // Only one completion is required, as the latest run may still be in progress.
  EXPECT_GE(logs.Count("]on complete ... req = {} resp = {} cost = "), 1u);
  // Every run asks the six backends for their version, in order.
  auto calls = backends->Calls();
  std::vector<std::string> first_run;
  // Later runs ask for the same versions again, so collecting stops at six, and calls to other
  // methods are skipped.
  for (const auto& c : calls)
    if (c.method.ends_with("/Version") && first_run.size() < 6) first_run.push_back(c.method);
  EXPECT_EQ(first_run,
            (std::vector<std::string>{
                "/zel.svc.application.ApplicationService/Version", "/brel.svc.authorization.RoleService/Version",
                "/brel.svc.authorization.RoleEntityRelationService/Version",
                "/brel.svc.authorization.ResourcePermissionService/Version",
                "/zel.svc.quill.server.QuillServer/Version", "/zel.svc.krb5.KerberosUserService/Version"}));
  EXPECT_GE(logs.Count("invoke kerberosUserServiceClient.Version failed"), 1u);
}

TEST(ApplicationPingJob, DisabledBuildsNoJob) {
  LogCapture logs;
  FakeBackends backends;
  TestServer server(
      {.backends = &backends, .configure = Ping(false, std::chrono::milliseconds(20), std::chrono::milliseconds(50))});
  ASSERT_TRUE(server.ok()) << server.error();
  // Long enough for an enabled job to show itself: with a 20 ms delay and a 50 ms cycle, about
  // eight runs would start within 400 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(logs.Count("enable ping application crontab..."), 0u);
  EXPECT_EQ(logs.Count("]on pending ..."), 0u);
  EXPECT_EQ(logs.Count("]on running ..."), 0u);
  for (const auto& c : backends->Calls()) EXPECT_FALSE(c.method.ends_with("/Version")) << c.method;
}

}  // namespace
