/*
 * Checks the conversion of terminal and domain configuration between entities and API records.
 * Towards the API the tests compare whole JSON texts, which fixes key names, key order and the
 * rule that an absent policy is left out while a present but empty one is written. Towards the
 * entity they start from a JSON request and check that a member sent as zero, false or empty stays
 * distinct from one that was not sent. The last test covers null arguments for the converters that
 * take a pointer.
 */
#include "cmd/velkserver/internal/convert/config.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

#include "framework/record/record.h"
#include "tests/support/record/record_test_util.h"

namespace velk::apiconvert {
namespace {

using framework::record::ToJson;
using velk::testing::BindJson;

// The configuration is itself JSON but is passed on as a string, so its quotes appear escaped in
// the answer. The version is set in the entity and must not show up.
TEST(MultiConfigToApi, AgentConfigAloneIsTheOnlyMember) {
  entity::MultiConfig in;
  in.AgentJsonConfig = entity::AgentJsonConfig{.ConfigJson = R"({"log":"debug"})", .Version = "1700000000"};
  EXPECT_EQ(ToJson(EntityMultiConfig2Api(in)), R"({"agentjson_config":{"config_json":"{\"log\":\"debug\"}"}})");
}

// Unset policies are dropped and not written as null, so a result without policies is an empty
// object.
TEST(MultiConfigToApi, NothingAskedForWritesAnEmptyObject) {
  EXPECT_EQ(ToJson(EntityMultiConfig2Api(entity::MultiConfig{})), "{}");
}

TEST(MultiConfigToApi, EveryPolicyInTheApiOrderWithItsApiKeys) {
  entity::MultiConfig in;
  // Filled in an order other than the answer's, so the answer's order comes from the record.
  in.GlobalDomainConfig = entity::GlobalDomainConfig{.Abbr = "EX",
                                                     .OfflineLoginValidityHours = 72,
                                                     .AutoJoinDomainAccount = "joiner",
                                                     .ExitDomainTokenValidityDays = 7,
                                                     .AddHbacToTerminalUserGroup = true,
                                                     .AllowRepeatJoinDomain = false,
                                                     .SaveUserLoginInfo = true,
                                                     .UseClientIp = false};
  // Positional values, in the order in which they are expected back: join permission, join times,
  // exit permission, exit times.
  in.UserDomainPermissionConfig = entity::UserDomainPermissionConfig{true, 3, false, 0};
  in.FlushIntervalConfig = entity::FlushIntervalConfig{.FlushInterval = 60, .Version = "1"};
  in.VelkTypeConfig = entity::VelkTypeConfig{.VelkType = "desktop", .Version = "1"};
  in.AgentJsonConfig = entity::AgentJsonConfig{.ConfigJson = "{}", .Version = "1"};
  in.FileProtectConfig = entity::FileProtectConfig{.Files = std::vector<std::string>{"/etc/passwd"}, .Version = "1"};
  in.FileMonitorConfig = entity::FileMonitorConfig{.Files = std::vector<std::string>{"/etc/hosts", "/etc/fstab"}, .Version = "1"};
  in.ProcessProtectConfig = entity::ProcessProtectConfig{.Processes = {"sshd"}, .Version = "1"};
  in.ProcessMonitorConfig = entity::ProcessMonitorConfig{.Processes = {"nginx", "redis"}, .Version = "1"};
  in.AutoVncConfig = entity::AutoVncConfig{.AutoVncStatus = entity::AutoVncStatus::On, .Version = "1"};
  in.NTPServerConfig = entity::NTPServerConfig{.Address = "ntp.example.org", .Version = "1"};
  // The optional must be given a value first, because the following lines write through it and
  // that is undefined on an empty optional. Memory and disk stay unset here and so have no key in
  // the answer.
  in.ThresholdConfig.emplace();
  in.ThresholdConfig->CPU = entity::ThresholdEntry{0.5f, 0.75f, 0.9f};
  in.ThresholdConfig->Times = 3;
  in.ThresholdConfig->Frequency = 30;
  in.ThresholdConfig->Version = "1";

  // Each policy's Version is missing from the text on purpose, since the API does not expose it.
  // The flush interval's key appears twice, once for the policy and once for the number inside it.
  // AutoVncStatus::On comes out as the boolean true, and thresholds are written with the short
  // digits of a float: 0.9f widened to double would read 0.8999999761581421.
  EXPECT_EQ(ToJson(EntityMultiConfig2Api(in)),
            R"({"threshold_config":{"cpu":{"low":0.5,"medium":0.75,"high":0.9},"times":3,"frequency":30},)"
            R"("ntpserver_config":{"address":"ntp.example.org"},)"
            R"("autovnc_config":{"auto":true},)"
            R"("process_monitor_config":{"datas":["nginx","redis"]},)"
            R"("process_protect_config":{"datas":["sshd"]},)"
            R"("file_monitor_config":{"files":["/etc/hosts","/etc/fstab"]},)"
            R"("file_protect_config":{"files":["/etc/passwd"]},)"
            R"("agentjson_config":{"config_json":"{}"},)"
            R"("velktype_config":{"velk_type":"desktop"},)"
            R"("flush_interval_config":{"flush_interval_config":60},)"
            R"("user_domain_permission_config":{"join_domain_permission":true,"join_domain_times":3,)"
            R"("exit_domain_permission":false,"exit_domain_times":0},)"
            R"("global_domain_config":{"abbr":"EX","offline_login_validity_hours":72,)"
            R"("auto_join_domain_account":"joiner","exit_domain_token_validity_days":7,)"
            R"("add_hbac_to_terminaluser_group":true,"allow_repeat_join_domain":false,)"
            R"("save_user_login_info":true,"use_client_ip":false}})");
}

// Presence decides whether a policy is written, not its content. A file policy without files gives
// null for the list, and a domain policy without values gives its zero, false and empty defaults,
// so a client can still tell that the policy exists.
TEST(MultiConfigToApi, PresentPolicyWithEmptyContentIsStillWritten) {
  entity::MultiConfig in;
  in.FileMonitorConfig = entity::FileMonitorConfig{};
  in.GlobalDomainConfig = entity::GlobalDomainConfig{};
  EXPECT_EQ(ToJson(EntityMultiConfig2Api(in)),
            R"({"file_monitor_config":{"files":null},)"
            R"("global_domain_config":{"abbr":"","offline_login_validity_hours":0,"auto_join_domain_account":"",)"
            R"("exit_domain_token_validity_days":0,"add_hbac_to_terminaluser_group":false,)"
            R"("allow_repeat_join_domain":false,"save_user_login_info":false,"use_client_ip":false}})");
}

// The comparison has to be with exactly 1: a converter that tested for non-zero would turn 2 and
// -1 into true.
TEST(RemoteDesktopToApi, OnlyStatusOneMeansAutomatic) {
  const struct {
    int32_t status;
    bool want;
  } cases[] = {{0, false}, {1, true}, {2, false}, {-1, false}};
  for (const auto& c : cases) {
    entity::AutoVncConfig in;
    // The cast brings in numbers such as 2 and -1, as a stored row might hold them, without
    // needing a named enumerator.
    in.AutoVncStatus = static_cast<entity::AutoVncStatus>(c.status);
    auto out = EntityRemoteDesktopConfig2Api(&in);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->auto_, c.want) << c.status;
  }
}

// CPU and disk are left unset and their keys are missing from the text, not null. Times keeps its
// fraction, 2.5, so it must not pass through an integer on the way, and the version is dropped.
TEST(ThresholdToApi, FrequencyAndTimesCopiedAndAbsentEntriesLeftOut) {
  entity::TerminalHardwareThresholdConfig in;
  in.Memory = entity::ThresholdEntry{0.25f, 0.5f, 0.8f};
  in.Times = 2.5f;
  in.Frequency = 30;
  in.Version = "1709622489";
  auto out = EntityTerminalHardwareThreshold2Api(&in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->frequency, 30);
  EXPECT_EQ(ToJson(*out), R"({"memory":{"low":0.25,"medium":0.5,"high":0.8},"times":2.5,"frequency":30})");
}

// The request sends cpu and disk but no memory, so only memory stays absent in the entity. The
// version is not part of the request and is left empty by the converter.
TEST(ThresholdToEntity, SentEntriesBecomeEntriesAndVersionStaysEmpty) {
  auto req = BindJson<types::SetTerminalHardwareThresholdRequest>(
      R"({"threshold":{"cpu":{"low":0.1,"medium":0.5,"high":0.9},"disk":{"low":0,"medium":0,"high":0},)"
      R"("times":1.5,"frequency":30}})");
  auto out = ApiTerminalHardwareThreshold2Entity(&req.threshold);
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->CPU.has_value());
  // These values are compared with a tolerance of a few units in the last place because 0.1 and
  // 0.9 have no exact binary form.
  EXPECT_FLOAT_EQ(out->CPU->Low, 0.1f);
  EXPECT_FLOAT_EQ(out->CPU->Medium, 0.5f);
  EXPECT_FLOAT_EQ(out->CPU->High, 0.9f);
  EXPECT_FALSE(out->Memory.has_value());
  // An entry sent with all zeros was sent: it is kept.
  ASSERT_TRUE(out->Disk.has_value());
  EXPECT_EQ(out->Disk->High, 0.0f);
  EXPECT_FLOAT_EQ(out->Times, 1.5f);
  EXPECT_EQ(out->Frequency, 30);
  EXPECT_TRUE(out->Version.empty());
}

// The first two bodies each lack one of the two required members, and the third has both but no
// entry for cpu, memory or disk. A refusal thus comes from the missing number and not from the
// missing entries.
TEST(ThresholdBinding, TimesAndFrequencyAreRequiredButEntriesAreNot) {
  namespace rec = framework::record;
  EXPECT_FALSE(rec::Bind<types::SetTerminalHardwareThresholdRequest>(
                   boost::json::parse(R"({"threshold":{"frequency":30}})"))
                   .has_value());
  EXPECT_FALSE(rec::Bind<types::SetTerminalHardwareThresholdRequest>(
                   boost::json::parse(R"({"threshold":{"times":1}})"))
                   .has_value());
  EXPECT_TRUE(rec::Bind<types::SetTerminalHardwareThresholdRequest>(
                  boost::json::parse(R"({"threshold":{"times":1,"frequency":30}})"))
                  .has_value());
}

// Comparing with an optional that holds 0, false or an empty string fails if the field is absent,
// so this proves presence as well as value. A converter that skipped falsy values would make it
// impossible to switch a setting off or clear a text.
TEST(GlobalDomainToEntity, SentMembersArePresentEvenWhenEmptyZeroOrFalse) {
  auto req = BindJson<types::SetGlobalDomainConfigRequest>(
      R"({"offline_login_validity_hours":0,"exit_domain_token_validity_days":0,"allow_repeat_join_domain":false,)"
      R"("abbr":"","auto_join_domain_account":"","add_hbac_to_terminaluser_group":false,)"
      R"("save_user_login_info":false,"use_client_ip":false})");
  auto out = ApiSetGlobalDomainConfig2Entity(&req);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->OfflineLoginValidityHours, std::optional<int32_t>(0));
  EXPECT_EQ(out->ExitDomainTokenValidityDays, std::optional<int32_t>(0));
  EXPECT_EQ(out->AllowRepeatJoinDomain, std::optional<bool>(false));
  EXPECT_EQ(out->Abbr, std::optional<std::string>(""));
  EXPECT_EQ(out->AutoJoinDomainAccount, std::optional<std::string>(""));
  EXPECT_EQ(out->AddHbacToTerminalUserGroup, std::optional<bool>(false));
  EXPECT_EQ(out->SaveUserLoginInfo, std::optional<bool>(false));
  EXPECT_EQ(out->UseClientIp, std::optional<bool>(false));
}

// An explicit null counts as left out, so a client cannot use it to clear a setting; it has to
// send an empty or zero value, as in the test above.
TEST(GlobalDomainToEntity, LeftOutOrNullMembersStayAbsent) {
  for (std::string_view body : {R"({})", R"({"abbr":null,"use_client_ip":null,"offline_login_validity_hours":null})"}) {
    auto req = BindJson<types::SetGlobalDomainConfigRequest>(body);
    auto out = ApiSetGlobalDomainConfig2Entity(&req);
    ASSERT_TRUE(out.has_value());
    // The fields are tested for presence and not for their values, so one field that holds false
    // or 0 is enough to fail.
    EXPECT_FALSE(out->Abbr || out->OfflineLoginValidityHours || out->AutoJoinDomainAccount ||
                 out->ExitDomainTokenValidityDays || out->AddHbacToTerminalUserGroup || out->AllowRepeatJoinDomain ||
                 out->SaveUserLoginInfo || out->UseClientIp)
        << body;
  }
}

// The two numbers and the two texts differ from one another, so a crossed assignment shows. The
// booleans that are sent are true, and the two that are left out must stay absent, which separates
// them from their neighbours.
TEST(GlobalDomainToEntity, EachMemberLandsInItsOwnField) {
  auto req = BindJson<types::SetGlobalDomainConfigRequest>(
      R"({"offline_login_validity_hours":48,"exit_domain_token_validity_days":5,"allow_repeat_join_domain":true,)"
      R"("abbr":"EX","auto_join_domain_account":"joiner","add_hbac_to_terminaluser_group":true})");
  auto out = ApiSetGlobalDomainConfig2Entity(&req);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->OfflineLoginValidityHours, std::optional<int32_t>(48));
  EXPECT_EQ(out->ExitDomainTokenValidityDays, std::optional<int32_t>(5));
  EXPECT_EQ(out->AllowRepeatJoinDomain, std::optional<bool>(true));
  EXPECT_EQ(out->Abbr, std::optional<std::string>("EX"));
  EXPECT_EQ(out->AutoJoinDomainAccount, std::optional<std::string>("joiner"));
  EXPECT_EQ(out->AddHbacToTerminalUserGroup, std::optional<bool>(true));
  EXPECT_FALSE(out->SaveUserLoginInfo.has_value());
  EXPECT_FALSE(out->UseClientIp.has_value());
}

// These converters accept a null pointer and answer with an absent value instead of reading
// through it, so a caller can pass on an optional part without checking it first.
// EntityMultiConfig2Api is not listed because it takes its argument as an object.
TEST(ConfigConverters, AbsentArgumentGivesAbsentResult) {
  EXPECT_FALSE(ApiTerminalHardwareThreshold2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiThresholdEntry2Entity(nullptr).has_value());
  EXPECT_FALSE(ApiSetGlobalDomainConfig2Entity(nullptr).has_value());
  EXPECT_FALSE(EntityTerminalHardwareThreshold2Api(nullptr).has_value());
  EXPECT_FALSE(EntityThresholdEntry2Api(nullptr).has_value());
  EXPECT_FALSE(EntityNTPServerConfig2Api(nullptr).has_value());
  EXPECT_FALSE(EntityRemoteDesktopConfig2Api(nullptr).has_value());
  EXPECT_FALSE(EntityProcessMonitorConfig2Api(nullptr).has_value());
  EXPECT_FALSE(EntityProcessProtectConfig2Api(nullptr).has_value());
  EXPECT_FALSE(EntityFileMonitorConfig2Api(nullptr).has_value());
  EXPECT_FALSE(EntityFileProtectConfig2Api(nullptr).has_value());
  EXPECT_FALSE(EntityFlushIntervalConfig2Api(nullptr).has_value());
  EXPECT_FALSE(EntityUserDomainPermissionConfig2Api(nullptr).has_value());
  EXPECT_FALSE(EntityGlobalDomainConfig2Api(nullptr).has_value());
}

}  // namespace
}  // namespace velk::apiconvert
