/*
 * Works out which cluster slot a command belongs to. CommandKey picks the key that routes the
 * command, and KeySlot hashes it with Crc16, which uses a table built at compile time.
 */
#include "framework/redis/slots.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string>

namespace velk::framework::redis {

namespace {

// Each entry is the checksum of one byte value after eight shifts, so Crc16 needs one lookup per
// byte. For i = 1 the bit reaches the top after seven shifts and the eighth gives 0x1021.
constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    t[i] = crc;
  }
  return t;
}
constexpr auto kTable = MakeTable();

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

bool IsKeyless(std::string_view name) {
  static constexpr std::string_view kKeyless[] = {
      "PING",   "ECHO",   "INFO",    "SCAN",    "DBSIZE", "FLUSHDB", "FLUSHALL", "TIME",   "CLUSTER",
      "SCRIPT", "CONFIG", "CLIENT",  "COMMAND", "KEYS",   "RANDOMKEY", "LASTSAVE", "AUTH", "SELECT",
      "HELLO",  "ROLE",   "MEMORY",  "SLOWLOG", "DEBUG",  "READONLY", "READWRITE", "ASKING", "QUIT",
      "WAIT",   "PUBLISH", "FUNCTION"};
  return std::any_of(std::begin(kKeyless), std::end(kKeyless), [&](std::string_view k) { return IEquals(k, name); });
}

}  // namespace

uint16_t Crc16(std::string_view data) {
  uint16_t crc = 0;
  for (unsigned char c : data) crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ c) & 0xff]);
  return crc;
}

int KeySlot(std::string_view key) {
  auto open = key.find('{');
  if (open != std::string_view::npos) {
    auto close = key.find('}', open + 1);
    // Only the text between the first { and the next } is hashed, so {u1}.a and {u1}.b share a
    // slot. With empty braces the whole key counts.
    if (close != std::string_view::npos && close > open + 1) key = key.substr(open + 1, close - open - 1);
  }
  // The mask equals a modulo only while kClusterSlots is a power of two.
  return Crc16(key) & (kClusterSlots - 1);
}

// The view points into cmd, which must outlive it.
std::optional<std::string_view> CommandKey(const Command& cmd) {
  if (cmd.size() < 2) return std::nullopt;
  std::string_view name = cmd[0];
  if (IsKeyless(name)) return std::nullopt;
  if (IEquals(name, "EVAL") || IEquals(name, "EVALSHA") || IEquals(name, "EVAL_RO") ||
      IEquals(name, "EVALSHA_RO") || IEquals(name, "FCALL") || IEquals(name, "FCALL_RO")) {
    if (cmd.size() < 4) return std::nullopt;
    int64_t n = 0;
    const std::string& num = cmd[2];
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
    // A script without keys has no slot, and cmd[3] would then be a plain argument.
    if (ec != std::errc() || n <= 0) return std::nullopt;
    return std::string_view(cmd[3]);
  }
  return std::string_view(cmd[1]);
}

}  // namespace velk::framework::redis
