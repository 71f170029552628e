/*
 * Checks the smaller converters for policy selection, domain permission changes, the storage name
 * filter and approval lists. Request records are bound from JSON and passed by pointer. The
 * concern they share is presence: a member that was left out has to stay distinguishable from one
 * sent as false, zero or an empty text. Approvals go the other way, from entities to records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/velkserver/internal/convert/approval.h"
#include "cmd/velkserver/internal/convert/config.h"
#include "cmd/velkserver/internal/convert/storage.h"
#include "framework/utils/time.h"
#include "tests/support/record/record_test_util.h"

namespace velk::apiconvert {
namespace {

using framework::utils::Time;
using velk::testing::BindJson;

// The three request converters answer null with an empty optional, while the approval converter
// takes a list and answers an empty one with an empty list.
TEST(PolicyStorageApprovalConvert, AbsentArgumentsGiveAbsentResults) {
  EXPECT_FALSE(ApiGetMultiConfigRequest2Entity(nullptr));
  EXPECT_FALSE(ApiSetUserDomainPermissionConfig2Entity(nullptr));
  EXPECT_FALSE(ApiNetworkStorageFilter2Entity(nullptr));
  EXPECT_TRUE(Entity2ProtoApprovals({}).empty());
}

// Each request flag must raise its own DTO flag and no other.
TEST(PolicyStorageApprovalConvert, EachMultiConfigFlagSelectsItsOwnPolicy) {
  using D = entity::GetMultiConfigByFilterDTO;
  // Pairs each JSON key with a pointer to the DTO member it has to raise, so one loop can read any
  // flag by name. A new flag needs a row here to be covered.
  const struct {
    const char* key;
    bool D::*flag;
  } cases[] = {
      {"need_threshold_config", &D::NeedTerminalHardwareThresholdConfig},
      {"need_ntpserver_config", &D::NeedNTPServerConfig},
      {"need_autovnc_config", &D::NeedAutoVncConfig},
      {"need_process_monitor_config", &D::NeedProcessConfig},
      {"need_process_protect_config", &D::NeedProcessProtectConfig},
      {"need_file_monitor_config", &D::NeedFileMonitorConfig},
      {"need_file_protect_config", &D::NeedFileProtectConfig},
      {"need_agentjson_config", &D::NeedAgentJsonConfig},
      {"need_flushinterval_config", &D::NeedFlushIntervalConfig},
      {"need_velktype_config", &D::NeedVelkTypeConfig},
      {"need_user_domain_permission_config", &D::NeedUserDomainPermissionConfig},
      {"need_global_domain_config", &D::NeedGlobalDomainConfig},
  };
  for (const auto& c : cases) {
    auto api = BindJson<types::GetMultiConfigRequest>(std::string(R"({")") + c.key + R"(": true})");
    auto dto = ApiGetMultiConfigRequest2Entity(&api);
    ASSERT_TRUE(dto.has_value()) << c.key;
    // Reads all 12 flags for each of the 12 keys. Two flags swapped in the converter thus fail
    // both ways, as one not raised and one raised wrongly.
    for (const auto& other : cases) EXPECT_EQ((*dto).*(other.flag), other.flag == c.flag) << c.key << " / " << other.key;
  }
  auto none = BindJson<types::GetMultiConfigRequest>("{}");
  auto dto = ApiGetMultiConfigRequest2Entity(&none);
  ASSERT_TRUE(dto.has_value());
  // An empty request selects nothing, but it still gives a DTO, unlike a null one.
  for (const auto& c : cases) EXPECT_FALSE((*dto).*(c.flag)) << c.key;
}

// A change request touches only what it carries, so the four members are optional and none may be
// filled with a default.
TEST(PolicyStorageApprovalConvert, UserDomainPermissionChangeKeepsPresence) {
  auto none = BindJson<types::SetUserDomainPermissionConfigRequest>("{}");
  auto dto = ApiSetUserDomainPermissionConfig2Entity(&none);
  ASSERT_TRUE(dto.has_value());
  EXPECT_FALSE(dto->JoinDomainPermission.has_value());
  EXPECT_FALSE(dto->JoinDomainTimes.has_value());
  EXPECT_FALSE(dto->ExitDomainPermission.has_value());
  EXPECT_FALSE(dto->ExitDomainTimes.has_value());

  // Sent false and 0 are changes too.
  auto zeros = BindJson<types::SetUserDomainPermissionConfigRequest>(
      R"({"join_domain_permission": false, "join_domain_times": 0, "exit_domain_permission": true,
          "exit_domain_times": 3})");
  dto = ApiSetUserDomainPermissionConfig2Entity(&zeros);
  ASSERT_TRUE(dto.has_value());
  // Compared with false instead of using EXPECT_FALSE, which on an optional would test whether it
  // is set and so pass for an absent value.
  EXPECT_EQ(dto->JoinDomainPermission, false);
  EXPECT_EQ(dto->JoinDomainTimes, 0);
  EXPECT_EQ(dto->ExitDomainPermission, true);
  EXPECT_EQ(dto->ExitDomainTimes, 3);
}

// An empty text is a condition that was sent and stays set, so the three rows expect three
// different results: unset, "" and "nas".
TEST(PolicyStorageApprovalConvert, StorageNameConditionKeepsPresence) {
  const struct {
    const char* json;
    std::optional<std::string> want;
  } cases[] = {{"{}", std::nullopt}, {R"({"name_filter_fuzzy": ""})", ""}, {R"({"name_filter_fuzzy": "nas"})", "nas"}};
  for (const auto& c : cases) {
    auto api = BindJson<types::NetworkStorageFilter>(c.json);
    auto f = ApiNetworkStorageFilter2Entity(&api);
    ASSERT_TRUE(f.has_value()) << c.json;
    EXPECT_EQ(f->NameFilterFuzzy, c.want) << c.json;
  }
}

// Approval times are written as Unix seconds in decimal text, not as formatted dates, so the local
// zone plays no part.
TEST(PolicyStorageApprovalConvert, ApprovalListKeepsOrderAndUnixTexts) {
  entity::Approval pending;
  pending.ID = "a1";
  pending.ApplyTime = Time::FromUnix(1700000000);
  entity::Approval other;
  other.ID = "a2";
  auto out = Entity2ProtoApprovals({pending, other});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, "a1");
  EXPECT_EQ(out[0].apply_time, "1700000000");
  // The audit time was never set, and a default Time lies at the start of year 1, which is
  // 62135596800 seconds before the Unix epoch. This converter writes that number rather than an
  // empty text, so readers have to recognise it as "not audited".
  EXPECT_EQ(out[0].audit_time, "-62135596800");
  EXPECT_EQ(out[1].id, "a2");
}

}  // namespace
}  // namespace velk::apiconvert
