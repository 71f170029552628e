/*
 * Checks the stopwatch's arithmetic, its text and log forms and the reuse of markers, plus the
 * layout of a call stack report. A hand-driven clock replaces the real one where exact durations
 * matter, so those results don't depend on machine speed.
 */
#include "framework/stopwatch/stopwatch.h"

#include <gtest/gtest.h>

#include "framework/utils/callstack.h"

namespace sw = velk::framework::stopwatch;
namespace lg = velk::framework::logger;
using namespace std::chrono_literals;

namespace {
// A clock the test moves by hand, in milliseconds.
struct ManualClock {
  // Nanoseconds since the epoch: 1709600000 seconds times 10^9 is about 1.7 * 10^18, which fits in
  // an int64_t.
  int64_t now = 1709600000LL * 1000000000LL;
  void Install() {
    // The installed function points at this object, so the clock must stay in place until its
    // destructor removes the function again.
    sw::SetNowFuncForTesting([this] { return now; });
  }
  void Advance(std::chrono::milliseconds d) { now += std::chrono::nanoseconds(d).count(); }
  ~ManualClock() { sw::SetNowFuncForTesting(nullptr); }
};
}  // namespace

TEST(Stopwatch, StepsSharesAndGraph) {
  ManualClock clock;
  clock.Install();
  auto m = sw::GetMarker();
  clock.Advance(1ms);
  m->AddNamedPoint("A");
  clock.Advance(2ms);
  // Adding a point returns the time since the previous one, not since the start: 2 ms here, though
  // 3 ms have passed in all.
  EXPECT_EQ(m->AddNamedPoint("B"), 2ms);
  clock.Advance(1ms);
  m->AddNamedPoint("A");

  EXPECT_EQ(m->Total(), 4ms);
  // Repeated names are summed: A gets 1 + 1 = 2 ms and B gets 2 ms, so each holds 50% of the 4 ms
  // total. The graph keeps both A steps apart.
  auto p = m->Percent();
  EXPECT_EQ(p["A"], 2ms);
  EXPECT_EQ(p["B"], 2ms);
  std::string g = m->Graph();
  EXPECT_TRUE(g.ends_with("==>-[A(1ms)]--[B(2ms)]--[A(1ms)]-<==")) << g;

  std::string json;
  lg::AppendValueJson(json, m->LogValue());
  EXPECT_NE(json.find("\"allCost\":\"4ms\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"ACost\":\"2ms - 50.00%\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"BCost\":\"2ms - 50.00%\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"grap\":"), std::string::npos);
}

// An empty name is logged as "the method". The marker taken after the block must show no trace of
// the first: only the starting point and the Debug level, not "x" or Warn.
TEST(Stopwatch, DeferLogNamesTheMethodAndThePoolHandsOutFreshMarkers) {
  auto sink = std::make_shared<lg::MemorySink>();
  lg::SetDefault(lg::Logger(sink, lg::Level::Debug));
  {
    auto m = sw::GetMarker();
    m->AddNamedPoint("x");
    m->SetLogLevel(lg::Level::Warn);
    m->DeferLog({}, "");
  }
  auto again = sw::GetMarker();
  EXPECT_EQ(again->Points().size(), 1u);
  EXPECT_EQ(again->Points()[0].Name, "StartAt");
  EXPECT_EQ(again->LogLevel(), lg::Level::Debug);
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"level\":\"WARN\",\"msg\":\"handing the method done\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"cost\":{\"startAt\":"), std::string::npos) << lines[0];
  lg::SetDefault(lg::Logger(lg::StdoutSink(), lg::Level::Info));
}

TEST(Callstack, ReportNamesTheCrashAndNumbersFramesFromOne) {
  std::string r = velk::framework::utils::GetCallstack("boom", 3);
  EXPECT_TRUE(r.starts_with("found panic:\n\tboom\ncallstack:\n")) << r;
  EXPECT_NE(r.find("[ 1 ]\t"), std::string::npos) << r;
}
