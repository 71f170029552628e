/*
 * Holds the records a heartbeat is split into, and the history kept about terminals.
 * UpdateAttriByHeartbeatPacket fills the hardware description, the hardware sample and the
 * software sample, each taking its own part of the same packet, and none of them sets TerminalId.
 * Times come in several forms: 14-digit stamps, Unix seconds, Time values and plain text, so check
 * the member before comparing two records. The `fields` tables give the JSON keys, and the filters
 * have none.
 */
#pragma once
// Terminal runtime data: the hardware description and the timed hardware and software samples
// derived from heartbeats (kept as JSON in the shared cache), and the heartbeats, online samples,
// logins and alarms kept in the server's database.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/record/field.h"
#include "framework/utils/time.h"
#include "pkg/entity/paging.h"
#include "pkg/entity/terminal.h"

namespace velk::entity {

// Only named by pointer here; the packet (and the JSON library its command states hold) is
// included where it is read.
struct HeartbeatPacket;

// ---- records derived from heartbeats ---------------------------------------------------------

struct TerminalHardwareMeta {
  // Not taken from the packet; the caller supplies it, and an update leaves it as it was.
  std::string TerminalId;
  std::string HardwareCPU;
  // Filled from the packet's HardwareDisk and written as "hardware_disk"; only the member is
  // spelled this way.
  std::string HardwareDist;
  std::string HardwareAudio;
  std::string HardwareNetworkCard;
  std::string HardwareChassis;
  std::string HardwareBIOS;
  std::string HardwareMemory;
  std::string HardwareScreen;
  std::string HardwareGraphics;

  // Copies the nine hardware texts; nothing changes without system information.
  void UpdateAttriByHeartbeatPacket(const HeartbeatPacket* packet);

  using S = TerminalHardwareMeta;
  static constexpr auto fields = record::Fields(
      record::Field("terminal_id", &S::TerminalId), record::Field("hardware_cpu", &S::HardwareCPU),
      record::Field("hardware_disk", &S::HardwareDist), record::Field("hardware_audio", &S::HardwareAudio),
      record::Field("hardware_network_card", &S::HardwareNetworkCard),
      record::Field("hardware_chassis", &S::HardwareChassis), record::Field("hardware_bios", &S::HardwareBIOS),
      record::Field("hardware_memory", &S::HardwareMemory), record::Field("hardware_screen", &S::HardwareScreen),
      record::Field("hardware_graphics", &S::HardwareGraphics));
};

// Shares of processor time.
struct ClientCPUInformation {
  float System = 0;
  float Idle = 0;
  float User = 0;
  float Wait = 0;

  using S = ClientCPUInformation;
  static constexpr auto fields = record::Fields(record::Field("system", &S::System), record::Field("idle", &S::Idle),
                                                record::Field("user", &S::User), record::Field("wait", &S::Wait));
};

struct ClientDiskInformation {
  float Total = 0;
  float Free = 0;
  float Used = 0;
  float Percentage = 0;

  using S = ClientDiskInformation;
  static constexpr auto fields =
      record::Fields(record::Field("total", &S::Total), record::Field("free", &S::Free),
                     record::Field("used", &S::Used), record::Field("percentage", &S::Percentage));
};

struct ClientMemoryInformation {
  float Total = 0;
  float Used = 0;
  float Free = 0;
  float Cached = 0;

  using S = ClientMemoryInformation;
  static constexpr auto fields = record::Fields(record::Field("total", &S::Total), record::Field("used", &S::Used),
                                                record::Field("free", &S::Free), record::Field("cached", &S::Cached));
};

// One timed hardware sample.
struct TerminalHardwareRuntime {
  std::string TerminalId;
  std::string Load;
  // This and the next two stay unset until a packet with system information arrives, and are then
  // set together. From then on a zero inside them is a reported number, not a missing one.
  std::optional<ClientCPUInformation> CPU;
  std::optional<ClientDiskInformation> Disk;
  std::optional<ClientMemoryInformation> Memory;
  // Stamps sort correctly as numbers because the largest unit leads, but their differences are not
  // seconds: from 095959 to 100000 is one second, yet the numbers differ by 4041.
  int64_t CreateAt = 0;  // 14-digit stamp

  // Takes load, processor, disk and memory from the packet and stamps the sample now.
  void UpdateAttriByHeartbeatPacket(const HeartbeatPacket* packet);

  using S = TerminalHardwareRuntime;
  static constexpr auto fields = record::Fields(
      record::Field("terminal_id", &S::TerminalId), record::Field("load", &S::Load), record::Field("cpu", &S::CPU),
      record::Field("disk", &S::Disk), record::Field("memory", &S::Memory), record::Field("create_at", &S::CreateAt));
};

struct TerminalHardwareRuntimeFilter {
  std::vector<std::string> TerminalId;
  // Begin and End must be stamps of the same form as CreateAt. Unix seconds have ten digits
  // against fourteen and would lie below every sample.
  std::optional<TimePeriodOption> TimeFilter;  // 14-digit stamps
};

struct ProcessInformation {
  // One entry can stand for several processes; the key is the singular "pid", but its value is a
  // list.
  std::vector<int64_t> Pids;
  std::string Name;
  std::string DisplayName;
  // Kept in nanoseconds but filled from whole seconds, so values from a heartbeat are multiples of
  // 1,000,000,000.
  std::chrono::nanoseconds Runtime{0};
  // Built from Unix milliseconds, so it is finer than Runtime, which loses the fraction of a
  // second.
  Time Created;
  float MemoryUsedKilobyte = 0;
  float MemoryUsedPercentage = 0;
  float CpuPercentage = 0;
  std::map<std::string, std::string> HashChecks;
  float CorePercentage = 0;

  using S = ProcessInformation;
  // The keys are in camel case, unlike the snake case of the surrounding records, and
  // MemoryUsedPercentage goes under the shorter "memoryUsedPercent".
  static constexpr auto fields = record::Fields(
      record::Field("pid", &S::Pids), record::Field("name", &S::Name), record::Field("displayName", &S::DisplayName),
      record::Field("runtime", &S::Runtime), record::Field("created", &S::Created),
      record::Field("memoryUsedKilobyte", &S::MemoryUsedKilobyte),
      record::Field("memoryUsedPercent", &S::MemoryUsedPercentage), record::Field("cpuPercentage", &S::CpuPercentage),
      record::Field("hashChecks", &S::HashChecks), record::Field("corePercentage", &S::CorePercentage));
};

// A wrapper around the list. Since TerminalSoftwareRuntime also uses the key "process" for it, the
// list sits two levels deep in the JSON, at process.process.
struct ClientProcessInformation {
  std::vector<ProcessInformation> Process;

  static constexpr auto fields = record::Fields(record::Field("process", &ClientProcessInformation::Process));
};

struct ContainerInformation {
  std::string Image;
  std::string ImageHash;
  std::string Status;
  float CpuPercentage = 0;
  float MemoryPercentage = 0;
  float MemoryUsedKilobyte = 0;
  // Text here, whereas ProcessInformation::Created is a Time, so the two cannot be compared
  // directly.
  std::string Created;

  using S = ContainerInformation;
  // Only "image" is a plain field. The others are left out when empty and may be missing when
  // read, so a reader cannot tell an omitted value from an empty one.
  static constexpr auto fields = record::Fields(
      record::Field("image", &S::Image), record::Field("imageHash", &S::ImageHash).OmitEmpty().Optional(),
      record::Field("status", &S::Status).OmitEmpty().Optional(),
      record::Field("cpuPercentage", &S::CpuPercentage).OmitEmpty().Optional(),
      record::Field("memoryPercentage", &S::MemoryPercentage).OmitEmpty().Optional(),
      record::Field("memoryUsedKilobyte", &S::MemoryUsedKilobyte).OmitEmpty().Optional(),
      record::Field("created", &S::Created).OmitEmpty().Optional());
};

struct ClientContainerInformation {
  // The name is the map key and is not repeated in the value, so keep it when passing a
  // ContainerInformation on alone. A map holds one entry per name and iterates in name order.
  std::map<std::string, ContainerInformation> Containers;  // by container name

  static constexpr auto fields = record::Fields(record::Field("containers", &ClientContainerInformation::Containers));
};

// One software sample.
struct TerminalSoftwareRuntime {
  std::string TerminalId;
  // Unset means no packet has been applied; set with an empty list means the last packet named no
  // processes.
  std::optional<ClientProcessInformation> Process;
  // UpdateAttriByHeartbeatPacket does not touch this member, so a value set earlier outlives the
  // update that replaces Process.
  std::optional<ClientContainerInformation> Containers;

  // Replaces the process list with the packet's processes, in packet order.
  void UpdateAttriByHeartbeatPacket(const HeartbeatPacket* packet);

  using S = TerminalSoftwareRuntime;
  static constexpr auto fields =
      record::Fields(record::Field("terminal_id", &S::TerminalId), record::Field("process", &S::Process),
                     record::Field("containers", &S::Containers));
};

// A software sample carries no stamp of its own, so there is no time window here as there is for
// hardware samples.
struct TerminalSoftwareRuntitmeFilter {
  std::vector<std::string> TerminalId;
};

// ---- heartbeats, online samples, logins and alarms -------------------------------------------

struct TerminalHeartBeat {
  std::string TerminalId;
  std::string DevSn;
  // Unsigned, like the result of GetTimeInt16Format, which gives 0 when the digits do not parse. A
  // 0 is therefore no real time and sorts before every valid stamp.
  uint64_t HeartbeatTime = 0;  // 14-digit stamp

  using S = TerminalHeartBeat;
  static constexpr auto fields =
      record::Fields(record::Field("terminal_id", &S::TerminalId), record::Field("devsn", &S::DevSn),
                     record::Field("heartbeat_at", &S::HeartbeatTime));
};

struct TerminalHeartbeatFilter {
  std::vector<std::string> TerminalId;
  std::vector<std::string> DevSn;
  std::optional<TimePeriodOption> TimeFilter;  // 14-digit stamps
};

struct TerminalTimingOnlineStatus {
  std::string Id;
  std::string TerminalId;
  std::string DevSn;
  // entity:: is needed because the member has the same name as its type and would hide it.
  entity::OnlineStatus OnlineStatus{};
  uint64_t CreateTime = 0;  // 14-digit stamp

  using S = TerminalTimingOnlineStatus;
  static constexpr auto fields = record::Fields(
      record::Field("id", &S::Id), record::Field("terminal_id", &S::TerminalId), record::Field("devsn", &S::DevSn),
      record::Field("online_status", &S::OnlineStatus), record::Field("create_at", &S::CreateTime));
};

// One periodic count of online terminals.
struct TerminalOnlineSampling {
  std::string Id;
  // Total and Online belong to one moment, given by CreateTime; the record names no terminal, so
  // it cannot show which ones were online.
  int64_t Total = 0;
  int64_t Online = 0;
  uint64_t CreateTime = 0;  // 14-digit stamp

  using S = TerminalOnlineSampling;
  static constexpr auto fields =
      record::Fields(record::Field("id", &S::Id), record::Field("total", &S::Total),
                     record::Field("online", &S::Online), record::Field("create_at", &S::CreateTime));
};

struct TerminalOnlineSamplingFilter {
  std::vector<std::string> TerminalId;
  std::vector<std::string> DevSn;
  std::optional<TimePeriodOption> TimeFilter;  // 14-digit stamps
};

struct TerminalLoginInfo {
  std::string Id;
  std::string DevSn;
  std::string LoginUserName;
  // Not a 14-digit stamp like the heartbeat times; convert one of the two before comparing them.
  int64_t LoginAt = 0;  // Unix seconds

  using S = TerminalLoginInfo;
  static constexpr auto fields =
      record::Fields(record::Field("id", &S::Id), record::Field("devsn", &S::DevSn),
                     record::Field("login_username", &S::LoginUserName), record::Field("login_at", &S::LoginAt));
};

struct LoginTerminalFilter {
  std::vector<std::string> UserIdFilter;
  std::vector<std::string> UserNameFilter;
  std::vector<std::string> DevSnFilter;
  // TimePeriodOption stores bare numbers without their unit, so the caller has to use the unit of
  // the login records being searched.
  std::optional<TimePeriodOption> TimeFilter;
};

// The most recent terminals one user logged in to, at most Limit of them.
struct UserLoginTerminalInfoFilter {
  std::string Username;
  // Starts at 0, so a caller who wants a certain number of terminals has to set it.
  uint32_t Limit = 0;
};

struct UserLoginTerminalLimitConfig {
  int64_t LoginCount = 0;

  static constexpr auto fields =
      record::Fields(record::Field("login_count", &UserLoginTerminalLimitConfig::LoginCount));
};

struct TerminalLoginLogoutRecord {
  std::string Id;
  std::string Type;  // login or logout
  std::string Devsn;
  std::string Username;
  std::string Hostname;
  std::string Ipaddress;
  // Plain text written under "event_time"; the record does not check or convert its format.
  std::string OccurredTime;

  using S = TerminalLoginLogoutRecord;
  // Id declares no key of its own, so it goes under its member name.
  static constexpr auto fields =
      record::Fields(record::Field("Id", &S::Id), record::Field("type", &S::Type), record::Field("devsn", &S::Devsn),
                     record::Field("username", &S::Username), record::Field("hostname", &S::Hostname),
                     record::Field("ip", &S::Ipaddress), record::Field("event_time", &S::OccurredTime));
};

// The server defines no values of its own: it keeps the numbers it is given.
enum class AlarmLevel : int32_t {};
// A type apart from AlarmLevel, so the compiler rejects a level passed as a type although both are
// bare numbers.
enum class AlarmType : int32_t {};

// Carries host, organization and user names beside the ids, so an alarm can be shown without
// looking them up. As these are copies, a later rename does not change them.
struct TerminalAlarm {
  std::string Id;
  std::string TerminalId;
  std::string DevSn;
  std::string Hostname;
  std::string OrganizationId;
  std::string OrganizationName;
  std::string IP;
  std::string UserName;
  entity::AlarmLevel AlarmLevel{};
  entity::AlarmType AlarmType{};
  std::string Action;
  Time CreateAt;

  using S = TerminalAlarm;
  static constexpr auto fields = record::Fields(
      record::Field("id", &S::Id), record::Field("terminal_id", &S::TerminalId), record::Field("devsn", &S::DevSn),
      record::Field("hostname", &S::Hostname), record::Field("organization_id", &S::OrganizationId),
      record::Field("organization_name", &S::OrganizationName), record::Field("ip", &S::IP),
      record::Field("user_name", &S::UserName), record::Field("alarm_level", &S::AlarmLevel),
      record::Field("alarm_type", &S::AlarmType), record::Field("action", &S::Action),
      record::Field("create_at", &S::CreateAt));
};

struct TerminalAlarmFilter {
  std::vector<std::string> TerminalIdFilter;
  std::vector<std::string> OrganizationIdFilter;
  // No entity:: is needed here, since no member of this struct is itself called AlarmLevel.
  std::vector<AlarmLevel> AlarmLevelFilter;
  std::vector<std::string> HostnameFilter;
  std::vector<std::string> AlarmActionFilter;
  // Begin and End are integers while TerminalAlarm::CreateAt is a Time, so one side has to be
  // converted before the window can be applied.
  std::optional<TimePeriodOption> TimePeriodFilter;
};

}  // namespace velk::entity
