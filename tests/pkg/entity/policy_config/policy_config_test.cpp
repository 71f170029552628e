/*
 * Tests the policy bundle in two directions: turned into action messages and written as JSON
 * documents. GenerateMessages is checked for which policies give a message, in what order and with
 * what content, and the documents for their exact text, absent members and reading back. Smaller
 * tests cover the text of the VNC status and the flags of the fetch filter. JSON is mostly
 * compared as literal text, so key order counts as part of the format.
 */
#include "pkg/entity/policy_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pkg/entity/support/record_json.h"

namespace e = velk::entity;
using velk::entity::testing::BindJson;
using velk::entity::testing::Contains;
using velk::entity::testing::ExpectRoundTrip;
using velk::framework::utils::Time;
namespace record = velk::framework::record;

namespace {

// The message is a variant; the generic lambda is compiled for each alternative, so a new message
// type needs an After member too.
std::string After(const e::ActionMessage& m) {
  return std::visit([](const auto& v) { return v.After; }, m);
}

}  // namespace

TEST(ActionMessages, FileProtectAndProcessMonitorGiveTwoMessagesProcessFirst) {
  e::MultiConfig multi;
  multi.FileProtectConfig = e::FileProtectConfig{std::vector<std::string>{"/etc/passwd"}, "1709600001"};
  multi.ProcessMonitorConfig = e::ProcessMonitorConfig{{"sshd"}, "1709600000"};
  // This policy is present but adds no message, so the expected count stays at two.
  multi.NTPServerConfig = e::NTPServerConfig{"ntp.example", "9"};

  // The messages stamp themselves with the current time, so the call is bracketed by two clock
  // readings.
  const Time before = Time::Now();
  auto messages = multi.GenerateMessages();
  const Time after = Time::Now();
  ASSERT_EQ(messages.size(), 2u);

  const std::string first = e::ToJson(messages[0]);
  auto pm = BindJson<e::ProcessManagementMessage>(first);
  EXPECT_EQ(pm.After, "process_monitor");
  // The version of the policy travels as the UUID of its message.
  EXPECT_EQ(pm.UUID, "1709600000");
  EXPECT_EQ(pm.Type, "Action");
  EXPECT_EQ(pm.Processes, std::vector<std::string>{"sshd"});
  auto sent = Time::ParseDateTimeLocal(pm.Time);
  ASSERT_TRUE(sent.has_value()) << pm.Time;
  // Whole seconds are compared, because a fraction in the clock reading could make a sent time
  // without one look too early.
  EXPECT_GE(sent->Unix(), before.Unix());
  EXPECT_LE(sent->Unix(), after.Unix());
  // The expected part ends at the opening quote of the time, whose value differs from run to run,
  // while the leading brace pins the first keys.
  EXPECT_TRUE(Contains(first, R"({"processes":["sshd"],"after":"process_monitor","time":")")) << first;

  const std::string second = e::ToJson(messages[1]);
  EXPECT_TRUE(Contains(second, R"({"files":["/etc/passwd"],"after":"file_protect",)")) << second;
  EXPECT_TRUE(Contains(second, R"("type":"Action","uuid":"1709600001"})")) << second;
}

TEST(ActionMessages, OrderAndSkipsFollowThePolicyKind) {
  // emplace() makes a policy present but empty, and presence alone is enough for a message. The
  // policies are set in the reverse of the expected order, so the order cannot come from the
  // assignments.
  e::MultiConfig all;
  all.FileProtectConfig.emplace();
  all.FileMonitorConfig.emplace();
  all.ProcessProtectConfig.emplace();
  all.ProcessMonitorConfig.emplace();
  std::vector<std::string> afters;
  for (const auto& m : all.GenerateMessages()) afters.push_back(After(m));
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(afters, (std::vector<std::string>{"process_monitor", "process_protect", "file_monitor", "file_protect"}));

  e::MultiConfig others;
  others.ThresholdConfig.emplace();
  others.AutoVncConfig.emplace();
  others.GlobalDomainConfig.emplace();
  EXPECT_TRUE(others.GenerateMessages().empty());

  // An empty list is still sent as a list.
  EXPECT_TRUE(Contains(e::ToJson(e::FileMonitorConfig{}.GenerateMessage()), R"({"files":[],"after":"file_monitor")"));
}

TEST(AutoVncStatusText, TwoIsEmptyOthersAreTheirNumber) {
  // 4294967298 is 2^32 + 2: cut to 32 bits it would become 2 and give empty text, so this row
  // shows that the whole 64-bit value is used.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {2, ""}, {1, "1"}, {0, "0"}, {5, "5"}, {-1, "-1"}, {4294967298, "4294967298"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(e::String(static_cast<e::AutoVncStatus>(value)), text) << value;
}

TEST(MultiConfigFilter, EachSetterRaisesOnlyItsFlag) {
  using F = e::GetMultiConfigByFilterDTO;
  const std::vector<std::pair<void (F::*)(), bool F::*>> setters = {
      {&F::SetNeedTerminalHardwareThresholdConfig, &F::NeedTerminalHardwareThresholdConfig},
      {&F::SetNeedProcessConfig, &F::NeedProcessConfig},
      {&F::SetNeedProcessProtectConfig, &F::NeedProcessProtectConfig},
      {&F::SetNeedFileMonitorConfig, &F::NeedFileMonitorConfig},
      {&F::SetNeedFileProtectConfig, &F::NeedFileProtectConfig},
      {&F::SetNeedFlushIntervalConfig, &F::NeedFlushIntervalConfig},
      {&F::SetNeedNTPServerConfig, &F::NeedNTPServerConfig},
      {&F::SetNeedAutoVncConfig, &F::NeedAutoVncConfig},
  };
  // Holds four flags that have no setter in the list above, so that one raised by mistake is
  // counted as well. A new flag must be added here, or the count below cannot see it.
  const std::vector<bool F::*> flags = {&F::NeedTerminalHardwareThresholdConfig,
                                        &F::NeedNTPServerConfig,
                                        &F::NeedAutoVncConfig,
                                        &F::NeedProcessConfig,
                                        &F::NeedProcessProtectConfig,
                                        &F::NeedFileMonitorConfig,
                                        &F::NeedFileProtectConfig,
                                        &F::NeedAgentJsonConfig,
                                        &F::NeedFlushIntervalConfig,
                                        &F::NeedVelkTypeConfig,
                                        &F::NeedUserDomainPermissionConfig,
                                        &F::NeedGlobalDomainConfig};
  for (const auto& [set, own] : setters) {
    // A fresh filter for each setter keeps earlier flags from adding to the count.
    F f;
    (f.*set)();
    int raised = 0;
    for (auto flag : flags) raised += (f.*flag) ? 1 : 0;
    EXPECT_TRUE(f.*own);
    EXPECT_EQ(raised, 1);
  }
}

TEST(PolicyDocuments, ThresholdLeavesOutAbsentEntries) {
  e::TerminalHardwareThresholdConfig t;
  // 90.5 has an exact float value, so it is written without a rounding tail.
  t.CPU = e::ThresholdEntry{50, 70, 90.5f};
  t.Memory = e::ThresholdEntry{60, 80, 95};
  t.Times = 3;
  t.Frequency = 5;
  t.Version = "1709600000";
  EXPECT_EQ(record::ToJson(t), R"({"cpu":{"low":50,"medium":70,"high":90.5},"memory":{"low":60,"medium":80,"high":95},)"
                               R"("times":3,"frequency":5,"version":"1709600000"})");
  // Unset entries vanish together with their keys, while plain numbers and text are written even
  // when zero or empty.
  EXPECT_EQ(record::ToJson(e::TerminalHardwareThresholdConfig{}), R"({"times":0,"frequency":0,"version":""})");
  ExpectRoundTrip(t);
  ExpectRoundTrip(e::TerminalHardwareThresholdConfig{});
}

TEST(PolicyDocuments, StoredDocumentsReadBack) {
  ExpectRoundTrip(e::ProcessMonitorConfig{{"sshd", "cron"}, "1"});
  ExpectRoundTrip(e::ProcessProtectConfig{{"agent"}, "2"});
  ExpectRoundTrip(e::FileMonitorConfig{std::vector<std::string>{"/etc/hosts"}, "3"});
  ExpectRoundTrip(e::FileProtectConfig{{}, "4"});
  // The largest 32-bit unsigned number; reading it through a signed 32-bit type would not give it
  // back.
  ExpectRoundTrip(e::FlushIntervalConfig{4294967295u, "5"});
  ExpectRoundTrip(e::NTPServerConfig{"ntp.example", "6"});
  ExpectRoundTrip(e::AutoVncConfig{e::AutoVncStatus::On, "7"});
  // The content is JSON inside a JSON string, so its quotes must be escaped on writing and
  // restored on reading.
  ExpectRoundTrip(e::AgentJsonConfig{R"({"a":"<b>"})", ""});
  ExpectRoundTrip(e::VelkTypeConfig{"desktop", ""});
  ExpectRoundTrip(e::UserDomainPermissionConfig{true, 3, false, 0});
  ExpectRoundTrip(e::GlobalDomainConfig{"VK", 72, "joiner", 7, true, false, true, false});
}

TEST(PolicyDocuments, UpdatesWriteAbsentMembersAsNull) {
  e::UpdateUserDomainPermissionConfigDTO u;
  u.ExitDomainTimes = 2;
  EXPECT_EQ(record::ToJson(u),
            R"({"join_domain_permission":null,"join_domain_times":null,"exit_domain_permission":null,)"
            R"("exit_domain_times":2})");
  // Reading keeps "absent" and "false" apart: the missing abbr gives an empty optional, the
  // explicit false gives a filled one that holds false. Testing the optional by itself would
  // therefore mistake this false for true.
  auto back = BindJson<e::UpdateGlobalDomainConfigDTO>(R"({"use_client_ip":false})");
  EXPECT_FALSE(back.Abbr.has_value());
  ASSERT_TRUE(back.UseClientIp.has_value());
  EXPECT_FALSE(*back.UseClientIp);
}
