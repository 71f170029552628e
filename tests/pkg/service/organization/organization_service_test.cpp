// The organization service over the organization and terminal backends at an in-process fake: the
// code of a new organization, the HBAC object made with the backend's id (and the organization
// removed again when that fails), and a delete that touches nothing the backend refused to remove.
#include "pkg/service/organization/organization_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/org/organization.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "api/torv/svc/terminal/terminal_hbac.pb.h"
#include "framework/idgen/idgen.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/dependent_service/org/client.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/languages/languages.h"
#include "pkg/service/group/terminal_relation_service.h"
#include "pkg/service/organization/hbac_rule_service.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace opb = zel::svc::org;
namespace tpb = zel::svc::terminal;
using velk::Context;
using velk::Error;
using velk::test_support::Answer;
using velk::testing::FakeBackends;

// gRPC names a method "/package.Service/Method". With the trailing slash kept here, adding a bare
// method name gives the one string used both to set an answer on the fake and to look up its
// recorded calls.
const std::string kOrg = "/zel.svc.org.OrganizationService/";
const std::string kHbac = "/zel.svc.terminal.HbacRuleService/";

// Hands out 36, 37, ... so the codes are "10", "11", ...
class CountingIds final : public velk::framework::idgen::IDGenerator {
 public:
  velk::framework::idgen::UUID NextID() override { return {next_++}; }

 private:
  // 36 is the smallest number with two base-36 digits (1*36 + 0 = "10"), so a code written in
  // decimal would come out as "36" and fail the check. 35 would give a single digit.
  std::atomic<uint64_t> next_{36};
};

// Records the resets asked for; every other operation is outside these tests.
class RecordingRelations final : public velk::service::TerminalRelationshipService {
 public:
  using BatchResult = velk::Result<std::shared_ptr<velk::entity::BatchResp>>;
  BatchResult BatchCreateRelationshipWithGroup(const Context&, const std::string&, const std::vector<std::string>&) override {
    // The operations outside these tests fail instead of answering success, so a service path that
    // strays into one of them gets an error rather than quietly passing.
    return velk::Fail(velk::entity::ServerInternalError);
  }
  BatchResult BatchCreateRelationshipWithOrganization(const Context&, const std::string&,
                                                      const std::vector<std::string>&) override {
    return velk::Fail(velk::entity::ServerInternalError);
  }
  BatchResult BatchDeleteRelationshipWithGroup(const Context&, const std::string&, const std::vector<std::string>&) override {
    return velk::Fail(velk::entity::ServerInternalError);
  }
  BatchResult BatchDeleteRelationshipWithOrganization(const Context&, const std::string&,
                                                      const std::vector<std::string>&) override {
    return velk::Fail(velk::entity::ServerInternalError);
  }
  BatchResult BatchUpdateRelationshipWithOrganization(const Context&, const std::vector<std::string>&,
                                                      const std::string&) override {
    return velk::Fail(velk::entity::ServerInternalError);
  }
  velk::Status DeleteRelationshipWithGroup(const Context&, const std::string&, const std::string&) override {
    return velk::Fail(velk::entity::ServerInternalError);
  }
  velk::Status DeleteRelationshipWithOrganization(const Context&, const std::string&, const std::string&) override {
    return velk::Fail(velk::entity::ServerInternalError);
  }
  // The id is recorded before `fail` is looked at, so a refused reset still shows up in `resets`.
  // The delete test relies on this to see that the reset was attempted in its failing case.
  velk::Status ResetRelationshipWithOrganization(const Context&, const std::string& id) override {
    std::lock_guard lk(mu);
    resets.push_back(id);
    // This error is plain text without an entity code. The delete test expects 300000 for it, so
    // that code has to be put on by the service.
    if (fail) return velk::Fail("queue closed");
    return {};
  }
  velk::Status UpdateRelationshipWithOrganization(const Context&, const std::string&, const std::string&) override {
    return velk::Fail(velk::entity::ServerInternalError);
  }

  // Held while the override writes `resets` and reads `fail`. The tests touch both fields only
  // between service calls.
  std::mutex mu;
  std::vector<std::string> resets;
  bool fail = false;
};

// A refusal carrying the backend's error record.
Answer Refused(int main_code, int sub_code) {
  // The tests keep the main code at 1 and vary the sub code, which decides the expected entity
  // code. Which table reads it depends on the service called: 3 from the organization backend ends
  // as 300065, 30 from the HBAC backend as 300062.
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(main_code));
  m.set_sub_code(sub_code);
  m.set_message("backend says no");
  return Answer::Fail(grpc::StatusCode::UNKNOWN, "refused", {&m});
}

// Gives -1 for an error that carries no entity code. No test expects that value, so an
// untranslated error shows up as a mismatch instead of a null dereference.
int64_t CodeOf(const Error& e) {
  const auto* c = e.As<velk::entity::ErrorCode>();
  return c ? c->Code() : -1;
}

// Sets just the three fields the tests look at; the rest keep their protobuf defaults.
opb::Organization Org(const std::string& id, const std::string& pid, const std::string& name) {
  opb::Organization o;
  o.set_id(id);
  o.set_pid(pid);
  o.set_name(name);
  return o;
}

// Wires the real organization and HBAC services and their real clients to one in-process fake;
// only the id generator and the relations are local stubs. gtest builds a new fixture for each
// test, so recorded calls, resets and the id counter start afresh, but a loop inside a test shares
// them between its rounds.
class OrganizationServiceTest : public ::testing::Test {
 protected:
  // Runs once, ahead of the suite's first test, because the tests compare translated entity codes.
  static void SetUpTestSuite() { ASSERT_TRUE(velk::languages::InitI18nAndCodes()); }
  void SetUp() override {
    velk::framework::rpc::Config c;
    // Both clients get the same target and differ only in `Name`; the fake tells their calls apart
    // by the method path.
    c.Target = backends_.Target();
    c.Insecure = true;
    // `Sent` insists on exactly one recorded call for a method, also after a refusal, so a client
    // that repeated refused calls would break those checks.
    c.Retry.Retries = 1;
    c.LogEnabled = false;
    c.Name = "organization";
    auto org = velk::dependent_service::org::NewOrganizationClient(c);
    ASSERT_TRUE(org) << org.error().Text();
    c.Name = "terminal";
    auto hbac = velk::dependent_service::terminal::NewHbacRuleClient(c);
    ASSERT_TRUE(hbac) << hbac.error().Text();
    // Each service gets the parser for its own backend's code enum. Swapping the two would read a
    // sub code through the wrong table and change the expected entity codes.
    hbac_ = velk::service::NewHbacRuleService(*hbac, velk::framework::rpc::NewErrorParser<tpb::ErrorCode>());
    // A new CountingIds per test is what lets the tests expect "10" for the first code whatever
    // ran before.
    service_ = velk::service::NewOrganizationService(
        *org, velk::framework::rpc::NewErrorParser<opb::OrganizationSubErrorCode>(), std::make_shared<CountingIds>(),
        hbac_, relations_);
  }
  // Makes no demand on the count, so it suits the checks that a method was not called at all;
  // `Sent` would fail there.
  size_t CallCount(const std::string& method) { return backends_->Calls(method).size(); }
  // Decodes the single request recorded for a method. It uses EXPECT because ASSERT can't be used
  // in a function that returns a value, and it falls back to a default request so that an empty
  // list never reaches back(). Inside a loop the calls must be cleared first, or the second round
  // finds two.
  template <class Request>
  Request Sent(const std::string& method) {
    auto calls = backends_->Calls(method);
    EXPECT_EQ(calls.size(), 1u) << method;
    return calls.empty() ? Request() : calls.back().Request<Request>();
  }
  // Sets the reply of a successful create. The id comes from the backend here, as the request
  // carries only a generated code.
  void CreatedAs(const std::string& id) {
    opb::CreateOrganizationResponse reply;
    *reply.mutable_organization() = Org(id, "p-1", "sales");
    backends_->SetAnswer(kOrg + "CreateOrganization", Answer::Reply(reply));
  }

  FakeBackends backends_;
  std::shared_ptr<RecordingRelations> relations_ = std::make_shared<RecordingRelations>();
  std::shared_ptr<velk::service::HbacRuleService> hbac_;
  std::shared_ptr<velk::service::OrganizationService> service_;
  Context ctx_;
};

TEST_F(OrganizationServiceTest, CreateSendsABase36CodeAndMakesTheHbacObjectWithTheBackendsId) {
  // "org-9" can't be mistaken for the generated code "10", so a service that passed its own code
  // on to the HBAC backend would be caught.
  CreatedAs("org-9");
  backends_->SetAnswer(kHbac + "CreateHbacRuleOrganizationObject",
                       Answer::Reply(tpb::CreateHbacRuleOrganizationObjectResponse()));
  velk::entity::CreateOrganizationDTO dto;
  dto.Name = "sales";
  dto.ParentId = "p-1";
  dto.CreatedByUserId = "7";
  dto.CreatedByUserName = "ann";
  auto created = service_->CreateOrganization(ctx_, dto);
  ASSERT_TRUE(created) << created.error().Text();
  // The caller gets the backend's id, not the generated one.
  EXPECT_EQ(created->Id, "org-9");

  auto sent = Sent<opb::CreateOrganizationRequest>(kOrg + "CreateOrganization");
  EXPECT_EQ(sent.code(), "10");  // the id 36 in base 36, not the organization's id
  EXPECT_EQ(sent.name(), "sales");
  EXPECT_EQ(sent.pid(), "p-1");
  EXPECT_EQ(sent.create_by(), "7");
  EXPECT_EQ(Sent<tpb::CreateHbacRuleOrganizationObjectRequest>(kHbac + "CreateHbacRuleOrganizationObject")
                .organization_id(),
            "org-9");
  // The removal belongs to the failure path alone; a successful create must not undo itself.
  EXPECT_EQ(CallCount(kOrg + "RemoveOrganization"), 0u);
}

TEST_F(OrganizationServiceTest, CreateWhoseHbacObjectFailsRemovesTheOrganizationAndAnswersTheHbacCode) {
  struct Case {
    const char* name;
    bool removal_fails;
  };
  // Both rounds expect the same answer: whether the clean-up works or not, the caller is told why
  // the HBAC object could not be made.
  for (const Case c : {Case{"removal succeeds", false}, Case{"removal fails too", true}}) {
    SCOPED_TRACE(c.name);
    // The fixture lives through both rounds, and `Sent` below accepts only one removal per round.
    backends_->ClearCalls();
    CreatedAs("org-9");
    backends_->SetAnswer(kHbac + "CreateHbacRuleOrganizationObject", Refused(1, 31));  // OrganizationAlreadyExist
    backends_->SetAnswer(kOrg + "RemoveOrganization",
                         c.removal_fails ? Refused(1, 3) : Answer::Reply(opb::RemoveOrganizationResponse()));
    auto created = service_->CreateOrganization(
        ctx_, velk::entity::CreateOrganizationDTO{
                  .Name = "sales", .ParentId = "", .Code = "", .CreatedByUserId = "", .CreatedByUserName = ""});
    ASSERT_FALSE(created);
    // Sub code 31 read through the terminal table gives 300063. In the second round the removal is
    // refused with sub code 3, which would give 300065 (see the refused delete), so this also
    // proves that the later error does not replace the first.
    EXPECT_EQ(CodeOf(created.error()), 300063);
    EXPECT_EQ(Sent<opb::RemoveOrganizationRequest>(kOrg + "RemoveOrganization").organization_id(), "org-9");
  }
}

TEST_F(OrganizationServiceTest, CreateRefusedByTheBackendIsTranslatedAndMakesNoHbacObject) {
  backends_->SetAnswer(kOrg + "CreateOrganization", Refused(1, 11));  // OrganizationIsExists
  auto created = service_->CreateOrganization(
      ctx_, velk::entity::CreateOrganizationDTO{
                .Name = "sales", .ParentId = "", .Code = "", .CreatedByUserId = "", .CreatedByUserName = ""});
  ASSERT_FALSE(created);
  // Sub code 11 goes through the organization table this time, since it was the organization
  // backend that refused.
  EXPECT_EQ(CodeOf(created.error()), 300073);
  // With no organization there is no id to make an HBAC object for, so the service has to stop
  // before the second backend.
  EXPECT_EQ(CallCount(kHbac + "CreateHbacRuleOrganizationObject"), 0u);
}

TEST_F(OrganizationServiceTest, BatchCreateCodesEachItemAndMakesTheHbacObjectsOfTheReply) {
  // The reply lists o-2 before o-1 while the request has a before b. The different order lets the
  // last checks show that the HBAC ids are taken from the reply as it stands.
  opb::BatchCreateOrganizationResponse reply;
  *reply.add_organizations() = Org("o-2", "p", "b");
  *reply.add_organizations() = Org("o-1", "p", "a");
  // operator[] on the protobuf map inserts the entry and returns it for filling. The key "c" is
  // not among the requested names, so the test also shows that the backend's key is kept as it is.
  auto& refused = (*reply.mutable_error_messages())["c"];
  refused.set_code(static_cast<zel::common::ErrorCode>(1));
  refused.set_sub_code(30);  // read through the terminal table: OrganizationNotExist
  backends_->SetAnswer(kOrg + "BatchCreateOrganization", Answer::Reply(reply));
  backends_->SetAnswer(kHbac + "BatchCreateHbacRuleOrganizationObject",
                       Answer::Reply(tpb::BatchCreateHbacRuleOrganizationObjectResponse()));
  std::vector<velk::entity::CreateOrganizationDTO> dtos{
      {.Name = "a", .ParentId = "p", .Code = "", .CreatedByUserId = "7", .CreatedByUserName = ""},
      {.Name = "b", .ParentId = "p", .Code = "", .CreatedByUserId = "", .CreatedByUserName = ""}};
  auto batch = service_->BatchCreateOrganization(ctx_, dtos);
  // An item refused inside the reply does not fail the call: the result is a success and the
  // refusal sits in the batch's errors.
  ASSERT_TRUE(batch) << batch.error().Text();
  // The codes are written into the caller's own items, in list order: the first id 36 gives "10",
  // the next one 37 gives "11".
  EXPECT_EQ(dtos[0].Code, "10");
  EXPECT_EQ(dtos[1].Code, "11");
  auto errors = (*batch)->Errors();
  // Asserted before at("c"), which would throw on a missing key.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(CodeOf(errors.at("c")), 300062);

  auto sent = Sent<opb::BatchCreateOrganizationRequest>(kOrg + "BatchCreateOrganization");
  ASSERT_EQ(sent.organizations_size(), 2);
  EXPECT_EQ(sent.organizations(0).code(), "10");
  EXPECT_EQ(sent.organizations(0).create_by(), "");  // the batch sends no creator
  auto objects = Sent<tpb::BatchCreateHbacRuleOrganizationObjectRequest>(kHbac + "BatchCreateHbacRuleOrganizationObject");
  ASSERT_EQ(objects.organization_ids_size(), 2);
  // Reply order, not request order.
  EXPECT_EQ(objects.organization_ids(0), "o-2");
  EXPECT_EQ(objects.organization_ids(1), "o-1");
}

// The batch form of the clean-up: one failed HBAC call takes back the organizations the backend
// has just created, though the create itself succeeded.
TEST_F(OrganizationServiceTest, BatchCreateWhoseHbacObjectsFailRemovesAllAndAnswersTheHbacCode) {
  opb::BatchCreateOrganizationResponse reply;
  *reply.add_organizations() = Org("o-1", "p", "a");
  *reply.add_organizations() = Org("o-2", "p", "b");
  backends_->SetAnswer(kOrg + "BatchCreateOrganization", Answer::Reply(reply));
  backends_->SetAnswer(kHbac + "BatchCreateHbacRuleOrganizationObject", Refused(1, 30));
  backends_->SetAnswer(kOrg + "BatchRemoveOrganization", Refused(1, 3));  // only logged
  std::vector<velk::entity::CreateOrganizationDTO> dtos{
      {.Name = "a", .ParentId = "", .Code = "", .CreatedByUserId = "", .CreatedByUserName = ""},
      {.Name = "b", .ParentId = "", .Code = "", .CreatedByUserId = "", .CreatedByUserName = ""}};
  auto batch = service_->BatchCreateOrganization(ctx_, dtos);
  ASSERT_FALSE(batch);
  // 300062 comes from the HBAC refusal with sub code 30. The refused removal, sub code 3 in the
  // organization table, must not show through.
  EXPECT_EQ(CodeOf(batch.error()), 300062);
  auto removed = Sent<opb::BatchRemoveOrganizationRequest>(kOrg + "BatchRemoveOrganization");
  // Stops the test unless there are two ids, since the next line reads index 1.
  ASSERT_EQ(removed.organization_ids_size(), 2);
  EXPECT_EQ(removed.organization_ids(1), "o-2");
}

// An empty list takes no short cut: both backends receive a request with no items, and the result
// is a batch without errors.
TEST_F(OrganizationServiceTest, BatchCreateOfNothingStillAsksBothBackends) {
  backends_->SetAnswer(kOrg + "BatchCreateOrganization", Answer::Reply(opb::BatchCreateOrganizationResponse()));
  backends_->SetAnswer(kHbac + "BatchCreateHbacRuleOrganizationObject",
                       Answer::Reply(tpb::BatchCreateHbacRuleOrganizationObjectResponse()));
  std::vector<velk::entity::CreateOrganizationDTO> none;
  auto batch = service_->BatchCreateOrganization(ctx_, none);
  ASSERT_TRUE(batch) << batch.error().Text();
  EXPECT_FALSE((*batch)->HasError());
  // The size alone would prove little, because `Sent` returns an empty request when nothing was
  // recorded. Its own check for exactly one call is what shows that the backend was asked.
  EXPECT_EQ(Sent<opb::BatchCreateOrganizationRequest>(kOrg + "BatchCreateOrganization").organizations_size(), 0);
  EXPECT_EQ(Sent<tpb::BatchCreateHbacRuleOrganizationObjectRequest>(kHbac + "BatchCreateHbacRuleOrganizationObject")
                .organization_ids_size(),
            0);
}

TEST_F(OrganizationServiceTest, DeleteRefusedByTheBackendDestroysNothing) {
  backends_->SetAnswer(kOrg + "RemoveOrganization", Refused(1, 3));  // has children
  // The HBAC deletion is set to succeed although it must not be reached, so a wrong call would be
  // seen in the count below and not be hidden behind another failure.
  backends_->SetAnswer(kHbac + "DeleteHbacRuleOrganizationObject",
                       Answer::Reply(tpb::DeleteHbacRuleOrganizationObjectResponse()));
  auto st = service_->DeleteOrganization(ctx_, "org-9");
  ASSERT_FALSE(st);
  // Sub code 3 through the organization table gives 300065.
  EXPECT_EQ(CodeOf(st.error()), 300065);
  EXPECT_EQ(CallCount(kHbac + "DeleteHbacRuleOrganizationObject"), 0u);
  EXPECT_TRUE(relations_->resets.empty());
}

TEST_F(OrganizationServiceTest, DeleteRemovesTheOrganizationThenItsHbacObjectAndRelations) {
  // `want` is the entity code the delete must answer, with 0 for success. The two later steps fail
  // one at a time, so each code can be traced to its own step.
  struct Case {
    const char* name;
    bool hbac_fails;
    bool reset_fails;
    int64_t want;
  };
  const Case cases[] = {
      {"all succeed", false, false, 0},
      {"hbac object refused", true, false, 300062},  // reported, relations still reset
      {"reset refused", false, true, 300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backends_->ClearCalls();
    // The recorder is shared by the rounds like the fake, so old ids have to go too or the
    // comparison at the end would see them.
    relations_->resets.clear();
    // Set in each round, also to false, so that no failure carries over.
    relations_->fail = c.reset_fails;
    backends_->SetAnswer(kOrg + "RemoveOrganization", Answer::Reply(opb::RemoveOrganizationResponse()));
    backends_->SetAnswer(kHbac + "DeleteHbacRuleOrganizationObject",
                         c.hbac_fails ? Refused(1, 30) : Answer::Reply(tpb::DeleteHbacRuleOrganizationObjectResponse()));
    auto st = service_->DeleteOrganization(ctx_, "org-9");
    // A success holds no error to read, so it is mapped to 0 before the comparison.
    EXPECT_EQ(st ? 0 : CodeOf(st.error()), c.want);
    EXPECT_EQ(Sent<opb::RemoveOrganizationRequest>(kOrg + "RemoveOrganization").organization_id(), "org-9");
    EXPECT_EQ(Sent<tpb::DeleteHbacRuleOrganizationObjectRequest>(kHbac + "DeleteHbacRuleOrganizationObject")
                  .organization_id(),
              "org-9");
    // Expected in all three rounds: a refused HBAC deletion doesn't stop the reset, and the
    // recorder notes the id even when it then refuses.
    EXPECT_EQ(relations_->resets, std::vector<std::string>{"org-9"});
  }
}

// The current parent comes from the reply to the update, so the update has to go out first; the
// move follows only if that parent is not the wanted one.
TEST_F(OrganizationServiceTest, UpdateSendsNameAndOrderAndMovesOnlyWhenTheParentDiffers) {
  struct Case {
    const char* name;
    std::string current_parent;
    std::string wanted_parent;
    bool moves;
  };
  const Case cases[] = {
      {"same parent", "p-1", "p-1", false},
      {"other parent", "p-1", "p-2", true},
      {"to the root", "p-1", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backends_->ClearCalls();
    opb::UpdateOrganizationResponse reply;
    *reply.mutable_organization() = Org("o-1", c.current_parent, "x");
    backends_->SetAnswer(kOrg + "UpdateOrganization", Answer::Reply(reply));
    backends_->SetAnswer(kOrg + "MoveOrganization", Answer::Reply(opb::MoveOrganizationResponse()));
    auto st = service_->UpdateOrganization(
        ctx_, velk::entity::UpdateOrganizationDTO{.Id = "o-1",
                                                  .ParentId = c.wanted_parent,
                                                  .Name = "",
                                                  .DisplayOrder = 3,
                                                  .Description = "",
                                                  .FullName = ""});
    ASSERT_TRUE(st) << st.error().Text();
    auto sent = Sent<opb::UpdateOrganizationRequest>(kOrg + "UpdateOrganization");
    // Presence is checked apart from the value: an empty name must reach the backend as a field
    // that is set, which differs from leaving it out.
    EXPECT_TRUE(sent.has_name());
    EXPECT_EQ(sent.name().value(), "");
    ASSERT_TRUE(sent.has_display_order());
    EXPECT_EQ(sent.display_order().number(), 3);
    ASSERT_EQ(CallCount(kOrg + "MoveOrganization"), c.moves ? 1u : 0u);
    // `Sent` would fail without a recorded move, so it is asked only where one is expected.
    if (c.moves) { EXPECT_EQ(Sent<opb::MoveOrganizationRequest>(kOrg + "MoveOrganization").pid(), c.wanted_parent); }
  }
}

TEST_F(OrganizationServiceTest, UpdateWhoseMoveIsRefusedAnswersTheTranslatedCode) {
  opb::UpdateOrganizationResponse reply;
  *reply.mutable_organization() = Org("o-1", "p-1", "x");
  backends_->SetAnswer(kOrg + "UpdateOrganization", Answer::Reply(reply));
  // The update before it is accepted, so the error can only come from the move. Sub code 13 gives
  // 300075, and by then the name and order have already been sent.
  backends_->SetAnswer(kOrg + "MoveOrganization", Refused(1, 13));
  auto st = service_->UpdateOrganization(
      ctx_, velk::entity::UpdateOrganizationDTO{
                .Id = "o-1", .ParentId = "p-2", .Name = "", .Description = "", .FullName = ""});
  ASSERT_FALSE(st);
  EXPECT_EQ(CodeOf(st.error()), 300075);
}

TEST_F(OrganizationServiceTest, ListSendsFilterAndPagingAlwaysAndAnswersTheTotal) {
  opb::OrganizationByMultiFilterResponse reply;
  *reply.add_organizations() = Org("b", "p", "n");
  *reply.add_organizations() = Org("a", "p", "n");
  // Nine in total against two rows in the reply: the total has to be the backend's figure and not
  // the size of the returned list.
  reply.set_total(9);
  backends_->SetAnswer(kOrg + "OrganizationByMultiFilter", Answer::Reply(reply));
  // The id filter is filled in on purpose; the check on id_size below shows that it stays out of
  // the request.
  velk::entity::OrganizationFilter filter{.IdFilter = {"not-sent"}, .ParentIdFilter = {"p"}, .Name = {"n", "m"}};
  velk::entity::Paging paging{.Offset = 5, .Limit = 10};
  auto listed = service_->ListOrganizationByFilter(ctx_, &filter, &paging);
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->first.size(), 2u);
  // Rows keep the backend's order, "b" before "a"; the service does not sort them.
  EXPECT_EQ(listed->first[0].Id, "b");
  EXPECT_EQ(listed->second, 9);
  auto sent = Sent<opb::OrganizationByMultiFilterRequest>(kOrg + "OrganizationByMultiFilter");
  EXPECT_EQ(sent.filter().id_size(), 0);
  EXPECT_EQ(sent.filter().pid(0), "p");
  EXPECT_EQ(sent.filter().name_size(), 2);
  EXPECT_EQ(sent.paging_config().offset(), 5u);
  EXPECT_EQ(sent.paging_config().limit(), 10u);

  backends_->ClearCalls();
  // Null filter and null paging are accepted. Both messages are then still present in the request,
  // only empty. The answer set above is still in force; only the calls were cleared.
  ASSERT_TRUE(service_->ListOrganizationByFilter(ctx_, nullptr, nullptr));
  auto bare = Sent<opb::OrganizationByMultiFilterRequest>(kOrg + "OrganizationByMultiFilter");
  EXPECT_TRUE(bare.has_filter());
  EXPECT_TRUE(bare.has_paging_config());
  EXPECT_EQ(bare.filter().name_size() + bare.filter().pid_size(), 0);
}

TEST_F(OrganizationServiceTest, BatchGetAnswersEveryOrganizationOfTheMap) {
  opb::BatchGetOrganizationByOrganizationIdsResponse reply;
  (*reply.mutable_organizations())["a"] = Org("a", "", "A");
  (*reply.mutable_organizations())["b"] = Org("b", "a", "B");
  backends_->SetAnswer(kOrg + "BatchGetOrganizationByOrganizationIds", Answer::Reply(reply));
  // "zz" is asked for but missing from the reply's map. It is simply left out of the result and is
  // no error.
  auto got = service_->BatchGetOrganizationByOrganizationIds(ctx_, {"b", "a", "zz"});
  ASSERT_TRUE(got) << got.error().Text();
  std::vector<std::string> ids;
  for (const auto& o : *got) ids.push_back(o.Id);
  // A protobuf map has no defined iteration order, so the ids are sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  auto sent = Sent<opb::BatchGetOrganizationByOrganizationIdsRequest>(kOrg + "BatchGetOrganizationByOrganizationIds");
  ASSERT_EQ(sent.organization_ids_size(), 3);
  EXPECT_EQ(sent.organization_ids(0), "b");

  // Replaces the earlier answer for the same method. Sub code 6 then gives 300068 for the whole
  // call.
  backends_->SetAnswer(kOrg + "BatchGetOrganizationByOrganizationIds", Refused(1, 6));
  auto refused = service_->BatchGetOrganizationByOrganizationIds(ctx_, {"a"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(CodeOf(refused.error()), 300068);
}

TEST_F(OrganizationServiceTest, GetAnswersNoOrganizationWhenTheReplyHasNone) {
  backends_->SetAnswer(kOrg + "GetOrganizationById", Answer::Reply(opb::GetOrganizationByIdResponse()));
  auto got = service_->GetOrganizationById(ctx_, "o-1");
  // A reply without an organization is a success holding an empty optional, so callers must check
  // both the result and the optional.
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(Sent<opb::GetOrganizationByIdRequest>(kOrg + "GetOrganizationById").id(), "o-1");
}

}  // namespace
