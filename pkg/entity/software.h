#pragma once
// The software index of packages installed on terminals.
#include <cstdint>
#include <optional>
#include <string>

namespace velk::entity {

// One installed package's key.
struct SoftwareIndex {
  std::string AppName;
  std::string AppVersion;
};

struct TerminalSoftware {
  std::string DevSn;
  std::string AppName;
  std::string AppVersion;
  std::string AppPackageName;
  std::string InstallTime;
};

struct TerminalSoftwareRecord : TerminalSoftware {
  std::string Id;
};

struct CreateTerminalSoftwareRecordDTO : TerminalSoftware {};

struct UpdateTerminalSoftwareRecordDTO : TerminalSoftware {};

struct TerminalSoftwareRecordFitler {
  std::optional<std::string> DevSn;
  std::optional<std::string> AppName;
};

// The grouping key of software statistics; the server defines no value of its own.
enum class SoftwareGroupByType : int32_t {};

struct SoftwareStatisticInfo {
  TerminalSoftware Info;
  int32_t Count = 0;
};

struct SoftwareStatisticInfoFilter {
  SoftwareGroupByType GroupByType{};
};

}  // namespace velk::entity
