/*
 * Defines the terminal record, a second record of per-device details, the partial updates for both
 * and the filters that select terminals. For each record the path is the same: copy a heartbeat
 * into it, then call Compare with the stored record to get an update holding the differing members
 * and a flag saying whether there were any. Updates and filters use optionals, so an absent member
 * can be told from a zero or empty one. The enums are numbered explicitly because their values are
 * cast to and from plain integers.
 */
#pragma once
// Terminal records as mirrored from the terminal backend, their inputs and filters, and the
// heartbeat-driven copy and comparison that build a terminal's minimal update.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/record/field.h"
#include "framework/utils/time.h"
#include "pkg/entity/paging.h"

namespace velk::entity {

// Only named by pointer here; the packet (and the JSON library its command states hold) is
// included where it is read.
struct HeartbeatPacket;

using framework::utils::Time;

// Numbered as the terminal contract's enums of the same meaning.
enum class TerminalStatus : int32_t { Disabled = 0, Enabled = 1 };
// Heartbeats are cast straight into this enum and Compare casts it back to int32_t, so the numbers
// must not be rearranged.
enum class RegistryStatus : int32_t { NotRegistered = 0, Registered = 1 };
enum class OnlineStatus : int32_t { Offline = 0, Online = 1, NotActive = 2 };
// The state of a terminal's local users, and of a user.
enum class UserStatus : int64_t { Disabled = 0, Enabled = 1 };
// Zero is what a value-initialised member holds, so a fresh Terminal starts as Personal,
// NonSinglePoint, Offline, NotRegistered and Disabled until it is filled.
enum class TerminalAttribute : int32_t { Personal = 0, Public = 1 };
enum class TerminalStrategyType : int32_t { NonSinglePoint = 0, SinglePoint = 1 };
// The inclusive mode is zero here and in the group enum below, so a filter option whose mode is
// left unset matches members of the named organizations or groups.
enum class TerminalOrganizationRelationMatchMode : int32_t { InOrganizations = 0, NotInOrganizations = 1 };
enum class TerminalGroupRelationMatchMode : int32_t { InGroups = 0, NotInGroups = 1 };

// The decimal number.
std::string String(TerminalStatus s);
std::string String(RegistryStatus s);
// "disabled" for 0, "enabled" for any other value.
std::string String(UserStatus s);

// A partial change to one terminal, found by Id. An optional that is absent carries no change,
// while one holding empty text asks for an empty value.
struct UpdateTerminalDTO {
  std::string Id;
  std::optional<std::string> QuillFqdn;
  std::optional<std::string> Alias;
  // States travel as bare int32_t here. Compare fills only RegistryStatus, so Registered arrives
  // as 1; terminal, online and local user status, strategy type, attribute and comment have to be
  // set by other callers.
  std::optional<int32_t> TerminalStatus;
  std::optional<int32_t> RegistryStatus;
  std::optional<std::string> Ip;
  std::optional<std::string> Mac;
  std::optional<std::string> Kernel;
  std::optional<std::string> Environment;
  std::optional<std::string> ClientVersion;
  Time LastLoginTime;  // always applied
  std::optional<std::string> OperatingSystem;
  std::optional<int32_t> OnlineStatus;
  std::optional<int32_t> LocalUserStatus;
  std::optional<std::string> LoginUser;
  std::optional<std::string> Cpuframework;
  std::optional<std::string> PcModel;
  std::optional<std::string> VelkVersion;
  std::optional<std::string> AnsibleConfig;
  std::optional<int32_t> StrategyType;
  std::optional<int32_t> Attribute;
  std::optional<std::string> LoginUserName;
  std::optional<std::string> Comment;
};

// The full state of one terminal. It serves as both sides of Compare: the object itself is the
// newer state, the argument the one on file.
struct Terminal {
  std::string Id;
  std::string Hostname;
  std::string Alias;
  std::string DevSn;
  std::string SerialNo;
  // Members named after their enum hide it within the struct, hence the entity:: prefix here and
  // on the two statuses below.
  entity::RegistryStatus RegistryStatus{};
  std::string IpaUniqueId;
  entity::TerminalStatus TerminalStatus{};
  Time CreateAt;
  std::string IP;
  std::string Mac;
  std::string Kernel;
  std::string Environment;
  std::string ClientVersion;
  Time LastLoginTime;
  std::string OperatingSystem;
  entity::OnlineStatus OnlineStatus{};
  UserStatus LocalUserStatus{};
  std::string LoginUser;
  std::string CpuFramework;
  std::string PCModel;
  std::string VELKVersion;
  std::string AnsibleConfig;
  // The key for this member is "attribute"; the member's own spelling matters only to code that
  // uses it.
  TerminalAttribute Attribube{};
  TerminalStrategyType StrategyType{};
  std::string LoginUserName;
  std::string Comment;
  std::string OrganizationId;
  std::string GroupId;

  // Copies what an agent reports about itself; nothing changes without system information.
  void UpdateAttriByHeartbeatPacket(const HeartbeatPacket* packet);
  // This record is the newer state, `stored` the one on file. Absent stored: no update, false.
  // Otherwise the update names the stored id and carries the reported fields that changed.
  std::pair<std::optional<UpdateTerminalDTO>, bool> Compare(const Terminal* stored) const;

  using S = Terminal;
  // Keys do not always follow the member names: SerialNo is "sn", CreateAt is "creation_time" and
  // Hostname is "hostname", though the update calls the same value QuillFqdn. Renaming a member
  // leaves its key alone; changing a key changes what others read.
  static constexpr auto fields = record::Fields(
      record::Field("id", &S::Id), record::Field("hostname", &S::Hostname), record::Field("alias", &S::Alias),
      record::Field("devsn", &S::DevSn), record::Field("sn", &S::SerialNo),
      record::Field("registry_status", &S::RegistryStatus), record::Field("ipa_unique_id", &S::IpaUniqueId),
      record::Field("terminal_status", &S::TerminalStatus), record::Field("creation_time", &S::CreateAt),
      record::Field("ip", &S::IP), record::Field("mac", &S::Mac), record::Field("kernel", &S::Kernel),
      record::Field("environment", &S::Environment), record::Field("client_version", &S::ClientVersion),
      record::Field("last_login_time", &S::LastLoginTime), record::Field("operating_system", &S::OperatingSystem),
      record::Field("online_status", &S::OnlineStatus), record::Field("local_user_status", &S::LocalUserStatus),
      record::Field("login_user", &S::LoginUser), record::Field("cpuframework", &S::CpuFramework),
      record::Field("pc_model", &S::PCModel), record::Field("velk_version", &S::VELKVersion),
      record::Field("ansible_config", &S::AnsibleConfig), record::Field("attribute", &S::Attribube),
      record::Field("strategy_type", &S::StrategyType), record::Field("login_user_name", &S::LoginUserName),
      record::Field("comment", &S::Comment), record::Field("organization_id", &S::OrganizationId),
      record::Field("group_id", &S::GroupId));
};

struct TerminalOrganizationRelationFilterOption {
  TerminalOrganizationRelationMatchMode MatchMode{};
  std::optional<std::vector<std::string>> OrganizationIds;  // absent: no id condition
  std::optional<bool> NeedNoneOrganization;  // also match terminals without an organization
};

// Ids and a fuzzy group name are separate conditions, each absent by default. An absent id list is
// distinct from a present but empty one.
struct TerminalGroupRelationFilterOption {
  TerminalGroupRelationMatchMode MatchMode{};
  std::optional<std::vector<std::string>> GroupIds;
  std::optional<std::string> GroupNameFilterFuzzy;
};

// Each condition is optional, which matters for the numeric ones: TerminalStatusFilter holding 0
// asks for Disabled terminals, whereas an absent one sets no condition on status.
struct TerminalFilter {
  std::optional<std::string> IdFilter;
  std::optional<std::string> DevSnFilterFuzzy;
  std::optional<std::string> HostnameFilterFuzzy;
  std::optional<std::string> IpFilterFuzzy;
  std::optional<std::string> MacFilterFuzzy;
  std::optional<std::string> CPUFrameworkFilter;
  std::optional<std::string> OperatingSystemFilter;
  std::optional<std::string> KernelFilter;
  std::optional<std::string> EnvironmentFilter;
  std::optional<std::string> ClientVersionFilter;
  std::optional<int32_t> TerminalStatusFilter;
  std::optional<int32_t> LocalUserStatusFilter;
  std::optional<std::string> LoginUserAccountFilterFuzzy;
  std::optional<std::string> LoginUserNameFilterFuzzy;
  std::optional<int32_t> OnlineStatusFilter;
  std::optional<int32_t> RegistryStatusFilter;
  std::optional<TimePeriodOption> TimePeriodFilter;
  std::optional<TerminalOrganizationRelationFilterOption> OrganizationFilter;
  std::optional<TerminalGroupRelationFilterOption> GroupFilter;
  std::optional<int32_t> StrategyTypeFilter;
  std::optional<int32_t> AttributeFilter;
  std::optional<std::string> CommentFilterFuzzy;
  std::optional<std::string> PcModelFilterFuzzy;
};

// The distinct values found over all terminals.
struct TerminalAttributeList {
  std::vector<std::string> CpuframeworkList;
  std::vector<std::string> OsversionList;
  std::vector<std::string> KernelList;
  std::vector<std::string> EnvironmentList;
  std::vector<std::string> ClientversionList;
};

// Chooses which lists of TerminalAttributeList are wanted, one flag per list. All flags start
// false, so a default-built option asks for nothing.
struct QueryTerminalAttributeListOption {
  bool NeedCpuFramework = false;
  bool NeedOSVersion = false;
  bool NeedKernel = false;
  bool NeedEnvironment = false;
  bool NeedClientVersion = false;
};

// Keyed by device serial rather than by terminal id; Compare copies that serial from the stored
// record.
struct UpdateTerminalExtendedInfoDTO {
  std::string Devsn;
  std::optional<std::string> Distro;
  std::optional<std::string> Update;
  std::optional<std::string> TrustedSites;
  std::optional<std::string> SoftwareUpdateTime;
  std::optional<std::string> AgentJsonVersion;
  std::optional<std::string> Allowvncauto;
  // TerminalExtendedInfo has no such member, so Compare leaves this absent and only other callers
  // can set it.
  std::optional<std::string> CustomContent;
  std::optional<std::string> Model;
};

// Per-device information keyed by the device serial, in the agent's camelCase keys.
struct TerminalExtendedInfo {
  std::string DevSn;
  std::string Model;
  std::string Distro;
  std::string Update;
  std::string TrustedSites;
  // Held and compared as text, so the same moment written in two ways counts as a change.
  std::string SoftwareUpdateTime;
  std::string AgentJsonVersion;
  std::string Allowvncauto;

  // Fills the serial, model, distro and update texts only. The other members keep what they had,
  // so start from a copy of the stored record before comparing.
  void UpdateAttriByHeartbeatPacket(const HeartbeatPacket* packet);
  // Called on the newer record, as with Terminal. An absent stored record gives no update and
  // false, so a device not yet on file must be handled by the caller.
  std::pair<std::optional<UpdateTerminalExtendedInfoDTO>, bool> Compare(const TerminalExtendedInfo* stored) const;

  using S = TerminalExtendedInfo;
  static constexpr auto fields = record::Fields(
      record::Field("devsn", &S::DevSn), record::Field("model", &S::Model), record::Field("distro", &S::Distro),
      record::Field("update", &S::Update), record::Field("trustedSites", &S::TrustedSites),
      record::Field("softwareUpdateTime", &S::SoftwareUpdateTime),
      record::Field("agentJsonVersion", &S::AgentJsonVersion), record::Field("allowvncauto", &S::Allowvncauto));
};

}  // namespace velk::entity
