/*
 * Checks the conversions between date-time text, protobuf timestamps and the entity Time, with
 * Asia/Shanghai as the local zone. One instant goes through the converters in both directions;
 * malformed text, the zero time and a null timestamp then show how an absent value comes out.
 */
#include "pkg/convert/time_format.h"

#include <gtest/gtest.h>

#include "tests/support/record/record_test_util.h"

namespace c = velk::convert;
using velk::framework::utils::Time;

namespace {
class TimeFormats : public ::testing::Test {
 protected:
  velk::testing::ScopedZone zone_{"Asia/Shanghai"};
};
}  // namespace

TEST_F(TimeFormats, TextToTimestampAndBack) {
  auto ts = c::DateTimeString2ProtoTime("2024-03-05 07:08:09");
  ASSERT_TRUE(ts);
  // 1709593689 is 2024-03-04 23:08:09 UTC, so the text must be read at UTC+8.
  EXPECT_EQ(ts->seconds(), 1709593689);
  EXPECT_EQ(ts->nanos(), 0);
  EXPECT_EQ(c::ProtoTime2LocalTimeStringOfDateTime(&*ts), "2024-03-05 07:08:09");
  EXPECT_EQ(c::DateTimeString2Time("2024-03-05 07:08:09").Unix(), 1709593689);
}

TEST_F(TimeFormats, UnparsableTextPrintsOneLineAndGivesNoTime) {
  for (const char* bad : {"2024-03-05T07:08:09", "2024-13-01 00:00:00", "2024-03-05", ""}) {
    // One capture spans both calls, so their order decides which message comes first.
    testing::internal::CaptureStdout();
    auto ts = c::DateTimeString2ProtoTime(bad);
    auto t = c::DateTimeString2Time(bad);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ts) << bad;
    EXPECT_TRUE(t.IsZero()) << bad;
    EXPECT_TRUE(out.starts_with("[DateTimeString2ProtoTime] err: ")) << out;
    EXPECT_NE(out.find("\n[DateTimeString2Time] err: "), std::string::npos) << out;
  }
}

TEST_F(TimeFormats, ZeroTimeAndAbsentTimestamp) {
  EXPECT_EQ(c::EntityTime2LocalStringOfDateTime(Time()), "");
  EXPECT_FALSE(c::EntityTime2Proto(Time()));
  EXPECT_TRUE(c::ProtoTime2Time(nullptr).IsZero());
  EXPECT_EQ(c::ProtoTime2LocalTimeStringOfDateTime(nullptr), "");
  // Zero seconds is a real instant, unlike null, and prints as 08:00 local time.
  c::ProtoTime epoch;
  EXPECT_EQ(c::ProtoTime2LocalTimeStringOfDateTime(&epoch), "1970-01-01 08:00:00");
  // A UTC value prints in the local zone.
  EXPECT_EQ(c::EntityTime2LocalStringOfDateTime(Time::Date(2024, 3, 4, 23, 8, 9, 0, 0)), "2024-03-05 07:08:09");
}
