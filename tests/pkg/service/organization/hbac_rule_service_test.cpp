// The HBAC rule service against the terminal backend's HBAC service at an in-process fake: what
// each call sends, how its reply is read back and which program code a refusal becomes.
#include "pkg/service/organization/hbac_rule_service.h"

#include <gtest/gtest.h>

#include <string>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "api/torv/svc/terminal/terminal_hbac.pb.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/entity/error_code.h"
#include "pkg/languages/languages.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace tpb = zel::svc::terminal;
using velk::Context;
using velk::Error;
using velk::test_support::Answer;
using velk::testing::FakeBackends;

// Joined with an operation's name, this forms the full gRPC method path used both to set answers
// and to look up calls.
const std::string kHbac = "/zel.svc.terminal.HbacRuleService/";

// The record carries no message text, because the tests using it look only at the resulting code.
Answer Refused(int main_code, int sub_code) {
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(main_code));
  m.set_sub_code(sub_code);
  return Answer::Fail(grpc::StatusCode::UNKNOWN, "refused", {&m});
}

// Gives -1 for an error that carries no program code. No case expects that value, so such an error
// shows up as a plain mismatch instead of a null dereference.
int64_t CodeOf(const Error& e) {
  const auto* c = e.As<velk::entity::ErrorCode>();
  return c ? c->Code() : -1;
}

// Each test gets its own fake backends and its own service, so the record of calls starts out
// empty. The last test relies on this when it expects no calls at all.
class HbacRuleServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(velk::languages::InitI18nAndCodes()); }
  void SetUp() override {
    velk::framework::rpc::Config c;
    c.Name = "terminal";
    c.Target = backends_.Target();
    c.Insecure = true;
    c.Retry.Retries = 1;
    c.LogEnabled = false;
    auto client = velk::dependent_service::terminal::NewHbacRuleClient(c);
    ASSERT_TRUE(client) << client.error().Text();
    service_ = velk::service::NewHbacRuleService(*client, velk::framework::rpc::NewErrorParser<tpb::ErrorCode>());
  }
  // Demands exactly one recorded call, so a test can use it once per operation name. The empty
  // request returned when there was no call only keeps the test running; the failed count has been
  // reported by then.
  template <class Request>
  Request Sent(const std::string& rpc) {
    auto calls = backends_->Calls(kHbac + rpc);
    EXPECT_EQ(calls.size(), 1u) << rpc;
    return calls.empty() ? Request() : calls.back().Request<Request>();
  }

  // Declared ahead of the service, so it is destroyed after the service that uses it.
  FakeBackends backends_;
  std::shared_ptr<velk::service::HbacRuleService> service_;
  Context ctx_;
};

TEST_F(HbacRuleServiceTest, OrganizationObjectsAreSentByIdEvenAnEmptyList) {
  backends_->SetAnswer(kHbac + "BatchCreateHbacRuleOrganizationObject",
                       Answer::Reply(tpb::BatchCreateHbacRuleOrganizationObjectResponse()));
  // An empty list is not answered locally: the call must still go out, with no ids in it.
  ASSERT_TRUE(service_->BatchCreateHbacRuleOrganizationObject(ctx_, {}));
  // An id count of 0 would also hold for a default request, so it is the call count inside Sent
  // that proves the request was sent.
  EXPECT_EQ(Sent<tpb::BatchCreateHbacRuleOrganizationObjectRequest>("BatchCreateHbacRuleOrganizationObject")
                .organization_ids_size(),
            0);

  backends_->SetAnswer(kHbac + "CreateHbacRuleOrganizationObject",
                       Answer::Reply(tpb::CreateHbacRuleOrganizationObjectResponse()));
  ASSERT_TRUE(service_->CreateHbacRuleOrganizationObject(ctx_, nullptr));  // an empty request
  // A size of zero bytes means that no field was set, so a null argument leads to a bare request
  // rather than to an error.
  EXPECT_EQ(Sent<tpb::CreateHbacRuleOrganizationObjectRequest>("CreateHbacRuleOrganizationObject").ByteSizeLong(), 0u);

  backends_->SetAnswer(kHbac + "BatchDeleteHbacRuleOrganizationObject",
                       Answer::Reply(tpb::BatchDeleteHbacRuleOrganizationObjectResponse()));
  ASSERT_TRUE(service_->BatchDeleteHbacRuleOrganizationObject(ctx_, {.OrganizationIds = {"a", "b"}}));
  auto removed = Sent<tpb::BatchDeleteHbacRuleOrganizationObjectRequest>("BatchDeleteHbacRuleOrganizationObject");
  ASSERT_EQ(removed.organization_ids_size(), 2);
  EXPECT_EQ(removed.organization_ids(1), "b");
}

TEST_F(HbacRuleServiceTest, RefusalsBecomeTerminalProgramCodes) {
  struct Case {
    int main;
    int sub;
    int64_t want;
  };
  // A non-zero sub-code decides alone: 1/32 ends at 300000 and does not fall back to the 300016
  // that main code 1 gives without a sub-code.
  const Case cases[] = {
      {1, 30, 300062},  // OrganizationNotExist
      {1, 31, 300063},  // OrganizationAlreadyExist
      {1, 39, 300054},  // BadRequestObjectIdIncorrect
      {1, 32, 300000},  // HbacRuleNotExist has no program code
      {1, 0, 300016},   // main code only: bad request
      {7, 0, 300001},
  };
  for (const auto& c : cases) {
    backends_->SetAnswer(kHbac + "DeleteHbacRuleOrganizationObject", Refused(c.main, c.sub));
    auto st = service_->DeleteHbacRuleOrganizationObject(ctx_, {.OrganizationId = "o"});
    // Asserted first because error() is read on the next line.
    ASSERT_FALSE(st);
    EXPECT_EQ(CodeOf(st.error()), c.want) << c.main << "/" << c.sub;
  }
}

TEST_F(HbacRuleServiceTest, BatchCreateRuleWithoutRulesInTheReplyAnswersNoList) {
  // The reply succeeds but lists no rules. That must come back as a filled result around an empty
  // optional, not as an error or an empty list.
  backends_->SetAnswer(kHbac + "BatchCreateHbacRule", Answer::Reply(tpb::BatchCreateHbacRuleResponse()));
  velk::entity::CreateHbacRuleDTO dto{.Object = velk::entity::HbacObject{.Id = "t-1"},
                                      .Subject = velk::entity::HbacSubject{.Id = "u-1"},
                                      .AccessPermission = velk::entity::AccessPermission::Allowed};
  // The second entry is empty on purpose of the count below: it still takes a place in the
  // request, so two rules are sent and positions match the caller's list.
  auto rules = service_->BatchCreateHbacRule(ctx_, {dto, std::nullopt});
  ASSERT_TRUE(rules) << rules.error().Text();
  EXPECT_FALSE(rules->has_value());
  auto sent = Sent<tpb::BatchCreateHbacRuleRequest>("BatchCreateHbacRule");
  ASSERT_EQ(sent.rules_size(), 2);
  EXPECT_EQ(sent.rules(0).object().id(), "t-1");
  EXPECT_EQ(sent.rules(0).subject().id(), "u-1");
  // The entity's Allowed must be translated to the backend's own enumeration value.
  EXPECT_EQ(sent.rules(0).rule(), tpb::AccessRuleAllowed);
}

TEST_F(HbacRuleServiceTest, ListingsSendPagingOnlyWhenGiven) {
  tpb::ListOrganizationObjectByUserGroupHbacFilterResponse reply;
  // Count 1 and total 4 differ, so the 4 expected below can only be the total.
  reply.set_count(1);
  reply.set_total(4);
  reply.add_organization_ids("o-1");
  backends_->SetAnswer(kHbac + "ListOrganizationObjectByUserGroupHbacFilter", Answer::Reply(reply));
  // Null for both filter and paging: neither may appear in the request, not even as an empty
  // message.
  auto listed = service_->ListOrganizationObjectByUserGroupHbacFilter(ctx_, nullptr, nullptr);
  ASSERT_TRUE(listed) << listed.error().Text();
  EXPECT_EQ(listed->second, 4);
  ASSERT_EQ(listed->first.size(), 1u);
  // The reply holds bare ids. Each becomes an entry whose Organization carries the id, while
  // ObjectId stays empty.
  EXPECT_TRUE(listed->first[0].ObjectId.empty());
  ASSERT_TRUE(listed->first[0].Organization);
  EXPECT_EQ(listed->first[0].Organization->Id, "o-1");
  auto bare = Sent<tpb::ListOrganizationObjectByUserGroupHbacFilterRequest>("ListOrganizationObjectByUserGroupHbacFilter");
  EXPECT_FALSE(bare.has_paging_config());
  EXPECT_FALSE(bare.has_user_group_id_filter());

  tpb::ListHbacRulesByFilterResponse rules;
  // Count 1 and total 8 tell the two apart again, but this listing returns the count, unlike the
  // one above, which returns the total.
  rules.set_count(1);
  rules.set_total(8);
  rules.add_rules()->set_rule_id("r-1");
  backends_->SetAnswer(kHbac + "ListHbacRulesByFilter", Answer::Reply(rules));
  // A paging of zeros passed by pointer still counts as given and must be sent; only a null
  // pointer leaves it out.
  velk::entity::Paging zero{};
  auto found = service_->ListHbacRuleByFilter(ctx_, nullptr, &zero);
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(found->second, 1);  // the reply's row count
  auto paged = Sent<tpb::ListHbacRulesByFilterRequest>("ListHbacRulesByFilter");
  EXPECT_TRUE(paged.has_paging_config());
  EXPECT_FALSE(paged.has_filter_option());
}

TEST_F(HbacRuleServiceTest, BatchGetRuleIsNotOfferedAndFailsWithoutCallingTheBackend) {
  auto got = service_->BatchGetHbacRule(ctx_, nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "unimplemented");
  // Calls() without a name covers every operation, so this shows that nothing was sent under any
  // of them.
  EXPECT_TRUE(backends_->Calls().empty());
}

}  // namespace
