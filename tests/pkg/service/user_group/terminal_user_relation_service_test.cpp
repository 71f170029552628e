// The terminal-user relation service against the terminal-user backend's fake: users are named by
// id, refused users become batch entries, a single allocation's refusal becomes one program code
// and a failed batch call reaches the client as 300000.
#include "pkg/service/user_group/terminal_user_relation_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/terminal_user/terminaluser.pb.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/entity/batch_resp.h"
#include "tests/pkg/service/user_group/backends.h"

namespace {

namespace tupb = zel::svc::terminal_user;
using user_side_test::ClientCode;
using velk::Context;
using velk::test_support::Answer;

const std::string kUsers = "/zel.svc.terminal_user.TerminalUserService/";

// Builds a refusal whose meaning lies wholly in the attached detail. The gRPC code and message are
// the same for every refusal, so different outcomes can only come from the main code and the
// sub-code.
Answer Refused(int main_code, int sub_code) {
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(main_code));
  m.set_sub_code(sub_code);
  m.set_message("backend says no");
  return Answer::Fail(grpc::StatusCode::UNKNOWN, "refused", {&m});
}

// Reduces the identities of a request to their user ids, in the order sent. An identity given in
// another form would yield an empty text, so its kind is checked as well. The check is non-fatal
// because gtest's fatal assertions cannot be used in a function that returns a value.
std::vector<std::string> UserIds(const google::protobuf::RepeatedPtrField<tupb::TerminalUserUniqueIdentify>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    EXPECT_EQ(id.unique_id_case(), tupb::TerminalUserUniqueIdentify::kUserId);
    out.push_back(id.user_id());
  }
  return out;
}

// A fail item naming its user by id (or by principal when `principal`), refused with `sub_code`.
template <class Reply>
void FailItem(Reply& reply, const std::string& name, int main_code, int sub_code, bool principal = false) {
  // A template because adding to groups and removing from them have separate reply types, which
  // share the shape of their fail items.
  auto* item = reply.add_fail_items();
  if (principal) {
    item->mutable_id()->set_principal(name);
  } else {
    item->mutable_id()->set_user_id(name);
  }
  item->mutable_error_detail()->set_code(static_cast<zel::common::ErrorCode>(main_code));
  item->mutable_error_detail()->set_sub_code(sub_code);
}

class UserRelationService : public user_side_test::UserBackends {
 protected:
  // Besides the client this service takes an error parser, made for the terminal-user backend's
  // own error enumeration.
  void SetUp() override {
    auto client = velk::dependent_service::user::NewTerminalUserBackendClient(
        user_side_test::Settings("terminal-user", backends_.Target()));
    ASSERT_TRUE(client) << client.error().Text();
    service_ =
        velk::service::NewTerminalUserRelationService(*client, velk::framework::rpc::NewErrorParser<tupb::ErrCode>());
  }
  void Reply(const std::string& rpc, const google::protobuf::Message& m) {
    backends_->SetAnswer(kUsers + rpc, Answer::Reply(m));
  }

  std::shared_ptr<velk::service::TerminalUserRelationshipService> service_;
};

TEST_F(UserRelationService, BatchAddToGroupNamesUsersByIdInOrderAndKeysRefusalsByUser) {
  tupb::BatchAllocateTerminalUserToGroupsResponse reply;
  // The reply's own counts, 3 in total and 1 succeeded, are set so that the test can show they are
  // not used: the batch below reports 2 and 0.
  reply.set_total(3);
  reply.set_succeed(1);
  FailItem(reply, "u2", 6, 0);
  FailItem(reply, "alice@REALM", 1, 9, /*principal=*/true);
  Reply("BatchAllocateTerminalUserToGroups", reply);

  auto batch = service_->BatchCreateRelationshipWithGroup(Context(), "g-1", {"u1", "u2", "u3"});
  ASSERT_TRUE(batch) << batch.error().Text();
  EXPECT_EQ((*batch)->Total(), 2) << "only the refusals are counted";
  EXPECT_EQ((*batch)->Success(), 0);
  auto errors = (*batch)->Errors();
  // Only the refused users appear. "u1" and "u3" are in neither the errors nor the counts, so a
  // caller has to take a user missing from the batch as not refused.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(ClientCode(errors["u2"]), 300000);
  // The key is read from the user id, which is empty when the identity holds a principal. Presence
  // is asserted before indexing, since indexing a missing key would insert an empty error that
  // also reads as 300000.
  ASSERT_EQ(errors.count(""), 1u) << "a user named by principal has no key";
  EXPECT_EQ(ClientCode(errors[""]), 300000) << "the terminal-user table names no sub-code";

  auto sent = Sent<tupb::BatchAllocateTerminalUserToGroupsRequest>(kUsers + "BatchAllocateTerminalUserToGroups");
  EXPECT_EQ(UserIds(sent.ids()), (std::vector<std::string>{"u1", "u2", "u3"}));
  ASSERT_EQ(sent.target_group_ids_size(), 1);
  EXPECT_EQ(sent.target_group_ids(0), "g-1");
}

TEST_F(UserRelationService, BatchAddToOrganizationAndBatchRemoveFromGroupSendTheirTargets) {
  // The empty reply has no fail items, which is what full success looks like. The batch is then
  // empty too: total 0 and no successes, even though two users were added.
  Reply("BatchAllocateTerminalUserToOrganization", tupb::BatchAllocateTerminalUserToOrganizationResponse());
  auto added = service_->BatchCreateRelationshipWithOrganization(Context(), "o-1", {"u1", "u2"});
  ASSERT_TRUE(added) << added.error().Text();
  EXPECT_FALSE((*added)->HasError());
  EXPECT_EQ((*added)->Total(), 0);
  EXPECT_TRUE((*added)->Successes().empty());
  auto org =
      Sent<tupb::BatchAllocateTerminalUserToOrganizationRequest>(kUsers + "BatchAllocateTerminalUserToOrganization");
  // The organization is one of several alternatives in the request, so the test checks that the id
  // was the one chosen, and not only its value.
  EXPECT_EQ(org.organization_case(), tupb::BatchAllocateTerminalUserToOrganizationRequest::kTargetOrganizationId);
  EXPECT_EQ(org.target_organization_id(), "o-1");
  EXPECT_EQ(UserIds(org.ids()), (std::vector<std::string>{"u1", "u2"}));

  tupb::BatchDeallocateTerminalUserFromGroupsResponse removed;
  FailItem(removed, "u1", 6, 0);
  Reply("BatchDeallocateTerminalUserFromGroups", removed);
  auto out = service_->BatchDeleteRelationshipWithGroup(Context(), "g-1", {"u1"});
  ASSERT_TRUE(out) << out.error().Text();
  // Removal treats fail items as adding does: the refused user becomes an error under its id while
  // the call as a whole succeeds.
  EXPECT_EQ((*out)->Errors().count("u1"), 1u);
  auto sent =
      Sent<tupb::BatchDeallocateTerminalUserFromGroupsRequest>(kUsers + "BatchDeallocateTerminalUserFromGroups");
  EXPECT_EQ(sent.target_group_ids(0), "g-1");

  // An empty list is sent as it is.
  backends_->ClearCalls();
  ASSERT_TRUE(service_->BatchCreateRelationshipWithOrganization(Context(), "o-1", {}));
  // Sent also expects exactly one call, so this shows that the service does not skip the backend
  // when there are no users.
  EXPECT_EQ(
      Sent<tupb::BatchAllocateTerminalUserToOrganizationRequest>(kUsers + "BatchAllocateTerminalUserToOrganization")
          .ids_size(),
      0);
}

TEST_F(UserRelationService, SingleAllocationsSendOneUserAndTranslateARefusal) {
  Reply("AllocateTerminalUserToGroups", tupb::AllocateTerminalUserToGroupsResponse());
  ASSERT_TRUE(service_->CreateRelationshipWithGroup(Context(), "g-1", "u1"));
  // The single operation has an RPC of its own: it takes one identity, while the groups remain a
  // list, here with one entry.
  auto alloc = Sent<tupb::AllocateTerminalUserToGroupsRequest>(kUsers + "AllocateTerminalUserToGroups");
  EXPECT_EQ(alloc.id().user_id(), "u1");
  ASSERT_EQ(alloc.target_group_ids_size(), 1);
  EXPECT_EQ(alloc.target_group_ids(0), "g-1");

  struct Case {
    int main_code, sub_code;
    int64_t want;
  };
  // Main code 1 becomes 300016 and 7 becomes 300001, but only with sub-code 0: the pair 1/4 falls
  // back to 300000. Main code 6 has no translation here and falls back as well.
  const Case cases[] = {{1, 0, 300016}, {7, 0, 300001}, {6, 0, 300000}, {1, 4, 300000}};
  for (const Case& c : cases) {
    // Each round makes the same call again, so the record is cleared to keep Sent at one call.
    backends_->ClearCalls();
    backends_->SetAnswer(kUsers + "DeallocateTerminalUserFromGroups", Refused(c.main_code, c.sub_code));
    auto st = service_->DeleteRelationshipWithGroup(Context(), "g-1", "u1");
    ASSERT_FALSE(st) << c.main_code << "/" << c.sub_code;
    // The code is looked up directly instead of through ClientCode, which gives 300000 for an
    // error without any code. The two cases that expect 300000 would then pass even if nothing had
    // been translated.
    const auto* code = st.error().As<velk::ErrorCode>();
    ASSERT_NE(code, nullptr) << "a single allocation's refusal is a program code";
    EXPECT_EQ(code->Code(), c.want) << c.main_code << "/" << c.sub_code;
    auto sent = Sent<tupb::DeallocateTerminalUserFromGroupsRequest>(kUsers + "DeallocateTerminalUserFromGroups");
    EXPECT_EQ(sent.id().user_id(), "u1");
  }
}

TEST_F(UserRelationService, AFailedBatchCallIsTheBackendsOwnErrorAndNoBatch) {
  backends_->SetAnswer(kUsers + "BatchAllocateTerminalUserToGroups", Refused(1, 0));
  auto batch = service_->BatchCreateRelationshipWithGroup(Context(), "g-1", {"u1"});
  ASSERT_FALSE(batch);
  // The backend's error must arrive with its type intact, so that callers can still read the main
  // code. The same refusal, 1/0, becomes 300016 in the single operation above; a batch call leaves
  // it alone.
  const auto* remote = batch.error().As<velk::framework::rpc::RemoteInvokeError>();
  ASSERT_NE(remote, nullptr) << batch.error().Text();
  EXPECT_EQ(remote->MainErrorCode(), 1);
  EXPECT_EQ(ClientCode(batch.error()), 300000) << "untranslated, even for a bad-request refusal";
}

TEST_F(UserRelationService, TheOperationsWithoutBehaviourFailWithoutACall) {
  const Context ctx;
  EXPECT_FALSE(service_->BatchDeleteRelationshipWithOrganization(ctx, "o", {"u"}));
  // Both update operations take the users before the organization, whereas the deletions take the
  // organization first. With plain texts for both, a swap in the single forms would still compile.
  EXPECT_FALSE(service_->BatchUpdateRelationshipWithOrganization(ctx, {"u"}, "o"));
  EXPECT_FALSE(service_->DeleteRelationshipWithOrganization(ctx, "o", "u"));
  EXPECT_FALSE(service_->UpdateRelationshipWithOrganization(ctx, "u", "o"));
  EXPECT_FALSE(service_->ResetRelationshipWithOrganization(ctx, "o"));
  // An unscripted call would fail too, so only the empty record proves that these operations fail
  // before they reach the backend.
  EXPECT_TRUE(backends_->Calls().empty());
}

}  // namespace
