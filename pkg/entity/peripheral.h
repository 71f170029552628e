#pragma once
// Peripherals (USB devices identified by product and vendor id) and peripheral groups, kept in
// the server's own database.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/utils/time.h"

namespace velk::entity {

using framework::utils::Time;

// Where a peripheral record came from.
enum class PeripheralSourceType : int32_t { Api = 1 };

struct TerminalPeripheral {
  std::string Id;
  std::string PID;  // product id
  std::string VID;  // vendor id
  std::string RegisterCode;
  std::string Hostname;
  std::string Brand;
  std::string Manufacturer;
  std::string Comment;
  PeripheralSourceType SourceType{};
  Time CreateAt;
};

struct TerminalPeripheralFilter {
  std::string PID;  // empty: any
  std::string VID;  // empty: any
  std::vector<std::string> GroupIdFilter;
};

struct TerminalPeripheralGroup {
  std::string Id;
  std::string Name;
  std::string Comment;
  Time CreateAt;
};

struct TerminalPeripheralGroupFilter {
  std::vector<std::string> GroupNameFilter;
};

// One peripheral's membership in one group.
struct TerminalPeripheralGroupRelations {
  std::string Id;
  std::string GroupId;
  std::string PeripheralId;
  Time CreateAt;
};

}  // namespace velk::entity
