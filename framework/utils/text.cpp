/*
 * Converts durations, base-36 numbers, JSON values and quoted strings to text, and parses the
 * first two back. Integers and durations built by hand are written from the end of a fixed buffer
 * towards its front, with w marking the first used byte. The JSON functions append to the caller's
 * string, so a document can be built up in one buffer.
 */
#include "framework/utils/text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace velk::framework::utils {

namespace {
// Writes v/10^prec with trailing zeros of the fraction removed, into buf ending at w.
int FmtFrac(char* buf, int w, uint64_t& v, int prec) {
  // Digits come lowest first, so nothing is written until the first nonzero one. For v =
  // 1500000000 and prec 9 this writes ".5" and leaves v = 1 for FmtInt; an all-zero fraction
  // writes no point either.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>(digit + '0');
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}
int FmtInt(char* buf, int w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
  } else {
    while (v > 0) {
      buf[--w] = static_cast<char>(v % 10 + '0');
      v /= 10;
    }
  }
  return w;
}
}  // namespace

// Below one second a single unit is used, as in "1.5ms"; from one second up the text is split into
// hours, minutes and seconds. 90 s gives "1m30s" and 3600 s gives "1h0m0s", because lower units
// are kept once a higher one appears.
std::string DurationText(std::chrono::nanoseconds d) {
  char buf[32];
  int w = sizeof buf;
  int64_t n = d.count();
  // Negating n directly would overflow for the smallest int64, so 1 is added before the negation
  // and restored in unsigned arithmetic.
  uint64_t u = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  bool neg = n < 0;
  if (u < 1000000000ULL) {
    int prec = 0;
    buf[--w] = 's';
    // Reserves the byte before 's' for the unit's prefix, which the branches below fill in.
    --w;
    if (u == 0) {
      return "0s";
    } else if (u < 1000ULL) {
      prec = 0;
      buf[w] = 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      // "µs" is two bytes in UTF-8.
      --w;
      buf[w] = '\xC2';
      buf[w + 1] = '\xB5';
    } else {
      prec = 6;
      buf[w] = 'm';
    }
    w = FmtFrac(buf, w, u, prec);
    w = FmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FmtFrac(buf, w, u, 9);
    w = FmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

// Sums number and unit pairs after an optional sign: "1h30m" adds 3600e9 and 1800e9 nanoseconds. A
// bare number is refused except for "0", and one unknown unit rejects the whole text.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    long double v = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      ++i;
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
        digits = true;
      }
    }
    if (!digits) return std::nullopt;
    // The unit runs up to the next digit or point, which is where the following pair starts.
    size_t j = i;
    while (j < s.size() && s[j] != '.' && (s[j] < '0' || s[j] > '9')) ++j;
    std::string_view unit = s.substr(i, j - i);
    long double mult;
    // Microseconds may be spelled with a plain u, the micro sign (U+00B5) or the Greek letter mu
    // (U+03BC).
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mult = 1e3L;
    else if (unit == "ms") mult = 1e6L;
    else if (unit == "s") mult = 1e9L;
    else if (unit == "m") mult = 60e9L;
    else if (unit == "h") mult = 3600e9L;
    else return std::nullopt;
    total += v * mult;
    // Checked after each pair, so an oversized total is refused before it is converted to int64.
    if (total > 9.223372036854775807e18L) return std::nullopt;
    s.remove_prefix(j);
  }
  (void)orig;
  // The cast drops what is left below a nanosecond: "1.5ns" gives 1.
  auto ns = static_cast<int64_t>(total);
  return std::chrono::nanoseconds(neg ? -ns : ns);
}

std::string Base36(uint64_t v) {
  if (v == 0) return "0";
  // The largest uint64 takes 13 digits in base 36. As an example, 71 is 1 * 36 + 35 and gives
  // "1z".
  char buf[16];
  int w = sizeof buf;
  while (v > 0) {
    int d = static_cast<int>(v % 36);
    buf[--w] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    v /= 36;
  }
  return std::string(buf + w, sizeof buf - w);
}

std::optional<uint64_t> ParseBase36(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // The wider type holds v * 36 + 35 for any v that passed the previous check, so overflow is seen
  // before it can wrap.
  unsigned __int128 v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 36 + static_cast<unsigned>(d);
    if (v > UINT64_MAX) return std::nullopt;
  }
  return static_cast<uint64_t>(v);
}

namespace {
// Bytes from 0x80 up are not plain, which sends them through the UTF-8 check in AppendJsonString.
inline bool Plain(unsigned char c, bool html_safe) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && (!html_safe || (c != '<' && c != '>' && c != '&'));
}
}  // namespace

void AppendJsonString(std::string& out, std::string_view s, bool html_safe) {
  static const char* kHex = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Runs of characters written as they are go in with one append.
    size_t run = i;
    while (run < n && Plain(static_cast<unsigned char>(s[run]), html_safe)) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == n) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence; anything malformed becomes U+FFFD for that one byte.
    uint32_t cp = 0;
    size_t len = 0;
    if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    // A stray continuation byte leaves len at 0, and a sequence cut off by the end of the input
    // fails the length test before any byte past it is read.
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // Refuses overlong forms (C0 80 would decode to 0), surrogates and values above U+10FFFF.
      if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
          (cp >= 0xD800 && cp <= 0xDFFF))
        ok = false;
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the rest is examined afresh: a trailing E2 82 yields two
      // replacement characters.
      ++i;
      continue;
    }
    // These two are valid in JSON strings but ended a line in older JavaScript, so they are
    // escaped whatever html_safe says.
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.data() + i, len);
    }
    i += len;
  }
  out.push_back('"');
}

std::string JsonString(std::string_view s, bool html_safe) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendJsonString(out, s, html_safe);
  return out;
}

namespace {
template <class F>
void AppendFloating(std::string& out, F v) {
  if (!std::isfinite(v)) {
    out.push_back('0');
    return;
  }
  char buf[64];
  F a = std::fabs(v);
  // Zero is excluded because it is below 1e-6 yet should print in fixed form.
  bool exp = a != 0 && (a < static_cast<F>(1e-6) || a >= static_cast<F>(1e21));
  auto r = exp ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific)
               : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
  if (exp) {
    // "1e-07" -> "1e-7"
    auto e = t.find('e');
    // Keeps everything through the exponent's sign, so 1e21 stays "1e+21"; only zeros leading the
    // exponent's digits are dropped.
    std::string s(t.substr(0, e + 2));
    std::string_view digits = t.substr(e + 2);
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    s += digits;
    out += s;
  } else {
    out += t;
  }
}
}  // namespace

void AppendJsonDouble(std::string& out, double v) { AppendFloating(out, v); }
void AppendJsonFloat(std::string& out, float v) { AppendFloating(out, v); }

void AppendJsonInt(std::string& out, int64_t v) {
  // The longest int64 takes 20 characters with its sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
void AppendJsonUint(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Differs from JsonString in that control bytes and 0x7f become \x escapes, which JSON does not
// have, and bytes from 0x80 up are copied without a UTF-8 check.
std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  // Reading the bytes as unsigned keeps those from 0x80 up out of the c < 0x20 test.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace velk::framework::utils
