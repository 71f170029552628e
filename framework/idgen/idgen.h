#pragma once
// Unique, time-ordered 64-bit ids of the sonyflake kind (default) and the snowflake kind.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/errors/error.h"
#include "framework/utils/net.h"

namespace velk::framework::idgen {

struct UUID {
  uint64_t value = 0;
  std::string String() const;  // base 36, lower case
  friend bool operator==(UUID, UUID) = default;
  friend auto operator<=>(UUID, UUID) = default;
};

enum class Algorithm : uint8_t { Sonyflake = 0, Snowflake = 1 };

struct Config {
  uint8_t Algorithm = 0;          // "algorithm"
  uint16_t MachineID = 0;         // "machineId"; 0 derives it from the host's address
  int64_t StartTimestamp = 1695619200;  // "startTimestamp"
};

class IDGenerator {
 public:
  virtual ~IDGenerator() = default;
  virtual UUID NextID() = 0;
};

// "not support algorithm"
const Error& ErrNotSupportAlgorithm();
// "can't parse ip address"
const Error& ErrCantParseIpAddress();

// Builds the generator the config names; a derived machine id is written back into `cfg`.
// `addresses` lists the host's IPv4 addresses (injectable for tests).
Result<std::shared_ptr<IDGenerator>> NewIDGenerator(Config& cfg,
                                                    const utils::AddressProvider& addresses = utils::AllIpAddress);

// Low 16 bits of the first address: third byte * 256 + fourth byte.
Result<uint16_t> GenMachineIDByIP(const utils::AddressProvider& addresses = utils::AllIpAddress);

// The process's default generator (sonyflake kind, machine id from the host's address, clock
// from 1970). Null when the host has no usable IPv4 address.
IDGenerator* DefaultGenerator();
// The default generator, or a clear error where one is required and the host cannot give one.
Result<IDGenerator*> RequireDefaultGenerator();

}  // namespace velk::framework::idgen
