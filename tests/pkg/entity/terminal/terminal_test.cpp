/*
 * Follows an agent's heartbeat packet from its JSON text into the records built from it: the
 * terminal, its extended info, and the hardware and software samples. BindJson reads the packet,
 * UpdateAttriByHeartbeatPacket copies from it into a record, and Compare turns the difference from
 * a stored copy into an update. The tests fix which fields are copied or left alone, what a null
 * packet or one without system information does, and how odd numbers are handled. The TerminalJson
 * tests pin keys and number forms.
 */
#include "pkg/entity/terminal.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pkg/entity/heartbeat.h"
#include "pkg/entity/object_version.h"
#include "pkg/entity/runtime.h"
#include "tests/pkg/entity/support/record_json.h"

namespace e = velk::entity;
using velk::entity::testing::BindJson;
using velk::entity::testing::Contains;
using velk::entity::testing::ExpectRoundTrip;
using velk::entity::testing::Make;
using velk::framework::utils::Time;
namespace record = velk::framework::record;

namespace {

// A packet as an agent sends it, in the agent's own keys.
const char* kAgentPacket = R"({
  "RegisterInfo": {"IsActive": 1, "Serial": "SER-1", "RegisterCode": "REG-7", "Devsn": "DEV-OTHER",
                   "Model": "M900", "Distro": "velk-os 5", "Update": "u3"},
  "SysInfo": {"load": "0.50", "CpuFramework": "aarch64", "CpuUser": 10.5, "CpuSys": 2.5, "CpuIdle": 80,
              "CpuWait": 7, "DiskTotal": 100, "DiskFree": 40, "DiskUsed": 60, "DiskPercent": 60,
              "MemTotal": 16, "MemUsed": 6, "MemFree": 9, "MemCached": 1, "IP": "10.0.0.8",
              "MacAddress": "aa:bb", "Flush": 30, "milestone": "3.2.1", "hardware_cpu": "Kunpeng",
              "hardware_disk": "ssd", "hardware_bios": "bios-2", "username": "alice",
              "token": "1709600000.5", "vm_type": "kvm", "kernel_version": "5.10", "PcModel": "T14",
              "velk_version": "8.0"},
  "ProcessInfo": [
    {"Pids": [11, 12], "CorePercentage": 1.5, "CpuPercentage": 3, "MemoryUsed": 2048, "MemoryPercentage": 4,
     "CreateTime": 1709600000.1234, "AliveSeconds": 59.9, "Name": "sshd", "DisplayName": "OpenSSH",
     "HashCheck": {"sha": "ok"}},
    {"Pids": [20], "Name": "cron", "DisplayName": "cron"},
    {"Pids": [30], "Name": "agent", "DisplayName": "agent"}
  ],
  "version_info": {"hardware_threshold_config_version": "1", "process_monitor_config_version": "2",
                   "process_protect_config_version": "3", "file_momitor_config_version": "4",
                   "file_protect_config_version": "5", "flush_interval_config_version": "6",
                   "ntpserver_config_version": "7", "autovnc_config_version": "8"}
})";

// Parses the text anew on each call, so a test gets a packet of its own.
e::HeartbeatPacket AgentPacket() { return BindJson<e::HeartbeatPacket>(kAgentPacket); }

// System information is optional and empty at first, so it has to be created before the token can
// be set. Without it the update would leave the terminal as it is.
e::HeartbeatPacket PacketWithToken(const std::string& token) {
  e::HeartbeatPacket p;
  p.SystemInfo.emplace();
  p.SystemInfo->LoginToken = token;
  return p;
}

// Address, serial number, device number and login time differ from those in the agent's packet, so
// a field that is copied, or wrongly not copied, shows up.
e::Terminal StoredTerminal() {
  e::Terminal t;
  t.Id = "t1";
  t.Hostname = "host-1";
  t.DevSn = "DEV-1";
  t.SerialNo = "SN-1";
  t.RegistryStatus = e::RegistryStatus::Registered;
  t.TerminalStatus = e::TerminalStatus::Enabled;
  t.IP = "10.0.0.1";
  t.LastLoginTime = Time::Date(2024, 3, 1, 8, 0, 0, 0, 8 * 3600);
  t.Comment = "front desk";
  t.OrganizationId = "o1";
  return t;
}

}  // namespace

// The token counts seconds, written plainly or with an exponent: 1.7096e9 is 1709600000. Trailing
// letters spoil the whole token, so 12abc does not count as 12. Zero, negative numbers, nan and
// 1e400, which is beyond the range of a double, leave the time alone as well.
TEST(TerminalHeartbeat, LoginTokenSetsTheLoginTimeOnlyWhenItIsAPositiveNumber) {
  const Time before = Time::Date(2024, 1, 1, 0, 0, 0, 0, 0);
  struct Case {
    std::string token;
    bool changes;
    int64_t sec;
    int32_t nsec;
  };
  // The nine-digit fractions must arrive exactly, which rules out parsing plain tokens through a
  // double. Near 1.7e9 a double moves in steps of about 2.4e-7 seconds and cannot hold .123456789,
  // and 253402300799.999999999 would round up to 253402300800 and be refused.
  const std::vector<Case> cases = {
      {"1709600000.5", true, 1709600000, 500000000},
      {"1709600000", true, 1709600000, 0},
      {"1709600000.123456789", true, 1709600000, 123456789},
      {"1.7096e9", true, 1709600000, 0},
      {"abc", false, 0, 0},
      {"0", false, 0, 0},
      {"-5", false, 0, 0},
      {"", false, 0, 0},
      {"12abc", false, 0, 0},
      {"nan", false, 0, 0},
      {"1e400", false, 0, 0},
      // The last second of year 9999 and what lies past it, up to and beyond the 64-bit limit.
      {"253402300799.999999999", true, 253402300799, 999999999},
      {"2.53402300799e11", true, 253402300799, 0},
      {"253402300800", false, 0, 0},
      {"2.534023008e11", false, 0, 0},
      {"9223372036854775807", false, 0, 0},
      {"9223372036854775807.999999999", false, 0, 0},
      {"9223372036854775808", false, 0, 0},
      {"9.2e18", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    e::Terminal t;
    t.LastLoginTime = before;
    auto packet = PacketWithToken(c.token);
    t.UpdateAttriByHeartbeatPacket(&packet);
    // In the refused rows the zeros for seconds and nanoseconds are not expected values, so the
    // loop must skip the checks that use them.
    if (!c.changes) {
      EXPECT_EQ(t.LastLoginTime, before);
      // A rewritten login time would carry the local offset, so the offset is checked besides the
      // time itself.
      EXPECT_EQ(t.LastLoginTime.Offset(), 0);
      continue;
    }
    EXPECT_EQ(t.LastLoginTime.Unix(), c.sec);
    EXPECT_EQ(t.LastLoginTime.Nanosecond(), c.nsec);
    // The offset is the one the local zone had at the login second, not the one in force while the
    // test runs, which matters where clocks change during the year.
    EXPECT_EQ(t.LastLoginTime.Offset(), velk::framework::utils::LocalOffsetAt(c.sec));
  }
}

TEST(TerminalHeartbeat, CopiesWhatTheAgentReportsAndLeavesTheRest) {
  e::Terminal t = StoredTerminal();
  auto packet = AgentPacket();
  t.UpdateAttriByHeartbeatPacket(&packet);

  EXPECT_EQ(t.CpuFramework, "aarch64");
  EXPECT_EQ(t.IP, "10.0.0.8");
  EXPECT_EQ(t.Kernel, "5.10");
  EXPECT_EQ(t.Environment, "kvm");
  EXPECT_EQ(t.Mac, "aa:bb");
  EXPECT_EQ(t.ClientVersion, "3.2.1");
  EXPECT_EQ(t.LoginUser, "alice");
  EXPECT_EQ(t.PCModel, "T14");
  EXPECT_EQ(t.VELKVersion, "8.0");
  // The token 1709600000.5 splits into whole seconds and 500000000 nanoseconds.
  EXPECT_EQ(t.LastLoginTime, Time::FromUnix(1709600000, 500000000));
  EXPECT_EQ(t.SerialNo, "SER-1");
  EXPECT_EQ(t.DevSn, "REG-7") << "the register code, not the registration's Devsn";
  EXPECT_EQ(t.RegistryStatus, e::RegistryStatus::Registered);

  // From here on the fields must survive a heartbeat: they keep the values of the stored record.
  EXPECT_EQ(t.Id, "t1");
  EXPECT_EQ(t.Hostname, "host-1");
  EXPECT_EQ(t.Comment, "front desk");
  EXPECT_EQ(t.OrganizationId, "o1");
  EXPECT_EQ(t.TerminalStatus, e::TerminalStatus::Enabled);
}

TEST(TerminalHeartbeat, WithoutSystemInformationNothingChanges) {
  e::HeartbeatPacket registration_only;
  // New registration values are set so that a partial copy would show. Without system information
  // even the registration part is ignored.
  registration_only.RegisterInfo.Serial = "NEW";
  registration_only.RegisterInfo.RegisterCode = "NEW-REG";
  const std::vector<const e::HeartbeatPacket*> packets = {nullptr, &registration_only};
  for (const e::HeartbeatPacket* packet : packets) {
    e::Terminal t = StoredTerminal();
    // Comparing the whole JSON text catches a change in any written field without listing the
    // members.
    const std::string before = record::ToJson(t);
    t.UpdateAttriByHeartbeatPacket(packet);
    EXPECT_EQ(record::ToJson(t), before);
  }
}

TEST(TerminalCompare, OnlyReportedFieldsMakeTheUpdate) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to plain function pointers, which lets each row carry its
    // own change and check.
    void (*change)(e::Terminal&);
    bool changed;
    void (*check)(const e::UpdateTerminalDTO&);
  };
  // The returned flag does not follow from the presence of an update: an update comes back even
  // for identical records, and the flag alone tells whether it holds a difference. A changed zone
  // counts as a difference although the instant is the same. NotRegistered is written as 0, so its
  // row tests that the optional is filled before it reads the number.
  const std::vector<Case> cases = {
      {"identical", [](e::Terminal&) {}, false,
       [](const e::UpdateTerminalDTO& u) {
         EXPECT_FALSE(u.QuillFqdn || u.Ip || u.RegistryStatus || u.TerminalStatus || u.Comment);
         EXPECT_TRUE(u.LastLoginTime.IsZero());
       }},
      {"terminal status only", [](e::Terminal& t) { t.TerminalStatus = e::TerminalStatus::Disabled; }, false,
       [](const e::UpdateTerminalDTO& u) { EXPECT_FALSE(u.TerminalStatus.has_value()); }},
      {"fields never compared",
       [](e::Terminal& t) {
         t.OnlineStatus = e::OnlineStatus::Online;
         t.Comment = "other";
         t.DevSn = "DEV-9";
         t.GroupId = "g9";
         t.Attribube = e::TerminalAttribute::Public;
       },
       false, [](const e::UpdateTerminalDTO& u) { EXPECT_FALSE(u.OnlineStatus || u.Comment || u.Attribute); }},
      {"registry status only", [](e::Terminal& t) { t.RegistryStatus = e::RegistryStatus::NotRegistered; }, true,
       [](const e::UpdateTerminalDTO& u) {
         ASSERT_TRUE(u.RegistryStatus.has_value());
         EXPECT_EQ(*u.RegistryStatus, 0);
         EXPECT_FALSE(u.Ip.has_value());
       }},
      {"hostname", [](e::Terminal& t) { t.Hostname = "host-2"; }, true,
       [](const e::UpdateTerminalDTO& u) { EXPECT_EQ(u.QuillFqdn.value_or(""), "host-2"); }},
      {"same login instant in another zone", [](e::Terminal& t) { t.LastLoginTime = t.LastLoginTime.In(0); }, true,
       [](const e::UpdateTerminalDTO& u) { EXPECT_EQ(u.LastLoginTime.Offset(), 0); }},
  };
  const e::Terminal stored = StoredTerminal();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a copy of the stored record, so one row's change does not reach the
    // next.
    e::Terminal newer = stored;
    c.change(newer);
    // The newer record is the receiver and the stored one the argument; the values in the update
    // come from the receiver, as host-2 in the hostname row shows.
    auto [update, changed] = newer.Compare(&stored);
    // Has to stop the test when the update is missing, because it is dereferenced right below.
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->Id, "t1");
    EXPECT_EQ(changed, c.changed);
    c.check(*update);
  }

  // With nothing to compare against there is no update at all, in contrast to the identical row
  // above, which gives an empty one.
  auto [none, changed] = stored.Compare(nullptr);
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(changed);
}

TEST(TerminalStatusText, NumbersAndUserStates) {
  EXPECT_EQ(e::String(e::TerminalStatus::Enabled), "1");
  // A value without a name is still written as its number, whereas the user states below are words
  // and 2 reads as enabled.
  EXPECT_EQ(e::String(static_cast<e::RegistryStatus>(7)), "7");
  EXPECT_EQ(e::String(e::UserStatus::Disabled), "disabled");
  EXPECT_EQ(e::String(e::UserStatus::Enabled), "enabled");
  EXPECT_EQ(e::String(static_cast<e::UserStatus>(2)), "enabled");
}

TEST(TerminalExtendedInfo, CopiesRegistrationAndComparesInOrder) {
  auto info = Make<e::TerminalExtendedInfo>([](auto& v) {
    v.DevSn = "old";
    v.TrustedSites = "a.example";
    v.Allowvncauto = "1";
  });
  // A null packet is accepted and leaves the record as it was.
  info.UpdateAttriByHeartbeatPacket(nullptr);
  EXPECT_EQ(info.DevSn, "old");

  auto packet = AgentPacket();
  // The copy must be taken before the update, as it is the old state that Compare needs further
  // down.
  e::TerminalExtendedInfo stored = info;
  info.UpdateAttriByHeartbeatPacket(&packet);
  EXPECT_EQ(info.DevSn, "REG-7");
  EXPECT_EQ(info.Model, "M900");
  EXPECT_EQ(info.Distro, "velk-os 5");
  EXPECT_EQ(info.Update, "u3");
  // The packet says nothing about trusted sites, so the earlier value stays.
  EXPECT_EQ(info.TrustedSites, "a.example");

  auto [update, changed] = info.Compare(&stored);
  ASSERT_TRUE(update.has_value());
  EXPECT_TRUE(changed);
  // The update carries the stored device number, not the REG-7 just copied, so it still names the
  // record as it was stored.
  EXPECT_EQ(update->Devsn, "old");
  EXPECT_EQ(update->Model.value_or(""), "M900");
  // A field that is equal on both sides is left unset in the update.
  EXPECT_FALSE(update->TrustedSites.has_value());
  EXPECT_FALSE(update->CustomContent.has_value());

  auto [same, same_changed] = stored.Compare(&stored);
  EXPECT_FALSE(same_changed);
  EXPECT_FALSE(stored.Compare(nullptr).first.has_value());
}

TEST(RuntimeSamples, HardwareRecordsComeFromSystemInformation) {
  auto packet = AgentPacket();
  // Has no system information, which makes the two hardware records below ignore it.
  e::HeartbeatPacket registration_only;

  auto meta = Make<e::TerminalHardwareMeta>([](auto& v) {
    v.TerminalId = "t1";
    v.HardwareAudio = "kept";
  });
  meta.UpdateAttriByHeartbeatPacket(&registration_only);
  EXPECT_EQ(meta.HardwareAudio, "kept");
  meta.UpdateAttriByHeartbeatPacket(&packet);
  EXPECT_EQ(meta.TerminalId, "t1");
  EXPECT_EQ(meta.HardwareCPU, "Kunpeng");
  EXPECT_EQ(meta.HardwareDist, "ssd");
  EXPECT_EQ(meta.HardwareBIOS, "bios-2");
  // System information without an audio entry clears the earlier text: the hardware fields are
  // overwritten, not merged.
  EXPECT_EQ(meta.HardwareAudio, "");

  auto sample = Make<e::TerminalHardwareRuntime>([](auto& v) { v.TerminalId = "t1"; });
  sample.UpdateAttriByHeartbeatPacket(&registration_only);
  EXPECT_FALSE(sample.CPU.has_value());
  // Still 0, so an ignored packet does not stamp the sample either.
  EXPECT_EQ(sample.CreateAt, 0);

  // The sample stamps itself with the current time as a fourteen-digit number such as
  // 20240305070809. The year comes first and the seconds last, so these numbers sort in time order
  // and can be bracketed by two readings.
  const uint64_t before = e::GetTimeInt16Format(Time::Now());
  sample.UpdateAttriByHeartbeatPacket(&packet);
  const uint64_t after = e::GetTimeInt16Format(Time::Now());
  EXPECT_EQ(sample.TerminalId, "t1");
  EXPECT_EQ(sample.Load, "0.50");
  // The three parts are optional and are dereferenced in the checks that follow.
  ASSERT_TRUE(sample.CPU && sample.Disk && sample.Memory);
  // The packet gives system and user load different values, 2.5 and 10.5, so swapping the two
  // would be noticed.
  EXPECT_FLOAT_EQ(sample.CPU->System, 2.5f);
  EXPECT_FLOAT_EQ(sample.CPU->User, 10.5f);
  EXPECT_FLOAT_EQ(sample.Disk->Free, 40);
  EXPECT_FLOAT_EQ(sample.Memory->Free, 9) << "MemFree, not MemUsed";
  EXPECT_FLOAT_EQ(sample.Memory->Used, 6);
  EXPECT_GE(static_cast<uint64_t>(sample.CreateAt), before);
  EXPECT_LE(static_cast<uint64_t>(sample.CreateAt), after);
}

TEST(RuntimeSamples, SoftwareSampleTakesTheProcessesInPacketOrder) {
  auto sample = Make<e::TerminalSoftwareRuntime>([](auto& v) { v.TerminalId = "t1"; });
  // Five blank processes are put in first: the packet has three, so appending would give eight,
  // and overwriting in place would leave five.
  sample.Process = e::ClientProcessInformation{std::vector<e::ProcessInformation>(5)};
  sample.Containers =
      e::ClientContainerInformation{{{"web", Make<e::ContainerInformation>([](auto& v) { v.Image = "nginx"; })}}};

  auto packet = AgentPacket();
  sample.UpdateAttriByHeartbeatPacket(&packet);
  ASSERT_TRUE(sample.Process.has_value());
  ASSERT_EQ(sample.Process->Process.size(), 3u);
  const auto& p = sample.Process->Process[0];
  EXPECT_EQ(p.Pids, (std::vector<int64_t>{11, 12}));
  EXPECT_EQ(p.Name, "sshd");
  EXPECT_EQ(p.DisplayName, "OpenSSH");
  // 59.9 seconds are cut to 59, not rounded up to 60.
  EXPECT_EQ(p.Runtime, std::chrono::seconds(59));
  EXPECT_EQ(p.Created.Unix(), 1709600000);
  // The creation time 1709600000.1234 keeps milliseconds only, so .1234 becomes 123000000
  // nanoseconds.
  EXPECT_EQ(p.Created.Nanosecond(), 123000000);
  EXPECT_EQ(p.Created.Offset(), velk::framework::utils::LocalOffsetAt(1709600000));
  EXPECT_FLOAT_EQ(p.MemoryUsedKilobyte, 2048);
  EXPECT_FLOAT_EQ(p.CorePercentage, 1.5f);
  EXPECT_EQ(p.HashChecks.at("sha"), "ok");
  EXPECT_EQ(sample.Process->Process[2].Name, "agent");
  EXPECT_EQ(sample.Containers->Containers.count("web"), 1u) << "containers are left as they were";
  EXPECT_EQ(sample.TerminalId, "t1");

  e::HeartbeatPacket registration_only;
  // Unlike the hardware records, the process list does not depend on system information: a packet
  // without processes replaces the three with an empty list. The null packet below is what leaves
  // a sample untouched.
  sample.UpdateAttriByHeartbeatPacket(&registration_only);
  ASSERT_TRUE(sample.Process.has_value());
  EXPECT_TRUE(sample.Process->Process.empty());

  e::TerminalSoftwareRuntime untouched;
  untouched.UpdateAttriByHeartbeatPacket(nullptr);
  EXPECT_FALSE(untouched.Process.has_value());
}

// Converting NaN or an out-of-range floating-point number to an integer is undefined behaviour in
// C++, so such values have to be caught before the cast. NaN must come out as 0 for both the
// runtime and the creation time.
TEST(RuntimeSamples, GarbageProcessNumbersAreClampedNotConverted) {
  e::HeartbeatPacket packet;
  packet.ProcessesInfo.resize(2);
  packet.ProcessesInfo[0].AliveSeconds = std::numeric_limits<float>::quiet_NaN();
  packet.ProcessesInfo[0].CreateTime = std::numeric_limits<double>::quiet_NaN();
  // Close to the largest float, and far more seconds than a 64-bit count can hold. The check below
  // asks just for a positive runtime, as a wrapped value could be negative, and leaves the exact
  // limit open.
  packet.ProcessesInfo[1].AliveSeconds = 3e38f;
  e::TerminalSoftwareRuntime sample;
  sample.UpdateAttriByHeartbeatPacket(&packet);
  ASSERT_EQ(sample.Process->Process.size(), 2u);
  EXPECT_EQ(sample.Process->Process[0].Runtime.count(), 0);
  EXPECT_EQ(sample.Process->Process[0].Created.Unix(), 0);
  EXPECT_GT(sample.Process->Process[1].Runtime.count(), 0);
}

TEST(TerminalJson, AgentPacketKeepsTheAgentsKeys) {
  auto packet = AgentPacket();
  const std::string json = record::ToJson(packet);
  EXPECT_TRUE(Contains(json, R"("SysInfo":{"load":"0.50","CpuFramework":"aarch64")")) << json;
  // A counter the agent did not send is written as 0, while the absent parts searched for below
  // are left out together with their keys.
  EXPECT_TRUE(Contains(json, R"("TotalDiskWroteTimes":0)")) << json;
  EXPECT_TRUE(Contains(json, R"("file_momitor_config_version":"4")")) << json;
  EXPECT_FALSE(Contains(json, "CommandStatus")) << json;
  EXPECT_FALSE(Contains(json, "DockerInfo")) << json;
  EXPECT_FALSE(Contains(json, "hardware_audio")) << json;
  EXPECT_FALSE(Contains(json, "ReportTime")) << json;
  ExpectRoundTrip(packet);

  e::HeartbeatPacket bare;
  // A missing version block keeps its key and holds null, whereas the empty Update of the
  // registration drops out entirely.
  EXPECT_TRUE(Contains(record::ToJson(bare), R"("version_info":null)"));
  EXPECT_FALSE(Contains(record::ToJson(bare), R"("Update")"));

  // The login token is the agent's login time; the log form keeps it out all the same.
  EXPECT_FALSE(Contains(record::ToLogJson(packet), "1709600000.5"));
}

TEST(TerminalJson, StoredRecordsReadBack) {
  auto packet = AgentPacket();
  auto meta = Make<e::TerminalHardwareMeta>([](auto& v) { v.TerminalId = "t1"; });
  // Filling the record from the packet makes the round trip run over real values rather than
  // defaults.
  meta.UpdateAttriByHeartbeatPacket(&packet);
  ExpectRoundTrip(meta);

  auto hw = Make<e::TerminalHardwareRuntime>([](auto& v) { v.TerminalId = "t1"; });
  hw.UpdateAttriByHeartbeatPacket(&packet);
  ExpectRoundTrip(hw);
  // Repeats the check with the optional CPU, disk and memory parts unset.
  ExpectRoundTrip(e::TerminalHardwareRuntime{});

  auto sw = Make<e::TerminalSoftwareRuntime>([](auto& v) { v.TerminalId = "t1"; });
  sw.UpdateAttriByHeartbeatPacket(&packet);
  // Set by hand, as the agent's packet reports no containers.
  sw.Containers =
      e::ClientContainerInformation{{{"web", Make<e::ContainerInformation>([](auto& v) { v.Image = "nginx"; })}}};
  const std::string sw_json = record::ToJson(sw);
  // The 59-second runtime is written in nanoseconds: 59 times 1000000000.
  EXPECT_TRUE(Contains(sw_json, R"("runtime":59000000000)")) << sw_json;
  // A container's unset members are left out, so the image is the single key between the braces.
  EXPECT_TRUE(Contains(sw_json, R"("web":{"image":"nginx"})")) << sw_json;
  ExpectRoundTrip(sw);

  ExpectRoundTrip(e::TerminalLoginInfo{"l1", "DEV-1", "alice", 1709600000});
  ExpectRoundTrip(e::UserLoginTerminalLimitConfig{3});
  ExpectRoundTrip(StoredTerminal());
  ExpectRoundTrip(Make<e::TerminalExtendedInfo>([](auto& v) {
    v.DevSn = "d";
    v.TrustedSites = "t";
    v.AgentJsonVersion = "2";
  }));
}

TEST(TerminalJson, RuntimeFactsAsStored) {
  // The time is built in the local zone and the stamp takes its wall clock digits, so the expected
  // number is the same whatever zone the machine runs in.
  e::TerminalHeartBeat hb{"t1", "DEV-1", e::GetTimeInt16Format(Time::LocalDate(2024, 3, 5, 7, 8, 9))};
  EXPECT_EQ(record::ToJson(hb), R"({"terminal_id":"t1","devsn":"DEV-1","heartbeat_at":20240305070809})");

  auto event = Make<e::TerminalLoginLogoutRecord>([](auto& v) {
    v.Id = "r1";
    v.Type = "login";
  });
  // This record writes Id with a capital letter; the leading brace also pins it as the first key.
  EXPECT_TRUE(Contains(record::ToJson(event), R"({"Id":"r1","type":"login")"));

  auto alarm = Make<e::TerminalAlarm>([](auto& v) {
    v.Id = "a1";
    v.AlarmLevel = static_cast<e::AlarmLevel>(3);
  });
  alarm.CreateAt = Time::Date(2024, 3, 5, 7, 8, 9, 0, 8 * 3600);
  ExpectRoundTrip(alarm);
  EXPECT_TRUE(Contains(record::ToJson(alarm), R"("alarm_level":3)"));
  // The offset is written along with the time, so 07:08:09 keeps its +08:00 instead of being
  // turned into UTC.
  EXPECT_TRUE(Contains(record::ToJson(alarm), R"("create_at":"2024-03-05T07:08:09+08:00")"));
}
