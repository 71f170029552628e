// The user-group service against the user backend's fake group service: what each operation
// sends, what it makes of the answer, and that a refusal comes back unchanged.
#include "pkg/service/user_group/terminal_user_group_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/user/group.pb.h"
#include "pkg/convert/time_format.h"
#include "pkg/entity/batch_resp.h"
#include "tests/pkg/service/user_group/backends.h"
#include "tests/support/redis/log_capture.h"

namespace {

namespace upb = zel::svc::user;
using user_side_test::ClientCode;
using velk::Context;
using velk::test_support::Answer;

// Prefix of the method paths; the RPC name is appended to script an answer or to find the calls
// received.
const std::string kGroups = "/zel.svc.user.GroupService/";

// A group as the backend would return it. The creator "7" is there to show that it is not read,
// and the not-editable flag is true so that its inversion shows. It has no creation time; a test
// that needs one adds it to the reply.
upb::Group Stored(const std::string& id, const std::string& name) {
  upb::Group g;
  g.set_id(id);
  g.set_name(name);
  g.set_description("about " + name);
  g.set_ds_name("VELK");
  g.set_create_by("7");
  g.set_is_not_editable(true);
  return g;
}

class UserGroupService : public user_side_test::UserBackends {
 protected:
  // The service is built over a client of this test's own fake backends, so scripts and recorded
  // calls do not leak from one test to the next. A client that cannot be made ends the test here,
  // before it is dereferenced.
  void SetUp() override {
    auto client =
        velk::dependent_service::user::NewTerminalUserClient(user_side_test::Settings("usergroup", backends_.Target()));
    ASSERT_TRUE(client) << client.error().Text();
    service_ = velk::service::NewTerminalUserGroupService(*client);
  }
  // Sets the success answer of one RPC and overwrites any answer set before, which lets a test
  // switch from a full reply to an empty one halfway through.
  void Reply(const std::string& rpc, const google::protobuf::Message& m) {
    backends_->SetAnswer(kGroups + rpc, Answer::Reply(m));
  }

  // Used by the tests that need no log output. The refusal test builds a second service, because
  // this one already exists before its log capture starts.
  std::shared_ptr<velk::service::TerminalUserGroupService> service_;
};

TEST_F(UserGroupService, CreateSendsNameCommentAndDataSourceAndMapsTheStoredGroup) {
  upb::CreateGroupResponse reply;
  *reply.mutable_group() = Stored("g-1", "ops");
  reply.mutable_group()->mutable_create_time()->set_seconds(1714550400);  // 2024-05-01T08:00:00Z
  Reply("CreateGroup", reply);

  velk::entity::CreateTerminalUserGroupDTO dto{
      .Name = "ops", .Comment = "c", .DataSourceId = "d1", .DataSourceName = "VELK"};
  auto created = service_->CreateUserGroup(Context(), dto);
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(created->Id, "g-1");
  EXPECT_EQ(created->Name, "ops");
  // The backend's description becomes the entity's comment. The reply says "about ops" where the
  // request said "c", so the value must come from the reply.
  EXPECT_EQ(created->Comment, "about ops");
  EXPECT_EQ(created->DataSourceName, "VELK");
  EXPECT_EQ(created->CreatedByUserId, "") << "the backend's creator is not read";
  // The backend stores the negative, is_not_editable, so its true value has to arrive as false.
  EXPECT_FALSE(created->Editable);
  // Both sides go through the same local-time formatting, so the comparison holds in whatever time
  // zone the test runs. A fixed text would match only in one.
  EXPECT_EQ(
      velk::convert::EntityTime2LocalStringOfDateTime(created->CreateAt),
      velk::convert::EntityTime2LocalStringOfDateTime(velk::convert::ProtoTime2Time(&reply.group().create_time())));

  // The whole group is compared as serialized bytes and not field by field. A field sent in
  // addition, such as an id or a creator, would therefore fail the test too.
  auto sent = Sent<upb::CreateGroupRequest>(kGroups + "CreateGroup");
  upb::Group want;
  want.set_name("ops");
  want.set_description("c");
  want.set_ds_id("d1");
  want.set_ds_name("VELK");
  EXPECT_EQ(sent.group().SerializeAsString(), want.SerializeAsString()) << sent.ShortDebugString();
}

TEST_F(UserGroupService, AGroupWithoutCreationTimeHasTheZeroTimeAndAReplyWithoutGroupFails) {
  upb::CreateGroupResponse reply;
  *reply.mutable_group() = Stored("g-1", "ops");
  Reply("CreateGroup", reply);
  // The empty input does not matter here: the entity is filled from the reply, which names the
  // group "g-1" but has no creation time.
  auto created = service_->CreateUserGroup(Context(), {});
  ASSERT_TRUE(created) << created.error().Text();
  // An absent time must format as an empty text; treating it as zero seconds would show a date in
  // 1970 or thereabouts.
  EXPECT_EQ(velk::convert::EntityTime2LocalStringOfDateTime(created->CreateAt), "");

  upb::GetGroupResponse got;
  *got.mutable_group() = Stored("g-2", "dev");
  Reply("GetGroup", got);
  auto one = service_->GetUserGroupById(Context(), "g-2");
  ASSERT_TRUE(one) << one.error().Text();
  EXPECT_EQ(one->Name, "dev");
  // Read before the second lookup below, because Sent expects exactly one recorded call for the
  // method.
  auto get_sent = Sent<upb::GetGroupRequest>(kGroups + "GetGroup");
  EXPECT_EQ(get_sent.req_case(), upb::GetGroupRequest::kId);
  EXPECT_EQ(get_sent.id(), "g-2");

  // A success that names no group is no group.
  Reply("CreateGroup", upb::CreateGroupResponse());
  Reply("GetGroup", upb::GetGroupResponse());
  // The RPC itself succeeds, so the service has to notice the missing group and turn the success
  // into an error. Without that check the caller would receive an empty group that looks real.
  auto empty_create = service_->CreateUserGroup(Context(), {});
  ASSERT_FALSE(empty_create);
  EXPECT_EQ(ClientCode(empty_create.error()), 300000);
  EXPECT_FALSE(service_->GetUserGroupById(Context(), "g-2"));
}

TEST_F(UserGroupService, ListSendsPagingOnlyWhenGivenAndKeepsTheBackendsOrderAndTotal) {
  upb::GetGroupsByConditionResponse reply;
  *reply.add_groups() = Stored("g-2", "b");
  *reply.add_groups() = Stored("g-1", "a");
  // Deliberately larger than the two groups in the reply, so a total computed from the list size
  // would be 2 and fail the check.
  reply.set_total(40);
  Reply("GetGroupsByCondition", reply);

  velk::entity::TerminalUserGroupFilter names{.NameFilters = {"a"}};
  auto listed = service_->ListUserGroupByFilter(Context(), names, std::nullopt);
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->first.size(), 2u);
  // The reply lists "g-2" before "g-1", and "b" before "a". Sorting by id or by name would reverse
  // them, so this order can only be the backend's.
  EXPECT_EQ(listed->first[0].Id, "g-2");
  EXPECT_EQ(listed->first[1].Id, "g-1");
  EXPECT_EQ(listed->second, 40);
  auto unpaged = Sent<upb::GetGroupsByConditionRequest>(kGroups + "GetGroupsByCondition");
  // No paging was given, so the paging message is absent altogether. The name filter that was
  // given is not forwarded either: the request has no filter.
  EXPECT_FALSE(unpaged.has_paging_config());
  EXPECT_FALSE(unpaged.has_filter());

  // Drops the record of the first listing, since Sent expects one call per method. The scripted
  // answer stays in place and serves the second listing.
  backends_->ClearCalls();
  ASSERT_TRUE(service_->ListUserGroupByFilter(Context(), std::nullopt, velk::entity::Paging{}));
  auto zeros = Sent<upb::GetGroupsByConditionRequest>(kGroups + "GetGroupsByCondition");
  // Paging of zeros is not the same as no paging: the message is present with offset 0 and limit
  // 0. Presence has to be asserted, because an absent message reads as zeros too.
  ASSERT_TRUE(zeros.has_paging_config());
  EXPECT_EQ(zeros.paging_config().offset(), 0u);
  EXPECT_EQ(zeros.paging_config().limit(), 0u);

  backends_->ClearCalls();
  upb::GetGroupsByConditionResponse none;
  none.set_total(3);
  Reply("GetGroupsByCondition", none);
  // Offset 5 lies beyond the total of 3, so the page is empty. That is a success with no entries,
  // and the total is still passed on.
  auto empty = service_->ListUserGroupByFilter(Context(), std::nullopt, velk::entity::Paging{.Offset = 5, .Limit = 10});
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->first.empty());
  EXPECT_EQ(empty->second, 3);
  auto paged = Sent<upb::GetGroupsByConditionRequest>(kGroups + "GetGroupsByCondition");
  EXPECT_EQ(paged.paging_config().offset(), 5u);
  EXPECT_EQ(paged.paging_config().limit(), 10u);
}

TEST_F(UserGroupService, UpdateAndDeleteSendExactlyTheirFields) {
  Reply("UpdateGroup", upb::UpdateGroupResponse());
  ASSERT_TRUE(service_->UpdateUserGroup(Context(), {.Id = "g-1", .Name = "ops", .Comment = ""}));
  auto update = Sent<upb::UpdateGroupRequest>(kGroups + "UpdateGroup");
  EXPECT_EQ(update.id(), "g-1");
  EXPECT_EQ(update.update_group().name(), "ops");
  // The empty comment goes out as an empty description, and no field mask says which fields are
  // meant. The request alone thus cannot tell a comment to be cleared from one that was not given.
  EXPECT_EQ(update.update_group().description(), "");
  // The id travels only at the top level of the request; the nested group leaves it empty.
  EXPECT_EQ(update.update_group().id(), "");
  EXPECT_FALSE(update.has_field_mask());
  // The service does not name a user for the change. The same holds for delete_by in the deletion
  // below.
  EXPECT_EQ(update.update_by(), "");

  Reply("DeleteGroup", upb::DeleteGroupResponse());
  ASSERT_TRUE(service_->DeleteUserGroup(Context(), "g-9"));
  auto del = Sent<upb::DeleteGroupRequest>(kGroups + "DeleteGroup");
  EXPECT_EQ(del.id(), "g-9");
  EXPECT_EQ(del.delete_by(), "");
}

TEST_F(UserGroupService, BatchDeleteRecordsEachReturnedGroupAsASuccessByName) {
  upb::BatchDeleteGroupsResponse reply;
  *reply.add_groups() = Stored("1", "A");
  *reply.add_groups() = Stored("2", "B");
  Reply("BatchDeleteGroups", reply);
  auto batch = service_->BatchDeletUserGroup(Context(), {"1", "2"});
  ASSERT_TRUE(batch) << batch.error().Text();
  // The two deletions are asked for by the ids "1" and "2", but the batch is filled from the
  // groups in the reply.
  EXPECT_EQ((*batch)->Total(), 2);
  EXPECT_EQ((*batch)->Success(), 2);
  EXPECT_FALSE((*batch)->HasError());
  // The keys are the names "A" and "B", not the ids that were sent, and the value of each success
  // is an empty text.
  EXPECT_EQ((*batch)->Successes(), (std::map<std::string, std::string>{{"A", ""}, {"B", ""}}));
  auto sent = Sent<upb::BatchDeleteGroupsRequest>(kGroups + "BatchDeleteGroups");
  ASSERT_EQ(sent.ids_size(), 2);
  EXPECT_EQ(sent.ids(1), "2");
}

// The backend's per-group outcome reaches the batch result: a refused group is a failure under the
// name it was asked for, not a silent success.
TEST_F(UserGroupService, BatchCreateReportsEachGroupsOutcome) {
  // The results carry no request name of their own: the second holds only an error. The service
  // has to match it by position to the second group asked for, which is how "B" becomes the key of
  // the failure.
  upb::BatchCreateGroupsResponse reply;
  *reply.add_results()->mutable_group() = Stored("1", "A");
  reply.add_results()->mutable_error()->set_detail("name taken");
  Reply("BatchCreateGroups", reply);
  auto batch = service_->BatchCreateUserGroup(
      Context(), {{.Name = "A", .Comment = "", .DataSourceId = "", .DataSourceName = ""},
                  {.Name = "B", .Comment = "b", .DataSourceId = "", .DataSourceName = ""}});
  ASSERT_TRUE(batch) << batch.error().Text();
  EXPECT_EQ((*batch)->Total(), 2);
  EXPECT_EQ((*batch)->Success(), 1);
  auto errors = (*batch)->Errors();
  // Must come before the indexing below. Indexing a missing key would insert an empty error, and
  // an empty error also reads as 300000, so the next check would pass for nothing.
  ASSERT_EQ(errors.count("B"), 1u);
  EXPECT_EQ(ClientCode(errors["B"]), 300000);
  auto sent = Sent<upb::BatchCreateGroupsRequest>(kGroups + "BatchCreateGroups");
  ASSERT_EQ(sent.groups_size(), 2);
  EXPECT_EQ(sent.groups(1).description(), "b");
  // Partial creation is not requested, although the batch result can report mixed outcomes.
  EXPECT_FALSE(sent.partial_create());
}

TEST_F(UserGroupService, ARefusalComesBackUnchangedAndIsLoggedOnce) {
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(1));
  m.set_sub_code(3);
  const auto refused = Answer::Fail(grpc::StatusCode::UNKNOWN, "refused", {&m});
  for (const char* rpc : {"CreateGroup", "GetGroupsByCondition", "BatchCreateGroups", "BatchDeleteGroups",
                          "DeleteGroup", "GetGroup", "UpdateGroup"})
    backends_->SetAnswer(kGroups + rpc, refused);

  velk::testsupport::redis::LogCapture logs;  // before the service, whose logger is made with it
  auto client =
      velk::dependent_service::user::NewTerminalUserClient(user_side_test::Settings("usergroup", backends_.Target()));
  ASSERT_TRUE(client);
  auto service = velk::service::NewTerminalUserGroupService(*client);
  const Context ctx;
  // The call text is the label expected in the log line, which is neither consistently the RPC nor
  // the method name: CreateGroup is logged as "CreateUserGroup", while ListUserGroupByFilter is
  // logged as "GetGroupsByCondition".
  struct Case {
    const char* call;
    std::function<velk::Error()> run;
  };
  // Brings the different result types to one error type. A success becomes an empty error and
  // fails the assertion in the loop.
  auto err = [](const auto& r) { return r ? velk::Error() : r.error(); };
  const Case cases[] = {
      {"CreateUserGroup", [&] { return err(service->CreateUserGroup(ctx, {})); }},
      {"GetGroupsByCondition", [&] { return err(service->ListUserGroupByFilter(ctx, std::nullopt, std::nullopt)); }},
      {"BatchCreateGroups", [&] { return err(service->BatchCreateUserGroup(ctx, {{}})); }},
      {"BatchDeleteGroups", [&] { return err(service->BatchDeletUserGroup(ctx, {"1"})); }},
      {"DeleteGroup", [&] { return err(service->DeleteUserGroup(ctx, "1")); }},
      {"GetGroup", [&] { return err(service->GetUserGroupById(ctx, "1")); }},
      {"UpdateGroup", [&] { return err(service->UpdateUserGroup(ctx, {})); }},
  };
  for (const Case& c : cases) {
    velk::Error e = c.run();
    ASSERT_TRUE(e) << c.call;
    EXPECT_NE(e.Text().find("refused"), std::string::npos) << c.call << ": " << e.Text();
    EXPECT_EQ(ClientCode(e), 300000) << c.call << ": the user backend's codes are not translated";
    // One capture collects the lines of all the cases, so the label is what tells them apart.
    // Exactly one line for each also rules out that a refusal is logged a second time on its way
    // up.
    auto lines = logs.Lines(std::string("invoke terminalGroupClient.") + c.call + " failed:");
    ASSERT_EQ(lines.size(), 1u) << c.call;
    // The text has to match the service's log output letter for letter, so a change of spelling
    // there must be made here as well.
    EXPECT_NE(lines[0].find("termianlUserGroupService"), std::string::npos) << lines[0];
  }
}

}  // namespace
