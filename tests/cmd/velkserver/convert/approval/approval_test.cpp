/*
 * Checks both directions of the approval conversion: a filter sent by a client becomes the entity
 * filter used for a query, and a stored approval becomes the API record. The filter tests start
 * from JSON, so they cover the key names as well as the converter. The approval tests share
 * Sample, which fills the entity but leaves the audit time unset, and they fix how times turn into
 * strings of Unix seconds.
 */
#include "cmd/velkserver/internal/convert/approval.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/record/record.h"
#include "tests/support/record/record_test_util.h"

namespace velk::apiconvert {
namespace {

namespace rec = framework::record;
using framework::utils::Time;
using velk::testing::BindJson;

// A list that is left out and a list that is sent empty must end up the same: an empty vector,
// which stands for no condition and not for a condition that matches nothing.
TEST(ApprovalFilterToEntity, EmptyOrLeftOutListsSetNoCondition) {
  for (std::string_view body :
       {R"({})", R"({"approval_status_filter":[],"file_name_filter":[],"apply_user_filter":[],)"
                 R"("carrier_type_filter":[],"hostname_filter":[],"audit_user_fitler":[]})"}) {
    auto f = BindJson<types::FileApprovalFilter>(body);
    auto out = ProtoFileApprovalFilter2Entity(&f);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->ApprovalStatusFilter.empty()) << body;
    EXPECT_TRUE(out->FileNameFilter.empty());
    EXPECT_TRUE(out->ApplyUserFilter.empty());
    EXPECT_TRUE(out->DevTypeFilter.empty());
    EXPECT_TRUE(out->HostnameFilter.empty());
    EXPECT_TRUE(out->AuditUserFilter.empty());
    EXPECT_FALSE(out->TimeFilter.has_value());
  }
}

// The lists carry different values, so a list copied into a neighbour's field is noticed. Two
// targets are named unlike their keys: carrier_type_filter fills DevTypeFilter, and start and end
// fill Begin and End.
TEST(ApprovalFilterToEntity, EachListLandsInItsOwnCondition) {
  auto f = BindJson<types::FileApprovalFilter>(
      R"({"approval_status_filter":[3,6],"file_name_filter":["a.txt"],"apply_user_filter":["alice","bob"],)"
      R"("carrier_type_filter":[2],"hostname_filter":["pc-1"],"audit_user_fitler":["carol"],)"
      R"("time_filters":{"start":1700000000,"end":1800000000}})");
  auto out = ProtoFileApprovalFilter2Entity(&f);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->ApprovalStatusFilter,
            (std::vector<entity::ApprovalStatus>{entity::ApprovalStatus::Pending, entity::ApprovalStatus::Accepted}));
  EXPECT_EQ(out->FileNameFilter, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(out->ApplyUserFilter, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(out->DevTypeFilter, std::vector<entity::CarrierType>{static_cast<entity::CarrierType>(2)});
  EXPECT_EQ(out->HostnameFilter, std::vector<std::string>{"pc-1"});
  EXPECT_EQ(out->AuditUserFilter, std::vector<std::string>{"carol"});
  ASSERT_TRUE(out->TimeFilter.has_value());
  EXPECT_EQ(out->TimeFilter->Begin, 1700000000u);
  EXPECT_EQ(out->TimeFilter->End, 1800000000u);
}

TEST(ApprovalFilterToEntity, AbsentFilterGivesAbsentResult) {
  EXPECT_FALSE(ProtoFileApprovalFilter2Entity(nullptr).has_value());
}

entity::Approval Sample() {
  entity::Approval a;
  a.ID = "ap1";
  a.ApplyMessage = "need it";
  a.ApplyTime = Time::Date(2024, 3, 5, 7, 8, 9, 0, 0);
  a.ApplyUser = "alice";
  // The offset of eight hours and the half second are deliberate test input: the converter must
  // give 1709622490, one second after ApplyTime, with the fraction dropped and the zone taken into
  // account.
  a.DeadTime = Time::Date(2024, 3, 5, 15, 8, 10, 500000000, 8 * 3600);  // 07:08:10.5 UTC
  a.CarrierType = static_cast<entity::CarrierType>(2);
  a.FileName = "a.txt";
  a.FileLocalFullPath = "/home/alice/a.txt";
  a.FileDownlodUrl = "http://files/a.txt";
  a.Md5Code = "d41d8cd98f00b204e9800998ecf8427e";
  a.RetCode = 8;
  a.Remarks = "r";
  a.OnlyOnce = true;
  a.HostName = "pc-1";
  a.Devsn = "SN1";
  a.ApprovalStatus = entity::ApprovalStatus::Pending;
  a.Comment = "c";
  a.ApprovalUser = "carol";
  a.UpdateTime = Time::Date(2024, 3, 6, 0, 0, 0, 0, 0);
  return a;
}

// Sample leaves the audit time at its default, the first instant of year 1 in UTC. That lies
// 62135596800 seconds before 1970, so the answer is a negative number and not 0 or an empty
// string.
TEST(ApprovalToApi, NeverAuditedApprovalAnswersTheZeroTimeInUnixSeconds) {
  entity::Approval in = Sample();
  auto out = Entity2ProtoApproval(&in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->audit_time, "-62135596800");
}

// ApprovalUser and UpdateTime are set in the entity but have no key in the expected text, so
// adding either to the record breaks this test.
TEST(ApprovalToApi, WritesEveryApiMemberInOrderAndNothingElse) {
  entity::Approval in = Sample();
  auto out = Entity2ProtoApproval(&in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(rec::ToJson(*out),
            R"({"id":"ap1","apply_message":"need it","apply_time":"1709622489","apply_user":"alice",)"
            R"("dead_time":"1709622490","audit_time":"-62135596800","carrier_type":2,"file_name":"a.txt",)"
            R"("file_local_full_path":"/home/alice/a.txt","file_download_url":"http://files/a.txt",)"
            R"("md5_code":"d41d8cd98f00b204e9800998ecf8427e","ret_code":8,"remarks":"r","only_once":true,)"
            R"("hostname":"pc-1","devsn":"SN1","approval_status":3,"comment":"c"})");
}

TEST(ApprovalToApi, AbsentApprovalGivesAbsentRecord) {
  EXPECT_FALSE(Entity2ProtoApproval(nullptr).has_value());
}

}  // namespace
}  // namespace velk::apiconvert
