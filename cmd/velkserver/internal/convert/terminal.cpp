/*
 * Converts terminal-side records between the API and the entities: filters and new peripherals on
 * the way in, terminals, groups, organizations, runtime samples, instructions and attribute lists
 * on the way out. Nested filters go through their own converters, which map null to an empty
 * optional, so a condition that was not sent stays unsent. Small local helpers handle enum
 * numbers, 32-bit status conditions and usage ratios. The functions share no state; only the
 * peripheral conversion reads the clock.
 */
#include "cmd/velkserver/internal/convert/terminal.h"

#include <cmath>
#include <string>

#include "framework/utils/list.h"
#include "framework/utils/text.h"
#include "framework/utils/time.h"
#include "pkg/convert/time_format.h"

namespace velk::apiconvert {

namespace {

using convert::EntityTime2LocalStringOfDateTime;

// Enums leave as plain numbers, so the numeric value of each enumerator that passes through here
// is visible to API clients and cannot be changed freely.
template <typename E>
constexpr int64_t Num(E e) {
  return static_cast<int64_t>(e);
}

// Keeps absence apart from zero: no value stays no value, while a sent 0 comes back as a present 0
// and remains a condition. Falling back to 0 for a missing value would add a condition nobody
// asked for.
std::optional<int32_t> Narrow(const std::optional<int64_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<int32_t>(*v);
}

// part / total in 32 bits, widened. A zero total (or any other division without a finite
// result) answers 0: JSON cannot carry NaN or infinity.
double Share(float part, float total) {
  if (total == 0) return 0;
  const float share = part / total;
  // A nonzero total can still give an unusable quotient: NaN gets past the test above because it
  // compares unequal to 0, and a very small total can push the result to infinity. Both end as 0
  // here.
  return std::isfinite(share) ? static_cast<double>(share) : 0;
}

}  // namespace

std::optional<entity::TimePeriodOption> ApiTimeFilter2Entity(const types::TimeFilterOption* f) {
  if (f == nullptr) return std::nullopt;
  // The bounds are copied as given. Nothing here checks that start comes before end.
  return entity::TimePeriodOption{.Begin = f->start, .End = f->end};
}

std::optional<entity::TerminalOrganizationRelationFilterOption> ApiTerminalOrganizationRelationFilter2Entity(
    const types::TerminalOrganizationRelationFilter* f) {
  if (f == nullptr) return std::nullopt;
  entity::TerminalOrganizationRelationFilterOption out;
  out.MatchMode = static_cast<entity::TerminalOrganizationRelationMatchMode>(f->match_mode);
  out.OrganizationIds = f->organization_ids;
  // This flag travels next to the id list and is not derived from it, so an empty list and a
  // request for terminals without an organization remain separate things.
  out.NeedNoneOrganization = f->need_none_organization;
  return out;
}

std::optional<entity::TerminalGroupRelationFilterOption> ApiTerminalGroupRelationFilter2Entity(
    const types::TerminalGroupRelationFilter* f) {
  if (f == nullptr) return std::nullopt;
  entity::TerminalGroupRelationFilterOption out;
  out.MatchMode = static_cast<entity::TerminalGroupRelationMatchMode>(f->match_mode);
  out.GroupIds = f->group_ids;
  out.GroupNameFilterFuzzy = f->group_name_fuzzy;
  return out;
}

std::optional<entity::TerminalFilter> ApiTerminalFilter2Entity(const types::TerminalFilter* f) {
  if (f == nullptr) return std::nullopt;
  entity::TerminalFilter out;
  out.IdFilter = f->id_filter;
  // The API names do not show which conditions are fuzzy: devsn_filter, hostname_filter,
  // ip_filter, mac_filter and the two login user filters land in members ending in FilterFuzzy,
  // while kernel_filter and environment_filter go to plain ones. Check the target member when
  // adding a condition.
  out.DevSnFilterFuzzy = f->devsn_filter;
  out.HostnameFilterFuzzy = f->hostname_filter;
  out.IpFilterFuzzy = f->ip_filter;
  out.MacFilterFuzzy = f->mac_filter;
  out.CPUFrameworkFilter = f->cpu_framework_filter;
  out.PcModelFilterFuzzy = f->pc_model_filter_fuzzy;
  out.OperatingSystemFilter = f->operating_system_filter;
  out.KernelFilter = f->kernel_filter;
  out.EnvironmentFilter = f->environment_filter;
  out.ClientVersionFilter = f->client_version_filter;
  out.TerminalStatusFilter = Narrow(f->terminal_status_filter);
  out.LocalUserStatusFilter = Narrow(f->local_user_status_filter);
  out.LoginUserAccountFilterFuzzy = f->login_user_account_filter;
  out.LoginUserNameFilterFuzzy = f->login_user_name_filter;
  out.OnlineStatusFilter = Narrow(f->online_status_filter);
  out.RegistryStatusFilter = Narrow(f->registry_status_filter);
  // An absent nested filter is passed on as null, and its converter turns that into an empty
  // optional. Testing before the dereference is required, because reading an empty optional is
  // undefined.
  out.TimePeriodFilter = ApiTimeFilter2Entity(f->time_filter ? &*f->time_filter : nullptr);
  out.OrganizationFilter =
      ApiTerminalOrganizationRelationFilter2Entity(f->organization_filter ? &*f->organization_filter : nullptr);
  out.GroupFilter = ApiTerminalGroupRelationFilter2Entity(f->group_filter ? &*f->group_filter : nullptr);
  return out;
}

entity::TerminalPeripheral ApiCreatePeripheralEntity(const types::CreateTerminalPeripheralRequest& r) {
  entity::TerminalPeripheral out;
  out.PID = r.pid;
  out.VID = r.vid;
  out.RegisterCode = r.register_code;
  out.Brand = r.brand;
  out.Manufacturer = r.manufacturer;
  out.Comment = r.comment;
  // Source and creation time are set here and not read from the request, so a client can choose
  // neither. Two conversions of the same request can therefore differ in CreateAt.
  out.SourceType = entity::PeripheralSourceType::Api;
  out.CreateAt = framework::utils::Time::Now();
  return out;
}

std::optional<types::Terminal> EntityTerminal2Api(const entity::Terminal* t) {
  if (t == nullptr) return std::nullopt;
  types::Terminal out;
  out.id = t->Id;
  out.hostname = t->Hostname;
  out.alias = t->Alias;
  out.devsn = t->DevSn;
  out.sn = t->SerialNo;
  out.registry_status = Num(t->RegistryStatus);
  // Several answer names differ from their source: IpaUniqueId leaves as quill_ipa_unique_id,
  // SerialNo as sn, and further down CreateAt as quill_host_time. The spellings asible_config and
  // Attribube are the members' real names.
  out.quill_ipa_unique_id = t->IpaUniqueId;
  out.ip = t->IP;
  out.mac = t->Mac;
  out.environment = t->Environment;
  out.operating_system = t->OperatingSystem;
  out.cpuframework = t->CpuFramework;
  out.client_version = t->ClientVersion;
  out.velk_version = t->VELKVersion;
  out.kernel = t->Kernel;
  out.last_login_time = EntityTime2LocalStringOfDateTime(t->LastLoginTime);
  out.last_login_user = t->LoginUser;
  out.pc_model = t->PCModel;
  out.terminal_status = Num(t->TerminalStatus);
  out.local_user_status = Num(t->LocalUserStatus);
  out.online_status = Num(t->OnlineStatus);
  out.quill_host_time = EntityTime2LocalStringOfDateTime(t->CreateAt);
  out.asible_config = t->AnsibleConfig;
  out.attribute = Num(t->Attribube);
  out.strategy_type = Num(t->StrategyType);
  out.login_user_name = t->LoginUserName;
  out.comment = t->Comment;
  return out;
}

std::optional<types::TerminalGroup> EntityTerminalGroup2Api(const entity::TerminalGroup* g) {
  if (g == nullptr) return std::nullopt;
  types::TerminalGroup out;
  out.id = g->Id;
  out.name = g->Name;
  out.created_by_user_id = g->CreatedByUserId;
  out.created_by_user_name = g->CreatedByUserName;
  out.comment = g->Comment;
  out.create_time = EntityTime2LocalStringOfDateTime(g->CreateAt);
  return out;
}

std::optional<types::Organization> EntityOrganization2Api(const entity::Organization* o) {
  if (o == nullptr) return std::nullopt;
  types::Organization out;
  out.id = o->Id;
  out.pid = o->ParentId;
  out.name = o->Name;
  out.full_name = o->FullName;
  out.level = o->Level;
  out.display_order = o->DisplayOrder;
  out.create_by_user_id = o->CreateByUserId;
  out.created_by_user_name = o->CreateByUserName;
  // Formatted directly from the value and not through EntityTime2LocalStringOfDateTime, so these
  // two times are not moved to local time as a terminal's times are.
  out.create_time = o->CreateAt.FormatDateTime();
  out.update_at = o->UpdateAt.FormatDateTime();
  return out;
}

types::TerminalHardwareRuntime EntityTerminalHardRuntime2Api(const entity::TerminalHardwareRuntime& r) {
  types::TerminalHardwareRuntime out;
  if (r.CPU) {
    // Busy time is everything except idle, and waiting counts as busy. With System 10, User 20,
    // Wait 5 and Idle 65, busy is 35 and total 100, so cpu_usage is about 0.35: a fraction, not a
    // percentage. An all-zero sample has total 0 and gives 0.
    const float busy = (r.CPU->System + r.CPU->User) + r.CPU->Wait;
    const float total = r.CPU->Idle + busy;
    out.cpu_usage = Share(busy, total);
  }
  // Used and Total need the same unit, since only their ratio is answered: 4 used of 16 gives
  // 0.25. The CPU, memory and disk parts are tested separately, so one missing part does not hide
  // the others.
  if (r.Memory) out.memory_usage = Share(r.Memory->Used, r.Memory->Total);
  if (r.Disk) out.disk_usage = Share(r.Disk->Used, r.Disk->Total);
  // The sample time goes out as the decimal digits of the stored number, unlike the formatted
  // dates in the other records.
  out.time = std::to_string(r.CreateAt);
  return out;
}

std::vector<types::ProcessInformation> EntityTerminalProcessInfo2Api(const entity::TerminalSoftwareRuntime& r) {
  // Process information is optional in a sample, so this test has to come before the list is read
  // through it.
  if (!r.Process) return {};
  return framework::utils::Into<types::ProcessInformation>(r.Process->Process, [](const entity::ProcessInformation& p) {
    types::ProcessInformation out;
    out.pid = p.Pids;
    out.name = p.Name;
    out.display_name = p.DisplayName;
    // Runtime is a length of time and becomes duration text, while Created is a point in time and
    // is formatted as a date.
    out.runtime = framework::utils::DurationText(p.Runtime);
    out.created = EntityTime2LocalStringOfDateTime(p.Created);
    out.memory_used_kilobyte = p.MemoryUsedKilobyte;
    out.memory_used_percent = p.MemoryUsedPercentage;
    out.cpu_percentage = p.CpuPercentage;
    out.core_percentage = p.CorePercentage;
    return out;
  });
}

// Also used for whole lists by EntityInstructions2Api, which dereferences the result without a
// test. Null must therefore stay the only input that gives an empty optional.
std::optional<types::Instruction> EntityInstruction2Api(const entity::Instruction* i) {
  if (i == nullptr) return std::nullopt;
  types::Instruction out;
  out.id = i->Id;
  out.object_type = Num(i->ObjectType);
  out.object_id = i->ObjectId;
  out.custom_key = i->CustomKey;
  out.outer_id = i->OuterId;
  out.instruction_type = Num(i->Type);
  out.instruction_status = Num(i->Status);
  out.content = i->Content;
  out.create_time = EntityTime2LocalStringOfDateTime(i->CreateAt);
  out.update_at = EntityTime2LocalStringOfDateTime(i->UpdateAt);
  out.issue_at = EntityTime2LocalStringOfDateTime(i->IssueAt);
  out.executor_type = Num(i->ExecutorType);
  out.executor_id = i->ExecutorId;
  return out;
}

std::optional<types::QueryTerminalAttributeListResponse> EntityTerminalAttribute2Api(
    const entity::TerminalAttributeList* l) {
  if (l == nullptr) return std::nullopt;
  types::QueryTerminalAttributeListResponse out;
  // Each list is assigned whether or not it has elements, so an empty one reaches the answer as an
  // empty list.
  out.cpuframework_list = l->CpuframeworkList;
  out.osversion_list = l->OsversionList;
  out.kernel_list = l->KernelList;
  out.environment_list = l->EnvironmentList;
  out.clientversion_list = l->ClientversionList;
  return out;
}

}  // namespace velk::apiconvert
