/*
 * Checks the text and time helpers by comparing their output with exact strings, so a change in
 * spacing, padding or unit choice fails here. The parsers hand back a result that tests false on
 * bad input, and several cases feed formatted text back through them. Times carry their own
 * offset, and the last case also depends on the process's local zone.
 */
#include "framework/utils/text.h"
#include "framework/utils/time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/record/record_test_util.h"

using namespace std::chrono_literals;
namespace u = velk::framework::utils;

// Under a second a single unit carries a decimal fraction (1500us is "1.5ms"); from a minute up
// the smaller units stay even at zero, so 3h is "3h0m0s".
TEST(Text, DurationTextMatchesTheUsualForm) {
  struct {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {{0ns, "0s"},          {1ns, "1ns"},          {1500us, "1.5ms"},       {500ms, "500ms"},
               {90s, "1m30s"},       {3h, "3h0m0s"},        {2ms, "2ms"},            {1100ns, "1.1\xC2\xB5s"},
               {-1500ms, "-1.5s"},   {3723500ms, "1h2m3.5s"}};
  for (const auto& c : cases) EXPECT_EQ(u::DurationText(c.d), c.want);
}

TEST(Text, ParseDurationRoundTrips) {
  EXPECT_EQ(u::ParseDuration("1h30m"), std::chrono::nanoseconds(90min));
  EXPECT_EQ(u::ParseDuration("200ms"), std::chrono::nanoseconds(200ms));
  EXPECT_EQ(u::ParseDuration("1.5s"), std::chrono::nanoseconds(1500ms));
  EXPECT_EQ(u::ParseDuration("0"), std::chrono::nanoseconds(0));
  // A bare "10" is refused for lack of a unit, though a bare "0" is accepted.
  EXPECT_FALSE(u::ParseDuration("10"));
  EXPECT_FALSE(u::ParseDuration("1x"));
  EXPECT_FALSE(u::ParseDuration(""));
}

TEST(Text, Base36) {
  EXPECT_EQ(u::Base36(0), "0");
  EXPECT_EQ(u::Base36(35), "z");
  EXPECT_EQ(u::Base36(36), "10");
  EXPECT_EQ(u::ParseBase36(u::Base36(UINT64_MAX)), UINT64_MAX);
}

TEST(Text, JsonNumbersAndStrings) {
  auto d = [](double v) { std::string s; u::AppendJsonDouble(s, v); return s; };
  auto f = [](float v) { std::string s; u::AppendJsonFloat(s, v); return s; };
  // The float needs its own shortest form: widened to double first, 0.1f would print as
  // 0.10000000149011612.
  EXPECT_EQ(f(0.1f), "0.1");
  EXPECT_EQ(d(1.5), "1.5");
  EXPECT_EQ(d(100), "100");
  EXPECT_EQ(d(1e20), "100000000000000000000");
  // Exponent form starts at 1e21; 1e20 is still written out in digits.
  EXPECT_EQ(d(1e21), "1e+21");
  EXPECT_EQ(d(1e-7), "1e-7");
  // JSON has no NaN or infinity, so both become 0.
  EXPECT_EQ(d(std::nan("")), "0");
  EXPECT_EQ(d(std::numeric_limits<double>::infinity()), "0");
  // The lone byte 0xFF is not valid UTF-8 and is replaced by U+FFFD, written EF BF BD.
  EXPECT_EQ(u::JsonString("a\"<b>\n\x01\xff"), "\"a\\\"\\u003cb\\u003e\\n\\u0001\xEF\xBF\xBD\"");
  EXPECT_EQ(u::JsonString("中文"), "\"中文\"");
}

TEST(Time, RFC3339AndDateTimeInTheCarriedZone) {
  auto t = u::Time::Date(2024, 3, 5, 7, 8, 9, 120000000, 8 * 3600);
  EXPECT_EQ(t.FormatRFC3339Nano(), "2024-03-05T07:08:09.12+08:00");
  EXPECT_EQ(t.FormatDateTime(), "2024-03-05 07:08:09");
  EXPECT_EQ(t.UTC().FormatRFC3339Nano(), "2024-03-04T23:08:09.12Z");
  auto p = u::Time::ParseRFC3339("2024-03-05T07:08:09.12+08:00");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, t);
  EXPECT_EQ(p->Offset(), 8 * 3600);
  // An impossible date is refused, not rolled over into March.
  EXPECT_FALSE(u::Time::ParseRFC3339("2024-02-30T00:00:00Z"));
  EXPECT_TRUE(u::Time().IsZero());
  EXPECT_EQ(u::Time().FormatRFC3339Nano(), "0001-01-01T00:00:00Z");
}

TEST(Time, LocalZoneFollowsTZ) {
  velk::testing::ScopedZone zone("Asia/Shanghai");
  auto t = u::Time::FromUnix(1709593689);  // 2024-03-04T23:08:09Z
  EXPECT_EQ(t.Offset(), 8 * 3600);
  EXPECT_EQ(t.FormatDateTime(), "2024-03-05 07:08:09");
  auto back = u::Time::ParseDateTimeLocal("2024-03-05 07:08:09");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Unix(), 1709593689);
}
