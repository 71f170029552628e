// The 22 "/api/v2/user/group" routes through the real server over a full context, with the user
// backend's group service at the fake.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "api/torv/svc/user/group.pb.h"
#include "tests/cmd/velkserver/user_group/route_test_util.h"

namespace {

namespace upb = zel::svc::user;
using user_routes_test::Answer;
using user_routes_test::Code;
using user_routes_test::Data;

// Sends JSON requests to a running server and checks both ends of a call: the HTTP answer, and the
// protobuf request the fake backend recorded. Create, delete, update and list reach the group
// service, so their tests set a canned answer, send the request, then read the recorded call
// through Sent. Sent expects exactly one recorded call of its method, so a test reads it before
// sending to that method again, or clears the calls in between. The other eighteen routes run from
// one table and must leave the backends unasked.
const std::string kGroups = "/zel.svc.user.GroupService/";
// Has no trailing slash because the paths appended to it begin with one, while kGroups ends in a
// slash because bare method names follow it.
const std::string kPrefix = "/api/v2/user/group";

// The fake backends and the server are members of the base fixture, and gtest builds a new fixture
// for each test, so canned answers and recorded calls do not carry over between tests.
class UserGroupRoutes : public user_routes_test::UserRoutes {
 protected:
  // Takes the bare method name: "CreateGroup" becomes "/zel.svc.user.GroupService/CreateGroup",
  // the same full name that Sent must be given to find the call. Setting a method again changes
  // what the next request gets, which lets one test go from success to refusal.
  void Reply(const std::string& rpc, const google::protobuf::Message& m) {
    backends_->SetAnswer(kGroups + rpc, Answer::Reply(m));
  }
};

TEST_F(UserGroupRoutes, CreateSendsNameAndCommentAndAnswersTheStoredGroup) {
  upb::CreateGroupResponse reply;
  auto* g = reply.mutable_group();
  g->set_id("g-1");
  g->set_name("ops");
  g->set_description("stored comment");
  // This id and the creator "7" below must come back as empty texts, while the datasource name
  // passes through. Were they left unset here, the empty members in the answer would prove
  // nothing.
  g->set_ds_id("ds-1");
  g->set_ds_name("VELK");
  g->set_create_by("7");
  g->mutable_create_time()->set_seconds(1714550400);
  Reply("CreateGroup", reply);

  auto r = server_.Post(kPrefix + "/create", R"({"name":"ops","create_by_user_id":"7","created_by_user_name":"admin",)"
                                             R"("editable":true,"comment":"c"})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Code(r.body), 0) << r.body;
  // The whole data member must match, so an added, missing or reordered member fails the test. The
  // time is held to its digit layout only, so the time zone it is printed in does not matter.
  const std::regex want(
      R"(\{"group":\{"id":"g-1","name":"ops","create_by_user_id":"","created_by_user_name":"","datasource_id":"",)"
      R"("datasource_name":"VELK","comment":"stored comment","editable":false,)"
      R"("create_time":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"\}\})");
  EXPECT_TRUE(std::regex_match(Data(r.body), want)) << r.body;
  // Read before the second create below, which would make two recorded calls and fail the count in
  // Sent. The comment "c" goes out as the description, though the answer showed the stored one.
  auto sent = Sent<upb::CreateGroupRequest>(kGroups + "CreateGroup");
  EXPECT_EQ(sent.group().name(), "ops");
  EXPECT_EQ(sent.group().description(), "c");
  EXPECT_EQ(sent.group().ds_id(), "");
  EXPECT_EQ(sent.group().create_by(), "") << "the request's creator is not passed on";

  // No creation time: an empty text.
  reply.mutable_group()->clear_create_time();
  Reply("CreateGroup", reply);
  auto untimed = server_.Post(kPrefix + "/create", R"({"name":"ops","create_by_user_id":"7",)"
                                                   R"("created_by_user_name":"admin","editable":false})");
  EXPECT_NE(Data(untimed.body).find(R"("create_time":"")"), std::string::npos) << untimed.body;
}

TEST_F(UserGroupRoutes, CreateRefusesARequestWithoutEditableAndPassesOnARefusalAs300000) {
  // Leaving "editable" out is not the same as sending false: the untimed create in the test above
  // sends false and gets a group back.
  auto unbound = server_.Post(kPrefix + "/create", R"({"name":"ops","create_by_user_id":"7",)"
                                                   R"("created_by_user_name":"admin"})");
  EXPECT_EQ(unbound.status, 200);
  EXPECT_EQ(Code(unbound.body), 300016) << unbound.body;
  // Checked before the next request, which does reach the backend. An empty log shows that the
  // request was refused before any backend was asked.
  EXPECT_TRUE(backends_->Calls().empty());

  backends_->SetAnswer(kGroups + "CreateGroup", user_routes_test::Refused(1, 0));
  auto refused = server_.Post(kPrefix + "/create", R"({"name":"ops","create_by_user_id":"7",)"
                                                   R"("created_by_user_name":"admin","editable":true})");
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(Code(refused.body), 300000) << "the user backend's codes are not translated: " << refused.body;
  EXPECT_EQ(Data(refused.body), "<none>");
}

TEST_F(UserGroupRoutes, DeleteAnswersAnEmptyRecordAndUpdateAnswersWhatWasAsked) {
  Reply("DeleteGroup", upb::DeleteGroupResponse());
  auto del = server_.Delete(kPrefix + "/delete", R"({"id":"g-9"})");
  EXPECT_EQ(Code(del.body), 0) << del.body;
  EXPECT_EQ(Data(del.body), "{}");
  EXPECT_EQ(Sent<upb::DeleteGroupRequest>(kGroups + "DeleteGroup").id(), "g-9");

  upb::UpdateGroupResponse stored;
  // This stored name must not appear in the answer. The route fills id, name and comment from the
  // request and leaves the group's other members empty or false.
  stored.mutable_group()->set_name("something else");
  Reply("UpdateGroup", stored);
  auto upd = server_.Put(kPrefix + "/update", R"({"id":"g-1","name":"new","comment":"why"})");
  EXPECT_EQ(Code(upd.body), 0) << upd.body;
  EXPECT_EQ(Data(upd.body), R"({"group":{"id":"g-1","name":"new","create_by_user_id":"","created_by_user_name":"",)"
                            R"("datasource_id":"","datasource_name":"","comment":"why","editable":false,)"
                            R"("create_time":""}})");
  auto sent = Sent<upb::UpdateGroupRequest>(kGroups + "UpdateGroup");
  EXPECT_EQ(sent.id(), "g-1");
  EXPECT_EQ(sent.update_group().name(), "new");
  EXPECT_EQ(sent.update_group().description(), "why");

  // Main code 6 ends as 300000, just as main code 1 does for create.
  backends_->SetAnswer(kGroups + "DeleteGroup", user_routes_test::Refused(6, 0));
  auto refused = server_.Delete(kPrefix + "/delete", R"({"id":"g-9"})");
  EXPECT_EQ(Code(refused.body), 300000) << refused.body;
}

TEST_F(UserGroupRoutes, ListWithoutPagingSendsZerosAndAnEmptyAnswerHasNullGroups) {
  upb::GetGroupsByConditionResponse none;
  // A total without any groups separates the two numbers: count is the number of groups in this
  // answer (0), total is the backend's own figure (3).
  none.set_total(3);
  Reply("GetGroupsByCondition", none);
  auto r = server_.Post(kPrefix + "/list", "{}");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Code(r.body), 0) << r.body;
  EXPECT_EQ(Data(r.body), R"({"count":0,"total":3,"groups":null})");
  auto unpaged = Sent<upb::GetGroupsByConditionRequest>(kGroups + "GetGroupsByCondition");
  // Needed because protobuf getters on an unset message return defaults: the two zero checks below
  // would pass even if no paging were sent.
  ASSERT_TRUE(unpaged.has_paging_config()) << "no paging is paging {0, 0}";
  EXPECT_EQ(unpaged.paging_config().offset(), 0u);
  EXPECT_EQ(unpaged.paging_config().limit(), 0u);

  // Without this the next Sent would find two list calls and fail.
  backends_->ClearCalls();
  upb::GetGroupsByConditionResponse two;
  // Added as g-2 then g-1 to show that the backend's order is kept and not sorted. With two groups
  // and a total of 12, the answer must read count 2, total 12.
  two.add_groups()->set_id("g-2");
  two.add_groups()->set_id("g-1");
  two.set_total(12);
  Reply("GetGroupsByCondition", two);
  auto paged = server_.Post(kPrefix + "/list", R"({"paging":{"offset":10,"limit":2},)"
                                               R"("filter":{"name_filter":["a"],"datasource_id_filter":[]}})");
  EXPECT_EQ(Code(paged.body), 0) << paged.body;
  const std::string data = Data(paged.body);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check and
  // leaves the rest of the first group open.
  EXPECT_EQ(data.rfind(R"({"count":2,"total":12,"groups":[{"id":"g-2",)", 0), 0u) << data;
  EXPECT_LT(data.find(R"("id":"g-2")"), data.find(R"("id":"g-1")"));
  auto sent = Sent<upb::GetGroupsByConditionRequest>(kGroups + "GetGroupsByCondition");
  EXPECT_EQ(sent.paging_config().offset(), 10u);
  EXPECT_EQ(sent.paging_config().limit(), 2u);

  // A filter lacking one of its lists fails binding, answered in plain text.
  backends_->ClearCalls();
  // An empty list is enough to bind: the paged request above sends "datasource_id_filter" as []
  // and succeeds.
  auto unbound = server_.Post(kPrefix + "/list", R"({"filter":{"name_filter":["a"]}})");
  EXPECT_EQ(unbound.status, 400);
  EXPECT_EQ(Code(unbound.body), -1) << unbound.body;
  EXPECT_TRUE(backends_->Calls().empty());

  // A backend refusal comes in the envelope with status 200, unlike the malformed filter above, so
  // this route has two failure styles.
  backends_->SetAnswer(kGroups + "GetGroupsByCondition", user_routes_test::Refused(7, 0));
  auto refused = server_.Post(kPrefix + "/list", "{}");
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(Code(refused.body), 300000) << refused.body;
}

// The routes with nothing behind them: a well-formed request answers success without data (the
// envelope without "data", or the bare body null); a malformed one is refused in the route's
// style; no backend is asked either way.
TEST_F(UserGroupRoutes, RoutesWithoutBehaviourAnswerSuccessWithoutData) {
  // kEnvelope answers both outcomes in an envelope with status 200. kMixed wraps success but
  // refuses a malformed request with a plain 400. kBare answers null on success and the plain 400
  // otherwise.
  enum Style { kEnvelope, kMixed, kBare };
  struct Case {
    const char* method;
    const char* path;
    Style style;
    const char* good;
    const char* bad;
  };
  const std::string filter = R"("user_group_id_filter":{"match_mode":1,"user_group_id":"g"})";
  const std::string paging = R"("paging":{"offset":0,"limit":10})";
  // The table stores c_str() pointers into these strings, so they must outlive it and stay
  // unchanged. The unpaged form serves as the malformed body of the list routes.
  const std::string list = "{" + filter + "," + paging + "}";
  const std::string list_unpaged = "{" + filter + "}";
  const Case cases[] = {
      {"POST", "/batch", kEnvelope,
       R"({"groups":[{"name":"a","create_by_user_id":"1","created_by_user_name":"x","editable":true}]})",
       R"({"groups":[{"name":"a"}]})"},
      {"DELETE", "/batch", kEnvelope, R"({"ids":["1","2"]})", "{}"},
      {"POST", "/name/validity", kEnvelope, R"({"name":"a"})", R"({"group_id":"g"})"},
      {"DELETE", "/organization/hbac", kBare, R"({"user_group_id":"g","organization_id":"o"})",
       R"({"user_group_id":"g"})"},
      {"POST", "/organization/hbac/batch", kBare, R"({"user_group_id":"g","organization_ids":["o"]})",
       R"({"user_group_id":"g","organization_ids":"o"})"},
      // Here the ids are one text, and a list fails binding.
      {"DELETE", "/organization/hbac/batch", kBare, R"({"user_group_id":"g","organization_ids":"o1,o2"})",
       R"({"user_group_id":"g","organization_ids":["o1"]})"},
      {"POST", "/organization/hbac/list", kBare, list.c_str(), list_unpaged.c_str()},
      {"PUT", "/role", kMixed, R"({"user_group_id":"g","new_roles":["r"]})", R"({"user_group_id":"g"})"},
      {"PUT", "/role/batch", kMixed, R"({"user_group_ids":"g1,g2","new_roles":["r"]})",
       R"({"user_group_ids":["g1"],"new_roles":["r"]})"},
      {"POST", "/role/list", kBare, R"({"group_id":"g","paging":{"offset":0,"limit":1}})", R"({"group_id":"g"})"},
      {"DELETE", "/terminal/hbac", kBare, R"({"user_group_id":"g","terminal_id":"t"})", R"({"terminal_id":"t"})"},
      {"POST", "/terminal/hbac/batch", kBare, R"({"user_group_id":"g","terminal_ids":["t"]})",
       R"({"user_group_id":"g"})"},
      {"DELETE", "/terminal/hbac/batch", kBare, R"({"user_group_id":"g","terminal_ids":[]})", "not json"},
      {"POST", "/terminal/hbac/list", kBare, list.c_str(), list_unpaged.c_str()},
      {"DELETE", "/terminalgroup/hbac", kBare, R"({"user_group_id":"g","terminal_group_id":"t"})",
       R"({"user_group_id":"g","terminal_id":"t"})"},
      {"POST", "/terminalgroup/hbac/batch", kBare, R"({"user_group_id":"g","terminal_group_ids":["t"]})",
       R"({"user_group_id":"g","terminal_ids":["t"]})"},
      {"DELETE", "/terminalgroup/hbac/batch", kBare, R"({"user_group_id":"g","terminal_group_ids":["t"]})",
       R"({"terminal_group_ids":["t"]})"},
      {"POST", "/terminalgroup/hbac/list", kBare, list.c_str(), list_unpaged.c_str()},
  };
  // Eighteen rows and the four routes tested above make the 22, so a row lost or added by accident
  // stops the test here.
  ASSERT_EQ(std::size(cases), 18u);
  for (const Case& c : cases) {
    const std::string route = std::string(c.method) + " " + c.path;
    auto good = Do(c.method, kPrefix + c.path, c.good);
    EXPECT_EQ(good.status, 200) << route << ": " << good.body;
    if (c.style == kBare) {
      EXPECT_EQ(good.body, "null") << route;
    } else {
      EXPECT_EQ(Code(good.body), 0) << route << ": " << good.body;
      EXPECT_EQ(Data(good.body), "<none>") << route << ": " << good.body;
    }
    auto bad = Do(c.method, kPrefix + c.path, c.bad);
    // kMixed goes with kBare here, though it went with kEnvelope for the well-formed request.
    if (c.style == kEnvelope) {
      EXPECT_EQ(bad.status, 200) << route;
      EXPECT_EQ(Code(bad.body), 300016) << route << ": " << bad.body;
    } else {
      EXPECT_EQ(bad.status, 400) << route << ": " << bad.body;
      EXPECT_EQ(Code(bad.body), -1) << route << ": " << bad.body;
    }
  }
  // The log is never cleared in the loop, so one check covers all 36 requests, but a failure does
  // not tell which route made the call.
  EXPECT_TRUE(backends_->Calls().empty());
}

}  // namespace
