// The 15 "/api/v2/user/relation" routes through the real server over a full context, with the
// terminal-user backend at the fake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/torv/svc/terminal_user/terminaluser.pb.h"
#include "tests/cmd/velkserver/user_group/route_test_util.h"

namespace {

namespace tupb = zel::svc::terminal_user;
using user_routes_test::Answer;
using user_routes_test::Code;
using user_routes_test::Data;

// Checks how user relation requests become calls to the terminal-user service and how its replies
// become JSON. The two batch-add routes and the removal from a group reach the fake backend: a
// test sets the answer, sends the request, then reads the recorded call with Sent, which expects
// exactly one call of that method. A batch can fail in two ways, as single refused users inside a
// successful reply or as a failed call, and the answers differ. The other twelve routes must
// answer without asking any backend.
const std::string kUsers = "/zel.svc.terminal_user.TerminalUserService/";
const std::string kPrefix = "/api/v2/user/relation";

// A template because the two batch replies are separate message types that both have fail_items.
// Each call appends one refused user, so the order of calls is the order in the reply.
template <class Reply>
void FailItem(Reply& reply, const std::string& user_id) {
  auto* item = reply.add_fail_items();
  item->mutable_id()->set_user_id(user_id);
  item->mutable_error_detail()->set_code(static_cast<zel::common::ErrorCode>(6));
  item->mutable_error_detail()->set_sub_code(3);
}

class UserRelationRoutes : public user_routes_test::UserRoutes {
 protected:
  // Also used for batches with refused users: those travel inside a reply that is itself
  // successful, whereas Refused makes the whole call fail.
  void Reply(const std::string& rpc, const google::protobuf::Message& m) {
    backends_->SetAnswer(kUsers + rpc, Answer::Reply(m));
  }
};

// Two of five users refused: the answer lists them under their ids and counts the refusals only.
TEST_F(UserRelationRoutes, BatchAddToGroupAnswersTheRefusedUsersKeyedById) {
  tupb::BatchAllocateTerminalUserToGroupsResponse reply;
  reply.set_total(5);
  reply.set_succeed(3);
  // Added as u4 then u2, yet the answer must start its errors with u2, so the backend's order is
  // not kept.
  FailItem(reply, "u4");
  FailItem(reply, "u2");
  Reply("BatchAllocateTerminalUserToGroups", reply);

  auto r = server_.Post(kPrefix + "/group/batch", R"({"group_id":"g-1","user_ids":["u1","u2","u3","u4","u5"]})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Code(r.body), 0) << r.body;
  const std::string data = Data(r.body);
  // A prefix check that ends after the code, which leaves the rest of the error open. The reply's
  // total of 5 and succeed of 3 do not show up: total is 2, the number of refusals, and success is
  // 0. The item's main code 6 becomes 300000.
  EXPECT_EQ(data.rfind(R"({"response":{"total":2,"success":0,"successes":null,"errors":[{"key":"u2","error":)"
                       R"({"code":300000,)",
                       0),
            0u)
      << data;
  EXPECT_NE(data.find(R"({"key":"u4","error":{"code":300000,)"), std::string::npos) << data;

  // Sent also proves that the five users went out in one call. The single group id of the request
  // becomes a list of one.
  auto sent = Sent<tupb::BatchAllocateTerminalUserToGroupsRequest>(kUsers + "BatchAllocateTerminalUserToGroups");
  ASSERT_EQ(sent.ids_size(), 5);
  EXPECT_EQ(sent.ids(0).user_id(), "u1");
  EXPECT_EQ(sent.ids(4).user_id(), "u5");
  ASSERT_EQ(sent.target_group_ids_size(), 1);
  EXPECT_EQ(sent.target_group_ids(0), "g-1");

  // With no refused users the response is null, not a record with zero counts.
  Reply("BatchAllocateTerminalUserToGroups", tupb::BatchAllocateTerminalUserToGroupsResponse());
  auto all = server_.Post(kPrefix + "/group/batch", R"({"group_id":"g-1","user_ids":["u1"]})");
  EXPECT_EQ(Data(all.body), R"({"response":null})") << all.body;

  // When the call itself fails there is no data member, so a client can tell this from a batch in
  // which some users were refused, which answers code 0.
  backends_->SetAnswer(kUsers + "BatchAllocateTerminalUserToGroups", user_routes_test::Refused(1, 0));
  auto refused = server_.Post(kPrefix + "/group/batch", R"({"group_id":"g-1","user_ids":["u1"]})");
  EXPECT_EQ(Code(refused.body), 300000) << "a failed batch call is untranslated: " << refused.body;
  EXPECT_EQ(Data(refused.body), "<none>");

  auto unbound = server_.Post(kPrefix + "/group/batch", R"({"group_id":"g-1"})");
  EXPECT_EQ(unbound.status, 200);
  EXPECT_EQ(Code(unbound.body), 300016);
}

TEST_F(UserRelationRoutes, BatchAddToOrganizationSendsTheOrganizationAsTarget) {
  // Total and succeed stay unset here, yet the answer must say total 1, so the figure comes from
  // the list of refused users.
  tupb::BatchAllocateTerminalUserToOrganizationResponse reply;
  FailItem(reply, "u2");
  Reply("BatchAllocateTerminalUserToOrganization", reply);
  auto r = server_.Post(kPrefix + "/organization/batch", R"({"organization_id":"o-1","user_ids":["u1","u2"]})");
  EXPECT_EQ(Code(r.body), 0) << r.body;
  EXPECT_EQ(Data(r.body).rfind(R"({"response":{"total":1,"success":0,"successes":null,"errors":[{"key":"u2",)", 0), 0u)
      << r.body;
  auto sent =
      Sent<tupb::BatchAllocateTerminalUserToOrganizationRequest>(kUsers + "BatchAllocateTerminalUserToOrganization");
  // The organization is one plain field, unlike the list of target groups in the group batch.
  EXPECT_EQ(sent.target_organization_id(), "o-1");
  ASSERT_EQ(sent.ids_size(), 2);
  EXPECT_EQ(sent.ids(1).user_id(), "u2");
}

TEST_F(UserRelationRoutes, RemoveFromGroupAnswersAnEmptyRecordOrTheTranslatedRefusal) {
  Reply("DeallocateTerminalUserFromGroups", tupb::DeallocateTerminalUserFromGroupsResponse());
  auto r = server_.Delete(kPrefix + "/group", R"({"group_id":"g-1","user_id":"u1"})");
  EXPECT_EQ(Code(r.body), 0) << r.body;
  EXPECT_EQ(Data(r.body), "{}");
  auto sent = Sent<tupb::DeallocateTerminalUserFromGroupsRequest>(kUsers + "DeallocateTerminalUserFromGroups");
  EXPECT_EQ(sent.id().user_id(), "u1");
  EXPECT_EQ(sent.target_group_ids(0), "g-1");

  // The same refusal gives 300000 on the group batch route and 300016 here, because this route
  // translates the backend's code.
  backends_->SetAnswer(kUsers + "DeallocateTerminalUserFromGroups", user_routes_test::Refused(1, 0));
  auto refused = server_.Delete(kPrefix + "/group", R"({"group_id":"g-1","user_id":"u1"})");
  EXPECT_EQ(Code(refused.body), 300016) << refused.body;
}

// Removing a user from an organization and listing a user's roles reach operations this server
// does not offer: they answer a failure, never success.
TEST_F(UserRelationRoutes, TheRoutesOverServiceOperationsWithoutBehaviourAnswerAFailure) {
  // No answer is set at the fake, since the failure must arise before any backend is asked, as the
  // last check of this test confirms.
  auto remove = server_.Delete(kPrefix + "/organization", R"({"organization_id":"o-1","user_id":"u1"})");
  EXPECT_EQ(remove.status, 200);
  EXPECT_EQ(Code(remove.body), 300000) << remove.body;
  // The two failures look different: a well-formed request fails inside an envelope with status
  // 200, a malformed one gets a plain 400.
  auto unbound_remove = server_.Delete(kPrefix + "/organization", R"({"organization_id":"o-1"})");
  EXPECT_EQ(unbound_remove.status, 400);
  EXPECT_EQ(Code(unbound_remove.body), -1);

  auto roles = server_.Post(kPrefix + "/roleinfos/list",
                            R"({"user_id":"u1","paging":{"offset":0,"limit":10},"include_usergroup_roles":true})");
  EXPECT_EQ(roles.status, 200);
  EXPECT_EQ(Code(roles.body), 300000) << roles.body;
  // This body lacks both "paging" and "include_usergroup_roles", so it does not show which of the
  // two is required.
  auto unpaged = server_.Post(kPrefix + "/roleinfos/list", R"({"user_id":"u1"})");
  EXPECT_EQ(unpaged.status, 400);
  EXPECT_EQ(Code(unpaged.body), -1) << unpaged.body;
  EXPECT_TRUE(backends_->Calls().empty());
}

TEST_F(UserRelationRoutes, RoutesWithoutBehaviourAnswerExactlyTheirBodies) {
  // The styles differ in where a refusal goes: kEnvelope keeps it in a 200 envelope, while kMixed
  // and kBare answer 400 with a body that is no envelope. On success kMixed sides with kEnvelope.
  enum Style { kEnvelope, kMixed, kBare };
  struct Case {
    const char* method;
    const char* path;
    Style style;
    const char* good;
    const char* want;  // the bare body; envelope routes answer code 0 without "data"
    const char* bad;
  };
  // Ten rows, which with the five routes tested above make 15. The malformed bodies vary in kind:
  // a missing member, a text where a list belongs, a filter without its user id, or JSON cut
  // short. An empty "new_role_ids" list still binds.
  const Case cases[] = {
      {"POST", "/group/byaccount/batch", kBare, R"({"group_id":"g","user_accounts":["alice","bob"]})",
       R"({"response":null})", R"({"group_id":"g"})"},
      {"PUT", "/organization", kMixed, R"({"user_id":"u","organization_id":"o"})", nullptr, R"({"user_id":"u"})"},
      // The ids travel under "terminal_ids"; "user_ids" fails binding.
      {"DELETE", "/organization/batch", kEnvelope, R"({"organization_id":"o","terminal_ids":["u"]})", nullptr,
       R"({"organization_id":"o","user_ids":["u"]})"},
      {"PUT", "/organization/batch", kMixed, R"({"organization_id":"o","user_ids":["u"]})", nullptr,
       R"({"organization_id":"o"})"},
      {"PUT", "/role", kMixed, R"({"user_id":"u","new_role_ids":["r"]})", nullptr, R"({"user_id":"u"})"},
      {"POST", "/role/batch", kMixed, R"({"user_ids":["u"],"new_role_ids":[]})", nullptr, R"({"new_role_ids":[]})"},
      {"DELETE", "/terminal/hbac", kBare, R"({"user_id":"u","terminal_id":"t"})", "{}", R"({"user_id":"u",)"},
      {"POST", "/terminal/hbac/batch", kBare, R"({"user_id":"u","terminal_ids":["t"]})", "null",
       R"({"terminal_ids":["t"]})"},
      {"DELETE", "/terminal/hbac/batch", kBare, R"({"user_id":"u","terminal_ids":["t"]})", "null",
       R"({"user_id":"u","terminal_ids":"t"})"},
      {"POST", "/terminal/hbac/list", kBare,
       R"({"user_id_filter":{"match_mode":0,"user_id":"u"},"paging":{"offset":0,"limit":5}})", "null",
       R"({"user_id_filter":{"match_mode":0},"paging":{"offset":0,"limit":5}})"},
  };
  for (const Case& c : cases) {
    const std::string route = std::string(c.method) + " " + c.path;
    auto good = Do(c.method, kPrefix + c.path, c.good);
    EXPECT_EQ(good.status, 200) << route << ": " << good.body;
    // Bare routes do not share one success body: it is null, {} or {"response":null}, so such a
    // row must give its own. The other rows hold a null pointer there, which must not be compared
    // with a string.
    if (c.style == kBare) {
      EXPECT_EQ(good.body, c.want) << route;
    } else {
      EXPECT_EQ(Code(good.body), 0) << route << ": " << good.body;
      EXPECT_EQ(Data(good.body), "<none>") << route << ": " << good.body;
    }
    auto bad = Do(c.method, kPrefix + c.path, c.bad);
    // Only the kEnvelope row, the removal of a batch from an organization, reports a malformed
    // request as code 300016.
    if (c.style == kEnvelope) {
      EXPECT_EQ(bad.status, 200) << route;
      EXPECT_EQ(Code(bad.body), 300016) << route << ": " << bad.body;
    } else {
      EXPECT_EQ(bad.status, 400) << route << ": " << bad.body;
      EXPECT_EQ(Code(bad.body), -1) << route << ": " << bad.body;
    }
  }
  // Covers all 20 requests at once, because nothing clears the log between rows.
  EXPECT_TRUE(backends_->Calls().empty());
}

}  // namespace
