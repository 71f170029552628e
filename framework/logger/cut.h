#pragma once
// How lines bound what they copy. A line copies requests, records, lists and error texts; none of
// them may make the log much bigger than what the client sent. So every value (and the message)
// is cut to kMaxValueBytes, saying its full length, and a long value bound to a logger (With) or
// to an operation's logger is written at that length on the first line that carries it and cut to
// kRepeatedValueBytes on every later one: a loop over a list logs one line per element, not one
// copy of the list per element.
#include <cstddef>
#include <string>

#include "framework/logger/logger.h"

namespace velk::framework::logger {

inline constexpr size_t kMaxValueBytes = 4096;
inline constexpr size_t kRepeatedValueBytes = 128;

// The attribute as a line that already carried it in full writes it again: cut to
// kRepeatedValueBytes (an empty or inline group stays as it is).
Attr Repeated(const Attr& a);

// A value as a line writes it: a value (or any string, raw text or group within it) whose text is
// longer than `limit` bytes becomes a JSON string of its first bytes followed by
// "...(cut, N bytes)", N being its full length.
void AppendValueJsonCut(std::string& out, const Value& v, size_t limit = kMaxValueBytes);

}  // namespace velk::framework::logger
