#pragma once
// An instant with the zone offset it carries, in the manner of a wall-clock time value:
// the zero value is 0001-01-01 00:00:00 UTC; "local" means the process's TZ at that instant.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::framework::utils {

struct Civil {
  int year, month, day, hour, minute, second;
  int32_t nanosecond;
  int weekday;  // 0 Sunday
  int yday;     // 1-based day of the year
};

class Time {
 public:
  Time() = default;  // zero time

  static Time Now();
  static Time FromUnix(int64_t sec, int64_t nsec = 0);  // local zone
  static Time FromUnixNano(int64_t ns);                 // local zone
  static Time FromUnixMilli(int64_t ms);                // local zone
  static Time FromSystem(std::chrono::system_clock::time_point tp);
  // A civil date-time in a zone with the given offset from UTC (seconds east).
  static Time Date(int year, int month, int day, int hour, int minute, int second, int32_t nsec,
                   int32_t offset_seconds);
  // A civil date-time read in the local zone.
  static Time LocalDate(int year, int month, int day, int hour, int minute, int second, int32_t nsec = 0);

  bool IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int64_t UnixNano() const { return sec_ * 1000000000LL + nsec_; }
  int64_t UnixMilli() const { return sec_ * 1000LL + nsec_ / 1000000; }
  int32_t Nanosecond() const { return nsec_; }
  int32_t Offset() const { return offset_; }
  std::chrono::system_clock::time_point ToSystem() const;

  Time UTC() const { return In(0); }
  Time Local() const;
  Time In(int32_t offset_seconds) const {
    Time t = *this;
    t.offset_ = offset_seconds;
    return t;
  }
  Time Add(std::chrono::nanoseconds d) const;
  std::chrono::nanoseconds Sub(const Time& other) const;

  Civil ToCivil() const;  // in the carried zone

  // "2006-01-02T15:04:05.999999999Z07:00" (fraction without trailing zeros, "Z" for UTC).
  std::string FormatRFC3339Nano() const;
  // "2006-01-02T15:04:05Z07:00".
  std::string FormatRFC3339() const;
  // "2006-01-02 15:04:05" in the carried zone.
  std::string FormatDateTime() const;
  // "2006-01-02 15:04:05.999999999 -0700 MST": the local zone's abbreviation where the offset is
  // the local one at that instant (a time in UTC then reads as local too), else "UTC" for a zero
  // offset and the offset's digits otherwise.
  std::string String() const;

  // RFC 3339 with optional fraction; keeps the offset written in the text.
  static std::optional<Time> ParseRFC3339(std::string_view s);
  // "2006-01-02 15:04:05" read in the local zone.
  static std::optional<Time> ParseDateTimeLocal(std::string_view s);

  friend bool operator==(const Time& a, const Time& b) { return a.sec_ == b.sec_ && a.nsec_ == b.nsec_; }
  friend auto operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

  static constexpr int64_t kZeroSec = -62135596800LL;  // 0001-01-01T00:00:00Z

 private:
  int64_t sec_ = kZeroSec;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// The local zone's offset from UTC (seconds east) at the given Unix second. The zone is the one TZ
// named at the first call.
int32_t LocalOffsetAt(int64_t unix_sec);
// Reads TZ again, for the C library's conversions too (tests that change it; the server does not).
void ReloadLocalZone();
// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);

}  // namespace velk::framework::utils
