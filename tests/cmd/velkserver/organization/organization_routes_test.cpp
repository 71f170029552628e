// The seven "/api/v2/organization" routes through the real server over a full context, with the
// organization and terminal backends at the fake.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/org/organization.pb.h"
#include "api/torv/svc/terminal/terminal_hbac.pb.h"
#include "api/torv/svc/terminal/terminal_relation.pb.h"
#include "pkg/entity/error_code.h"
#include "tests/support/redis/redis_env.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
namespace opb = zel::svc::org;
namespace tpb = zel::svc::terminal;
using velk::test_support::Answer;
using velk::testing::FakeBackends;
using velk::testing::HttpReply;
using velk::testing::TestServer;
using velk::testsupport::redis::Eventually;

// Both service prefixes end in a slash, so a test appends the bare method name to get the path the
// fake uses.
const std::string kOrg = "/zel.svc.org.OrganizationService/";
const std::string kHbac = "/zel.svc.terminal.HbacRuleService/";
// A complete method path, unlike the two prefixes above, and so used without appending anything.
const std::string kReset = "/zel.svc.terminal.TerminalRelationService/ResetRelationshipWithOrganization";
const std::string kPrefix = "/api/v2/organization";

// Wraps the options in a function so that the fixture can build its server in a member
// initializer. The options hold a pointer, so the backends must outlive the server.
velk::testing::ServerOptions Options(FakeBackends& backends) {
  velk::testing::ServerOptions o;
  o.backends = &backends;
  return o;
}

// A backend refusal whose real reason travels as a main and a sub code in the error details, while
// the gRPC status stays UNKNOWN. The server turns the pair into a code of its own: in the tests
// below (1, 6) becomes 300068, (1, 17) becomes 300079 and (1, 30) becomes 300062.
Answer Refused(int main_code, int sub_code) {
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(main_code));
  m.set_sub_code(sub_code);
  m.set_message("backend says no");
  return Answer::Fail(grpc::StatusCode::UNKNOWN, "refused", {&m});
}

// Fills in the fields these tests look at and leaves the rest at their protobuf defaults. An empty
// pid stands for an organization at the root.
opb::Organization Org(const std::string& id, const std::string& pid, const std::string& name) {
  opb::Organization o;
  o.set_id(id);
  o.set_pid(pid);
  o.set_name(name);
  return o;
}

// Parsing throws on a body that is not JSON, and at throws on a missing key, so a malformed reply
// fails the test with an exception and is not read as some default value.
json::value Body(const HttpReply& r) { return json::parse(r.body); }
int64_t Code(const HttpReply& r) { return Body(r).at("code").to_number<int64_t>(); }

class OrganizationRoutes : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ok()) << server_.error(); }
  size_t CallCount(const std::string& method) { return backends_->Calls(method).size(); }
  // Returns the one request sent to a method. It returns a value, so it cannot use a fatal
  // assertion: with no call it records a failure and hands back an empty request, and with several
  // it records a failure and hands back the last.
  template <class Request>
  Request Sent(const std::string& method) {
    auto calls = backends_->Calls(method);
    EXPECT_EQ(calls.size(), 1u) << method;
    return calls.empty() ? Request() : calls.back().Request<Request>();
  }
  // The fake returns these rows whatever filter the server sends, so a test that cares about the
  // filter has to inspect the request. The total always equals the number of rows.
  void Listing(std::vector<opb::Organization> orgs) {
    opb::OrganizationByMultiFilterResponse reply;
    for (auto& o : orgs) *reply.add_organizations() = o;
    reply.set_total(static_cast<int64_t>(orgs.size()));
    backends_->SetAnswer(kOrg + "OrganizationByMultiFilter", Answer::Reply(reply));
  }

  // Must be declared before server_, whose initializer takes its address. The reverse order of
  // destruction then takes the server down first.
  FakeBackends backends_;
  TestServer server_{Options(backends_)};
};

// Follows the two ids involved: the server makes up a code for the create request, while the
// answer and the HBAC object use the id the backend returned.
TEST_F(OrganizationRoutes, CreateAnswersTheNewOrganizationUnderTheBackendsId) {
  opb::CreateOrganizationResponse reply;
  *reply.mutable_organization() = Org("org-9", "p-1", "sales");
  backends_->SetAnswer(kOrg + "CreateOrganization", Answer::Reply(reply));
  backends_->SetAnswer(kHbac + "CreateHbacRuleOrganizationObject",
                       Answer::Reply(tpb::CreateHbacRuleOrganizationObjectResponse()));
  auto r = server_.Post(kPrefix + "/create",
                        R"({"pid":"p-1","name":"sales","create_by_user_id":"7","created_by_user_name":"ann"})");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(Code(r), 0) << r.body;
  auto org = Body(r).at("data").at("organization");
  EXPECT_EQ(org.at("id").as_string(), "org-9");
  EXPECT_EQ(org.at("pid").as_string(), "p-1");
  auto sent = Sent<opb::CreateOrganizationRequest>(kOrg + "CreateOrganization");
  ASSERT_FALSE(sent.code().empty());
  // Finding no character outside the set means that the generated code consists of digits and
  // lowercase letters alone. The check above is needed because an empty code would pass this one.
  EXPECT_EQ(sent.code().find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << sent.code();
  EXPECT_NE(sent.code(), "org-9");
  EXPECT_EQ(sent.create_by(), "7");
  // The HBAC object can only be created after the organization, because it needs the backend's id.
  EXPECT_EQ(Sent<tpb::CreateHbacRuleOrganizationObjectRequest>(kHbac + "CreateHbacRuleOrganizationObject")
                .organization_id(),
            "org-9");
}

// Creation takes two backend calls. When the second fails, the server has to undo the first by
// removing org-9, and the caller gets the HBAC error.
TEST_F(OrganizationRoutes, CreateWhoseHbacObjectFailsRemovesTheOrganizationAndAnswersTheHbacCode) {
  opb::CreateOrganizationResponse reply;
  *reply.mutable_organization() = Org("org-9", "p-1", "sales");
  backends_->SetAnswer(kOrg + "CreateOrganization", Answer::Reply(reply));
  backends_->SetAnswer(kHbac + "CreateHbacRuleOrganizationObject", Refused(1, 30));  // OrganizationNotExist
  backends_->SetAnswer(kOrg + "RemoveOrganization", Answer::Reply(opb::RemoveOrganizationResponse()));
  auto r = server_.Post(kPrefix + "/create",
                        R"({"pid":"p-1","name":"sales","create_by_user_id":"7","created_by_user_name":"ann"})");
  // A refusal by a backend still comes with HTTP 200; the outcome is in the code field of the
  // body.
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Code(r), 300062) << r.body;
  // The text belongs to the server's own error code. The backend's "backend says no" must not
  // reach the caller.
  EXPECT_EQ(Body(r).at("message").as_string(), velk::entity::ErrorCode(300062).Err().Text());
  // The data key is absent altogether, not present with a null.
  EXPECT_FALSE(Body(r).as_object().contains("data")) << r.body;
  EXPECT_EQ(Sent<opb::RemoveOrganizationRequest>(kOrg + "RemoveOrganization").organization_id(), "org-9");
}

// An HBAC call cut at the request's deadline: the organization is taken back all the same, on a
// deadline of its own.
TEST_F(OrganizationRoutes, CreatesWhoseHbacCallRunsPastTheDeadlineRemoveTheirOrganizations) {
  // A second server with a short timeout on the same fake. The HBAC handlers take 1500 ms against
  // a limit of 800 ms, so the deadline passes while the call is still waiting.
  TestServer hasty({.backends = &backends_, .timeout = std::chrono::milliseconds(800)});
  ASSERT_TRUE(hasty.ok()) << hasty.error();
  // Builds a handler that answers too late. The answer is made at once and captured by value, so
  // the temporary messages passed in below need not outlive this call.
  auto late = [](const google::protobuf::Message& reply) {
    return [a = Answer::Reply(reply)](const velk::test_support::ReceivedCall&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return a;
    };
  };
  opb::CreateOrganizationResponse one;
  *one.mutable_organization() = Org("org-9", "p-1", "sales");
  backends_->SetAnswer(kOrg + "CreateOrganization", Answer::Reply(one));
  opb::BatchCreateOrganizationResponse many;
  *many.add_organizations() = Org("o-1", "p-1", "a");
  *many.add_organizations() = Org("o-2", "p-1", "b");
  backends_->SetAnswer(kOrg + "BatchCreateOrganization", Answer::Reply(many));
  // The batch route gets parent names, not ids, so it needs this listing to turn hq into p-1
  // before it can create anything.
  Listing({Org("p-1", "", "hq")});
  backends_->SetHandler(kHbac + "CreateHbacRuleOrganizationObject",
                        late(tpb::CreateHbacRuleOrganizationObjectResponse()));
  backends_->SetHandler(kHbac + "BatchCreateHbacRuleOrganizationObject",
                        late(tpb::BatchCreateHbacRuleOrganizationObjectResponse()));
  backends_->SetAnswer(kOrg + "RemoveOrganization", Answer::Reply(opb::RemoveOrganizationResponse()));
  backends_->SetAnswer(kOrg + "BatchRemoveOrganization", Answer::Reply(opb::BatchRemoveOrganizationResponse()));
  struct Case {
    const char* path;
    const char* body;
    std::string removal;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {"/create", R"({"pid":"p-1","name":"sales","create_by_user_id":"7","created_by_user_name":"ann"})",
       "RemoveOrganization", {"org-9"}},
      {"/batch", R"({"organizations":[
          {"name":"a","parent_name":"hq","create_by_user_id":"7","created_by_user_name":"ann"},
          {"name":"b","parent_name":"hq","create_by_user_id":"7","created_by_user_name":"ann"}]})",
       "BatchRemoveOrganization", {"o-1", "o-2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Drops the previous case's calls; otherwise the wait for exactly one removal would not speak
    // for this case alone.
    backends_->ClearCalls();
    auto r = hasty.Post(kPrefix + c.path, c.body);
    // Running past the deadline shows in the HTTP status, unlike a refusal by a backend, which is
    // answered with 200.
    EXPECT_EQ(r.status, 503) << r.body;
    // The removal runs on its own deadline and may arrive after the 503, hence the polling. If it
    // does not come, the case is marked as failed and the loop goes on, so the other route is
    // still tested.
    if (!Eventually([&] { return CallCount(kOrg + c.removal) == 1; }, std::chrono::milliseconds(10000))) {
      ADD_FAILURE() << "no " << c.removal << " sent";
      continue;
    }
    std::vector<std::string> removed;
    // The single and the batch removal keep their ids in different messages. Both are gathered
    // into one list so that a single comparison serves both; for the batch it also checks the
    // order o-1, o-2.
    if (c.removal == "RemoveOrganization") {
      removed.push_back(Sent<opb::RemoveOrganizationRequest>(kOrg + c.removal).organization_id());
    } else {
      const auto sent = Sent<opb::BatchRemoveOrganizationRequest>(kOrg + c.removal);
      removed.assign(sent.organization_ids().begin(), sent.organization_ids().end());
    }
    EXPECT_EQ(removed, c.removed);
  }
}

// Each row is well-formed JSON that lacks a required key. The first one calls the parent
// parent_id, while this route expects pid; the last three lack organizations, parent_id and id.
TEST_F(OrganizationRoutes, RequestsThatCannotBeBoundAnswer300016WithoutABackendCall) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {"POST", "/create", R"({"parent_id":"p-1","name":"s","create_by_user_id":"7","created_by_user_name":"a"})"},
      {"PUT", "/update", R"({"id":"o-1","name":"x"})"},  // no display_order
      {"POST", "/batch", R"({})"},
      {"POST", "/name/validity", R"({"name":"x"})"},
      {"DELETE", "/delete", R"({})"},
  };
  for (const auto& c : cases) {
    auto r = server_.Do(c.method, kPrefix + c.path, c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(Code(r), 300016) << c.path << " " << r.body;
  }
  // Checked after the loop and without a method name: none of the bodies caused a call to a
  // backend.
  EXPECT_TRUE(backends_->Calls().empty());
}

// Here the list is present but empty, whereas the test above leaves it out. Both get the same
// code, and not even the parent lookup is sent.
TEST_F(OrganizationRoutes, BatchOfNoOrganizationsAnswers300016) {
  auto r = server_.Post(kPrefix + "/batch", R"({"organizations":[]})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Code(r), 300016) << r.body;
  EXPECT_TRUE(backends_->Calls().empty());
}

// Two organizations are called hq, and the first one listed, p-1, becomes the parent. The item
// under "nowhere" is dropped and reported while the other two are created.
TEST_F(OrganizationRoutes, BatchPlacesItemsUnderTheFirstParentOfTheirNameAndReportsUnknownParents) {
  Listing({Org("p-1", "", "hq"), Org("p-2", "", "hq")});
  opb::BatchCreateOrganizationResponse created;
  *created.add_organizations() = Org("o-1", "p-1", "a");
  *created.add_organizations() = Org("o-3", "p-1", "c");
  backends_->SetAnswer(kOrg + "BatchCreateOrganization", Answer::Reply(created));
  backends_->SetAnswer(kHbac + "BatchCreateHbacRuleOrganizationObject",
                       Answer::Reply(tpb::BatchCreateHbacRuleOrganizationObjectResponse()));
  auto r = server_.Post(kPrefix + "/batch", R"({"organizations":[
      {"name":"a","parent_name":"hq","create_by_user_id":"7","created_by_user_name":"ann"},
      {"name":"b","parent_name":"nowhere","create_by_user_id":"7","created_by_user_name":"ann"},
      {"name":"c","parent_name":"hq","create_by_user_id":"7","created_by_user_name":"ann"}]})");
  ASSERT_EQ(r.status, 200);
  // The batch as a whole succeeds with code 0 even though one item fails; that failure appears in
  // the response's errors.
  ASSERT_EQ(Code(r), 0) << r.body;

  auto lookup = Sent<opb::OrganizationByMultiFilterRequest>(kOrg + "OrganizationByMultiFilter");
  ASSERT_EQ(lookup.filter().name_size(), 3);  // repeats kept
  // The names go out in item order as hq, nowhere, hq, so the unknown parent sits at index 1.
  EXPECT_EQ(lookup.filter().name(1), "nowhere");
  auto sent = Sent<opb::BatchCreateOrganizationRequest>(kOrg + "BatchCreateOrganization");
  // Item b is taken out before the create request, so c moves up to index 1.
  ASSERT_EQ(sent.organizations_size(), 2);
  EXPECT_EQ(sent.organizations(0).name(), "a");
  EXPECT_EQ(sent.organizations(0).pid(), "p-1");
  EXPECT_EQ(sent.organizations(1).name(), "c");
  EXPECT_EQ(sent.organizations(1).pid(), "p-1");

  auto response = Body(r).at("data").at("response");
  ASSERT_TRUE(response.is_object()) << r.body;
  auto errors = response.at("errors").as_array();
  ASSERT_EQ(errors.size(), 1u) << r.body;
  // The error is keyed by the item's own name, b, not by the parent name that could not be found.
  EXPECT_EQ(errors[0].at("key").as_string(), "b");
  EXPECT_EQ(errors[0].at("error").at("code").to_number<int64_t>(), 300066);
}

// With no errors to report, the response is null and not an object with an empty list. The create
// reply here names no organizations, and item a is still not reported as failed.
TEST_F(OrganizationRoutes, BatchWhereEveryItemSucceedsAnswersANullResponse) {
  Listing({Org("p-1", "", "hq")});
  backends_->SetAnswer(kOrg + "BatchCreateOrganization", Answer::Reply(opb::BatchCreateOrganizationResponse()));
  backends_->SetAnswer(kHbac + "BatchCreateHbacRuleOrganizationObject",
                       Answer::Reply(tpb::BatchCreateHbacRuleOrganizationObjectResponse()));
  auto r = server_.Post(kPrefix + "/batch",
                        R"({"organizations":[{"name":"a","parent_name":"hq","create_by_user_id":"7","created_by_user_name":"ann"}]})");
  ASSERT_EQ(Code(r), 0) << r.body;
  EXPECT_TRUE(Body(r).at("data").at("response").is_null()) << r.body;
}

TEST_F(OrganizationRoutes, DeleteAnswersAnEmptyRecordAndResetsTheRelationsAfterTheRemoval) {
  backends_->SetAnswer(kOrg + "RemoveOrganization", Answer::Reply(opb::RemoveOrganizationResponse()));
  backends_->SetAnswer(kHbac + "DeleteHbacRuleOrganizationObject",
                       Answer::Reply(tpb::DeleteHbacRuleOrganizationObjectResponse()));
  backends_->SetAnswer(kReset, Answer::Reply(tpb::ResetRelationshipWithOrganizationResponse()));
  auto r = server_.Delete(kPrefix + "/delete", R"({"id":"org-9"})");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(Code(r), 0) << r.body;
  // Serialized for the comparison, so that an empty object is told apart from null.
  EXPECT_EQ(json::serialize(Body(r).at("data")), "{}");
  EXPECT_EQ(Sent<opb::RemoveOrganizationRequest>(kOrg + "RemoveOrganization").organization_id(), "org-9");
  EXPECT_EQ(Sent<tpb::DeleteHbacRuleOrganizationObjectRequest>(kHbac + "DeleteHbacRuleOrganizationObject")
                .organization_id(),
            "org-9");
  // The reset of the relations may come after the reply has been sent, so the test waits for it
  // and does not check at once.
  EXPECT_TRUE(Eventually([&] { return CallCount(kReset) == 1; }, std::chrono::seconds(5)));
}

TEST_F(OrganizationRoutes, DeleteTheBackendRefusesKeepsTheHbacObjectAndTheRelations) {
  backends_->SetAnswer(kOrg + "RemoveOrganization", Refused(1, 17));  // RemoveOrganizationHasUserForbidden
  // The HBAC deletion and the reset are both set to succeed, so the zero counts below mean that
  // the server stopped after the refused removal, not that a later step failed.
  backends_->SetAnswer(kHbac + "DeleteHbacRuleOrganizationObject",
                       Answer::Reply(tpb::DeleteHbacRuleOrganizationObjectResponse()));
  backends_->SetAnswer(kReset, Answer::Reply(tpb::ResetRelationshipWithOrganizationResponse()));
  auto r = server_.Delete(kPrefix + "/delete", R"({"id":"org-9"})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Code(r), 300079) << r.body;
  EXPECT_EQ(CallCount(kHbac + "DeleteHbacRuleOrganizationObject"), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a queued reset would have run by now
  EXPECT_EQ(CallCount(kReset), 0u);
}

// A name or parent that is left out is taken from the stored organization, which costs an extra
// read; with both given there is none. A move is sent only if the resulting parent differs from
// p-1.
TEST_F(OrganizationRoutes, UpdateKeepsTheNameAndParentTheRequestLeavesOut) {
  struct Case {
    const char* name;
    const char* body;
    bool reads_current;
    const char* sent_name;
    bool moves;
    const char* answered_name;
  };
  // Take the last row: the name is missing, so the server reads the current "old" and sends that,
  // and the given p-2 differs from p-1, so it also moves. In the fourth row the missing parent is
  // read as p-1 and nothing moves.
  const Case cases[] = {
      {"all given, new parent", R"({"id":"o-1","name":"new","parent_id":"p-2","display_order":4})", false, "new", true,
       "new"},
      {"all given, same parent", R"({"id":"o-1","name":"new","parent_id":"p-1","display_order":4})", false, "new",
       false, "new"},
      {"name and parent left out", R"({"id":"o-1","display_order":4})", true, "old", false, "old"},
      {"parent left out", R"({"id":"o-1","name":"new","display_order":4})", true, "new", false, "new"},
      {"name left out", R"({"id":"o-1","parent_id":"p-2","display_order":4})", true, "old", true, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backends_->ClearCalls();
    opb::GetOrganizationByIdResponse current;
    *current.mutable_organization() = Org("o-1", "p-1", "old");
    backends_->SetAnswer(kOrg + "GetOrganizationById", Answer::Reply(current));
    // The name "whatever" must not show up in the answer, which carries the name that was sent.
    // When no read is made, this reply is the one answer set here that tells the server the
    // current parent p-1.
    opb::UpdateOrganizationResponse updated;
    *updated.mutable_organization() = Org("o-1", "p-1", "whatever");
    backends_->SetAnswer(kOrg + "UpdateOrganization", Answer::Reply(updated));
    backends_->SetAnswer(kOrg + "MoveOrganization", Answer::Reply(opb::MoveOrganizationResponse()));
    auto r = server_.Put(kPrefix + "/update", c.body);
    ASSERT_EQ(Code(r), 0) << r.body;
    EXPECT_EQ(CallCount(kOrg + "GetOrganizationById"), c.reads_current ? 1u : 0u);
    auto sent = Sent<opb::UpdateOrganizationRequest>(kOrg + "UpdateOrganization");
    EXPECT_EQ(sent.name().value(), c.sent_name);
    EXPECT_EQ(sent.display_order().number(), 4);
    EXPECT_EQ(CallCount(kOrg + "MoveOrganization"), c.moves ? 1u : 0u);
    auto org = Body(r).at("data").at("organization");
    EXPECT_EQ(org.at("id").as_string(), "o-1");
    EXPECT_EQ(org.at("name").as_string(), c.answered_name);
    EXPECT_EQ(org.at("pid").as_string(), "");  // only id and name are answered
  }
}

// An unknown organization can show itself in two ways, as a refusal with (1, 6) or as a successful
// reply with no organization in it. Both must give 300068 and stop before the update.
TEST_F(OrganizationRoutes, UpdateOfAnUnknownOrganizationAnswersTheTranslatedCode) {
  backends_->SetAnswer(kOrg + "GetOrganizationById", Refused(1, 6));
  auto r = server_.Put(kPrefix + "/update", R"({"id":"o-1","display_order":1})");
  EXPECT_EQ(Code(r), 300068) << r.body;
  EXPECT_EQ(CallCount(kOrg + "UpdateOrganization"), 0u);

  backends_->SetAnswer(kOrg + "GetOrganizationById", Answer::Reply(opb::GetOrganizationByIdResponse()));
  r = server_.Put(kPrefix + "/update", R"({"id":"o-1","display_order":1})");
  EXPECT_EQ(Code(r), 300068) << r.body;
  // The calls were not cleared in between, so this zero covers both requests.
  EXPECT_EQ(CallCount(kOrg + "UpdateOrganization"), 0u);
}

TEST_F(OrganizationRoutes, NameValidity) {
  // "x" is named "n" under "p"; "c" is named "n" under "y"; "r" is named "n" at the root.
  struct Case {
    const char* name;
    std::vector<opb::Organization> same_name;
    const char* body;
    bool valid;
  };
  // A holder of the name blocks it if it sits under the given parent, is that parent, or sits
  // under the organization being edited; the edited organization itself does not count. In the
  // fifth row c has pid y, the edited id, so it blocks. In the last row r has an empty pid and the
  // request has no organization_id, and the two empty values must not be taken for a match.
  const Case cases[] = {
      {"no organization has the name", {}, R"({"parent_id":"p","name":"n"})", true},
      {"a sibling has it", {Org("x", "p", "n")}, R"({"parent_id":"p","name":"n"})", false},
      {"the organization keeps its own name", {Org("x", "p", "n")}, R"({"parent_id":"p","organization_id":"x","name":"n"})",
       true},
      {"the parent has it", {Org("p", "", "n")}, R"({"parent_id":"p","organization_id":"x","name":"n"})", false},
      {"a child of the edited organization has it", {Org("c", "y", "n")},
       R"({"parent_id":"q","organization_id":"y","name":"n"})", false},
      {"only elsewhere in the tree", {Org("c", "y", "n")}, R"({"parent_id":"p","name":"n"})", true},
      {"a root organization has it, new one elsewhere", {Org("r", "", "n")}, R"({"parent_id":"p","name":"n"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backends_->ClearCalls();
    Listing(c.same_name);
    auto r = server_.Post(kPrefix + "/name/validity", c.body);
    ASSERT_EQ(Code(r), 0) << r.body;
    EXPECT_EQ(Body(r).at("data").at("validity").as_bool(), c.valid) << r.body;
    auto sent = Sent<opb::OrganizationByMultiFilterRequest>(kOrg + "OrganizationByMultiFilter");
    // The backend is asked by name alone; the server works out the tree position from the rows it
    // gets back.
    ASSERT_EQ(sent.filter().name_size(), 1);
    EXPECT_EQ(sent.filter().name(0), "n");
  }

  // When the lookup fails there is no data at all, so a failure cannot be mistaken for a verdict
  // on the name.
  backends_->SetAnswer(kOrg + "OrganizationByMultiFilter", Refused(7, 0));
  auto r = server_.Post(kPrefix + "/name/validity", R"({"parent_id":"p","name":"n"})");
  EXPECT_EQ(Code(r), 300001) << r.body;
  EXPECT_FALSE(Body(r).as_object().contains("data")) << r.body;
}

TEST_F(OrganizationRoutes, ListSendsTheFilterAndPagingAndAnswersTheRows) {
  Listing({Org("a", "p", "n"), Org("b", "p", "m")});
  auto r = server_.Post(kPrefix + "/list",
                        R"({"paging":{"offset":2,"limit":5},"filter":{"parent_id_filter":["p"],"name_filter":[]}})");
  ASSERT_EQ(Code(r), 0) << r.body;
  auto data = Body(r).at("data");
  // Both values are 2 here, because Listing sets the total to the number of its rows.
  EXPECT_EQ(data.at("count").to_number<int64_t>(), 2);
  EXPECT_EQ(data.at("total").to_number<int64_t>(), 2);
  EXPECT_EQ(data.at("organizations").as_array()[1].at("id").as_string(), "b");
  auto sent = Sent<opb::OrganizationByMultiFilterRequest>(kOrg + "OrganizationByMultiFilter");
  EXPECT_EQ(sent.filter().pid_size(), 1);
  // An empty name_filter adds no names to the request, the same as leaving it out.
  EXPECT_EQ(sent.filter().name_size(), 0);
  EXPECT_EQ(sent.paging_config().offset(), 2u);
  EXPECT_EQ(sent.paging_config().limit(), 5u);

  backends_->ClearCalls();
  Listing({});
  // Paging and filter are both optional. An empty body is accepted and sends a limit of 0 and no
  // filter values.
  r = server_.Post(kPrefix + "/list", "{}");
  ASSERT_EQ(Code(r), 0) << r.body;
  // A list without rows is answered as null, not as an empty array.
  EXPECT_TRUE(Body(r).at("data").at("organizations").is_null()) << r.body;
  auto bare = Sent<opb::OrganizationByMultiFilterRequest>(kOrg + "OrganizationByMultiFilter");
  EXPECT_EQ(bare.paging_config().limit(), 0u);
  EXPECT_EQ(bare.filter().pid_size() + bare.filter().name_size(), 0);
}

// Unlike a failed name check or creation, a failed list keeps its data record, with zero counts
// and null organizations next to the error code.
TEST_F(OrganizationRoutes, ListThatFailsAnswersTheCodeWithAnEmptyRecord) {
  backends_->SetAnswer(kOrg + "OrganizationByMultiFilter", Refused(1, 6));
  auto r = server_.Post(kPrefix + "/list", "{}");
  EXPECT_EQ(Code(r), 300068) << r.body;
  EXPECT_EQ(json::serialize(Body(r).at("data")), R"({"count":0,"total":0,"organizations":null})");
}

TEST_F(OrganizationRoutes, GetAnswersTheOrganizationOrNull) {
  opb::GetOrganizationByIdResponse found;
  *found.mutable_organization() = Org("o-1", "p", "n");
  backends_->SetAnswer(kOrg + "GetOrganizationById", Answer::Reply(found));
  auto r = server_.Post(kPrefix + "/id", R"({"id":"o-1"})");
  ASSERT_EQ(Code(r), 0) << r.body;
  EXPECT_EQ(Body(r).at("data").at("organization").at("name").as_string(), "n");
  EXPECT_EQ(Sent<opb::GetOrganizationByIdRequest>(kOrg + "GetOrganizationById").id(), "o-1");

  // The same empty reply that makes an update fail with 300068 is a success here: the code is 0
  // and the organization is null.
  backends_->SetAnswer(kOrg + "GetOrganizationById", Answer::Reply(opb::GetOrganizationByIdResponse()));
  r = server_.Post(kPrefix + "/id", R"({"id":"o-2"})");
  ASSERT_EQ(Code(r), 0) << r.body;
  EXPECT_TRUE(Body(r).at("data").at("organization").is_null()) << r.body;
}

}  // namespace
