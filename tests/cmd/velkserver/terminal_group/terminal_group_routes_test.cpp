// The terminal group routes through the real server, over a full context whose terminal backend
// is the in-process fake: what reaches the backend, what the client reads, and how backend
// failures come out in the envelope and in the plain-text answers.
#include <google/protobuf/empty.pb.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "api/torv/svc/terminal/terminal_group.pb.h"
#include "framework/i18n/localized_text.h"
#include "pkg/entity/error_code.h"
#include "pkg/entity/error_map.h"
#include "tests/support/record/record_test_util.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
namespace t = zel::svc::terminal;
using velk::test_support::Answer;
using velk::testing::FakeBackends;
using velk::testing::HttpReply;
using velk::testing::TestServer;

// HTTP prefix of the routes. Tests append the rest, such as "/single" or "/batch".
const std::string kRoutes = "/api/v2/terminal/group";
// gRPC full method names have the form "/package.Service/Method", so adding an rpc name to this
// prefix gives the key under which the fake stores answers and calls.
const std::string kBackend = "/zel.svc.terminal.TerminalGroupService/";

// Records a failure with the raw body and returns null when parsing fails. ADD_FAILURE is used
// because the fatal FAIL cannot appear in a function that returns a value.
json::value Body(const HttpReply& r) {
  try {
    return json::parse(r.body);
  } catch (const std::exception&) {
    ADD_FAILURE() << "not JSON: " << r.body;
    return nullptr;
  }
}

// Builds a backend refusal: a gRPC UNKNOWN status with an ErrorMessage attached as detail. The
// main code and sub-code travel in that detail, not in the gRPC status. The message text is a
// marker that a later test searches for, to prove it does not reach the client.
Answer Refused(int main_code, int sub_code) {
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(main_code));
  m.set_sub_code(sub_code);
  m.set_message("refused by the terminal backend");
  return Answer::Fail(grpc::StatusCode::UNKNOWN, "refused", {&m});
}

// A group as the backend would send it. 1700000000 seconds is 2023-11-14 22:13:20 UTC, which reads
// 2023-11-15 06:13:20 in the fixture's zone, eight hours ahead.
t::TerminalGroup WireGroup(const std::string& id, const std::string& name) {
  t::TerminalGroup g;
  g.set_id(id);
  g.set_name(name);
  g.set_comment("night shift");
  g.set_create_by_user_id("42");  // never carried into the answer
  g.mutable_create_time()->set_seconds(1700000000);
  return g;
}

// Starts a fresh fake backend and server for each test. Members are built in declaration order, so
// the zone is set before the server exists, and the server goes away before the backends it points
// to.
class TerminalGroupRoutes : public ::testing::Test {
 protected:
  // Local times must show the zone's offset.
  velk::testing::ScopedZone zone_{"Asia/Shanghai"};
  FakeBackends backends_;
  TestServer server_{{.backends = &backends_}};

  // A fatal failure in SetUp keeps the test body from running against a server that did not start.
  void SetUp() override { ASSERT_TRUE(server_.ok()) << server_.error(); }

  // Sets the successful answer for one rpc. Tests call it again midway to change what the next
  // request gets.
  void Reply(const std::string& rpc, const google::protobuf::Message& reply) {
    backends_->SetAnswer(kBackend + rpc, Answer::Reply(reply));
  }
  // Returns the calls recorded for one rpc. They add up over a test until ClearCalls, so a count
  // taken later includes earlier requests.
  std::vector<velk::test_support::ReceivedCall> Calls(const std::string& rpc) { return backends_->Calls(kBackend + rpc); }

  // Sends Accept-Language only when a language is given, so a test can tell a request without the
  // header from one with an empty value.
  HttpReply Send(const std::string& method, const std::string& path, const std::string& body,
                 const std::string& language = "") {
    std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
    if (!language.empty()) headers["Accept-Language"] = language;
    return server_.Do(method, kRoutes + path, body, headers);
  }
};

TEST_F(TerminalGroupRoutes, CreateAnswersTheGroupAndSendsOnlyNameAndComment) {
  t::CreateGroupResponse created;
  *created.mutable_group() = WireGroup("g1", "ops");
  Reply("CreateGroup", created);

  // The body names a creator, but the backend request expected below has no creator, so the route
  // must drop both fields.
  auto r = Send("POST", "/single",
                R"({"name":"ops","comment":"night shift","created_by_user_id":42,"created_by_user_name":"admin"})",
                "en");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
  auto body = Body(r);
  EXPECT_EQ(body.at("code"), 0) << r.body;
  EXPECT_EQ(body.at("message"), "success") << r.body;
  // The creator id is 0 although both the client and the backend's group said 42, so neither value
  // is carried into the answer.
  EXPECT_EQ(body.at("data"), json::parse(R"({"group":{"id":"g1","name":"ops","created_by_user_id":0,
      "created_by_user_name":"","comment":"night shift","create_time":"2023-11-15 06:13:20"}})"))
      << r.body;

  auto calls = Calls("CreateGroup");
  ASSERT_EQ(calls.size(), 1u);
  t::CreateGroupRequest want;
  want.set_name("ops");
  want.set_comment("night shift");
  // Comparing serialized bytes catches fields the test does not name: one more field set by the
  // route would change the bytes. On a mismatch the decoded request is printed.
  EXPECT_EQ(calls[0].request, want.SerializeAsString()) << calls[0].Request<t::CreateGroupRequest>().DebugString();
  // The route's logic works without the request language.
  EXPECT_FALSE(calls[0].Metadata("lang").has_value());
}

// Runs one route against several shapes of backend failure and checks that each one comes out as a
// program code in the envelope.
TEST_F(TerminalGroupRoutes, BackendFailuresAnswerTheirProgramCode) {
  zel::common::ErrorMessage inner;
  inner.set_code(zel::common::BadRequest);
  inner.set_sub_code(11);
  // The same error may arrive wrapped in an ErrorDetail. The second case sends this form and must
  // get the same code as the bare ErrorMessage in the first.
  zel::common::ErrorDetail wrapped;
  *wrapped.mutable_error() = inner;
  struct Case {
    const char* name;
    Answer answer;
    int64_t code;
    // Null means that the expected message is the text belonging to the code itself.
    const char* message;
  };
  // Sub-code 11 decides the result whichever gRPC status carries it. With no detail the answer
  // falls to 300000, and with sub-code 0 the main code decides, so 7 gives 300001.
  const Case cases[] = {
      {"error message, sub-code 11", Refused(1, 11), 300042, "terminal group already exist"},
      {"error detail, sub-code 11", Answer::Fail(grpc::StatusCode::ALREADY_EXISTS, "exists", {&wrapped}), 300042,
       "terminal group already exist"},
      {"unavailable without detail", Answer::Fail(grpc::StatusCode::UNAVAILABLE, "backend down"), 300000, nullptr},
      {"database failure without sub-code", Refused(7, 0), 300001, nullptr},
  };
  for (const auto& c : cases) {
    backends_->SetAnswer(kBackend + "CreateGroup", c.answer);
    auto r = server_.Post(kRoutes + "/single", R"({"name":"ops","created_by_user_id":1,"created_by_user_name":"a"})");
    // The HTTP status stays 200 for these failures; only the envelope's code tells the client that
    // the call failed.
    ASSERT_EQ(r.status, 200) << c.name;
    auto body = Body(r);
    EXPECT_EQ(body.at("code"), c.code) << c.name << ": " << r.body;
    std::string message = c.message ? c.message : velk::ErrorCode(c.code).Text();
    EXPECT_EQ(body.at("message"), message.c_str()) << c.name << ": " << r.body;
    // Neither data nor the backend's own text reaches the client.
    EXPECT_FALSE(body.as_object().contains("data")) << r.body;
    EXPECT_EQ(r.body.find("refused by the terminal backend"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("backend down"), std::string::npos) << r.body;
  }
}

// Every row of the terminal sub-code table, and a sub-code the table lacks, through one route.
TEST_F(TerminalGroupRoutes, EveryTerminalSubCodeAnswersItsTableCode) {
  // The table is copied, so the rows added below affect this test only.
  auto rows = velk::entity::TerminalErrMap();
  // Checked before the two additions, because they would hide an empty table and leave the loop
  // testing nothing from it.
  ASSERT_FALSE(rows.empty());
  // 32 and 40 stand for sub-codes without a row, which must answer the server-internal code. A
  // map's emplace does not overwrite, so if the table gained one of these keys, its own code would
  // be expected instead.
  rows.emplace(32, velk::entity::ServerInternalError);
  rows.emplace(40, velk::entity::ServerInternalError);
  for (const auto& [sub, code] : rows) {
    // The main code stays at 1, so differences between the answers come from the sub-code alone.
    backends_->SetAnswer(kBackend + "UpdateGroup", Refused(1, sub));
    auto r = server_.Put(kRoutes + "/id", R"({"id":"g1","name":"ops"})");
    ASSERT_EQ(r.status, 200) << sub;
    auto body = Body(r);
    EXPECT_EQ(body.at("code"), code.Code()) << "sub-code " << sub << ": " << r.body;
    EXPECT_EQ(body.at("message"), code.Text().c_str()) << "sub-code " << sub;
  }
}

// Delete does not use the envelope: success is the bare JSON literal null, and failure is status
// 400 with a plain-text body.
TEST_F(TerminalGroupRoutes, DeleteAnswersNullOnSuccessAndPlainTextOnFailure) {
  Reply("DeleteGroup", t::DeleteGroupResponse());
  auto ok = server_.Delete(kRoutes + "/id", R"({"id":"g1"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "null");
  EXPECT_EQ(ok.headers["content-type"], "application/json; charset=utf-8");
  auto calls = Calls("DeleteGroup");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Request<t::DeleteGroupRequest>().id(), "g1");

  struct Case {
    Answer answer;
    std::string body;
  };
  // The first case is resolved through sub-code 12. The second has no detail to read, so it falls
  // back to the server-internal text, and "backend down" must not appear.
  const Case failures[] = {
      {Refused(6, 12), "terminal group not exist\n"},
      {Answer::Fail(grpc::StatusCode::UNAVAILABLE, "backend down"), velk::entity::ServerInternalError.Text() + "\n"},
  };
  for (const auto& f : failures) {
    backends_->SetAnswer(kBackend + "DeleteGroup", f.answer);
    auto r = server_.Delete(kRoutes + "/id", R"({"id":"g1"})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
    EXPECT_EQ(r.body, f.body);
  }

  // A body without the id never reaches the backend.
  backends_->ClearCalls();
  auto unbound = server_.Delete(kRoutes + "/id", "{}");
  EXPECT_EQ(unbound.status, 400);
  EXPECT_EQ(unbound.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_TRUE(Calls("DeleteGroup").empty());
}

// A partly refused batch is still a success for the envelope: code is 0 and the refusals are
// listed per key under "response".
TEST_F(TerminalGroupRoutes, BatchDeleteAnswersTheRefusedKeysWithTheirCodes) {
  t::BatchDeleteGroupResponse refused;
  // These counts differ on purpose from the ones expected in the answer. The backend says 2 and 1,
  // while the client must read 1 and 0, so the backend's counts are not passed through.
  refused.mutable_response()->set_total(2);
  refused.mutable_response()->set_success(1);
  auto& e = (*refused.mutable_response()->mutable_error_messages())["g2"];
  e.set_code(zel::common::ObjectNotExists);
  e.set_sub_code(12);
  Reply("BatchDeleteGroup", refused);

  // The route's logic has no request language: the items' friendly texts use the default one.
  auto r = Send("DELETE", "/batch", R"({"ids":["g1","g2"]})", "en");
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = Body(r);
  EXPECT_EQ(body.at("code"), 0) << r.body;
  // Localized without a language, although the request asks for "en". This pins the
  // default-language text whatever that default is.
  const std::string friendly = velk::entity::TerminalGroupNotExist.Localized().Localize({});
  // A braced list of string-and-value pairs becomes a JSON object. json::array is spelled out so
  // that the single refusal becomes an array holding one object.
  json::value want = {{"total", 1},
                      {"success", 0},
                      {"successes", nullptr},
                      {"errors",
                       json::array{{{"key", "g2"},
                                    {"error",
                                     {{"code", 300043},
                                      {"message", "terminal group not exist"},
                                      {"friendly_message", friendly}}}}}}};
  EXPECT_EQ(body.at("data").at("response"), want) << r.body;
  auto calls = Calls("BatchDeleteGroup");
  ASSERT_EQ(calls.size(), 1u);
  const auto sent = calls[0].Request<t::BatchDeleteGroupRequest>();
  ASSERT_EQ(sent.ids_size(), 2);
  EXPECT_EQ(sent.ids(0), "g1");
  EXPECT_EQ(sent.ids(1), "g2");

  // Nothing refused: "response" is present and null.
  Reply("BatchDeleteGroup", t::BatchDeleteGroupResponse());
  auto clean = Body(server_.Delete(kRoutes + "/batch", R"({"ids":["g1"]})"));
  ASSERT_TRUE(clean.at("data").as_object().contains("response"));
  EXPECT_TRUE(clean.at("data").at("response").is_null());
}

TEST_F(TerminalGroupRoutes, BatchCreateSendsEveryGroupInOrderAndLocalizesItsFailures) {
  t::BatchCreateGroupResponse refused;
  // Refusals are keyed by group name here, since a group that was not created has no id; the
  // delete batch keys them by id.
  auto& e = (*refused.mutable_response()->mutable_error_messages())["dup"];
  e.set_code(zel::common::BadRequest);
  e.set_sub_code(11);
  Reply("BatchCreateGroup", refused);

  // The first group also carries "hostnames", and both carry a creator. The expected backend
  // request has none of these, so they must be dropped without failing the request.
  auto r = Send("POST", "/batch",
                R"({"groups":[{"name":"a","created_by_user_id":1,"created_by_user_name":"u","hostnames":["h1"]},
                              {"name":"dup","comment":"c","created_by_user_id":1,"created_by_user_name":"u"}]})",
                "en");
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = Body(r);
  EXPECT_EQ(body.at("code"), 0) << r.body;
  auto& err = body.at("data").at("response").at("errors").at(0);
  EXPECT_EQ(err.at("key"), "dup");
  EXPECT_EQ(err.at("error").at("code"), 300042);
  // The route hands the request language to its logic.
  EXPECT_EQ(err.at("error").at("friendly_message"), "terminal group already exist");

  auto calls = Calls("BatchCreateGroup");
  ASSERT_EQ(calls.size(), 1u);
  // Repeated fields serialize in order, so the byte comparison also proves that "a" is sent before
  // "dup".
  t::BatchCreateGroupRequest want;
  want.add_groups()->set_name("a");
  auto* dup = want.add_groups();
  dup->set_name("dup");
  dup->set_comment("c");
  EXPECT_EQ(calls[0].request, want.SerializeAsString());
  EXPECT_EQ(calls[0].Metadata("lang"), "en");

  // An empty batch still asks the backend.
  Reply("BatchCreateGroup", t::BatchCreateGroupResponse());
  auto none = Body(server_.Post(kRoutes + "/batch", R"({"groups":[]})"));
  EXPECT_EQ(none.at("code"), 0);
  EXPECT_TRUE(none.at("data").at("response").is_null());
  // The calls were not cleared in between, so 2 is the first batch plus the empty one.
  EXPECT_EQ(Calls("BatchCreateGroup").size(), 2u);
}

TEST_F(TerminalGroupRoutes, ListSendsPagingAndOnlyTheNameConditionAndCountsThePage) {
  t::ListGroupByFilterResponse page;
  page.set_total(9);
  // A value far from the real page size: the client must read 2, the number of groups, so 1234
  // would reveal a count copied from the backend.
  page.set_count(1234);  // not read
  *page.add_groups() = WireGroup("g2", "b");
  *page.add_groups() = WireGroup("g1", "a");
  Reply("ListGroupByFilter", page);

  struct Case {
    const char* body;
    bool has_filter;
    const char* name;  // null: no name condition
  };
  // The second case is the subtle one: a filter holding only a creator still sends a filter
  // option, but one with no condition in it. The first case sends no filter option at all.
  const Case cases[] = {
      {R"({"paging":{"offset":20,"limit":10}})", false, nullptr},
      {R"({"paging":{"offset":20,"limit":10},"filter":{"create_by_user_id":42}})", true, nullptr},
      {R"({"paging":{"offset":20,"limit":10},"filter":{"name_filter_fuzzy":"op","create_by_user_id":42}})", true,
       "op"},
  };
  for (const auto& c : cases) {
    // Keeps the count at one call per case; without it the second round would see two.
    backends_->ClearCalls();
    auto r = server_.Post(kRoutes + "/list", c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = Body(r);
    EXPECT_EQ(body.at("code"), 0) << r.body;
    auto& data = body.at("data");
    EXPECT_EQ(data.at("count"), 2);
    EXPECT_EQ(data.at("total"), 9);
    // g2 comes before g1, as the backend sent them, so the route must not sort the page.
    EXPECT_EQ(data.at("groups").at(0).at("id"), "g2");
    EXPECT_EQ(data.at("groups").at(1).at("id"), "g1");

    auto calls = Calls("ListGroupByFilter");
    ASSERT_EQ(calls.size(), 1u) << c.body;
    auto sent = calls[0].Request<t::ListGroupByFilterRequest>();
    EXPECT_EQ(sent.paging_config().offset(), 20u);
    EXPECT_EQ(sent.paging_config().limit(), 10u);
    EXPECT_EQ(sent.has_filter_option(), c.has_filter) << c.body;
    // The creator condition never narrows the list.
    EXPECT_FALSE(sent.filter_option().has_create_by_user_ids_filter()) << c.body;
    EXPECT_EQ(sent.filter_option().has_name_filter_fuzzy(), c.name != nullptr) << c.body;
    if (c.name) { EXPECT_EQ(sent.filter_option().name_filter_fuzzy().value(), c.name); }
  }

  // An empty page: groups null, the total still given.
  t::ListGroupByFilterResponse empty;
  empty.set_total(9);
  Reply("ListGroupByFilter", empty);
  auto body = Body(server_.Post(kRoutes + "/list", R"({"paging":{"offset":100,"limit":10}})"));
  // An offset past the end gives count 0 and "groups" null instead of an empty array, while the
  // total stays 9.
  EXPECT_EQ(body.at("data"), json::parse(R"({"count":0,"total":9,"groups":null})"));

  // Without paging the request does not bind and the backend is not asked.
  backends_->ClearCalls();
  auto unbound = Body(server_.Post(kRoutes + "/list", R"({"filter":{}})"));
  // Unlike delete, a list request that does not bind is answered inside the envelope, with code
  // 300016.
  EXPECT_EQ(unbound.at("code"), 300016);
  EXPECT_TRUE(Calls("ListGroupByFilter").empty());
}

TEST_F(TerminalGroupRoutes, RenameSendsAnEmptyCommentWhenNoneIsGiven) {
  t::UpdateGroupResponse updated;
  *updated.mutable_group() = WireGroup("g1", "renamed");
  Reply("UpdateGroup", updated);
  auto r = server_.Put(kRoutes + "/id", R"({"id":"g1","name":"renamed"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = Body(r);
  EXPECT_EQ(body.at("code"), 0);
  EXPECT_EQ(body.at("data").at("group").at("name"), "renamed");
  EXPECT_EQ(body.at("data").at("group").at("created_by_user_id"), 0);

  auto calls = Calls("UpdateGroup");
  ASSERT_EQ(calls.size(), 1u);
  t::UpdateGroupRequest want;
  want.set_id("g1");
  want.mutable_name()->set_value("renamed");
  // Calling the mutable accessor marks the wrapper as present while its value stays empty. That
  // serializes differently from an unset comment, so the test requires the route to send the field
  // even when the client leaves it out.
  want.mutable_comment();
  EXPECT_EQ(calls[0].request, want.SerializeAsString());
}

// The route gives the same null for a plain name and for an empty name with a group id, so it
// passes no judgement on the name.
TEST_F(TerminalGroupRoutes, NameValidityAnswersNullAndAsksNothing) {
  for (const char* body : {R"({"name":"ops"})", R"({"name":"","group_id":"g1"})"}) {
    auto r = server_.Post(kRoutes + "/name/validity", body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "null");
  }
  // No rpc name is given here, so the check is not limited to the group service's prefix.
  EXPECT_TRUE(backends_->Calls().empty());
}

}  // namespace
