#pragma once
// Cluster key slots: CRC16 (XMODEM) of the key, or of its hash tag, modulo 16384.
#include <cstdint>
#include <optional>
#include <string_view>

#include "framework/redis/reply.h"

namespace velk::framework::redis {

inline constexpr int kClusterSlots = 16384;

uint16_t Crc16(std::string_view data);
// The slot of a key: the text between the first '{' and the next '}' when that is not empty,
// else the whole key.
int KeySlot(std::string_view key);

// The key that routes a command on a cluster: the first key argument, or none for commands that
// name no key (PING, INFO, SCAN, an EVAL with no keys, ...).
std::optional<std::string_view> CommandKey(const Command& cmd);

}  // namespace velk::framework::redis
