/*
 * Turns an instant, held as Unix seconds, nanoseconds and a zone offset, into a calendar reading
 * and back, and into and out of text. The formatters start from ToCivil, which adds the offset and
 * splits the days with CivilFromDays; the parsers check the text first and then build the value
 * through Date or LocalDate, which rely on DaysFromCivil. The offset changes only how an instant
 * reads, so Add and Sub work on seconds and nanoseconds alone. FromUnix and Add bring the
 * nanoseconds into 0 to 999999999, before 1970 too.
 */
#include "framework/utils/time.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <fmt/format.h>

namespace velk::framework::utils {

// Counts years from 1 March, so that a leap day comes last, in blocks of 400 years or 146097 days;
// 719468 is the distance from 0000-03-01 to 1970-01-01. For 1970-01-01: y 1969, era 4, yoe 369,
// doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Rounds down for negative years as well: y = -1 gives era -1 and yoe 399, so the unsigned yoe
  // stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. For doe 1460, the leap day that closes the
  // first four years, this gives 1459 / 365 = 3, where a plain division would already give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted with the year before, so they move on to the next civil
  // year.
  y += m <= 2;
}

namespace {
// a + b, held at the 64-bit limits instead of overflowing.
int64_t AddClamped(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}
}  // namespace

// Accepts nanoseconds of either sign and beyond one second: FromUnix(0, -1) becomes second -1 with
// 999999999 nanoseconds.
Time Time::FromUnix(int64_t sec, int64_t nsec) {
  sec = AddClamped(sec, nsec / 1000000000LL);
  nsec %= 1000000000LL;
  if (nsec < 0) {
    nsec += 1000000000LL;
    sec = AddClamped(sec, -1);
  }
  Time t;
  t.sec_ = sec;
  t.nsec_ = static_cast<int32_t>(nsec);
  t.offset_ = LocalOffsetAt(sec);
  return t;
}

Time Time::FromUnixNano(int64_t ns) { return FromUnix(0, ns); }
// Quotient and remainder share the sign of ms, and FromUnix settles a negative remainder: -1500
// passes -1 and -500000000, which ends as second -2 plus 500000000.
Time Time::FromUnixMilli(int64_t ms) { return FromUnix(ms / 1000, (ms % 1000) * 1000000); }

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return FromUnixNano(ns);
}

Time Time::Now() { return FromSystem(std::chrono::system_clock::now()); }

// Nothing is checked or normalized here: the caller passes a valid date and nsec within 0 to
// 999999999.
Time Time::Date(int year, int month, int day, int hour, int minute, int second, int32_t nsec, int32_t offset) {
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  Time t;
  t.sec_ = days * 86400 + hour * 3600LL + minute * 60LL + second - offset;
  t.nsec_ = nsec;
  t.offset_ = offset;
  return t;
}

Time Time::LocalDate(int year, int month, int day, int hour, int minute, int second, int32_t nsec) {
  // Guess with the offset at the UTC reading, then correct once (enough outside DST gaps).
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  int64_t wall = days * 86400 + hour * 3600LL + minute * 60LL + second;
  int32_t off = LocalOffsetAt(wall);
  // The first offset may come from the wrong side of a clock change. With a change from -5 h to -4
  // h at 07:00 UTC, a wall time of 03:30 first finds -5 h; 08:30 UTC then finds -4 h, and the
  // result is 07:30 UTC.
  int32_t off2 = LocalOffsetAt(wall - off);
  Time t;
  t.sec_ = wall - off2;
  t.nsec_ = nsec;
  t.offset_ = off2;
  return t;
}

std::chrono::system_clock::time_point Time::ToSystem() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(UnixNano())));
}

Time Time::Local() const { return In(LocalOffsetAt(sec_)); }

// The carried offset is kept, even when the sum crosses a clock change; Local() looks it up again.
Time Time::Add(std::chrono::nanoseconds d) const {
  Time t = *this;
  // Only the part of d below one second is added here, so the sum stays small. Adding -500 ms to
  // 200000000 gives -300000000, which borrows a second and becomes 700000000.
  int64_t total = static_cast<int64_t>(nsec_) + d.count() % 1000000000LL;
  t.sec_ += d.count() / 1000000000LL + total / 1000000000LL;
  total %= 1000000000LL;
  if (total < 0) {
    total += 1000000000LL;
    t.sec_ -= 1;
  }
  t.nsec_ = static_cast<int32_t>(total);
  return t;
}

std::chrono::nanoseconds Time::Sub(const Time& o) const {
  return std::chrono::nanoseconds((sec_ - o.sec_) * 1000000000LL + (nsec_ - o.nsec_));
}

Civil Time::ToCivil() const {
  // At the limits of the second count the wall clock is held there rather than wrapped around.
  const int64_t local = AddClamped(sec_, offset_);
  int64_t days = local / 86400;
  int64_t rem = local % 86400;
  // Division truncates toward zero, so times before 1970 need a step down: second -1 at offset 0
  // becomes day -1 with 86399 seconds left, 1969-12-31 23:59:59.
  if (rem < 0) {
    --days;
    rem += 86400;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  Civil c{};
  c.year = static_cast<int>(y);
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  c.nanosecond = nsec_;
  int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
  c.weekday = static_cast<int>(wd < 0 ? wd + 7 : wd);
  c.yday = static_cast<int>(days - DaysFromCivil(y, 1, 1) + 1);
  return c;
}

namespace {
std::string Fraction(int32_t nsec) {
  // Without this return a whole second would leave a lone dot.
  if (nsec == 0) return {};
  std::string f = fmt::format(".{:09d}", nsec);
  while (f.back() == '0') f.pop_back();
  return f;
}
std::string Zone(int32_t off, bool colon) {
  // Only the colon form has "Z"; the plain form writes a zero offset as "+0000".
  if (off == 0 && colon) return "Z";
  char sign = off < 0 ? '-' : '+';
  int a = off < 0 ? -off : off;
  return colon ? fmt::format("{}{:02d}:{:02d}", sign, a / 3600, a % 3600 / 60)
               : fmt::format("{}{:02d}{:02d}", sign, a / 3600, a % 3600 / 60);
}

// Date-times are written for every row of a list: by hand, into one buffer.
char* Two(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}
// Writes no terminating zero and returns the end of the text. The caller's buffer must hold 19
// characters, or up to 26 when the year is outside 0 to 9999.
char* DateAndClock(char* p, const Civil& c, char between) {
  if (c.year >= 0 && c.year <= 9999) {
    p = Two(p, c.year / 100);
    p = Two(p, c.year % 100);
  } else {
    auto r = fmt::format_to_n(p, 12, "{:04d}", c.year);
    p = r.out;
  }
  *p++ = '-';
  p = Two(p, c.month);
  *p++ = '-';
  p = Two(p, c.day);
  *p++ = between;
  p = Two(p, c.hour);
  *p++ = ':';
  p = Two(p, c.minute);
  *p++ = ':';
  return Two(p, c.second);
}
char* ColonZone(char* p, int32_t off) {
  if (off == 0) {
    *p++ = 'Z';
    return p;
  }
  *p++ = off < 0 ? '-' : '+';
  const int a = off < 0 ? -off : off;
  // Two keeps just the last two digits, so an offset of 100 hours or more goes through fmt.
  if (a / 3600 >= 100) return fmt::format_to(p, "{:02d}:{:02d}", a / 3600, a % 3600 / 60);
  p = Two(p, a / 3600);
  *p++ = ':';
  return Two(p, a % 3600 / 60);
}
}  // namespace

std::string Time::FormatRFC3339Nano() const {
  // Room for the longest parts together: 26 for date and clock, 10 for the fraction and 10 for the
  // zone.
  char buf[64];
  char* p = DateAndClock(buf, ToCivil(), 'T');
  if (nsec_ != 0) {
    *p++ = '.';
    int32_t n = nsec_;
    char digits[9];
    // Filled from the right to keep leading zeros: 5000000 becomes "005000000", and cutting the
    // trailing zeros leaves ".005". The cut stops because nsec_ is not zero here.
    for (int i = 8; i >= 0; --i, n /= 10) digits[i] = static_cast<char>('0' + n % 10);
    int len = 9;
    while (digits[len - 1] == '0') --len;
    std::memcpy(p, digits, static_cast<size_t>(len));
    p += len;
  }
  p = ColonZone(p, offset_);
  return std::string(buf, p);
}

std::string Time::FormatRFC3339() const {
  char buf[64];
  char* p = DateAndClock(buf, ToCivil(), 'T');
  p = ColonZone(p, offset_);
  return std::string(buf, p);
}

std::string Time::FormatDateTime() const {
  char buf[48];
  return std::string(buf, DateAndClock(buf, ToCivil(), ' '));
}

std::string Time::String() const {
  Civil c = ToCivil();
  std::string name;
  // The local zone's abbreviation wherever the offset is the local one, a zero offset too: "GMT"
  // in London's winter.
  if (LocalOffsetAt(sec_) == offset_) {
    time_t t = static_cast<time_t>(sec_);
    struct tm tmv {};
    if (localtime_r(&t, &tmv) != nullptr && tmv.tm_zone != nullptr) name = tmv.tm_zone;
  }
  if (name.empty()) name = offset_ == 0 ? "UTC" : Zone(offset_, false);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}{} {} {}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second, Fraction(nsec_), Zone(offset_, false), name);
}

namespace {
// Reads exactly n ASCII digits, with no sign or space; out is left untouched on failure.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}
bool ValidCivil(int y, int mo, int d, int h, int mi, int se) {
  // The month is checked before it indexes kDays. Hours, minutes and seconds need no lower bound
  // because Digits cannot yield a negative, and a leap second of 60 is refused.
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int max = kDays[mo - 1];
  if (mo == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
  return d <= max;
}
}  // namespace

std::optional<Time> Time::ParseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // 20 characters is the shortest full form, 19 for date and clock plus "Z", so the fixed
  // positions read here all exist.
  if (s.size() < 20 || !Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, h) || s[13] != ':' ||
      !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se))
    return std::nullopt;
  if (!ValidCivil(y, mo, d, h, mi, se)) return std::nullopt;
  size_t pos = 19;
  int32_t nsec = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t frac = 0;
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are consumed but dropped, without rounding; shorter fractions are
      // padded below, so ".5" becomes 500000000.
      if (n < 9) {
        frac = frac * 10 + (s[pos] - '0');
        ++n;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    while (n < 9) {
      frac *= 10;
      ++n;
    }
    nsec = static_cast<int32_t>(frac);
  }
  if (pos >= s.size()) return std::nullopt;
  int32_t off = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    // The length test before the colon keeps s[pos + 3] inside the text; Digits checks its own
    // range. "+05:30" gives 19800.
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    off = oh * 3600 + om * 60;
    if (s[pos] == '-') off = -off;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return Date(y, mo, d, h, mi, se, nsec, off);
}

std::optional<Time> Time::ParseDateTimeLocal(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length must match exactly, so a fraction or a zone makes the text invalid.
  if (s.size() != 19 || !Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || s[10] != ' ' || !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) ||
      s[16] != ':' || !Digits(s, 17, 2, se))
    return std::nullopt;
  if (!ValidCivil(y, mo, d, h, mi, se)) return std::nullopt;
  return LocalDate(y, mo, d, h, mi, se);
}

}  // namespace velk::framework::utils
