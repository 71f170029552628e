/*
 * Defines the policy documents, the messages derived from some of them, and the bundle that
 * carries several policies at once. A caller marks the wanted policies in
 * GetMultiConfigByFilterDTO, MultiConfig holds those found, and GenerateMessages turns its process
 * and file policies into ActionMessage values that ToJson writes out. The MessageGenerator concept
 * marks the policies that can take this last step. The `fields` tables fix the JSON keys, so
 * changing a key affects documents already stored as well as new ones.
 */
#pragma once
// The global policies terminal agents follow, each stored as one JSON document, and the action
// messages that tell agents to apply the process and file policies.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/record/field.h"

namespace velk::entity {

// 1 on, 0 off.
enum class AutoVncStatus : int64_t { Off = 0, On = 1 };

// 2 renders as the empty text, every other value as its number.
std::string String(AutoVncStatus s);

// ---- action messages -------------------------------------------------------------------------

struct ProcessManagementMessage {
  std::vector<std::string> Processes;
  // Names the policy the message came from, such as "process_monitor" or "process_protect". Both
  // kinds share this type, so After is what tells them apart.
  std::string After;
  // Local date-time text taken when the message is built, not when the policy was changed.
  std::string Time;
  std::string Type;
  // Carries the Version of the policy the message was built from.
  std::string UUID;

  using S = ProcessManagementMessage;
  static constexpr auto fields =
      record::Fields(record::Field("processes", &S::Processes), record::Field("after", &S::After),
                     record::Field("time", &S::Time), record::Field("type", &S::Type), record::Field("uuid", &S::UUID));
};

// Differs from ProcessManagementMessage only in the list's name and key. The JSON has no separate
// tag for the variant's alternative, so the presence of "files" or "processes" shows which one was
// written.
struct FileManagementMessage {
  std::vector<std::string> Files;
  std::string After;
  std::string Time;
  std::string Type;
  std::string UUID;

  using S = FileManagementMessage;
  static constexpr auto fields =
      record::Fields(record::Field("files", &S::Files), record::Field("after", &S::After),
                     record::Field("time", &S::Time), record::Field("type", &S::Type), record::Field("uuid", &S::UUID));
};

// Whatever a policy's GenerateMessage produces.
using ActionMessage = std::variant<ProcessManagementMessage, FileManagementMessage>;

// The JSON an agent receives for the message.
std::string ToJson(const ActionMessage& message);

// A policy that can produce an agent action message.
template <class T>
concept MessageGenerator = requires(const T& policy) {
  { policy.GenerateMessage() } -> std::convertible_to<ActionMessage>;
};

// ---- policies --------------------------------------------------------------------------------

struct ThresholdEntry {
  float Low = 0;
  float Medium = 0;
  float High = 0;

  using S = ThresholdEntry;
  static constexpr auto fields = record::Fields(record::Field("low", &S::Low), record::Field("medium", &S::Medium),
                                                record::Field("high", &S::High));
};

// An absent processor, memory or disk entry leaves its key out of the JSON, while times, frequency
// and version have no such option. Code that reads an entry must check the optional first.
struct TerminalHardwareThresholdConfig {
  std::optional<ThresholdEntry> CPU;
  std::optional<ThresholdEntry> Memory;
  std::optional<ThresholdEntry> Disk;
  float Times = 0;
  int64_t Frequency = 0;
  std::string Version;

  using S = TerminalHardwareThresholdConfig;
  static constexpr auto fields =
      record::Fields(record::Field("cpu", &S::CPU).OmitEmpty(), record::Field("memory", &S::Memory).OmitEmpty(),
                     record::Field("disk", &S::Disk).OmitEmpty(), record::Field("times", &S::Times),
                     record::Field("frequency", &S::Frequency), record::Field("version", &S::Version));
};

// The process list is a plain vector, so unlike the file policies this one has no separate state
// for "no list": nothing to watch is simply an empty list.
struct ProcessMonitorConfig {
  std::vector<std::string> Processes;
  std::string Version;

  // Copies the list and the version into a new message, so later changes to the policy do not
  // reach it.
  ProcessManagementMessage GenerateMessage() const;

  static constexpr auto fields = record::Fields(record::Field("processes", &ProcessMonitorConfig::Processes),
                                                record::Field("version", &ProcessMonitorConfig::Version));
};

// Has the same members as ProcessMonitorConfig but stays a type of its own, because the type
// decides which action name GenerateMessage puts into After.
struct ProcessProtectConfig {
  std::vector<std::string> Processes;
  std::string Version;

  ProcessManagementMessage GenerateMessage() const;

  static constexpr auto fields = record::Fields(record::Field("processes", &ProcessProtectConfig::Processes),
                                                record::Field("version", &ProcessProtectConfig::Version));
};

struct FileMonitorConfig {
  std::optional<std::vector<std::string>> Files;  // none: stored as null; an empty list as []
  std::string Version;

  // Reads Files through value_or, so it may be called when no list is set; the message then holds
  // an empty list.
  FileManagementMessage GenerateMessage() const;

  // Nullable goes with the optional member: it lets "files" be null, which keeps "never set" apart
  // from "set to nothing" in the stored document.
  static constexpr auto fields = record::Fields(record::Field("files", &FileMonitorConfig::Files).Nullable(),
                                                record::Field("version", &FileMonitorConfig::Version));
};

struct FileProtectConfig {
  std::optional<std::vector<std::string>> Files;  // none: stored as null; an empty list as []
  std::string Version;

  // Gives the same message type as FileMonitorConfig, with "file_protect" in After; an unset list
  // again becomes an empty one.
  FileManagementMessage GenerateMessage() const;

  static constexpr auto fields = record::Fields(record::Field("files", &FileProtectConfig::Files).Nullable(),
                                                record::Field("version", &FileProtectConfig::Version));
};

// Has no GenerateMessage and so does not satisfy MessageGenerator. Passing it to the helper that
// collects messages would stop at a static_assert rather than be skipped at run time.
struct FlushIntervalConfig {
  uint32_t FlushInterval = 0;
  std::string Version;

  static constexpr auto fields = record::Fields(record::Field("flush_interval", &FlushIntervalConfig::FlushInterval),
                                                record::Field("version", &FlushIntervalConfig::Version));
};

struct NTPServerConfig {
  std::string Address;
  std::string Version;

  static constexpr auto fields = record::Fields(record::Field("address", &NTPServerConfig::Address),
                                                record::Field("version", &NTPServerConfig::Version));
};

struct AutoVncConfig {
  // The type is written with entity:: because the member takes the same name and hides it inside
  // the struct. {} gives 0, which is Off.
  entity::AutoVncStatus AutoVncStatus{};
  std::string Version;

  static constexpr auto fields = record::Fields(record::Field("auto_vnc_status", &AutoVncConfig::AutoVncStatus),
                                                record::Field("version", &AutoVncConfig::Version));
};

struct AgentJsonConfig {
  // JSON text kept as a string inside another JSON document, so it is escaped when written:
  // {"a":1} becomes "config_json":"{\"a\":1}". A reader has to parse it a second time.
  std::string ConfigJson;
  std::string Version;

  static constexpr auto fields = record::Fields(record::Field("config_json", &AgentJsonConfig::ConfigJson),
                                                record::Field("version", &AgentJsonConfig::Version));
};

struct VelkTypeConfig {
  std::string VelkType;
  std::string Version;

  static constexpr auto fields = record::Fields(record::Field("velk_type", &VelkTypeConfig::VelkType),
                                                record::Field("version", &VelkTypeConfig::Version));
};

// Whether and how often users may join and leave the domain (held by the identity server).
struct UserDomainPermissionConfig {
  // Permission and count are separate members, and nothing here ties them together: a count may be
  // non-zero while its permission is false. Unlike the policies above, this record has no Version.
  bool JoinDomainPermission = false;
  int64_t JoinDomainTimes = 0;
  bool ExitDomainPermission = false;
  int64_t ExitDomainTimes = 0;

  using S = UserDomainPermissionConfig;
  static constexpr auto fields = record::Fields(record::Field("join_domain_permission", &S::JoinDomainPermission),
                                                record::Field("join_domain_times", &S::JoinDomainTimes),
                                                record::Field("exit_domain_permission", &S::ExitDomainPermission),
                                                record::Field("exit_domain_times", &S::ExitDomainTimes));
};

// The optionals keep "not given" apart from a deliberate false or 0: JoinDomainTimes set to 0 is a
// value, an unset one is no value at all. The keys are those of UserDomainPermissionConfig, so a
// new setting needs an entry in both tables.
struct UpdateUserDomainPermissionConfigDTO {
  std::optional<bool> JoinDomainPermission;
  std::optional<int64_t> JoinDomainTimes;
  std::optional<bool> ExitDomainPermission;
  std::optional<int64_t> ExitDomainTimes;

  using S = UpdateUserDomainPermissionConfigDTO;
  static constexpr auto fields = record::Fields(record::Field("join_domain_permission", &S::JoinDomainPermission),
                                                record::Field("join_domain_times", &S::JoinDomainTimes),
                                                record::Field("exit_domain_permission", &S::ExitDomainPermission),
                                                record::Field("exit_domain_times", &S::ExitDomainTimes));
};

// Domain-wide settings (held by the identity server).
struct GlobalDomainConfig {
  std::string Abbr;
  // Counted in hours, while ExitDomainTokenValidityDays counts days: three days are 72 here and 3
  // there.
  int64_t OfflineLoginValidityHours = 0;
  std::string AutoJoinDomainAccount;
  int64_t ExitDomainTokenValidityDays = 0;
  bool AddHbacToTerminalUserGroup = false;
  bool AllowRepeatJoinDomain = false;
  bool SaveUserLoginInfo = false;
  bool UseClientIp = false;

  using S = GlobalDomainConfig;
  // "add_hbac_to_terminaluser_group" writes "terminaluser" as one word, unlike the member name.
  // The update record below uses the same spelling, and the two have to stay equal.
  static constexpr auto fields = record::Fields(
      record::Field("abbr", &S::Abbr), record::Field("offline_login_validity_hours", &S::OfflineLoginValidityHours),
      record::Field("auto_join_domain_account", &S::AutoJoinDomainAccount),
      record::Field("exit_domain_token_validity_days", &S::ExitDomainTokenValidityDays),
      record::Field("add_hbac_to_terminaluser_group", &S::AddHbacToTerminalUserGroup),
      record::Field("allow_repeat_join_domain", &S::AllowRepeatJoinDomain),
      record::Field("save_user_login_info", &S::SaveUserLoginInfo), record::Field("use_client_ip", &S::UseClientIp));
};

// The optional twin of GlobalDomainConfig, member for member. Testing a flag such as UseClientIp
// in a condition asks whether it was given, not whether it is true; dereference it for the value.
struct UpdateGlobalDomainConfigDTO {
  std::optional<std::string> Abbr;
  std::optional<int64_t> OfflineLoginValidityHours;
  std::optional<std::string> AutoJoinDomainAccount;
  std::optional<int64_t> ExitDomainTokenValidityDays;
  std::optional<bool> AddHbacToTerminalUserGroup;
  std::optional<bool> AllowRepeatJoinDomain;
  std::optional<bool> SaveUserLoginInfo;
  std::optional<bool> UseClientIp;

  using S = UpdateGlobalDomainConfigDTO;
  static constexpr auto fields = record::Fields(
      record::Field("abbr", &S::Abbr), record::Field("offline_login_validity_hours", &S::OfflineLoginValidityHours),
      record::Field("auto_join_domain_account", &S::AutoJoinDomainAccount),
      record::Field("exit_domain_token_validity_days", &S::ExitDomainTokenValidityDays),
      record::Field("add_hbac_to_terminaluser_group", &S::AddHbacToTerminalUserGroup),
      record::Field("allow_repeat_join_domain", &S::AllowRepeatJoinDomain),
      record::Field("save_user_login_info", &S::SaveUserLoginInfo), record::Field("use_client_ip", &S::UseClientIp));
};

// ---- several policies at once ----------------------------------------------------------------

// Each member is present only when it was asked for.
struct MultiConfig {
  // The one member whose name differs from its type, so the type needs no entity:: in front. The
  // members below repeat their type's name and would hide it without the qualifier.
  std::optional<TerminalHardwareThresholdConfig> ThresholdConfig;
  std::optional<entity::NTPServerConfig> NTPServerConfig;
  std::optional<entity::AutoVncConfig> AutoVncConfig;
  // This member and the next three are the ones GenerateMessages reads; the others never yield a
  // message, even when present.
  std::optional<entity::ProcessMonitorConfig> ProcessMonitorConfig;
  std::optional<entity::ProcessProtectConfig> ProcessProtectConfig;
  std::optional<entity::FileMonitorConfig> FileMonitorConfig;
  std::optional<entity::FileProtectConfig> FileProtectConfig;
  std::optional<entity::AgentJsonConfig> AgentJsonConfig;
  std::optional<entity::VelkTypeConfig> VelkTypeConfig;
  std::optional<entity::FlushIntervalConfig> FlushIntervalConfig;
  std::optional<entity::UserDomainPermissionConfig> UserDomainPermissionConfig;
  std::optional<entity::GlobalDomainConfig> GlobalDomainConfig;

  // The action messages of the process and file policies held: process monitor, process
  // protect, file monitor, file protect, skipping the absent ones.
  std::vector<ActionMessage> GenerateMessages() const;
};

// Each flag stands for one MultiConfig member, and all start false, so a fresh request asks for
// nothing. A new policy needs a member there and a flag here.
struct GetMultiConfigByFilterDTO {
  bool NeedTerminalHardwareThresholdConfig = false;
  bool NeedNTPServerConfig = false;
  bool NeedAutoVncConfig = false;
  bool NeedProcessConfig = false;  // the process-monitor policy
  bool NeedProcessProtectConfig = false;
  bool NeedFileMonitorConfig = false;
  bool NeedFileProtectConfig = false;
  bool NeedAgentJsonConfig = false;
  bool NeedFlushIntervalConfig = false;
  bool NeedVelkTypeConfig = false;
  bool NeedUserDomainPermissionConfig = false;
  bool NeedGlobalDomainConfig = false;

  // The setters only switch a flag on, so their order and repetition do not matter. They cover the
  // eight policies that VersionType lists; the flags for the agent JSON, velk type, user domain
  // permission and global domain settings are assigned directly.
  void SetNeedTerminalHardwareThresholdConfig() { NeedTerminalHardwareThresholdConfig = true; }
  void SetNeedProcessConfig() { NeedProcessConfig = true; }
  void SetNeedProcessProtectConfig() { NeedProcessProtectConfig = true; }
  void SetNeedFileMonitorConfig() { NeedFileMonitorConfig = true; }
  void SetNeedFileProtectConfig() { NeedFileProtectConfig = true; }
  void SetNeedFlushIntervalConfig() { NeedFlushIntervalConfig = true; }
  void SetNeedNTPServerConfig() { NeedNTPServerConfig = true; }
  void SetNeedAutoVncConfig() { NeedAutoVncConfig = true; }
};

}  // namespace velk::entity
