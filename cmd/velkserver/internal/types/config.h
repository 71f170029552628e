/*
 * Describes the policies that apply to all terminals and the messages that write and read them. A
 * write usually wraps a policy record under "config", and the matching read wraps the same record
 * in an optional. The two domain policies differ: their writes are separate records of optional
 * members, so single settings can be changed. GetMultiConfigRequest and its response gather
 * several policies in one exchange, reusing the same records. A change to a policy record thus
 * reaches its write, its read and the combined answer together.
 */
#pragma once
// Records of the global terminal policy routes ("/api/v2/config"). A policy record serves both as
// the body of a write and as the answer of a read; its keys are the API's, not the stored ones.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/shared.h"

namespace velk::types {

// ---- policies ---------------------------------------------------------------------------------

struct AgentConfig {
  // Travels as one string, so its content is opaque to the fields table and whoever consumes it
  // has to parse it. Among these records only GetMultiConfigResponse reads it back.
  std::string config_json;
  static constexpr auto fields = rec::Fields(rec::Field("config_json", &AgentConfig::config_json));
};

// A request always holds the list (possibly empty); an answer writes null for a policy stored
// without one.
struct FileMonitorConfig {
  std::optional<std::vector<std::string>> files;
  // Required and Nullable cover the two directions: a request must hold files, while an answer may
  // show null. Dropping Required would let a write through without the list.
  static constexpr auto fields = rec::Fields(rec::Field("files", &FileMonitorConfig::files).Nullable().Required());
};

struct FileProtectConfig {
  // Test the optional before using the list when the policy comes from storage; null and an empty
  // list are different states here, unlike in the process policies.
  std::optional<std::vector<std::string>> files;
  static constexpr auto fields = rec::Fields(rec::Field("files", &FileProtectConfig::files).Nullable().Required());
};

// The process lists are never absent (their built-in default is an empty list), so an empty one is
// written [] rather than null.
struct ProcessMonitorConfig {
  std::vector<std::string> datas;
  static constexpr auto fields = rec::Fields(rec::Field("datas", &ProcessMonitorConfig::datas));
};

// Same shape as ProcessMonitorConfig but a type of its own, so the compiler rejects a monitor list
// passed where a protect list is expected.
struct ProcessProtectConfig {
  std::vector<std::string> datas;
  static constexpr auto fields = rec::Fields(rec::Field("datas", &ProcessProtectConfig::datas));
};

struct FlushIntervalConfig {
  // Unsigned and 32 bits wide, so it can hold 0 to 4294967295 and no negative value.
  uint32_t flush_interval_config = 0;
  static constexpr auto fields =
      rec::Fields(rec::Field("flush_interval_config", &FlushIntervalConfig::flush_interval_config));
};

// Has its own write record but no single read; GetMultiConfigResponse returns it as
// velktype_config.
struct VelkConfig {
  std::string velk_type;
  static constexpr auto fields = rec::Fields(rec::Field("velk_type", &VelkConfig::velk_type));
};

struct NTPServerConfig {
  std::string address;
  static constexpr auto fields = rec::Fields(rec::Field("address", &NTPServerConfig::address));
};

// The one policy here whose key and member name differ. The key in the table must stay "auto",
// since that is what clients send and read.
struct RemoteDesktopConfig {
  bool auto_ = false;  // "auto" is a keyword
  static constexpr auto fields = rec::Fields(rec::Field("auto", &RemoteDesktopConfig::auto_));
};

struct ThresholdEntry {
  // Held in single precision, so most decimal fractions are rounded: 80.5 is exact, but 80.1
  // becomes about 80.0999985. Do not compare these values for equality with a double.
  float low = 0;
  float medium = 0;
  float high = 0;
  static constexpr auto fields =
      rec::Fields(rec::Field("low", &ThresholdEntry::low), rec::Field("medium", &ThresholdEntry::medium),
                  rec::Field("high", &ThresholdEntry::high));
};

// Hardware alarm thresholds; a resource without an entry raises no alarm.
struct ClientThresholdConfig {
  // The optional separates "no alarm for this resource" from an entry whose three levels are 0.
  std::optional<ThresholdEntry> cpu;
  std::optional<ThresholdEntry> memory;
  std::optional<ThresholdEntry> disk;
  float times = 0;
  int64_t frequency = 0;
  // An unset resource is left out of the answer instead of appearing as null. The times and
  // frequency keys are written even if no resource has an entry.
  static constexpr auto fields = rec::Fields(
      rec::Field("cpu", &ClientThresholdConfig::cpu).OmitEmpty(),
      rec::Field("memory", &ClientThresholdConfig::memory).OmitEmpty(),
      rec::Field("disk", &ClientThresholdConfig::disk).OmitEmpty(), rec::Field("times", &ClientThresholdConfig::times),
      rec::Field("frequency", &ClientThresholdConfig::frequency));
};

// The complete policy as a read returns it, with each setting present. Writes go through
// SetGlobalDomainConfigRequest, which has the same eight settings as optionals, so a new setting
// has to be added to both.
struct GlobalDomainConfig {
  std::string abbr;
  int64_t offline_login_validity_hours = 0;
  std::string auto_join_domain_account;
  int64_t exit_domain_token_validity_days = 0;
  bool add_hbac_to_terminaluser_group = false;
  bool allow_repeat_join_domain = false;
  bool save_user_login_info = false;
  bool use_client_ip = false;
  using S = GlobalDomainConfig;
  static constexpr auto fields = rec::Fields(
      rec::Field("abbr", &S::abbr), rec::Field("offline_login_validity_hours", &S::offline_login_validity_hours),
      rec::Field("auto_join_domain_account", &S::auto_join_domain_account),
      rec::Field("exit_domain_token_validity_days", &S::exit_domain_token_validity_days),
      rec::Field("add_hbac_to_terminaluser_group", &S::add_hbac_to_terminaluser_group),
      rec::Field("allow_repeat_join_domain", &S::allow_repeat_join_domain),
      rec::Field("save_user_login_info", &S::save_user_login_info), rec::Field("use_client_ip", &S::use_client_ip));
};

// A partial change: an unset member stays as stored.
struct SetGlobalDomainConfigRequest {
  // Optional so that 0 can be stored on purpose. If only use_client_ip is sent, the other seven
  // members stay unset and must be skipped when the change is applied.
  std::optional<int64_t> offline_login_validity_hours;
  std::optional<int64_t> exit_domain_token_validity_days;
  // Test whether it is set, not whether it is true: a set false switches the setting off, an unset
  // one leaves it alone. The same goes for the other flags.
  std::optional<bool> allow_repeat_join_domain;
  std::optional<std::string> abbr;
  std::optional<std::string> auto_join_domain_account;
  std::optional<bool> add_hbac_to_terminaluser_group;
  std::optional<bool> save_user_login_info;
  std::optional<bool> use_client_ip;
  using S = SetGlobalDomainConfigRequest;
  static constexpr auto fields = rec::Fields(
      rec::Field("offline_login_validity_hours", &S::offline_login_validity_hours),
      rec::Field("exit_domain_token_validity_days", &S::exit_domain_token_validity_days),
      rec::Field("allow_repeat_join_domain", &S::allow_repeat_join_domain), rec::Field("abbr", &S::abbr),
      rec::Field("auto_join_domain_account", &S::auto_join_domain_account),
      rec::Field("add_hbac_to_terminaluser_group", &S::add_hbac_to_terminaluser_group),
      rec::Field("save_user_login_info", &S::save_user_login_info), rec::Field("use_client_ip", &S::use_client_ip));
};
// Does not return the merged policy; a client that sent a partial change has to read the policy to
// see the result.
struct SetGlobalDomainConfigResponse : EmptyRecord {};

// Pairs a permission flag with a number for joining and likewise for leaving a domain. The record
// does not link flag and number, so a number can be present while its flag is false.
struct UserDomainPermissionConfig {
  bool join_domain_permission = false;
  int64_t join_domain_times = 0;
  bool exit_domain_permission = false;
  int64_t exit_domain_times = 0;
  using S = UserDomainPermissionConfig;
  static constexpr auto fields = rec::Fields(rec::Field("join_domain_permission", &S::join_domain_permission),
                                             rec::Field("join_domain_times", &S::join_domain_times),
                                             rec::Field("exit_domain_permission", &S::exit_domain_permission),
                                             rec::Field("exit_domain_times", &S::exit_domain_times));
};

// A partial change: an unset member stays as stored.
struct SetUserDomainPermissionConfigRequest {
  std::optional<bool> join_domain_permission;
  // An explicit 0 is a change, an unset value is not. A request with only exit_domain_times = 3
  // therefore leaves the three other settings as stored.
  std::optional<int64_t> join_domain_times;
  std::optional<bool> exit_domain_permission;
  std::optional<int64_t> exit_domain_times;
  using S = SetUserDomainPermissionConfigRequest;
  static constexpr auto fields = rec::Fields(rec::Field("join_domain_permission", &S::join_domain_permission),
                                             rec::Field("join_domain_times", &S::join_domain_times),
                                             rec::Field("exit_domain_permission", &S::exit_domain_permission),
                                             rec::Field("exit_domain_times", &S::exit_domain_times));
};
struct SetUserDomainPermissionConfigResponse : EmptyRecord {};

// ---- writes of one policy -----------------------------------------------------------------------

struct SetAgentConfigRequest {
  // A plain member rather than an optional, so the write must contain the policy. The same holds
  // for the other whole-policy writes below.
  AgentConfig config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &SetAgentConfigRequest::config));
};
struct SetAgentConfigResponse : EmptyRecord {};

struct SetFileMonitorConfigRequest {
  // Replaces the policy as a whole: files is the new list and not an addition, so a client that
  // adds one path must send the earlier ones too.
  FileMonitorConfig config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &SetFileMonitorConfigRequest::config));
};
struct SetFileMonitorConfigResponse : EmptyRecord {};

struct SetFileProtectConfigRequest {
  FileProtectConfig config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &SetFileProtectConfigRequest::config));
};
struct SetFileProtectConfigResponse : EmptyRecord {};

struct SetFlushIntervalRequest {
  // The value ends up two levels deep, as in {"config": {"flush_interval_config": 30}}.
  FlushIntervalConfig config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &SetFlushIntervalRequest::config));
};
struct SetFlushIntervalResponse : EmptyRecord {};

struct SetVelkConfigRequest {
  VelkConfig config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &SetVelkConfigRequest::config));
};
struct SetVelkConfigResponse : EmptyRecord {};

struct SetNTPServerConfigRequest {
  // Reuses the policy record, so a read's "config" object can be sent back unchanged as a write.
  NTPServerConfig config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &SetNTPServerConfigRequest::config));
};
struct SetNTPServerConfigResponse : EmptyRecord {};

struct SetProcessMonitorConfigRequest {
  // The list inside is mandatory; to clear it a client sends an empty datas, not a missing key.
  ProcessMonitorConfig config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &SetProcessMonitorConfigRequest::config));
};
struct SetProcessMonitorConfigResponse : EmptyRecord {};

struct SetProcessProtectConfigRequest {
  ProcessProtectConfig config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &SetProcessProtectConfigRequest::config));
};
struct SetProcessProtectConfigResponse : EmptyRecord {};

struct SetRemoteDesktopConfigRequest {
  RemoteDesktopConfig config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &SetRemoteDesktopConfigRequest::config));
};
struct SetRemoteDesktopConfigResponse : EmptyRecord {};

struct SetTerminalHardwareThresholdRequest {
  // Sits under "threshold" instead of "config", and GetTerminalHardwareThresholdResponse matches
  // it. Clients that treat all policies alike need this exception.
  ClientThresholdConfig threshold;
  static constexpr auto fields =
      rec::Fields(rec::Field("threshold", &SetTerminalHardwareThresholdRequest::threshold));
};
struct SetTerminalHardwareThresholdResponse : EmptyRecord {};

// The switch is sent directly, without a policy record around it, as its read also returns it. It
// has no counterpart in GetMultiConfigRequest.
struct SetLocalUserEnableRequest {
  bool enable = false;
  static constexpr auto fields = rec::Fields(rec::Field("enable", &SetLocalUserEnableRequest::enable));
};
struct SetLocalUserEnableResponse : EmptyRecord {};

// ---- reads of one policy: "config" is null when none is stored ----------------------------------

struct GetGlobalDomainConfigResponse {
  // Null means that no policy is stored, which differs from a stored policy whose members are all
  // 0, false or empty.
  std::optional<GlobalDomainConfig> config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &GetGlobalDomainConfigResponse::config));
};

struct GetUserDomainPermissionConfigResponse {
  std::optional<UserDomainPermissionConfig> config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &GetUserDomainPermissionConfigResponse::config));
};

struct GetFileMonitorConfigResponse {
  // Two kinds of null can occur: config itself when no policy is stored, and files within it when
  // a policy was stored without a list.
  std::optional<FileMonitorConfig> config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &GetFileMonitorConfigResponse::config));
};

struct GetFileProtectConfigResponse {
  std::optional<FileProtectConfig> config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &GetFileProtectConfigResponse::config));
};

struct GetFlushIntervalResponse {
  std::optional<FlushIntervalConfig> config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &GetFlushIntervalResponse::config));
};

struct GetNTPServerConfigResponse {
  std::optional<NTPServerConfig> config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &GetNTPServerConfigResponse::config));
};

struct GetProcessMonitorConfigResponse {
  // Only config can be null here; once a policy is present its datas is a list, possibly empty.
  std::optional<ProcessMonitorConfig> config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &GetProcessMonitorConfigResponse::config));
};

struct GetProcessProtectConfigResponse {
  std::optional<ProcessProtectConfig> config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &GetProcessProtectConfigResponse::config));
};

struct GetRemoteDesktopConfigResponse {
  std::optional<RemoteDesktopConfig> config;
  static constexpr auto fields = rec::Fields(rec::Field("config", &GetRemoteDesktopConfigResponse::config));
};

struct GetTerminalHardwareThresholdResponse {
  // Null when no thresholds are stored. If some are, single resources may still be missing inside,
  // so test both levels.
  std::optional<ClientThresholdConfig> threshold;
  static constexpr auto fields =
      rec::Fields(rec::Field("threshold", &GetTerminalHardwareThresholdResponse::threshold));
};

struct GetLocalUserEnableResponse {
  // A plain flag, so unlike the other reads it cannot express that nothing is stored; a false may
  // be a stored value or the default.
  bool enable = false;
  static constexpr auto fields = rec::Fields(rec::Field("enable", &GetLocalUserEnableResponse::enable));
};

// ---- several policies at once -------------------------------------------------------------------

// Each flag asks for one policy.
struct GetMultiConfigRequest {
  // The flags may be left out and then count as false, so a client names only the policies it
  // wants. An empty request asks for none.
  bool need_threshold_config = false;
  bool need_ntpserver_config = false;
  // Answered by autovnc_config, whose type is RemoteDesktopConfig; the two names refer to the same
  // policy.
  bool need_autovnc_config = false;
  bool need_process_monitor_config = false;
  bool need_process_protect_config = false;
  bool need_file_monitor_config = false;
  bool need_file_protect_config = false;
  bool need_agentjson_config = false;
  // Its answer is keyed flush_interval_config, with one more underscore than this flag. The other
  // answer keys equal the flag name without "need_", so code that derives one from the other must
  // treat this pair apart.
  bool need_flushinterval_config = false;
  bool need_velktype_config = false;
  bool need_user_domain_permission_config = false;
  bool need_global_domain_config = false;
  using S = GetMultiConfigRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("need_threshold_config", &S::need_threshold_config).Optional(),
                  rec::Field("need_ntpserver_config", &S::need_ntpserver_config).Optional(),
                  rec::Field("need_autovnc_config", &S::need_autovnc_config).Optional(),
                  rec::Field("need_process_monitor_config", &S::need_process_monitor_config).Optional(),
                  rec::Field("need_process_protect_config", &S::need_process_protect_config).Optional(),
                  rec::Field("need_file_monitor_config", &S::need_file_monitor_config).Optional(),
                  rec::Field("need_file_protect_config", &S::need_file_protect_config).Optional(),
                  rec::Field("need_agentjson_config", &S::need_agentjson_config).Optional(),
                  rec::Field("need_flushinterval_config", &S::need_flushinterval_config).Optional(),
                  rec::Field("need_velktype_config", &S::need_velktype_config).Optional(),
                  rec::Field("need_user_domain_permission_config", &S::need_user_domain_permission_config).Optional(),
                  rec::Field("need_global_domain_config", &S::need_global_domain_config).Optional());
};

// Only the policies asked for and found are written.
struct GetMultiConfigResponse {
  // An unset member stands both for a policy that was not asked for and for one that was not
  // found; a client can tell them apart only by its own request.
  std::optional<ClientThresholdConfig> threshold_config;
  std::optional<NTPServerConfig> ntpserver_config;
  std::optional<RemoteDesktopConfig> autovnc_config;
  std::optional<ProcessMonitorConfig> process_monitor_config;
  std::optional<ProcessProtectConfig> process_protect_config;
  // For a policy that was asked for, three outcomes are possible: no key when none is stored,
  // {"files": null} when it was stored without a list, and {"files": [...]} otherwise.
  std::optional<FileMonitorConfig> file_monitor_config;
  std::optional<FileProtectConfig> file_protect_config;
  std::optional<AgentConfig> agentjson_config;
  std::optional<VelkConfig> velktype_config;
  std::optional<FlushIntervalConfig> flush_interval_config;
  std::optional<UserDomainPermissionConfig> user_domain_permission_config;
  std::optional<GlobalDomainConfig> global_domain_config;
  using S = GetMultiConfigResponse;
  // Each entry needs OmitEmpty; without it the policies nobody asked for would appear as null
  // keys. A new policy therefore takes a flag in the request, a member here and an entry with
  // OmitEmpty.
  static constexpr auto fields =
      rec::Fields(rec::Field("threshold_config", &S::threshold_config).OmitEmpty(),
                  rec::Field("ntpserver_config", &S::ntpserver_config).OmitEmpty(),
                  rec::Field("autovnc_config", &S::autovnc_config).OmitEmpty(),
                  rec::Field("process_monitor_config", &S::process_monitor_config).OmitEmpty(),
                  rec::Field("process_protect_config", &S::process_protect_config).OmitEmpty(),
                  rec::Field("file_monitor_config", &S::file_monitor_config).OmitEmpty(),
                  rec::Field("file_protect_config", &S::file_protect_config).OmitEmpty(),
                  rec::Field("agentjson_config", &S::agentjson_config).OmitEmpty(),
                  rec::Field("velktype_config", &S::velktype_config).OmitEmpty(),
                  rec::Field("flush_interval_config", &S::flush_interval_config).OmitEmpty(),
                  rec::Field("user_domain_permission_config", &S::user_domain_permission_config).OmitEmpty(),
                  rec::Field("global_domain_config", &S::global_domain_config).OmitEmpty());
};

}  // namespace velk::types
