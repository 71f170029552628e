/*
 * Converts terminal data in both directions. Towards the backend it builds filters and update
 * requests in which absent values stay out of the message; the terminal filter is assembled from
 * the smaller time, organization and group converters. From the backend it reads terminals,
 * terminal groups and instructions into entities. Null input gives a null pointer or nullopt, and
 * the nested filters use that to mean "no such condition". Enums cross by number, so both sides
 * must keep the same numbering.
 */
#include "pkg/convert/terminal.h"

#include "pkg/convert/optional.h"
#include "pkg/convert/time_format.h"

namespace velk::convert {

namespace {

// Brings an entity enum to a plain 32-bit number first, so that it can then be cast to the
// contract's own enum type.
template <typename E>
constexpr int32_t Num(E e) {
  return static_cast<int32_t>(e);
}

// A single-value condition sent through a list-shaped contract field.
std::unique_ptr<zel::common::OptionalStringArray> OneString(const std::optional<std::string>& v) {
  // An absent condition must stay null: an empty list in its place would still make SetWrapped set
  // the field.
  if (!v) return nullptr;
  return EntityOptionalStringArray2Proto(std::vector<std::string>{*v});
}

// The number counterpart of OneString: a given 2 becomes the list {2}, a given 0 becomes {0}, and
// an absent value becomes null.
std::unique_ptr<zel::common::OptionalNumberArray> OneNumber(const std::optional<int32_t>& v) {
  if (!v) return nullptr;
  auto w = std::make_unique<zel::common::OptionalNumberArray>();
  w->add_value(*v);
  return w;
}

}  // namespace

// Copies both bounds as they are, without comparing them.
std::unique_ptr<tpb::TimeFilterOption> EntityTimeFilter2Proto(const entity::TimePeriodOption* t) {
  if (t == nullptr) return nullptr;
  auto out = std::make_unique<tpb::TimeFilterOption>();
  out->set_begin(t->Begin);
  out->set_end(t->End);
  return out;
}

// The match mode is written even when no organization ids are given, so the mode can travel
// without a list.
std::unique_ptr<tpb::TerminalOrganizationRelationFilterOption> EntityTerminalOrganizationRelationFilter2Proto(
    const entity::TerminalOrganizationRelationFilterOption* f) {
  if (f == nullptr) return nullptr;
  auto out = std::make_unique<tpb::TerminalOrganizationRelationFilterOption>();
  // The mode is cast by number, so a mode added to the entity needs the same number in the
  // contract enum.
  out->set_match_mode(static_cast<tpb::TerminalOrganizationRelationFilterOption::TerminalOrganizationRelationMatchMode>(
      Num(f->MatchMode)));
  // An absent id list leaves the field out, while an empty one is sent as an empty wrapper.
  SetWrapped([&](auto* w) { out->set_allocated_organization_ids(w); }, EntityOptionalStringArray2Proto(f->OrganizationIds));
  return out;
}

// Same shape as the organization relation filter, with group ids and a match mode enum of its own.
std::unique_ptr<tpb::TerminalGroupRelationFilterOption> EntityTerminalGroupRelationFilter2Proto(
    const entity::TerminalGroupRelationFilterOption* f) {
  if (f == nullptr) return nullptr;
  auto out = std::make_unique<tpb::TerminalGroupRelationFilterOption>();
  out->set_match_mode(
      static_cast<tpb::TerminalGroupRelationFilterOption::TerminalGroupRelationMatchMode>(Num(f->MatchMode)));
  SetWrapped([&](auto* w) { out->set_allocated_group_ids(w); }, EntityOptionalStringArray2Proto(f->GroupIds));
  return out;
}

// Builds the filter from independent conditions, each sent just when the entity holds it; a filter
// with nothing set gives an empty message, not null. The text searches go first as single strings,
// then the single values sent as lists, then the nested filters.
std::unique_ptr<tpb::TerminalFilterOption> EntityTerminalFilter2Proto(const entity::TerminalFilter* f) {
  if (f == nullptr) return nullptr;
  auto out = std::make_unique<tpb::TerminalFilterOption>();
  SetWrapped([&](auto* w) { out->set_allocated_hostname_filter_fuzzy(w); }, EntityOptionalString2Proto(f->HostnameFilterFuzzy));
  SetWrapped([&](auto* w) { out->set_allocated_devsn_filter_fuzzy(w); }, EntityOptionalString2Proto(f->DevSnFilterFuzzy));
  SetWrapped([&](auto* w) { out->set_allocated_ip_filter_fuzzy(w); }, EntityOptionalString2Proto(f->IpFilterFuzzy));
  SetWrapped([&](auto* w) { out->set_allocated_mac_filter_fuzzy(w); }, EntityOptionalString2Proto(f->MacFilterFuzzy));
  SetWrapped([&](auto* w) { out->set_allocated_login_user_account_filter_fuzzy(w); },
             EntityOptionalString2Proto(f->LoginUserAccountFilterFuzzy));
  SetWrapped([&](auto* w) { out->set_allocated_login_user_name_filter_fuzzy(w); },
             EntityOptionalString2Proto(f->LoginUserNameFilterFuzzy));
  // The contract field has no fuzzy suffix here, though the entity member it is filled from does.
  SetWrapped([&](auto* w) { out->set_allocated_comment_filter(w); }, EntityOptionalString2Proto(f->CommentFilterFuzzy));
  SetWrapped([&](auto* w) { out->set_allocated_pc_model_filter_fuzzy(w); }, EntityOptionalString2Proto(f->PcModelFilterFuzzy));
  // From here on, the entity holds one value where the contract takes a list, so each value is
  // sent as a list of one: an IdFilter of "a1" becomes {"a1"}.
  SetWrapped([&](auto* w) { out->set_allocated_id_filter(w); }, OneString(f->IdFilter));
  SetWrapped([&](auto* w) { out->set_allocated_cpuframework_filter(w); }, OneString(f->CPUFrameworkFilter));
  SetWrapped([&](auto* w) { out->set_allocated_operating_system_filter(w); }, OneString(f->OperatingSystemFilter));
  SetWrapped([&](auto* w) { out->set_allocated_kernel_filter(w); }, OneString(f->KernelFilter));
  SetWrapped([&](auto* w) { out->set_allocated_environment_filter(w); }, OneString(f->EnvironmentFilter));
  SetWrapped([&](auto* w) { out->set_allocated_client_version_filter(w); }, OneString(f->ClientVersionFilter));
  // The status conditions are plain numbers in the entity. A status of 0 is a real condition and
  // is sent; just an absent one is dropped.
  SetWrapped([&](auto* w) { out->set_allocated_terminal_status_filter(w); }, OneNumber(f->TerminalStatusFilter));
  SetWrapped([&](auto* w) { out->set_allocated_local_user_status_filter(w); }, OneNumber(f->LocalUserStatusFilter));
  SetWrapped([&](auto* w) { out->set_allocated_online_status_filter(w); }, OneNumber(f->OnlineStatusFilter));
  SetWrapped([&](auto* w) { out->set_allocated_registry_status_filter(w); }, OneNumber(f->RegistryStatusFilter));
  SetWrapped([&](auto* w) { out->set_allocated_strategy_type_filter(w); }, OneNumber(f->StrategyTypeFilter));
  SetWrapped([&](auto* w) { out->set_allocated_attribute_filter(w); }, OneNumber(f->AttributeFilter));
  // The address is taken just when the entity holds a period; otherwise null goes in and null
  // comes back, so the field stays absent. On success the filter message takes ownership of the
  // released object.
  if (auto t = EntityTimeFilter2Proto(f->TimePeriodFilter ? &*f->TimePeriodFilter : nullptr)) {
    out->set_allocated_time_filter(t.release());
  }
  // Handled like the period: no organization filter in, no field out.
  if (auto o = EntityTerminalOrganizationRelationFilter2Proto(f->OrganizationFilter ? &*f->OrganizationFilter : nullptr)) {
    out->set_allocated_organization_filter(o.release());
  }
  if (auto g = EntityTerminalGroupRelationFilter2Proto(f->GroupFilter ? &*f->GroupFilter : nullptr)) {
    out->set_allocated_group_filter(g.release());
  }
  return out;
}

// Builds a partial update. The id is written in any case, and the other fields just when the DTO
// gives them, so an Alias of "" is sent as an empty text while a missing Alias does not appear in
// the request.
std::unique_ptr<tpb::UpdateTerminalRequest> EntitUpdateTerminaly2Proto(const entity::UpdateTerminalDTO* d) {
  if (d == nullptr) return nullptr;
  auto out = std::make_unique<tpb::UpdateTerminalRequest>();
  // The reference lets the setter lambdas reach the message while `out` keeps ownership until the
  // return.
  auto& r = *out;
  r.set_id(d->Id);
  SetWrapped([&](auto* w) { r.set_allocated_quill_fqdn(w); }, EntityOptionalString2Proto(d->QuillFqdn));
  SetWrapped([&](auto* w) { r.set_allocated_alias(w); }, EntityOptionalString2Proto(d->Alias));
  // 32-bit numbers go through EntityOptionalInt2Proto, which widens them for the shared number
  // wrapper.
  SetWrapped([&](auto* w) { r.set_allocated_terminal_status(w); }, EntityOptionalInt2Proto(d->TerminalStatus));
  SetWrapped([&](auto* w) { r.set_allocated_registry_status(w); }, EntityOptionalInt2Proto(d->RegistryStatus));
  SetWrapped([&](auto* w) { r.set_allocated_ip(w); }, EntityOptionalString2Proto(d->Ip));
  SetWrapped([&](auto* w) { r.set_allocated_kernel(w); }, EntityOptionalString2Proto(d->Kernel));
  SetWrapped([&](auto* w) { r.set_allocated_client_version(w); }, EntityOptionalString2Proto(d->ClientVersion));
  // This field is a timestamp, not a presence wrapper, so it is copied in instead of going through
  // SetWrapped. The mutable accessor creates the field, so it is called just when the conversion
  // gave a time.
  if (auto ts = EntityTime2Proto(d->LastLoginTime)) *r.mutable_last_login_time() = *ts;
  SetWrapped([&](auto* w) { r.set_allocated_operating_system(w); }, EntityOptionalString2Proto(d->OperatingSystem));
  SetWrapped([&](auto* w) { r.set_allocated_local_user_status(w); }, EntityOptionalInt2Proto(d->LocalUserStatus));
  SetWrapped([&](auto* w) { r.set_allocated_login_user(w); }, EntityOptionalString2Proto(d->LoginUser));
  SetWrapped([&](auto* w) { r.set_allocated_cpuframework(w); }, EntityOptionalString2Proto(d->Cpuframework));
  SetWrapped([&](auto* w) { r.set_allocated_pc_model(w); }, EntityOptionalString2Proto(d->PcModel));
  SetWrapped([&](auto* w) { r.set_allocated_velk_version(w); }, EntityOptionalString2Proto(d->VelkVersion));
  SetWrapped([&](auto* w) { r.set_allocated_ansible_config(w); }, EntityOptionalString2Proto(d->AnsibleConfig));
  SetWrapped([&](auto* w) { r.set_allocated_strategy_type(w); }, EntityOptionalInt2Proto(d->StrategyType));
  SetWrapped([&](auto* w) { r.set_allocated_attribute(w); }, EntityOptionalInt2Proto(d->Attribute));
  SetWrapped([&](auto* w) { r.set_allocated_login_user_name(w); }, EntityOptionalString2Proto(d->LoginUserName));
  SetWrapped([&](auto* w) { r.set_allocated_comment(w); }, EntityOptionalString2Proto(d->Comment));
  return out;
}

// Builds a partial update like EntitUpdateTerminaly2Proto, but the terminal is named by its Devsn
// and no id is set.
std::unique_ptr<tpb::UpdateTerminalExtendedInfoRequest> EntityUpdateTerminalExtendedInfo2Proto(
    const entity::UpdateTerminalExtendedInfoDTO* d) {
  if (d == nullptr) return nullptr;
  auto out = std::make_unique<tpb::UpdateTerminalExtendedInfoRequest>();
  auto& r = *out;
  r.set_devsn(d->Devsn);
  SetWrapped([&](auto* w) { r.set_allocated_distro(w); }, EntityOptionalString2Proto(d->Distro));
  SetWrapped([&](auto* w) { r.set_allocated_update(w); }, EntityOptionalString2Proto(d->Update));
  SetWrapped([&](auto* w) { r.set_allocated_trustedsites(w); }, EntityOptionalString2Proto(d->TrustedSites));
  // This time is sent as the DTO's own text, with no parsing or change of format.
  SetWrapped([&](auto* w) { r.set_allocated_softwareupdatetime(w); }, EntityOptionalString2Proto(d->SoftwareUpdateTime));
  SetWrapped([&](auto* w) { r.set_allocated_agentjsonversion(w); }, EntityOptionalString2Proto(d->AgentJsonVersion));
  SetWrapped([&](auto* w) { r.set_allocated_allowvncauto(w); }, EntityOptionalString2Proto(d->Allowvncauto));
  SetWrapped([&](auto* w) { r.set_allocated_custom_content(w); }, EntityOptionalString2Proto(d->CustomContent));
  SetWrapped([&](auto* w) { r.set_allocated_model(w); }, EntityOptionalString2Proto(d->Model));
  return out;
}

// Each id becomes an entry of its own with just the id set. Two subject ids and one object id give
// two `subjects` entries and one `objects` entry; an empty list adds none.
std::unique_ptr<tpb::HbacRuleFilter> EntityListHbacRulesByFilter2Proto(const entity::HbacRuleFilter* f) {
  if (f == nullptr) return nullptr;
  auto out = std::make_unique<tpb::HbacRuleFilter>();
  for (const auto& id : f->SubjectIdFilter) out->add_subjects()->set_id(id);
  for (const auto& id : f->ObjectIdFilter) out->add_objects()->set_id(id);
  return out;
}

// Reads every field without a wrapper, so text the backend left unset arrives as "" and a number
// as 0.
std::optional<entity::Terminal> ProtoTerminal2Entity(const tpb::Terminal* t) {
  if (t == nullptr) return std::nullopt;
  entity::Terminal e;
  e.Id = t->id();
  // The entity's Hostname is the contract's quill_fqdn, the value that an update sends from
  // QuillFqdn.
  e.Hostname = t->quill_fqdn();
  e.Alias = t->alias();
  e.DevSn = t->devsn();
  e.SerialNo = t->quill_host_serial();
  // The cast does no range check: a number that the entity enum does not name is kept as it is, so
  // code that switches on the status should expect it.
  e.RegistryStatus = static_cast<entity::RegistryStatus>(t->quill_registry_status());
  e.IpaUniqueId = t->quill_ipa_unique_id();
  // The getter of an unset timestamp returns a default one of 0 seconds, so the presence check is
  // what lets ProtoTime2Time tell a missing time from 1970.
  e.CreateAt = ProtoTime2Time(t->has_create_time() ? &t->create_time() : nullptr);
  e.TerminalStatus = static_cast<entity::TerminalStatus>(t->terminal_status());
  e.IP = t->ip();
  e.Kernel = t->kernel();
  e.ClientVersion = t->client_version();
  e.LastLoginTime = ProtoTime2Time(t->has_last_login_time() ? &t->last_login_time() : nullptr);
  e.OperatingSystem = t->operating_system();
  e.OnlineStatus = static_cast<entity::OnlineStatus>(t->online_status());
  e.LocalUserStatus = static_cast<entity::UserStatus>(t->local_user_status());
  e.LoginUser = t->login_user();
  e.CpuFramework = t->cpuframework();
  e.PCModel = t->pc_model();
  e.VELKVersion = t->velk_version();
  e.AnsibleConfig = t->ansible_config();
  e.OrganizationId = t->organization_id();
  e.StrategyType = static_cast<entity::TerminalStrategyType>(t->strategy_type());
  e.Attribube = static_cast<entity::TerminalAttribute>(t->attribute());
  e.LoginUserName = t->login_user_name();
  e.Comment = t->comment();
  return e;
}

// Some members are named differently on the two sides: Sort comes from `order` and DataSourceName
// from `ds_name`.
std::optional<entity::TerminalGroup> ProtoTerminalGroup2Entity(const tpb::TerminalGroup* g) {
  if (g == nullptr) return std::nullopt;
  entity::TerminalGroup e;
  e.Id = g->id();
  e.Name = g->name();
  e.Pid = g->pid();
  e.Sort = g->order();
  e.CreateAt = ProtoTime2Time(g->has_create_time() ? &g->create_time() : nullptr);
  e.Comment = g->comment();
  e.DataSourceName = g->ds_name();
  return e;
}

// Reads back the fields that EntityCreateInstruction2Proto sends, with the enum casts running the
// other way, so the two must change together.
std::optional<entity::Instruction> ProtoInstruction2Entity(const tpb::Instruction* in) {
  if (in == nullptr) return std::nullopt;
  entity::Instruction e;
  e.Id = in->id();
  e.ObjectType = static_cast<entity::ObjectType>(in->object_type());
  e.ObjectId = in->object_id();
  e.Type = static_cast<entity::InstructionType>(in->instruction_type());
  e.Status = static_cast<entity::InstructionStatus>(in->instruction_status());
  e.Content = in->instruction_content();
  e.CustomKey = in->custom_key();
  e.OuterId = in->outer_id();
  // Each time is checked for presence on its own, so an instruction with just a creation time
  // still passes null for the update time.
  e.CreateAt = ProtoTime2Time(in->has_create_time() ? &in->create_time() : nullptr);
  e.UpdateAt = ProtoTime2Time(in->has_update_time() ? &in->update_time() : nullptr);
  return e;
}

}  // namespace velk::convert
