/*
 * Models one agent report as nested records that the record framework maps to JSON by the key each
 * field names. HeartbeatPacket is the root: registration data sits in it by value, the system,
 * command and version sections are optional, and processes, containers, checks and message replies
 * are lists or maps. The field tables are built through detail::AgentField, so a partial report is
 * still acceptable, and the numeric members have zero defaults for that reason. Keys and member
 * names are independent and differ in several places, so the table is what has to agree with the
 * agent.
 */
#pragma once
// The heartbeat packet a terminal agent reports, in the agent's own JSON keys.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "framework/record/field.h"

namespace velk::entity {

namespace detail {
// Agents leave out whatever they do not report, so any key of the packet may be missing.
template <class T, class M>
constexpr auto AgentField(std::string_view key, M T::*member) {
  // Marking the field here keeps the rule in one place: a member added with plain record::Field
  // would lack the optional mark. The marked field is returned, so callers can chain OmitEmpty or
  // Redact onto it.
  return record::Field(key, member).Optional();
}
}  // namespace detail

struct ClientRegisterInfo {
  // Kept as the agent's number; 0 stands both for a reported 0 and for a key that was left out.
  int32_t IsActive = 0;
  std::string Serial;
  std::string RegisterCode;
  std::string Devsn;
  std::string Model;
  std::string Distro;
  std::string Update;

  // Of these fields only Update is dropped when empty; the others are written even without a
  // value.
  static constexpr auto fields = record::Fields(detail::AgentField("IsActive", &ClientRegisterInfo::IsActive),
                                                detail::AgentField("Serial", &ClientRegisterInfo::Serial),
                                                detail::AgentField("RegisterCode", &ClientRegisterInfo::RegisterCode),
                                                detail::AgentField("Devsn", &ClientRegisterInfo::Devsn),
                                                detail::AgentField("Model", &ClientRegisterInfo::Model),
                                                detail::AgentField("Distro", &ClientRegisterInfo::Distro),
                                                detail::AgentField("Update", &ClientRegisterInfo::Update).OmitEmpty());
};

// The members from Load to Milestone are also the agent's Redis hash fields, named as their keys.
struct ClientSystemInfo {
  std::string Load;
  std::string CpuFramework;
  // Plain numbers cannot show whether a reading was sent, so a 0 here may be a real measurement or
  // a missing key.
  float CpuUser = 0, CpuSys = 0, CpuIdle = 0, CpuWait = 0;
  float DiskTotal = 0, DiskFree = 0, DiskUsed = 0, DiskPercent = 0;
  float MemTotal = 0, MemUsed = 0, MemFree = 0, MemCached = 0;
  float DiskWriteTimesPerSecond = 0, DiskReadTimesPerSecond = 0, DiskWriteBytesPerSecond = 0,
        DiskReadBytesPerSecond = 0;
  // A float holds every whole number only up to 16,777,216; a total of 16,777,217 is kept as
  // 16,777,216. Treat large totals as approximate and do not compare them for exact equality.
  float TotalDiskWriteTimes = 0, TotalDiskReadTimes = 0, TotalDiskBytesWrite = 0, TotalDiskBytesRead = 0;
  float PacketsSentPerSecond = 0, PacketsReceivedPerSecond = 0, BytesSentPerSecond = 0, BytesReceivedPerSecond = 0,
        TotalPacketsReceived = 0, TotalPacketsSent = 0, TotalBytesSent = 0, TotalBytesReceived = 0;
  std::string IP;
  std::string MacAddress;
  int64_t Flush = 0;
  // A member inserted above this line joins the range described as Redis hash fields, so one that
  // exists only in the JSON belongs below it.
  std::string Milestone;
  std::string HardwareCpu, HardwareDisk, HardwareAudio, HardwareNetworkCard, HardwareChassis, HardwareBios,
      HardwareMemory, HardwareScreen, HardwareGraphics;
  std::string Username;
  // The login time as Unix seconds, under the agent's name for it.
  std::string LoginToken;
  std::string SerialNumber;
  std::string VmType;
  std::string KernelVersion;
  std::string PcModel;
  std::string VelkVersion;

  using S = ClientSystemInfo;
  // The key text decides the mapping, not the member name: TotalDiskWriteTimes goes by
  // "TotalDiskWroteTimes" and LoginToken by "token". The fields marked OmitEmpty are all texts;
  // the numeric readings are not marked, so a measured 0 is still written.
  static constexpr auto fields = record::Fields(
      detail::AgentField("load", &S::Load), detail::AgentField("CpuFramework", &S::CpuFramework).OmitEmpty(),
      detail::AgentField("CpuUser", &S::CpuUser), detail::AgentField("CpuSys", &S::CpuSys),
      detail::AgentField("CpuIdle", &S::CpuIdle), detail::AgentField("CpuWait", &S::CpuWait),
      detail::AgentField("DiskTotal", &S::DiskTotal), detail::AgentField("DiskFree", &S::DiskFree),
      detail::AgentField("DiskUsed", &S::DiskUsed), detail::AgentField("DiskPercent", &S::DiskPercent),
      detail::AgentField("MemTotal", &S::MemTotal), detail::AgentField("MemUsed", &S::MemUsed),
      detail::AgentField("MemFree", &S::MemFree), detail::AgentField("MemCached", &S::MemCached),
      detail::AgentField("DiskWriteTimesPerSecond", &S::DiskWriteTimesPerSecond),
      detail::AgentField("DiskReadTimesPerSecond", &S::DiskReadTimesPerSecond),
      detail::AgentField("DiskWriteBytesPerSecond", &S::DiskWriteBytesPerSecond),
      detail::AgentField("DiskReadBytesPerSecond", &S::DiskReadBytesPerSecond),
      detail::AgentField("TotalDiskWroteTimes", &S::TotalDiskWriteTimes),
      detail::AgentField("TotalDiskReadTimes", &S::TotalDiskReadTimes),
      detail::AgentField("TotalDiskBytesWrote", &S::TotalDiskBytesWrite),
      detail::AgentField("TotalDiskBytesRead", &S::TotalDiskBytesRead),
      detail::AgentField("PacketsSentPerSecond", &S::PacketsSentPerSecond),
      detail::AgentField("PacketsReceivedPerSecond", &S::PacketsReceivedPerSecond),
      detail::AgentField("BytesSentPerSecond", &S::BytesSentPerSecond),
      detail::AgentField("BytesReceivedPerSecond", &S::BytesReceivedPerSecond),
      detail::AgentField("TotalPacketsReceived", &S::TotalPacketsReceived),
      detail::AgentField("TotalPacketsSent", &S::TotalPacketsSent),
      detail::AgentField("TotalBytesSent", &S::TotalBytesSent),
      detail::AgentField("TotalBytesReceived", &S::TotalBytesReceived), detail::AgentField("IP", &S::IP),
      detail::AgentField("MacAddress", &S::MacAddress), detail::AgentField("Flush", &S::Flush),
      detail::AgentField("milestone", &S::Milestone), detail::AgentField("hardware_cpu", &S::HardwareCpu).OmitEmpty(),
      detail::AgentField("hardware_disk", &S::HardwareDisk).OmitEmpty(),
      detail::AgentField("hardware_audio", &S::HardwareAudio).OmitEmpty(),
      detail::AgentField("hardware_network_card", &S::HardwareNetworkCard).OmitEmpty(),
      detail::AgentField("hardware_chassis", &S::HardwareChassis).OmitEmpty(),
      detail::AgentField("hardware_bios", &S::HardwareBios).OmitEmpty(),
      detail::AgentField("hardware_memory", &S::HardwareMemory).OmitEmpty(),
      detail::AgentField("hardware_screen", &S::HardwareScreen).OmitEmpty(),
      detail::AgentField("hardware_graphics", &S::HardwareGraphics).OmitEmpty(),
      detail::AgentField("username", &S::Username).OmitEmpty(),
      detail::AgentField("token", &S::LoginToken).OmitEmpty().Redact(),
      detail::AgentField("serial_number", &S::SerialNumber).OmitEmpty(),
      detail::AgentField("vm_type", &S::VmType).OmitEmpty(),
      detail::AgentField("kernel_version", &S::KernelVersion).OmitEmpty(),
      detail::AgentField("PcModel", &S::PcModel).OmitEmpty(),
      detail::AgentField("velk_version", &S::VelkVersion).OmitEmpty());
};

// Each state is whatever JSON the agent sends.
struct ClientCommandStatus {
  // A default-constructed value is JSON null, which stands for nothing reported. The kind is up to
  // the agent, so check it before taking a string, number or object out.
  boost::json::value Status;
  boost::json::value Key;
  boost::json::value Upgrade;

  static constexpr auto fields =
      record::Fields(detail::AgentField("status", &ClientCommandStatus::Status).OmitEmpty(),
                     detail::AgentField("key", &ClientCommandStatus::Key).OmitEmpty(),
                     detail::AgentField("upgrade", &ClientCommandStatus::Upgrade).OmitEmpty());
};

struct ClientProcessInfo {
  // A list, so one entry can stand for several processes that share a single name and set of
  // figures.
  std::vector<int64_t> Pids;
  float CorePercentage = 0;
  float CpuPercentage = 0;
  float MemoryUsed = 0;
  float MemoryPercentage = 0;
  // Needs double: around 1,700,000,000 seconds, neighbouring float values lie 128 apart, so a
  // float would shift the start time by up to about a minute.
  double CreateTime = 0;  // Unix seconds
  float AliveSeconds = 0;
  std::string Name;
  std::string DisplayName;
  // Iteration follows the sorted keys, not the order in which the agent sent them.
  std::map<std::string, std::string> HashCheck;

  using S = ClientProcessInfo;
  static constexpr auto fields = record::Fields(
      detail::AgentField("Pids", &S::Pids), detail::AgentField("CorePercentage", &S::CorePercentage),
      detail::AgentField("CpuPercentage", &S::CpuPercentage), detail::AgentField("MemoryUsed", &S::MemoryUsed),
      detail::AgentField("MemoryPercentage", &S::MemoryPercentage), detail::AgentField("CreateTime", &S::CreateTime),
      detail::AgentField("AliveSeconds", &S::AliveSeconds), detail::AgentField("Name", &S::Name),
      detail::AgentField("DisplayName", &S::DisplayName), detail::AgentField("HashCheck", &S::HashCheck).OmitEmpty());
};

// Stored as a value of HeartbeatPacket::DockeresInfo. It has its own Name beside the map key, and
// nothing here checks that the two agree.
struct ClientDockerInfo {
  std::string Name;
  std::string Image;
  std::string ImageHash;
  // Text in the agent's form, unlike the numeric CreateTime of a process, so it has to be parsed
  // before any time arithmetic.
  std::string Created;
  std::string Status;
  float CpuPercent = 0;
  float MemoryPercent = 0;
  float MemUsed = 0;

  using S = ClientDockerInfo;
  // The memory share goes by "MemPercent" here but by "MemoryPercentage" for processes; the two
  // tables cannot share keys.
  static constexpr auto fields =
      record::Fields(detail::AgentField("Name", &S::Name), detail::AgentField("Image", &S::Image),
                     detail::AgentField("ImageHash", &S::ImageHash), detail::AgentField("Created", &S::Created),
                     detail::AgentField("Status", &S::Status), detail::AgentField("CpuPercent", &S::CpuPercent),
                     detail::AgentField("MemPercent", &S::MemoryPercent), detail::AgentField("MemUsed", &S::MemUsed));
};

// Level is free text rather than an enumeration, so code that branches on it needs a case for
// unknown levels.
struct ClientCheckResult {
  std::string Level;
  std::string Message;

  static constexpr auto fields = record::Fields(detail::AgentField("level", &ClientCheckResult::Level),
                                                detail::AgentField("message", &ClientCheckResult::Message));
};

struct ClientMessageResponse {
  std::string Type;
  std::string Message;
  // Written even when 0, because its field has no OmitEmpty; a reader of the JSON therefore sees a
  // zero status explicitly.
  int32_t Status = 0;
  // Goes by "uuid" in the JSON, not by its member name.
  std::string Key;
  std::string Error;
  std::string Name;
  std::string ZenTaoUrl;
  // Dropped from the output when 0, so 0 serves as "no bug" and cannot be passed on as a real
  // number.
  int32_t BugId = 0;

  using S = ClientMessageResponse;
  static constexpr auto fields = record::Fields(
      detail::AgentField("type", &S::Type).OmitEmpty(), detail::AgentField("message", &S::Message).OmitEmpty(),
      detail::AgentField("status", &S::Status), detail::AgentField("uuid", &S::Key).OmitEmpty(),
      detail::AgentField("error", &S::Error).OmitEmpty(), detail::AgentField("name", &S::Name).OmitEmpty(),
      detail::AgentField("zentao_url", &S::ZenTaoUrl).OmitEmpty(), detail::AgentField("bug_id", &S::BugId).OmitEmpty());
};

// The configuration versions the agent holds.
struct ClientVersionInfo {
  // The only version left out when empty; the others are written as empty texts.
  std::string PolicyVersion;
  // From here on, the members match one for one the version kinds for which object_version.cpp
  // builds global defaults. A new kind needs a member here and a key in the table.
  std::string HardwareThresholdConfigVersion;
  std::string ProcessMonitorConfigVersion;
  std::string ProcessProtectConfigVersion;
  std::string FileMonitorConfigVersion;
  std::string FileProtectConfigVersion;
  std::string FlushIntervalConfigVersion;
  std::string NTPServerConfigVersion;
  std::string AutoVncConfigVersion;

  using S = ClientVersionInfo;
  static constexpr auto fields =
      record::Fields(detail::AgentField("policy_version", &S::PolicyVersion).OmitEmpty(),
                     detail::AgentField("hardware_threshold_config_version", &S::HardwareThresholdConfigVersion),
                     detail::AgentField("process_monitor_config_version", &S::ProcessMonitorConfigVersion),
                     detail::AgentField("process_protect_config_version", &S::ProcessProtectConfigVersion),
                     detail::AgentField("file_momitor_config_version", &S::FileMonitorConfigVersion),
                     detail::AgentField("file_protect_config_version", &S::FileProtectConfigVersion),
                     detail::AgentField("flush_interval_config_version", &S::FlushIntervalConfigVersion),
                     detail::AgentField("ntpserver_config_version", &S::NTPServerConfigVersion),
                     detail::AgentField("autovnc_config_version", &S::AutoVncConfigVersion));
};

struct HeartbeatPacket {
  // Held by value, so it exists even when the agent sent no registration data; its members are
  // then just empty or zero.
  ClientRegisterInfo RegisterInfo;
  // No value means the section was not reported, which keeps that case apart from a section whose
  // readings are all zero.
  std::optional<ClientSystemInfo> SystemInfo;
  std::optional<ClientCommandStatus> CommandStatus;
  // With no optional around it, an empty list can mean either that nothing was found or that the
  // agent did not report processes.
  std::vector<ClientProcessInfo> ProcessesInfo;
  std::vector<std::string> ProtectProcesses;
  std::map<std::string, ClientDockerInfo> DockeresInfo;
  std::vector<ClientCheckResult> CheckResults;
  // Holds one reply per key, so two replies under the same key cannot coexist.
  std::map<std::string, ClientMessageResponse> MessageResponse;
  // Missing from the table below, so a packet written to JSON and read back has 0 here until it is
  // set again.
  int64_t ReportTime = 0;  // set on intake, never part of the packet's JSON
  std::optional<ClientVersionInfo> VersionInfo;

  using S = HeartbeatPacket;
  // Unlike the other optional sections, version_info has no OmitEmpty, so it is not dropped when
  // the agent reported no versions.
  static constexpr auto fields = record::Fields(
      detail::AgentField("RegisterInfo", &S::RegisterInfo), detail::AgentField("SysInfo", &S::SystemInfo).OmitEmpty(),
      detail::AgentField("CommandStatus", &S::CommandStatus).OmitEmpty(),
      detail::AgentField("ProcessInfo", &S::ProcessesInfo).OmitEmpty(),
      detail::AgentField("ProtectProcesses", &S::ProtectProcesses).OmitEmpty(),
      detail::AgentField("DockerInfo", &S::DockeresInfo).OmitEmpty(),
      detail::AgentField("CheckResult", &S::CheckResults).OmitEmpty(),
      detail::AgentField("MessageResponse", &S::MessageResponse).OmitEmpty(),
      detail::AgentField("version_info", &S::VersionInfo));
};

}  // namespace velk::entity
