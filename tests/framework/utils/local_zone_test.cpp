// Local offsets and date-time texts come from the zone read once; they must match what the C
// library's localtime_r says for the same TZ, across daylight-saving changes, before the first
// transition of a zone and after its last one (where the zone's closing rule decides).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

namespace {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A copy of a zone file with one byte changed, in a zone folder of its own.
class DamagedZones {
 public:
  DamagedZones() {
    char tmpl[] = "/tmp/zones_XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ifstream in("/usr/share/zoneinfo/Europe/London", std::ios::binary);
    london_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ~DamagedZones() { std::filesystem::remove_all(dir_); }
  const std::string& dir() const { return dir_; }
  bool ok() const { return london_.size() > 100; }

  // The 64-bit block's counts: transitions and types, and where its transition types and its
  // type records start.
  struct Layout {
    size_t types_of = 0, records = 0;
    uint32_t transitions = 0, types = 0, chars = 0;
  };
  Layout Read() const {
    auto count = [&](size_t at) {
      const auto* p = reinterpret_cast<const unsigned char*>(london_.data()) + at;
      return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    };
    const size_t v1 = 44 + count(32) * 5 + count(36) * 6 + count(40) + count(28) * 8 + count(24) + count(20);
    Layout l;
    l.transitions = count(v1 + 32);
    l.types = count(v1 + 36);
    l.chars = count(v1 + 40);
    l.types_of = v1 + 44 + l.transitions * 8;
    l.records = l.types_of + l.transitions;
    return l;
  }
  // Writes London with byte `at` set to `value` as the zone `name`.
  void Write(const std::string& name, size_t at, unsigned char value) const {
    std::string data = london_;
    data[at] = static_cast<char>(value);
    std::ofstream(dir_ + "/" + name, std::ios::binary) << data;
  }

 private:
  std::string dir_;
  std::string london_;
};

}  // namespace

// TZ texts and zone files the reader cannot use are the C library's to read, which takes a folder,
// a malformed text or a damaged file as UTC; the server keeps running either way.
TEST(LocalZone, NamesAndFilesTheReaderCannotUseAreReadAsTheCLibraryReadsThem) {
  DamagedZones damaged;
  ASSERT_TRUE(damaged.ok());
  const auto l = damaged.Read();
  ASSERT_GT(l.transitions, 0u);
  damaged.Write("BadTypeIndex", l.types_of + l.transitions - 1, static_cast<unsigned char>(l.types));
  damaged.Write("BadAbbreviationIndex", l.records + 5, 255);
  damaged.Write("Intact", 0, 'T');
  const std::string folder = damaged.dir();

  const int64_t summer = 1720000000, winter = 1709593689;  // 2024-07-03 and 2024-03-04
  struct Case {
    std::string tz;
    std::optional<std::string> tzdir;
    bool utc;  // else London's offsets
  } cases[] = {
      {"Europe", std::nullopt, true},
      {":", std::nullopt, true},
      {"/", std::nullopt, true},
      {"posix", std::nullopt, true},
      {"Europe/", std::nullopt, true},
      {":" + folder, std::nullopt, true},
      {"<A_B>-1", std::nullopt, true},
      {"<A B>-1", std::nullopt, true},
      {"<AB>-1", std::nullopt, true},
      {"<A+B>-1", std::nullopt, false},
      {"BadTypeIndex", folder, true},
      {"BadAbbreviationIndex", folder, true},
      {"Intact", folder, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    std::optional<ScopedEnv> tzdir;
    if (c.tzdir) tzdir.emplace("TZDIR", *c.tzdir);
    velk::testing::ScopedZone zone(c.tz);
    EXPECT_TRUE(Same(c.tz, summer));
    EXPECT_TRUE(Same(c.tz, winter));
    if (c.utc) {
      EXPECT_EQ(u::Time::FromUnix(summer).FormatRFC3339(), "2024-07-03T09:46:40Z");
      EXPECT_EQ(u::LocalOffsetAt(winter), 0);
    } else if (c.tz == "Intact") {
      EXPECT_EQ(u::LocalOffsetAt(summer), 3600);
    } else {
      EXPECT_EQ(u::LocalOffsetAt(summer), 3600);
      EXPECT_EQ(u::LocalOffsetAt(winter), 3600);
    }
  }
}

// TZ is read once: a change shows only once the zone is read again.
TEST(LocalZone, TheZoneIsReadOnceUntilReadAgain) {
  velk::testing::ScopedZone zone("Asia/Shanghai");
  ::setenv("TZ", "America/New_York", 1);
  EXPECT_EQ(u::LocalOffsetAt(1709593689), 8 * 3600);
  u::ReloadLocalZone();
  EXPECT_EQ(u::LocalOffsetAt(1709593689), -5 * 3600);
}

// Instants at the ends of the 64-bit second count: offsets come from the rules without overflow, and
// the wall clock stays a wall clock (held at the limit) instead of wrapping around.
TEST(LocalZone, TimesAtTheLimitsOfTheSecondCount) {
  for (const std::string tz : {"EST5EDT,M3.2.0,M11.1.0", "America/New_York", "Asia/Kolkata", "UTC"}) {
    SCOPED_TRACE(tz);
    velk::testing::ScopedZone zone(tz);
    for (const int64_t sec : {INT64_MAX, INT64_MAX - 1, INT64_MIN, INT64_MIN + 1, int64_t{1} << 62, -(int64_t{1} << 62)}) {
      SCOPED_TRACE(sec);
      for (const int64_t nsec : {int64_t{0}, int64_t{999999999}, int64_t{-1}, int64_t{1999999999}}) {
        const u::Time t = u::Time::FromUnix(sec, nsec);
        const int32_t off = u::LocalOffsetAt(sec);
        EXPECT_LE(off < 0 ? -off : off, 14 * 3600);
        const u::Civil c = t.ToCivil();
        EXPECT_TRUE(c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31) << c.month << "/" << c.day;
        EXPECT_TRUE(c.hour >= 0 && c.hour < 24 && c.minute >= 0 && c.minute < 60 && c.second >= 0 && c.second < 60)
            << c.hour << ":" << c.minute << ":" << c.second;
        EXPECT_TRUE(c.weekday >= 0 && c.weekday < 7 && c.yday >= 1 && c.yday <= 366);
        EXPECT_FALSE(t.FormatRFC3339Nano().empty());
        EXPECT_FALSE(t.UTC().In(14 * 3600).FormatDateTime().empty());
        EXPECT_FALSE(t.In(-14 * 3600).FormatDateTime().empty());
      }
    }
    // The largest count, in UTC: the clock reads 15:30:07, the last second of that day being far off.
    const u::Civil top = u::Time::FromUnix(INT64_MAX).UTC().ToCivil();
    EXPECT_EQ(top.hour * 10000 + top.minute * 100 + top.second, 153007);
  }
}
