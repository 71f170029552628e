// Local offsets and date-time texts come from the zone read once; they must match what the C
// library's localtime_r says for the same TZ, across daylight-saving changes, before the first
// transition of a zone and after its last one (where the zone's closing rule decides).
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "framework/utils/time.h"
#include "tests/support/record/record_test_util.h"

namespace u = velk::framework::utils;

namespace {

struct LibcLocal {
  int32_t offset;
  std::string text;  // "2006-01-02T15:04:05Z07:00"
};

LibcLocal Libc(int64_t sec) {
  time_t t = static_cast<time_t>(sec);
  struct tm tmv {};
  EXPECT_NE(localtime_r(&t, &tmv), nullptr);
  const int32_t off = static_cast<int32_t>(tmv.tm_gmtoff);
  const int a = off < 0 ? -off : off;
  std::string zone = off == 0 ? std::string("Z") : fmt::format("{}{:02d}:{:02d}", off < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
  return {off, fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}", tmv.tm_year + 1900, tmv.tm_mon + 1,
                           tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, zone)};
}

// Compares one instant; returns false (once reported) on a difference.
bool Same(const std::string& zone, int64_t sec) {
  const LibcLocal want = Libc(sec);
  const u::Time t = u::Time::FromUnix(sec);
  if (t.Offset() != want.offset || t.FormatRFC3339() != want.text) {
    ADD_FAILURE() << "TZ=" << zone << " at " << sec << ": got " << t.FormatRFC3339() << ", localtime_r "
                  << want.text;
    return false;
  }
  // Reading the wall-clock text back gives the same instant, except in the hour a change repeats.
  const u::Civil c = t.ToCivil();
  const u::Time back = u::Time::LocalDate(c.year, c.month, c.day, c.hour, c.minute, c.second);
  if (back.FormatRFC3339().substr(0, 19) != want.text.substr(0, 19)) {
    ADD_FAILURE() << "TZ=" << zone << " wall clock of " << sec << " read back as " << back.FormatRFC3339();
    return false;
  }
  return true;
}

}  // namespace

TEST(LocalZone, OffsetsAndTextsMatchLocaltimeAcrossChanges) {
  const std::vector<std::string> zones = {
      "America/New_York", "Europe/London", "Australia/Sydney", "Africa/Casablanca", "Pacific/Chatham",
      "America/St_Johns", "Asia/Shanghai", "", ":Europe/Paris", "EST5EDT,M3.2.0,M11.1.0",
      "CET-1CEST,M3.5.0,M10.5.0/3", "AEST-10AEDT,M10.1.0,M4.1.0/3", "IST-2IDT,M3.4.4/26,M10.5.0",
      "XXX3YYY,J60/1,300/-1", "<+0330>-3:30"};
  // Every 17th day (at a drifting hour) from 1890 to 2200, and each change found on the way to
  // the second, with the seconds either side.
  const int64_t from = -2524521600LL, to = 7258118400LL, step = 17 * 86400 + 37 * 60 + 11;
  for (const auto& zone : zones) {
    velk::testing::ScopedZone scoped(zone);
    int changes = 0;
    int64_t prev = from;
    int32_t prev_off = Libc(prev).offset;
    bool ok = Same(zone, prev);
    for (int64_t t = from + step; ok && t < to; t += step) {
      const int32_t off = Libc(t).offset;
      if (off != prev_off) {
        int64_t lo = prev, hi = t;  // offset(lo) != offset(hi)
        while (hi - lo > 1) {
          const int64_t mid = lo + (hi - lo) / 2;
          (Libc(mid).offset == prev_off ? lo : hi) = mid;
        }
        ok = Same(zone, hi - 1) && Same(zone, hi) && Same(zone, hi + 1) && Same(zone, hi + 3599);
        ++changes;
      }
      ok = ok && Same(zone, t);
      prev = t;
      prev_off = off;
    }
    if (zone.find("New_York") != std::string::npos || zone.find("EST5EDT") != std::string::npos) {
      EXPECT_GT(changes, 250) << zone;  // the table really crossed daylight-saving changes
    }
    // The zero time and the far ends.
    EXPECT_TRUE(Same(zone, u::Time::kZeroSec));
    EXPECT_TRUE(Same(zone, 253402300799LL));  // 9999-12-31T23:59:59Z
  }
}

TEST(LocalZone, FollowsTZWhenItChanges) {
  {
    velk::testing::ScopedZone zone("Asia/Shanghai");
    EXPECT_EQ(u::LocalOffsetAt(1709593689), 8 * 3600);
  }
  {
    velk::testing::ScopedZone zone("America/New_York");
    EXPECT_EQ(u::LocalOffsetAt(1709593689), -5 * 3600);
    EXPECT_EQ(u::LocalOffsetAt(1720000000), -4 * 3600);
  }
  {
    velk::testing::ScopedZone zone("Asia/Shanghai");
    EXPECT_EQ(u::LocalOffsetAt(1709593689), 8 * 3600);
  }
}

TEST(LocalZone, FractionsAndZonesInTexts) {
  velk::testing::ScopedZone zone("Asia/Kolkata");
  const u::Time t = u::Time::FromUnix(1709593689, 120000000);
  EXPECT_EQ(t.FormatRFC3339Nano(), "2024-03-05T04:38:09.12+05:30");
  EXPECT_EQ(t.FormatRFC3339(), "2024-03-05T04:38:09+05:30");
  EXPECT_EQ(t.FormatDateTime(), "2024-03-05 04:38:09");
  EXPECT_EQ(t.UTC().FormatRFC3339Nano(), "2024-03-04T23:08:09.12Z");
  EXPECT_EQ(u::Time::FromUnix(1709593689, 1).UTC().FormatRFC3339Nano(), "2024-03-04T23:08:09.000000001Z");
  EXPECT_EQ(u::Time::FromUnix(1709593689, 999999999).UTC().FormatRFC3339Nano(), "2024-03-04T23:08:09.999999999Z");
  EXPECT_EQ(u::Time::Date(-1, 1, 2, 3, 4, 5, 0, -3600).FormatRFC3339Nano(), "-001-01-02T03:04:05-01:00");
  EXPECT_EQ(u::Time::Date(12345, 1, 2, 3, 4, 5, 0, 0).FormatDateTime(), "12345-01-02 03:04:05");
}

// TZ is read once: a change shows only once the zone is read again.
TEST(LocalZone, TheZoneIsReadOnceUntilReadAgain) {
  velk::testing::ScopedZone zone("Asia/Shanghai");
  ::setenv("TZ", "America/New_York", 1);
  EXPECT_EQ(u::LocalOffsetAt(1709593689), 8 * 3600);
  u::ReloadLocalZone();
  EXPECT_EQ(u::LocalOffsetAt(1709593689), -5 * 3600);
}
