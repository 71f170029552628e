// The route table served end to end: the real server on a loopback port with every registered route.
#include "cmd/velkserver/internal/handler/routes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/cmd/velkserver/handler/fixture.h"

namespace {

namespace hs = velk::framework::httpserver;
using velk::testing::HttpClient;
using velk::testing::HttpReply;
using velk::testing::JsonObject;
using velk::testing::RunningServer;

// 64 * 1024 = 65536 bytes, the size limit given to the server. FrameworkAnswers sends one byte
// more.
constexpr int64_t kMaxBytes = 64 * 1024;

// Each test gets a server and a client of its own. server_ has to stay declared before client_:
// members are initialized in declaration order and the client needs the server's port. They are
// destroyed in reverse, so the client goes first.
class Routes : public ::testing::Test {
 protected:
  Routes() : server_(velk::handler::RegisterHandlers, kMaxBytes), client_(server_.Port()) {}
  RunningServer server_;
  HttpClient client_;
};

// Compared as a list, so that order and repetition both count. Several groups share a prefix:
// "/api/v2/terminal" stands three times, "/api/v2" and "/api/v2/users" twice each. A new group has
// to be entered at the place where it is registered.
TEST(RouteTable, GroupsInRegistrationOrder) {
  std::vector<std::string> prefixes;
  for (const auto& g : velk::handler::Groups()) prefixes.emplace_back(g.prefix);
  EXPECT_EQ(prefixes, (std::vector<std::string>{"/api/v2/application",
                                                "/api/v2/application/apiinterface",
                                                "/api/v2/application/apiinterface/group",
                                                "/api/v2/application/apiinterface/relation",
                                                "/api/v2/approval",
                                                "/api/v2",
                                                "/api/v2/config",
                                                "/api/v2/config/authorization",
                                                "/api/v2/instruction",
                                                "/api/v2/organization",
                                                "/api/v2/software",
                                                "/api/v2/storage",
                                                "/api/v2/terminal",
                                                "/api/v2/terminal",
                                                "/api/v2/terminal/group",
                                                "/api/v2/terminal",
                                                "/api/v2/terminal/relation",
                                                "/api/v2",
                                                "/api/v2/user/group",
                                                "/api/v2/users",
                                                "/api/v2/users",
                                                "/api/v2/user/relation",
                                                "/api/v2/version"}));
}

// The query string plays no part in matching the route. The body is the bare word null, without an
// envelope, yet it is still declared as JSON.
TEST_F(Routes, StatisticsAnswersNull) {
  HttpReply r = client_.Do("GET", "/api/v2/statisticinfo?ignored=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
}

// One route below "/api/v2/config/authorization" with a body that it accepts. The refused bodies
// are not listed: the test derives them by taking out one top-level key at a time, and
// optional_keys decides which answer is then expected.
struct StubRoute {
  std::string method;
  std::string path;
  std::string body;                     // every key present
  std::set<std::string> optional_keys;  // top-level keys that may be left out
};

// A fragment without outer braces, to be joined into larger bodies. Whoever uses it adds the
// braces and commas around it.
const std::string kPaging = R"("paging":{"offset":0,"limit":10})";

// The order matters: EnvelopeTextsOfSuccessAndBindFailure takes entry 10, counted from 0, as the
// POST to "/role". A route inserted above that entry shifts the index.
std::vector<StubRoute> AuthorizationRoutes() {
  // For a new command all five keys are required, the comment too, whereas the PUT on the same
  // path may leave its comment out.
  const std::string cmd =
      R"({"name":"ls","path":"/bin/ls","comment":"c","create_by_user_id":7,"create_by_user_name":"u"})";
  const std::string id = R"({"id":"x1"})";
  return {
      {"POST", "/command", cmd, {}},
      {"DELETE", "/command", id, {}},
      {"PUT", "/command", R"({"id":"x1","name":"ls","path":"/bin/ls","comment":"c"})", {"comment"}},
      {"POST", "/command/id", id, {}},
      {"POST", "/command/list", "{" + kPaging + "}", {}},
      {"POST",
       "/permission",
       R"({"name":"p","comment":"c","create_by_user_id":7,"create_by_user_name":"u","commands":["c1"]})",
       {}},
      {"DELETE", "/permission", id, {}},
      {"PUT",
       "/permission",
       R"({"id":"x1","name":"p","comment":"c","create_command_ids":["c1"],"delete_command_ids":["c2"]})",
       {"create_command_ids", "delete_command_ids"}},
      {"POST", "/permission/id", id, {}},
      {"POST",
       "/permission/list",
       R"({"filter":{"id_filter":["p1"]},)" + kPaging + R"(,"response_option":{"include_role_permissions":true}})",
       {"filter", "response_option"}},
      {"POST",
       "/role",
       R"({"name":"r","comment":"c","create_by_user_id":7,"create_by_user_name":"u","permission_ids":["p1"]})",
       {"permission_ids"}},
      {"DELETE", "/role", id, {}},
      {"PUT",
       "/role",
       R"({"id":"x1","name":"r","comment":"c","create_permission_ids":[],"delete_permission_ids":["p2"]})",
       {"create_permission_ids", "delete_permission_ids"}},
      {"POST", "/role/info", R"({"id":"x1","response_option":{}})", {"response_option"}},
      {"POST", "/role/list", R"({"filter":{},)" + kPaging + R"(,"response_option":{}})", {"filter", "response_option"}},
  };
}

// Every key of the authorization routes, one left out at a time: only the optional ones may go.
TEST_F(Routes, AuthorizationStubsAnswerSuccessAndRefuseMissingKeys) {
  // Each route is first sent its full body, which must succeed, so that a later refusal can be put
  // down to the one key taken out.
  for (const auto& route : AuthorizationRoutes()) {
    const std::string path = "/api/v2/config/authorization" + route.path;
    SCOPED_TRACE(route.method + " " + path);
    // The content type is needed: without it the body is not read and the bind fails, as
    // BodyBindsOnlyAsDeclaredJson shows.
    HttpReply ok = client_.Do(route.method, path, route.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.headers["content-type"], "application/json; charset=utf-8");
    auto o = JsonObject(ok);
    EXPECT_EQ(o["code"], 0);
    EXPECT_EQ(o["message"], "success");
    EXPECT_FALSE(o.contains("data"));

    // The keys come from the accepted body itself, so a key added to the table is tested without
    // more code. Only top-level keys are taken out; PagingRulesInsideNestedRecords looks inside
    // "paging".
    boost::json::object full = boost::json::parse(route.body).as_object();
    for (const auto& kv : full) {
      std::string key(kv.key());
      // A fresh copy for each key, so that exactly one is missing at a time.
      boost::json::object less = full;
      less.erase(key);
      HttpReply r =
          client_.Do(route.method, path, boost::json::serialize(less), {{"Content-Type", "application/json"}});
      auto body = JsonObject(r);
      EXPECT_EQ(r.status, 200);
      // For the PUT on "/command", leaving out "comment" gives 0 and leaving out "name" gives
      // 300016. The HTTP status is 200 either way; the outcome is told by the code alone.
      EXPECT_EQ(body["code"], route.optional_keys.count(key) ? 0 : 300016) << "without " << key;
      EXPECT_FALSE(body.contains("data"));
    }
  }
}

TEST_F(Routes, EnvelopeTextsOfSuccessAndBindFailure) {
  const std::string path = "/api/v2/config/authorization/role";
  // Entry 10 is the POST to "/role". Only friendly_message follows Accept-Language, message stays
  // English. Comparing the serialized object also fixes the order of the three keys.
  auto ok = JsonObject(client_.Post(path, AuthorizationRoutes()[10].body, {{"Accept-Language", "zh-CN"}}));
  EXPECT_EQ(boost::json::serialize(ok), R"({"code":0,"message":"success","friendly_message":"成功"})");

  // "comment" is missing here. The message is a general one and does not name the key, unlike the
  // plain text of the software routes.
  auto bad = JsonObject(client_.Post(path, R"({"name":"r","create_by_user_id":7,"create_by_user_name":"u"})"));
  EXPECT_EQ(bad["code"], 300016);
  EXPECT_EQ(bad["message"], "bad request because: request parameter invalid is required");
  EXPECT_FALSE(bad.contains("data"));
}

TEST_F(Routes, BodyBindsOnlyAsDeclaredJson) {
  const std::string path = "/api/v2/config/authorization/command";
  const std::string id = R"({"id":"x1"})";
  struct Case {
    std::map<std::string, std::string> headers;
    int64_t code;
  } cases[] = {
      {{{"Content-Type", "application/json"}}, 0},
      {{{"Content-Type", "application/json; charset=utf-8"}}, 0},
      {{{"Content-Type", "text/plain"}}, 300016},  // the body is not read: "id" is missing
      {{}, 300016},
  };
  for (const auto& c : cases) {
    // Do is used because the headers are what is tested. Post binds its body in the other tests
    // without their naming a content type, so it would hide the last case.
    auto o = JsonObject(client_.Do("DELETE", path, id, c.headers));
    // The check for an empty map comes first because begin() of an empty map must not be
    // dereferenced.
    EXPECT_EQ(o["code"], c.code) << (c.headers.empty() ? "" : c.headers.begin()->second);
  }
  // Malformed JSON and wrong types fail the bind like a missing key.
  for (std::string body : {R"({"id":)", R"({"id":5})", R"(["x"])", R"({"id":"x1")"}) {
    // In turn: text that ends after the key, a number where a string is declared, an array in
    // place of the object, and an object without its closing brace.
    EXPECT_EQ(JsonObject(client_.Do("DELETE", path, body, {{"Content-Type", "application/json"}}))["code"], 300016)
        << body;
  }
}

TEST_F(Routes, PagingRulesInsideNestedRecords) {
  const std::string path = "/api/v2/config/authorization/command/list";
  // The edges of the unsigned range: 18446744073709551615 is 2^64 - 1 and still binds, -1 and 1.5
  // do not. Required means that the key is present, not that its value differs from zero, so limit
  // 0 passes. A null record counts as a failure, and an unknown key is ignored.
  struct Case {
    std::string body;
    int64_t code;
  } cases[] = {
      {R"({"paging":{"offset":0,"limit":10}})", 0},
      {R"({"paging":{}})", 300016},                        // both members are required
      {R"({"paging":{"offset":-1,"limit":10}})", 300016},  // unsigned
      {R"({"paging":{"offset":1.5,"limit":10}})", 300016},
      {R"({"paging":{"offset":18446744073709551615,"limit":0}})", 0},
      {R"({"paging":null})", 300016},
      {R"({"paging":{"offset":0,"limit":10},"unknown":[1,2]})", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonObject(client_.Post(path, c.body))["code"], c.code) << c.body;
}

// These routes have no envelope: success is the bare record or null, and a failed bind is status
// 400 with plain text.
TEST_F(Routes, SoftwareRoutesAnswerBare) {
  const std::string rec = "/api/v2/software/record/list";
  HttpReply ok = client_.Post(rec, R"({"filter":{"devsn_filter":"d","app_name_filter":"a"},)" + kPaging + "}");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "null");

  // The text gives the whole path of the missing key, "filter.app_name_filter", so a nested key
  // can be told from a top-level one.
  HttpReply missing = client_.Post(rec, R"({"filter":{"devsn_filter":"d-secret-value"},)" + kPaging + "}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(missing.body, "field \"filter.app_name_filter\" is not set\n");

  HttpReply wrong = client_.Post(rec, R"({"filter":{"devsn_filter":12345678,"app_name_filter":"a"},)" + kPaging + "}");
  EXPECT_EQ(wrong.status, 400);
  // For a wrong type the answer has to name the field but must not repeat the value that was sent,
  // here 12345678.
  EXPECT_NE(wrong.body.find("filter.devsn_filter"), std::string::npos);
  EXPECT_EQ(wrong.body.find("12345678"), std::string::npos);

  const std::string stat = "/api/v2/software/statistic/list";
  EXPECT_EQ(client_.Post(stat, R"({"filter":{"groupby_type":2},)" + kPaging + "}").body, "null");
  // The filter is required on this route, while the permission and role lists of the authorization
  // group may go without it.
  EXPECT_EQ(client_.Post(stat, "{" + kPaging + "}").status, 400);
}

TEST_F(Routes, FrameworkAnswers) {
  EXPECT_EQ(client_.Do("GET", "/api/v2/nothing/here").status, 404);
  // The path is registered for POST, DELETE and PUT, so a GET is 405 and not 404. The next line
  // shows the same for a GET route called with POST.
  EXPECT_EQ(client_.Do("GET", "/api/v2/config/authorization/role").status, 405);
  EXPECT_EQ(client_.Do("POST", "/api/v2/statisticinfo").status, 405);
  // Paths are cleaned before they are matched.
  EXPECT_EQ(client_.Do("GET", "/api/v2//statisticinfo/").body, "null");

  // 65536 + 1 = 65537 spaces, one byte over the limit. Such a body is not valid JSON either, so
  // getting 413 instead of a bind failure shows that the size is checked first.
  std::string big(kMaxBytes + 1, ' ');
  EXPECT_EQ(client_.Post("/api/v2/config/authorization/role", big).status, 413);
  // The server goes on answering.
  HttpClient other(server_.Port());
  // A client of its own, so that this request does not depend on the connection that carried the
  // oversized body.
  EXPECT_EQ(other.Do("GET", "/api/v2/statisticinfo").status, 200);
}

}  // namespace
