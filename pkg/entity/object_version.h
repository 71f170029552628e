#pragma once
// Identifiers, stamps and the object-version record shared by the policy configurations,
// instructions and exit-domain messages.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/record/field.h"
#include "framework/utils/time.h"

namespace velk::entity {

using framework::utils::Time;

// The kind of object a version, instruction or rule is about (numbers as in the contracts).
enum class ObjectType : int32_t {
  Terminal = 0,
  TerminalGroup = 1,
  TerminalOrganization = 2,
  GlobalTerminal = 3,
  User = 4,
  UserGroup = 5,
  UserOrganization = 6,
  GlobalUser = 7,
};

// Which terminal policy configuration a version belongs to.
enum class VersionType : int32_t {
  HardwareThreshold = 1,
  ProcessMonitor = 2,
  ProcessProtect = 3,
  FileMonitor = 4,
  FileProtect = 5,
  FlushInterval = 6,
  NTPServer = 7,
  AutoVnc = 8,
};

// Delivery state of an instruction (numbers as in the terminal contract).
enum class InstructionStatus : int32_t {
  ReadyToPush = 0,
  Executing = 1,
  Succeeded = 2,
  Failed = 3,
  Canceled = 4,
  Idle = 5,
};

inline constexpr const char* kGlobalTerminalObjectId = "global_terminal";

// YYYYMMDDhhmmss of t in t's own zone.
std::string GetTimeString16Format(const Time& t);
// The same digits as a number; 0 when they do not parse.
uint64_t GetTimeInt16Format(const Time& t);
// "YYYY-MM-DD hh:mm:ss" from the first 14 digits; shorter numbers come back as their digits.
std::string GetTimeStringFromInt16Format(uint64_t stamp);

struct ObjectVersion {
  std::string Id;
  entity::VersionType VersionType{};
  entity::ObjectType ObjectType{};
  std::string ObjectId;
  std::string VersionContent;
  Time CreateAt;
  Time UpdateAt;

  // "<version type>:<object type>:<object id>"
  std::string GenerateId() const;

  static constexpr auto fields = framework::record::Fields(
      framework::record::Field("id", &ObjectVersion::Id),
      framework::record::Field("version_type", &ObjectVersion::VersionType),
      framework::record::Field("object_type", &ObjectVersion::ObjectType),
      framework::record::Field("object_id", &ObjectVersion::ObjectId),
      framework::record::Field("version_content", &ObjectVersion::VersionContent),
      framework::record::Field("create_at", &ObjectVersion::CreateAt),
      framework::record::Field("update_at", &ObjectVersion::UpdateAt));
};

ObjectVersion NewDefaultGlobalTerminalHardwareThresholdConfigVersion();
ObjectVersion NewDefaultGlobalTerminalProcessMonitorConfigVersion();
ObjectVersion NewDefaultGlobalTerminalProcessProtectConfigVersion();
ObjectVersion NewDefaultGlobalTerminalFileMonitorConfigVersion();
ObjectVersion NewDefaultGlobalTerminalFileProtectConfigVersion();
ObjectVersion NewDefaultGlobalTerminalFlushIntervalConfigVersion();
ObjectVersion NewDefaultGlobalTerminalNTPServerConfigVersion();
ObjectVersion NewDefaultGlobalTerminalAutoVncConfigVersion();

struct UpdateObjectVersionDTO {
  std::string Id;
  std::string Version;

  static constexpr auto fields = framework::record::Fields(
      framework::record::Field("id", &UpdateObjectVersionDTO::Id),
      framework::record::Field("version", &UpdateObjectVersionDTO::Version));
};

struct ObjectVersionFilter {
  std::vector<std::string> IdFilter;
};

struct InstructionPushRecord {
  std::string Id;
  std::string InstructionId;
  std::string TargetObjectId;
  entity::InstructionStatus InstructionStatus{};

  // "<instruction id>:<target object id>:<status number>"
  std::string GenerateId() const;

  static constexpr auto fields = framework::record::Fields(
      framework::record::Field("id", &InstructionPushRecord::Id),
      framework::record::Field("instruction_id", &InstructionPushRecord::InstructionId),
      framework::record::Field("target_object_id", &InstructionPushRecord::TargetObjectId),
      framework::record::Field("instruction_status", &InstructionPushRecord::InstructionStatus));
};

struct TerminalExitDomainToken {
  std::string DevSn;
  std::string Token;
  Time ExpireTime;
  Time CreateTime;
  Time UpdateTime;

  static constexpr auto fields = framework::record::Fields(
      framework::record::Field("devsn", &TerminalExitDomainToken::DevSn),
      framework::record::Field("token", &TerminalExitDomainToken::Token).Redact(),
      framework::record::Field("expire_time", &TerminalExitDomainToken::ExpireTime),
      framework::record::Field("create_time", &TerminalExitDomainToken::CreateTime),
      framework::record::Field("update_time", &TerminalExitDomainToken::UpdateTime));
};

struct TerminalExitDomainTokenFilter {
  std::optional<Time> ExpireTime;
};

// The action that tells an agent to leave the domain; travels as JSON in an instruction.
struct TerminalExitDomainMessage {
  std::string Type;
  std::string Time;  // date-time text
  std::string UUID;
  std::string After = "unenroll_server";
  std::string Token;
  std::string ExpireTime;

  static constexpr auto fields = framework::record::Fields(
      framework::record::Field("type", &TerminalExitDomainMessage::Type),
      framework::record::Field("time", &TerminalExitDomainMessage::Time),
      framework::record::Field("uuid", &TerminalExitDomainMessage::UUID),
      framework::record::Field("after", &TerminalExitDomainMessage::After),
      framework::record::Field("token", &TerminalExitDomainMessage::Token).Redact(),
      framework::record::Field("expire_time", &TerminalExitDomainMessage::ExpireTime));
};

TerminalExitDomainMessage NewDefaultTerminalExitDomainMessage(const TerminalExitDomainToken& token);

}  // namespace velk::entity
