/*
 * Converts strings byte by byte: message IDs in camel case become lower-case sentences for the
 * plain-text fallback, and arbitrary bytes become padded Base64.
 */
#include "framework/i18n/text_util.h"

#include <cstdint>

#include "framework/i18n/format.h"

namespace velk::framework::i18n {
namespace detail {
bool IsUpperByte(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7); }
}  // namespace detail

// A space goes before each upper-case byte but the first, so "IsRequired" gives "is required" and
// a run such as "HTTPError" gives "h t t p error".
std::string CamelCase2Sentence(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (detail::IsUpperByte(c)) {
      if (i > 0) out += ' ';
      // Upper and lower case lie 0x20 apart in both ranges that IsUpperByte accepts.
      out += static_cast<char>(c + 0x20);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Base64Encode(std::string_view s) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((s.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= s.size(); i += 3) {
    // The casts prevent sign extension, which would let a byte above 0x7F overwrite its
    // neighbours' bits.
    uint32_t v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                 static_cast<unsigned char>(s[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = s.size() - i;
  // One or two bytes are left over, padded to four characters: "M" gives "TQ==" and "Ma" gives
  // "TWE=".
  if (rest > 0) {
    uint32_t v = static_cast<unsigned char>(s[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(s[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace velk::framework::i18n
