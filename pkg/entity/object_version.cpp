/*
 * Converts times to 14-digit stamps and back to readable text, and builds composite ids for
 * versions and push records. The ids are computed from the current members, so those must be
 * filled in before GenerateId is called.
 */
#include "pkg/entity/object_version.h"

#include <fmt/format.h>

#include <charconv>

namespace velk::entity {

// Zero padding fixes the width: 5 March 2024, 07:08:09 becomes "20240305070809", so four-digit
// years sort as text in time order.
std::string GetTimeString16Format(const Time& t) {
  auto c = t.ToCivil();
  return fmt::format("{:04d}{:02d}{:02d}{:02d}{:02d}{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

uint64_t GetTimeInt16Format(const Time& t) {
  std::string s = GetTimeString16Format(t);
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits; a minus sign from a negative year, for example, gives 0.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
  return v;
}

std::string GetTimeStringFromInt16Format(uint64_t stamp) {
  std::string s = std::to_string(stamp);
  // Shorter numbers have no full set of parts to cut, so 0 comes back as "0".
  if (s.size() < 14) return s;
  return fmt::format("{}-{}-{} {}:{}:{}", s.substr(0, 4), s.substr(4, 2), s.substr(6, 2), s.substr(8, 2),
                     s.substr(10, 2), s.substr(12, 2));
}

std::string ObjectVersion::GenerateId() const {
  // Uses the enumerators' numbers, so renumbering them changes existing ids.
  return fmt::format("{}:{}:{}", static_cast<int32_t>(VersionType), static_cast<int32_t>(ObjectType), ObjectId);
}

namespace {
ObjectVersion DefaultGlobal(VersionType vt) {
  ObjectVersion v;
  v.VersionType = vt;
  v.ObjectType = ObjectType::GlobalTerminal;
  v.ObjectId = kGlobalTerminalObjectId;
  // Has to come last, as it reads the three members set above.
  v.Id = v.GenerateId();
  return v;
}
}  // namespace

ObjectVersion NewDefaultGlobalTerminalHardwareThresholdConfigVersion() { return DefaultGlobal(VersionType::HardwareThreshold); }
ObjectVersion NewDefaultGlobalTerminalProcessMonitorConfigVersion() { return DefaultGlobal(VersionType::ProcessMonitor); }
ObjectVersion NewDefaultGlobalTerminalProcessProtectConfigVersion() { return DefaultGlobal(VersionType::ProcessProtect); }
ObjectVersion NewDefaultGlobalTerminalFileMonitorConfigVersion() { return DefaultGlobal(VersionType::FileMonitor); }
ObjectVersion NewDefaultGlobalTerminalFileProtectConfigVersion() { return DefaultGlobal(VersionType::FileProtect); }
ObjectVersion NewDefaultGlobalTerminalFlushIntervalConfigVersion() { return DefaultGlobal(VersionType::FlushInterval); }
ObjectVersion NewDefaultGlobalTerminalNTPServerConfigVersion() { return DefaultGlobal(VersionType::NTPServer); }
ObjectVersion NewDefaultGlobalTerminalAutoVncConfigVersion() { return DefaultGlobal(VersionType::AutoVnc); }

std::string InstructionPushRecord::GenerateId() const {
  // The status is part of the id, so each status of one instruction and target has its own record
  // id.
  return fmt::format("{}:{}:{}", InstructionId, TargetObjectId, static_cast<int32_t>(InstructionStatus));
}

TerminalExitDomainMessage NewDefaultTerminalExitDomainMessage(const TerminalExitDomainToken& token) {
  TerminalExitDomainMessage m;
  m.Type = "Action";
  m.Time = token.UpdateTime.FormatDateTime();
  m.UUID = token.DevSn;
  m.Token = token.Token;
  m.ExpireTime = token.ExpireTime.FormatDateTime();
  return m;
}

}  // namespace velk::entity
