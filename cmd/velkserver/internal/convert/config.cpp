/*
 * Copies policy settings between API records and policy entities, member by member and in both
 * directions. The pointer-taking converters map null to an empty optional, and Ptr turns an
 * optional member into such a pointer, so absence at any depth stays absence on the other side.
 * EntityMultiConfig2Api gathers the single-policy converters into one answer. No converter keeps
 * state or depends on an earlier call.
 */
#include "cmd/velkserver/internal/convert/config.h"

#include <cstdint>

namespace velk::apiconvert {

namespace {

// Bridges the optional members of a record to converters that take a pointer. The result points
// into the argument and owns nothing, so it is valid only while that optional lives and keeps its
// value. The callers here pass members of a record that outlives the call.
template <class T>
const T* Ptr(const std::optional<T>& v) {
  return v ? &*v : nullptr;
}

}  // namespace

std::optional<entity::ThresholdEntry> ApiThresholdEntry2Entity(const types::ThresholdEntry* in) {
  // Absence is kept apart from zero: a null entry gives no entry at all, while an entry of 0, 0, 0
  // comes out present with three zeros.
  if (in == nullptr) return std::nullopt;
  return entity::ThresholdEntry{.Low = in->low, .Medium = in->medium, .High = in->high};
}

std::optional<entity::TerminalHardwareThresholdConfig> ApiTerminalHardwareThreshold2Entity(
    const types::ClientThresholdConfig* in) {
  if (in == nullptr) return std::nullopt;
  entity::TerminalHardwareThresholdConfig out;
  // The three entries are independent. A request with only cpu set fills CPU and leaves Memory and
  // Disk empty, instead of giving them zero limits.
  out.CPU = ApiThresholdEntry2Entity(Ptr(in->cpu));
  out.Memory = ApiThresholdEntry2Entity(Ptr(in->memory));
  out.Disk = ApiThresholdEntry2Entity(Ptr(in->disk));
  out.Times = in->times;
  out.Frequency = in->frequency;
  return out;
}

std::optional<entity::UpdateGlobalDomainConfigDTO> ApiSetGlobalDomainConfig2Entity(
    const types::SetGlobalDomainConfigRequest* in) {
  if (in == nullptr) return std::nullopt;
  entity::UpdateGlobalDomainConfigDTO out;
  // Values are handed on as received, with no defaults filled in and no ranges checked, so a
  // member left out of the request can still be told from one sent as 0 or false. Filling in a
  // default here would turn an omission into a change.
  out.Abbr = in->abbr;
  out.OfflineLoginValidityHours = in->offline_login_validity_hours;
  out.AutoJoinDomainAccount = in->auto_join_domain_account;
  out.ExitDomainTokenValidityDays = in->exit_domain_token_validity_days;
  out.AddHbacToTerminalUserGroup = in->add_hbac_to_terminaluser_group;
  out.AllowRepeatJoinDomain = in->allow_repeat_join_domain;
  out.SaveUserLoginInfo = in->save_user_login_info;
  out.UseClientIp = in->use_client_ip;
  return out;
}

std::optional<types::ThresholdEntry> EntityThresholdEntry2Api(const entity::ThresholdEntry* in) {
  if (in == nullptr) return std::nullopt;
  return types::ThresholdEntry{.low = in->Low, .medium = in->Medium, .high = in->High};
}

// Mirror of ApiTerminalHardwareThreshold2Entity. A new threshold member has to be added to both
// functions, or it would be accepted on the way in and missing from the answer.
std::optional<types::ClientThresholdConfig> EntityTerminalHardwareThreshold2Api(
    const entity::TerminalHardwareThresholdConfig* in) {
  if (in == nullptr) return std::nullopt;
  types::ClientThresholdConfig out;
  out.cpu = EntityThresholdEntry2Api(Ptr(in->CPU));
  out.memory = EntityThresholdEntry2Api(Ptr(in->Memory));
  out.disk = EntityThresholdEntry2Api(Ptr(in->Disk));
  out.times = in->Times;
  out.frequency = in->Frequency;
  return out;
}

std::optional<types::NTPServerConfig> EntityNTPServerConfig2Api(const entity::NTPServerConfig* in) {
  if (in == nullptr) return std::nullopt;
  return types::NTPServerConfig{.address = in->Address};
}

std::optional<types::RemoteDesktopConfig> EntityRemoteDesktopConfig2Api(const entity::AutoVncConfig* in) {
  if (in == nullptr) return std::nullopt;
  // The entity's status shrinks to a yes or no here: On gives true and every other status gives
  // false. The record is returned in both cases, so a policy that is switched off differs from one
  // that is absent, which gives no record.
  return types::RemoteDesktopConfig{.auto_ = in->AutoVncStatus == entity::AutoVncStatus::On};
}

std::optional<types::ProcessMonitorConfig> EntityProcessMonitorConfig2Api(const entity::ProcessMonitorConfig* in) {
  if (in == nullptr) return std::nullopt;
  // The API calls the process list "datas" both here and in the protect policy, while the two file
  // policies use "files". An empty list still gives a present record.
  return types::ProcessMonitorConfig{.datas = in->Processes};
}

std::optional<types::ProcessProtectConfig> EntityProcessProtectConfig2Api(const entity::ProcessProtectConfig* in) {
  if (in == nullptr) return std::nullopt;
  return types::ProcessProtectConfig{.datas = in->Processes};
}

std::optional<types::FileMonitorConfig> EntityFileMonitorConfig2Api(const entity::FileMonitorConfig* in) {
  if (in == nullptr) return std::nullopt;
  return types::FileMonitorConfig{.files = in->Files};
}

std::optional<types::FileProtectConfig> EntityFileProtectConfig2Api(const entity::FileProtectConfig* in) {
  if (in == nullptr) return std::nullopt;
  return types::FileProtectConfig{.files = in->Files};
}

std::optional<types::FlushIntervalConfig> EntityFlushIntervalConfig2Api(const entity::FlushIntervalConfig* in) {
  if (in == nullptr) return std::nullopt;
  return types::FlushIntervalConfig{.flush_interval_config = in->FlushInterval};
}

std::optional<types::UserDomainPermissionConfig> EntityUserDomainPermissionConfig2Api(
    const entity::UserDomainPermissionConfig* in) {
  if (in == nullptr) return std::nullopt;
  types::UserDomainPermissionConfig out;
  out.join_domain_permission = in->JoinDomainPermission;
  out.join_domain_times = in->JoinDomainTimes;
  out.exit_domain_permission = in->ExitDomainPermission;
  out.exit_domain_times = in->ExitDomainTimes;
  return out;
}

// Carries the same eight settings that ApiSetGlobalDomainConfig2Entity accepts, in the opposite
// direction. A setting added to only one of the two could be written but not read back, or the
// reverse.
std::optional<types::GlobalDomainConfig> EntityGlobalDomainConfig2Api(const entity::GlobalDomainConfig* in) {
  if (in == nullptr) return std::nullopt;
  types::GlobalDomainConfig out;
  out.abbr = in->Abbr;
  out.offline_login_validity_hours = in->OfflineLoginValidityHours;
  out.auto_join_domain_account = in->AutoJoinDomainAccount;
  out.exit_domain_token_validity_days = in->ExitDomainTokenValidityDays;
  out.add_hbac_to_terminaluser_group = in->AddHbacToTerminalUserGroup;
  out.allow_repeat_join_domain = in->AllowRepeatJoinDomain;
  out.save_user_login_info = in->SaveUserLoginInfo;
  out.use_client_ip = in->UseClientIp;
  return out;
}

types::GetMultiConfigResponse EntityMultiConfig2Api(const entity::MultiConfig& in) {
  types::GetMultiConfigResponse out;
  // Each policy is converted on its own, so one that is missing leaves just its own member empty
  // and has no effect on the others. For example, an entity holding only NTPServerConfig gives an
  // answer with ntpserver_config set and the other eleven members empty.
  out.threshold_config = EntityTerminalHardwareThreshold2Api(Ptr(in.ThresholdConfig));
  out.ntpserver_config = EntityNTPServerConfig2Api(Ptr(in.NTPServerConfig));
  out.autovnc_config = EntityRemoteDesktopConfig2Api(Ptr(in.AutoVncConfig));
  out.process_monitor_config = EntityProcessMonitorConfig2Api(Ptr(in.ProcessMonitorConfig));
  out.process_protect_config = EntityProcessProtectConfig2Api(Ptr(in.ProcessProtectConfig));
  out.file_monitor_config = EntityFileMonitorConfig2Api(Ptr(in.FileMonitorConfig));
  out.file_protect_config = EntityFileProtectConfig2Api(Ptr(in.FileProtectConfig));
  // These two policies have no converter of their own and are built in place. The test comes first
  // because reading through an absent policy would be undefined; it also leaves the member empty,
  // as the converters do.
  if (in.AgentJsonConfig) out.agentjson_config = types::AgentConfig{.config_json = in.AgentJsonConfig->ConfigJson};
  if (in.VelkTypeConfig) out.velktype_config = types::VelkConfig{.velk_type = in.VelkTypeConfig->VelkType};
  out.flush_interval_config = EntityFlushIntervalConfig2Api(Ptr(in.FlushIntervalConfig));
  out.user_domain_permission_config = EntityUserDomainPermissionConfig2Api(Ptr(in.UserDomainPermissionConfig));
  out.global_domain_config = EntityGlobalDomainConfig2Api(Ptr(in.GlobalDomainConfig));
  return out;
}

std::optional<entity::GetMultiConfigByFilterDTO> ApiGetMultiConfigRequest2Entity(
    const types::GetMultiConfigRequest* in) {
  if (in == nullptr) return std::nullopt;
  entity::GetMultiConfigByFilterDTO out;
  // These twelve flags pair up with the twelve policies EntityMultiConfig2Api can answer. The
  // names do not always match: the process monitor flag goes to NeedProcessConfig, next to
  // NeedProcessProtectConfig for the protect policy. A new policy needs a flag here and a member
  // there.
  out.NeedTerminalHardwareThresholdConfig = in->need_threshold_config;
  out.NeedNTPServerConfig = in->need_ntpserver_config;
  out.NeedAutoVncConfig = in->need_autovnc_config;
  out.NeedProcessConfig = in->need_process_monitor_config;
  out.NeedProcessProtectConfig = in->need_process_protect_config;
  out.NeedFileMonitorConfig = in->need_file_monitor_config;
  out.NeedFileProtectConfig = in->need_file_protect_config;
  out.NeedAgentJsonConfig = in->need_agentjson_config;
  out.NeedFlushIntervalConfig = in->need_flushinterval_config;
  out.NeedVelkTypeConfig = in->need_velktype_config;
  out.NeedUserDomainPermissionConfig = in->need_user_domain_permission_config;
  out.NeedGlobalDomainConfig = in->need_global_domain_config;
  return out;
}

std::optional<entity::UpdateUserDomainPermissionConfigDTO> ApiSetUserDomainPermissionConfig2Entity(
    const types::SetUserDomainPermissionConfigRequest* in) {
  if (in == nullptr) return std::nullopt;
  entity::UpdateUserDomainPermissionConfigDTO out;
  // Permissions and times are copied independently for joining and for leaving a domain. No
  // relation between them is checked here, so a times value goes through whatever its permission
  // says.
  out.JoinDomainPermission = in->join_domain_permission;
  out.JoinDomainTimes = in->join_domain_times;
  out.ExitDomainPermission = in->exit_domain_permission;
  out.ExitDomainTimes = in->exit_domain_times;
  return out;
}

}  // namespace velk::apiconvert
