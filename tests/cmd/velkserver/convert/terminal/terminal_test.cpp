/*
 * Checks the terminal converters: filters and peripheral creation on the request side, then
 * terminals, groups, organizations, runtime samples, instructions and attribute lists on the
 * response side. The fixture puts each test in a fixed local zone, and expected time texts are
 * derived from UTC instants, so a converter that skips or adds a zone change fails. Request tests
 * go from JSON through a bound record to an entity. Response tests compare either whole serialized
 * records, where a renamed, added or moved key also fails, or single members.
 */
#include "cmd/velkserver/internal/convert/terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "framework/record/record.h"
#include "framework/utils/time.h"
#include "tests/support/record/record_test_util.h"

namespace velk::apiconvert {
namespace {

using framework::utils::Time;
using namespace std::chrono_literals;
using velk::testing::BindJson;
using velk::testing::ScopedZone;

// Local texts are checked in a zone other than UTC, so a missing conversion shows.
class TerminalConvert : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so the zone is in place before the test body
  // starts. Shanghai is UTC+8, which turns 23:08:09 UTC on 4 March into 07:08:09 on 5 March.
  ScopedZone zone_{"Asia/Shanghai"};
  // 2024-03-05 07:08:09 in Shanghai.
  static Time Shanghai0708() { return Time::Date(2024, 3, 4, 23, 8, 9, 0, 0); }
};

// ---- request direction ----------------------------------------------------------------------

TEST_F(TerminalConvert, TerminalFilterCarriesEveryConditionButThreeUncarried) {
  // Each condition gets a distinct text where it is a text, so two swapped members show up. The
  // enum-like numbers repeat, so a swap between two of those with equal values would pass
  // unnoticed here.
  auto api = BindJson<types::TerminalFilter>(R"({
    "id_filter": "t1", "devsn_filter": "sn", "hostname_filter": "host", "ip_filter": "10.0",
    "mac_filter": "aa:", "cpu_framework_filter": "x86_64", "pc_model_filter_fuzzy": "Think",
    "operating_system_filter": "os", "kernel_filter": "6.1", "environment_filter": "PC",
    "client_version_filter": "2.0", "terminal_status_filter": 1, "local_user_status_filter": 0,
    "login_user_account_filter": "acc", "login_user_name_filter": "name", "online_status_filter": 2,
    "registry_status_filter": 1, "time_filter": {"start": 20240101000000, "end": 20241231235959},
    "organization_filter": {"match_mode": 1, "organization_ids": ["o1", "o2"], "need_none_organization": true},
    "group_filter": {"match_mode": 0, "group_ids": ["g1"], "group_name_fuzzy": "grp"},
    "strategy_type_filter": 1, "attribute_filter": 1, "comment_filter": "note"})");
  auto f = ApiTerminalFilter2Entity(&api);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->IdFilter, "t1");
  EXPECT_EQ(f->DevSnFilterFuzzy, "sn");
  EXPECT_EQ(f->HostnameFilterFuzzy, "host");
  EXPECT_EQ(f->IpFilterFuzzy, "10.0");
  EXPECT_EQ(f->MacFilterFuzzy, "aa:");
  EXPECT_EQ(f->CPUFrameworkFilter, "x86_64");
  EXPECT_EQ(f->PcModelFilterFuzzy, "Think");
  EXPECT_EQ(f->OperatingSystemFilter, "os");
  EXPECT_EQ(f->KernelFilter, "6.1");
  EXPECT_EQ(f->EnvironmentFilter, "PC");
  EXPECT_EQ(f->ClientVersionFilter, "2.0");
  // Comparing an optional with a plain value is true only when the optional is set, so these lines
  // check presence and value together.
  EXPECT_EQ(f->TerminalStatusFilter, 1);
  EXPECT_EQ(f->LocalUserStatusFilter, 0);
  EXPECT_EQ(f->LoginUserAccountFilterFuzzy, "acc");
  EXPECT_EQ(f->LoginUserNameFilterFuzzy, "name");
  EXPECT_EQ(f->OnlineStatusFilter, 2);
  EXPECT_EQ(f->RegistryStatusFilter, 1);
  ASSERT_TRUE(f->TimePeriodFilter.has_value());
  // The bounds pass through as the same integers; no zone change or parsing into a Time is applied
  // to them.
  EXPECT_EQ(f->TimePeriodFilter->Begin, 20240101000000u);
  EXPECT_EQ(f->TimePeriodFilter->End, 20241231235959u);
  ASSERT_TRUE(f->OrganizationFilter.has_value());
  // Match mode 1 selects the exclusion; the group filter below uses mode 0, the inclusion, so both
  // enum values are covered.
  EXPECT_EQ(f->OrganizationFilter->MatchMode, entity::TerminalOrganizationRelationMatchMode::NotInOrganizations);
  EXPECT_EQ(f->OrganizationFilter->OrganizationIds, (std::vector<std::string>{"o1", "o2"}));
  EXPECT_EQ(f->OrganizationFilter->NeedNoneOrganization, true);
  ASSERT_TRUE(f->GroupFilter.has_value());
  EXPECT_EQ(f->GroupFilter->MatchMode, entity::TerminalGroupRelationMatchMode::InGroups);
  EXPECT_EQ(f->GroupFilter->GroupIds, (std::vector<std::string>{"g1"}));
  EXPECT_EQ(f->GroupFilter->GroupNameFilterFuzzy, "grp");
  // Accepted by the API, never carried.
  EXPECT_FALSE(f->StrategyTypeFilter.has_value());
  EXPECT_FALSE(f->AttributeFilter.has_value());
  EXPECT_FALSE(f->CommentFilterFuzzy.has_value());
}

// Presence matters because an unset condition and a condition on an empty text or on zero are
// different filters; collapsing them would change which terminals a query asks for.
TEST_F(TerminalConvert, TerminalFilterKeepsPresence) {
  // Left out and null are both unset; sent empty texts and zeros are conditions.
  for (const char* text : {"{}", R"({"hostname_filter": null, "time_filter": null, "group_filter": null})"}) {
    auto api = BindJson<types::TerminalFilter>(text);
    auto f = ApiTerminalFilter2Entity(&api);
    ASSERT_TRUE(f.has_value()) << text;
    EXPECT_FALSE(f->HostnameFilterFuzzy.has_value()) << text;
    EXPECT_FALSE(f->TerminalStatusFilter.has_value()) << text;
    EXPECT_FALSE(f->TimePeriodFilter.has_value()) << text;
    EXPECT_FALSE(f->OrganizationFilter.has_value()) << text;
    EXPECT_FALSE(f->GroupFilter.has_value()) << text;
  }
  // Every value here is the zero value of its type, so a converter that tested the value instead
  // of its presence would drop these conditions.
  auto api = BindJson<types::TerminalFilter>(
      R"({"hostname_filter": "", "terminal_status_filter": 0, "time_filter": {"start": 0, "end": 0},
          "group_filter": {"match_mode": 0}})");
  auto f = ApiTerminalFilter2Entity(&api);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->HostnameFilterFuzzy, "");
  EXPECT_EQ(f->TerminalStatusFilter, 0);
  EXPECT_TRUE(f->TimePeriodFilter.has_value());
  ASSERT_TRUE(f->GroupFilter.has_value());
  // A group filter holding nothing but its match mode is still passed on, with its inner
  // conditions unset.
  EXPECT_FALSE(f->GroupFilter->GroupNameFilterFuzzy.has_value());
  EXPECT_FALSE(f->OrganizationFilter.has_value());
}

TEST_F(TerminalConvert, IdListsTellLeftOutFromEmpty) {
  const struct {
    const char* ids;  // the member as sent, or nullptr when left out
    // Unset and empty are distinct expectations: nullopt never compares equal to an optional that
    // holds an empty vector.
    std::optional<std::vector<std::string>> want;
  } cases[] = {
      {nullptr, std::nullopt},
      {"null", std::nullopt},
      {"[]", std::vector<std::string>{}},
      {R"(["a"])", std::vector<std::string>{"a"}},
  };
  // Both relation filters run through the same rows, since they follow the same presence rule
  // under different keys. For "[]" the organization text becomes {"match_mode": 0,
  // "organization_ids": []}, and for nullptr it is just {"match_mode": 0}.
  for (const auto& c : cases) {
    const std::string org =
        std::string(R"({"match_mode": 0)") + (c.ids ? std::string(R"(, "organization_ids": )") + c.ids : "") + "}";
    const std::string grp =
        std::string(R"({"match_mode": 0)") + (c.ids ? std::string(R"(, "group_ids": )") + c.ids : "") + "}";
    auto o = BindJson<types::TerminalOrganizationRelationFilter>(org.c_str());
    auto g = BindJson<types::TerminalGroupRelationFilter>(grp.c_str());
    auto eo = ApiTerminalOrganizationRelationFilter2Entity(&o);
    auto eg = ApiTerminalGroupRelationFilter2Entity(&g);
    ASSERT_TRUE(eo.has_value() && eg.has_value()) << org;
    EXPECT_EQ(eo->OrganizationIds, c.want) << org;
    EXPECT_EQ(eg->GroupIds, c.want) << grp;
    EXPECT_FALSE(eo->NeedNoneOrganization.has_value()) << org;
  }
}

TEST_F(TerminalConvert, CreatedPeripheralIsMarkedAsFromTheApiAndStampedNow) {
  auto req = BindJson<types::CreateTerminalPeripheralRequest>(
      R"({"pid": "p1", "vid": "v1", "register_code": "rc", "brand": "b", "manufacturer": "m", "comment": "c"})");
  // The converter takes the current time itself, so the stamp can't be compared with a fixed
  // value. Readings taken before and after the call bracket it instead.
  const Time before = Time::Now();
  const entity::TerminalPeripheral p = ApiCreatePeripheralEntity(req);
  const Time after = Time::Now();
  EXPECT_EQ(p.PID, "p1");
  EXPECT_EQ(p.VID, "v1");
  EXPECT_EQ(p.RegisterCode, "rc");
  EXPECT_EQ(p.Brand, "b");
  EXPECT_EQ(p.Manufacturer, "m");
  EXPECT_EQ(p.Comment, "c");
  // The request has no member for the source; the converter sets this value by itself.
  EXPECT_EQ(static_cast<int32_t>(p.SourceType), 1);
  EXPECT_GE(p.CreateAt.UnixNano(), before.UnixNano());
  EXPECT_LE(p.CreateAt.UnixNano(), after.UnixNano());
  // Members the request doesn't have stay empty, so the caller can't count on an id being assigned
  // at this point.
  EXPECT_EQ(p.Id, "");
  EXPECT_EQ(p.Hostname, "");
}

// ---- response direction ---------------------------------------------------------------------

TEST_F(TerminalConvert, AbsentEntitiesGiveAbsentRecords) {
  // Pointer arguments stand for optional entities: null gives an empty optional, and it must not
  // be dereferenced or turned into a record of default values.
  EXPECT_FALSE(ApiTerminalFilter2Entity(nullptr));
  EXPECT_FALSE(ApiTimeFilter2Entity(nullptr));
  EXPECT_FALSE(ApiTerminalOrganizationRelationFilter2Entity(nullptr));
  EXPECT_FALSE(ApiTerminalGroupRelationFilter2Entity(nullptr));
  EXPECT_FALSE(EntityTerminal2Api(nullptr));
  EXPECT_FALSE(EntityTerminalGroup2Api(nullptr));
  EXPECT_FALSE(EntityOrganization2Api(nullptr));
  EXPECT_FALSE(EntityInstruction2Api(nullptr));
  EXPECT_FALSE(EntityTerminalAttribute2Api(nullptr));
}

// Comparing the whole text pins the wire names, which don't always follow the members: SerialNo
// becomes "sn", CreateAt becomes "quill_host_time", AnsibleConfig becomes "asible_config" and
// LoginUser becomes "last_login_user". OrganizationId and GroupId are set below but have no key in
// the output.
TEST_F(TerminalConvert, TerminalIsWrittenWithEveryKeyInOrder) {
  entity::Terminal t;
  t.Id = "t1";
  t.Hostname = "host";
  t.Alias = "alias";
  t.DevSn = "dev";
  t.SerialNo = "sn";
  t.RegistryStatus = entity::RegistryStatus::Registered;
  t.IpaUniqueId = "ipa";
  t.TerminalStatus = entity::TerminalStatus::Enabled;
  t.CreateAt = Shanghai0708();
  t.IP = "10.0.0.1";
  t.Mac = "aa:bb";
  t.Kernel = "6.1";
  t.Environment = "PC";
  t.ClientVersion = "2.0";
  // 01:02:03 UTC is 09:02:03 in Shanghai on the same day, a different value from the creation time
  // so that the two can't be swapped unseen.
  t.LastLoginTime = Time::Date(2024, 3, 6, 1, 2, 3, 0, 0);
  t.OperatingSystem = "os";
  t.OnlineStatus = entity::OnlineStatus::NotActive;
  t.LocalUserStatus = entity::UserStatus::Enabled;
  t.LoginUser = "acc";
  t.CpuFramework = "arm64";
  t.PCModel = "model";
  t.VELKVersion = "7";
  t.AnsibleConfig = "cfg";
  t.Attribube = entity::TerminalAttribute::Public;
  t.StrategyType = entity::TerminalStrategyType::SinglePoint;
  t.LoginUserName = "User";
  t.Comment = "note";
  t.OrganizationId = "o1";
  t.GroupId = "g1";
  auto api = EntityTerminal2Api(&t);
  ASSERT_TRUE(api.has_value());
  // last_online_time is written as an empty text although the terminal is otherwise filled, so
  // clients find the key in the record either way.
  EXPECT_EQ(record::ToJson(*api),
            R"({"id":"t1","hostname":"host","alias":"alias","devsn":"dev","sn":"sn","registry_status":1,)"
            R"("quill_ipa_unique_id":"ipa","ip":"10.0.0.1","mac":"aa:bb","environment":"PC","operating_system":"os",)"
            R"("cpuframework":"arm64","client_version":"2.0","velk_version":"7","kernel":"6.1",)"
            R"("last_login_time":"2024-03-06 09:02:03","last_login_user":"acc","pc_model":"model",)"
            R"("terminal_status":1,"local_user_status":1,"online_status":2,"last_online_time":"",)"
            R"("quill_host_time":"2024-03-05 07:08:09","asible_config":"cfg","attribute":1,"strategy_type":1,)"
            R"("login_user_name":"User","comment":"note"})");

  entity::Terminal never;  // never logged in: zero times print empty
  auto empty = EntityTerminal2Api(&never);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->last_login_time, "");
  EXPECT_EQ(empty->quill_host_time, "");
}

// The parent id is set on the entity but isn't written; adding it to the record would change the
// text expected here.
TEST_F(TerminalConvert, TerminalGroupShowsLocalCreateTime) {
  entity::TerminalGroup g;
  g.Id = "g1";
  g.Name = "lab";
  g.Pid = "parent";
  g.CreatedByUserId = 42;
  g.CreatedByUserName = "admin";
  g.CreateAt = Shanghai0708();
  g.Comment = "c";
  auto api = EntityTerminalGroup2Api(&g);
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(record::ToJson(*api),
            R"({"id":"g1","name":"lab","created_by_user_id":42,"created_by_user_name":"admin","comment":"c",)"
            R"("create_time":"2024-03-05 07:08:09"})");
}

// Unlike terminals and groups, organizations print the wall clock stored with the time and ignore
// the host's zone. The times are built with offset 0, so a conversion to local time would show
// 15:08:09 in Shanghai and 02:08:09 in New York instead of 07:08:09.
TEST_F(TerminalConvert, OrganizationTimesPrintInTheirOwnZoneOnEveryHost) {
  entity::Organization o;
  o.Id = "o1";
  o.ParentId = "root";
  o.Name = "dept";
  o.FullName = "Department";
  o.Level = 2;
  // Ids of the path are given, yet the record's full_path_name is expected to be null: the ids are
  // not used as a substitute for names.
  o.FullPathIds = {"root", "o1"};
  o.DisplayOrder = 3;
  o.CreateByUserId = 7;
  o.CreateByUserName = "admin";
  o.CreateAt = Time::Date(2024, 3, 5, 7, 8, 9, 0, 0);
  // The epoch is a set time and prints in full, whereas the default Time of the terminal test
  // above prints as an empty text.
  o.UpdateAt = Time::Date(1970, 1, 1, 0, 0, 0, 0, 0);  // not sent by the backend
  for (const char* zone : {"Asia/Shanghai", "America/New_York", "UTC"}) {
    // Overrides the fixture's zone for one round of the loop.
    ScopedZone in_zone(zone);
    auto api = EntityOrganization2Api(&o);
    ASSERT_TRUE(api.has_value());
    EXPECT_EQ(record::ToJson(*api),
              R"({"id":"o1","pid":"root","name":"dept","full_name":"Department","level":2,"full_path_name":null,)"
              R"("display_order":3,"create_by_user_id":7,"created_by_user_name":"admin",)"
              R"("create_time":"2024-03-05 07:08:09","update_at":"1970-01-01 00:00:00"})")
        << zone;
  }
}

// A usage is a division done in float and only then widened to double. CPU usage is busy / (idle +
// busy), where busy is system + user + wait: here about 0.5 / (0.5 + 0.5).
TEST_F(TerminalConvert, HardwareUsagesAreThirtyTwoBitShares) {
  entity::TerminalHardwareRuntime r;
  r.CPU = entity::ClientCPUInformation{.System = 0.1f, .Idle = 0.5f, .User = 0.2f, .Wait = 0.2f};
  r.Memory = entity::ClientMemoryInformation{.Total = 3, .Used = 1};
  r.Disk = entity::ClientDiskInformation{.Total = 400, .Used = 100};
  r.CreateAt = 20240305070809;
  const types::TerminalHardwareRuntime p = EntityTerminalHardRuntime2Api(r);
  // The grouping matters, because float addition isn't associative and the result is compared
  // exactly; another order of summands could differ in the last bit.
  const float busy = (0.1f + 0.2f) + 0.2f;
  EXPECT_EQ(p.cpu_usage, static_cast<double>(busy / (0.5f + busy)));
  EXPECT_EQ(p.memory_usage, static_cast<double>(1.0f / 3.0f));
  EXPECT_NE(p.memory_usage, 1.0 / 3.0);  // a 64-bit division would give this
  // 100 / 400 is exact in binary, so this row doesn't depend on the width of the division.
  EXPECT_EQ(p.disk_usage, 0.25);
  // CreateAt is already an integer of date and time digits and is only turned into decimal text.
  EXPECT_EQ(p.time, "20240305070809");
}

// A part that is absent or whose total is zero answers 0 rather than the NaN or infinity that a
// float division by zero gives, neither of which has a form in JSON.
TEST_F(TerminalConvert, HardwareSampleWithoutPartsOrTotalsAnswersZero) {
  using CPU = entity::ClientCPUInformation;
  using Mem = entity::ClientMemoryInformation;
  using Disk = entity::ClientDiskInformation;
  const struct {
    const char* name;
    std::optional<CPU> cpu;
    std::optional<Mem> mem;
    std::optional<Disk> disk;
  } cases[] = {
      {"no parts", std::nullopt, std::nullopt, std::nullopt},
      {"all zero", CPU{}, Mem{}, Disk{}},
      {"used over zero totals", CPU{.System = 0, .Idle = 0, .User = 0, .Wait = 0}, Mem{.Total = 0, .Used = 5},
       Disk{.Total = 0, .Free = 0, .Used = 7}},
      {"idle and busy cancel out", CPU{.System = 1, .Idle = -1, .User = 0, .Wait = 0}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    entity::TerminalHardwareRuntime r;
    r.CPU = c.cpu;
    r.Memory = c.mem;
    r.Disk = c.disk;
    r.CreateAt = 20240305070809;
    const types::TerminalHardwareRuntime p = EntityTerminalHardRuntime2Api(r);
    EXPECT_EQ(p.cpu_usage, 0) << c.name;
    EXPECT_EQ(p.memory_usage, 0) << c.name;
    EXPECT_EQ(p.disk_usage, 0) << c.name;
    EXPECT_EQ(p.time, "20240305070809") << c.name;
    // Zero shares are still written, as a plain 0, so a record without measurements has the same
    // keys as a full one.
    EXPECT_EQ(record::ToJson(p), R"({"cpu_usage":0,"memory_usage":0,"disk_usage":0,"time":"20240305070809"})")
        << c.name;
  }
  // One missing part leaves the others computed.
  entity::TerminalHardwareRuntime r;
  r.Disk = Disk{.Total = 4, .Used = 1};
  EXPECT_EQ(EntityTerminalHardRuntime2Api(r).disk_usage, 0.25);
  // With CreateAt left at zero the text is "0", not an empty one, unlike the formatted times
  // elsewhere.
  EXPECT_EQ(EntityTerminalHardRuntime2Api(r).time, "0");
}

TEST_F(TerminalConvert, ProcessesKeepTheirOrderAndFormatTimes) {
  entity::TerminalSoftwareRuntime s;
  // The process part is itself optional and has to be created before its inner list can be filled.
  s.Process.emplace();
  entity::ProcessInformation a;
  a.Pids = {10, 11};
  a.Name = "bash";
  a.DisplayName = "Bash";
  // 3500ms adds three and a half seconds, so the printed form has to combine hours, minutes and a
  // fractional second: "1h2m3.5s".
  a.Runtime = 1h + 2min + 3500ms;
  a.Created = Shanghai0708();
  // These floats are exact in binary, which keeps rounding digits out of the expected JSON.
  a.MemoryUsedKilobyte = 1024.5f;
  a.MemoryUsedPercentage = 1.5f;
  a.CpuPercentage = 0.25f;
  // Set to show that hash checks are not written: the expected record has no key for them.
  a.HashChecks = {{"md5", "x"}};
  a.CorePercentage = 2;
  entity::ProcessInformation b;
  b.Name = "idle";
  s.Process->Process = {a, b};
  const auto list = EntityTerminalProcessInfo2Api(s);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(
      record::ToJson(list[0]),
      R"({"pid":[10,11],"name":"bash","display_name":"Bash","runtime":"1h2m3.5s","created":"2024-03-05 07:08:09",)"
      R"("memory_used_kilobyte":1024.5,"memory_used_percent":1.5,"cpu_percentage":0.25,"core_percentage":2})");
  // The second process leaves its times at their defaults: a zero duration still prints as "0s",
  // while an unset creation time prints as an empty text.
  EXPECT_EQ(list[1].name, "idle");
  EXPECT_EQ(list[1].runtime, "0s");
  EXPECT_EQ(list[1].created, "");
}

// Two different inputs lead to the same empty list: a sample with no process part, which must not
// be dereferenced, and one whose part holds no processes.
TEST_F(TerminalConvert, SoftwareSampleWithoutProcessesGivesNoEntries) {
  entity::TerminalSoftwareRuntime none;
  EXPECT_TRUE(EntityTerminalProcessInfo2Api(none).empty());
  entity::TerminalSoftwareRuntime empty;
  empty.Process.emplace();
  EXPECT_TRUE(EntityTerminalProcessInfo2Api(empty).empty());
}

TEST_F(TerminalConvert, InstructionShowsLocalTimesAndEmptyForNeverIssued) {
  entity::Instruction i;
  i.Id = "i1";
  i.ObjectType = entity::ObjectType::TerminalOrganization;
  i.ObjectId = "o1";
  i.Type = entity::InstructionType::Policy;
  i.Status = entity::InstructionStatus::Succeeded;
  i.Content = "{}";
  i.CreateAt = Shanghai0708();
  // 61 seconds carry into the minute, so 07:08:09 becomes 07:09:10 and can't be mistaken for the
  // creation time.
  i.UpdateAt = Shanghai0708().Add(61s);
  i.CustomKey = "ck";
  i.OuterId = "out";
  // Differs from ObjectType (1 against 2), so that mixing up executor and object would show in the
  // JSON.
  i.ExecutorType = entity::ObjectType::TerminalGroup;
  i.ExecutorId = "g1";
  auto api = EntityInstruction2Api(&i);
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(record::ToJson(*api),
            R"({"id":"i1","object_type":2,"object_id":"o1","custom_key":"ck","outer_id":"out","instruction_type":2,)"
            R"("instruction_status":2,"content":"{}","executor_type":1,"executor_id":"g1",)"
            R"("create_time":"2024-03-05 07:08:09","issue_at":"","update_at":"2024-03-05 07:09:10"})");
  // The same entity is converted again with only IssueAt changed, which ties the empty text above
  // to the unset time.
  i.IssueAt = Shanghai0708();
  EXPECT_EQ(EntityInstruction2Api(&i)->issue_at, "2024-03-05 07:08:09");
}

// An empty list has to be written as [] and not as null, the form that the organization record
// uses for its absent path names. In the second half two lists stay empty beside filled ones, so
// each is handled on its own.
TEST_F(TerminalConvert, AttributeListsAreArraysEvenWhenEmpty) {
  entity::TerminalAttributeList none;
  auto empty = EntityTerminalAttribute2Api(&none);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(record::ToJson(*empty),
            R"({"cpuframework_list":[],"osversion_list":[],"kernel_list":[],"environment_list":[],)"
            R"("clientversion_list":[]})");

  entity::TerminalAttributeList l;
  l.CpuframeworkList = {"x86_64", "arm64"};
  l.KernelList = {"6.1"};
  l.ClientversionList = {"2.0", "1.9"};
  auto api = EntityTerminalAttribute2Api(&l);
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(record::ToJson(*api),
            R"({"cpuframework_list":["x86_64","arm64"],"osversion_list":[],"kernel_list":["6.1"],)"
            R"("environment_list":[],"clientversion_list":["2.0","1.9"]})");
}

}  // namespace
}  // namespace velk::apiconvert
