#pragma once
// Text forms shared by every layer: durations, base-36 numbers and JSON scalars.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::framework::utils {

// "1h2m3.5s", "1.5ms", "500ms", "3h0m0s", "0s" (the usual Go-style duration text).
std::string DurationText(std::chrono::nanoseconds d);
// Parses "1h30m", "200ms", "1.5s", "-2m", "0" (units ns, us, µs, ms, s, m, h).
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s);

// Lower-case base 36 without leading zeros ("0" for 0).
std::string Base36(uint64_t v);
std::optional<uint64_t> ParseBase36(std::string_view s);

// JSON scalars, written the same way by the API, the cache and the logs.
// Strings: UTF-8 kept, control characters escaped, '<' '>' '&' and U+2028/U+2029 escaped as
// \u003c ... (HTML-safe), invalid UTF-8 bytes replaced by U+FFFD.
void AppendJsonString(std::string& out, std::string_view s, bool html_safe = true);
std::string JsonString(std::string_view s, bool html_safe = true);

// A double-quoted text with backslash escapes, as error and log texts quote names: "a\"b".
std::string Quote(std::string_view s);
// Shortest round-trip text; plain digits for ordinary magnitudes, exponent form only below
// 1e-6 or from 1e21 on; NaN and infinities are written as 0.
void AppendJsonDouble(std::string& out, double v);
void AppendJsonFloat(std::string& out, float v);
void AppendJsonInt(std::string& out, int64_t v);
void AppendJsonUint(std::string& out, uint64_t v);

}  // namespace velk::framework::utils
