#include "framework/logger/logger.h"

#include <gtest/gtest.h>

namespace lg = velk::framework::logger;

namespace {
struct SelfRendering : lg::LogValuer {
  lg::Value LogValue() const override { return lg::Value::Group({lg::String("a", "1"), lg::Int("b", 2)}); }
};
}  // namespace

TEST(Logger, OneJsonObjectPerLineWithGroupsAndValuers) {
  auto sink = std::make_shared<lg::MemorySink>();
  lg::Logger l(sink, lg::Level::Debug);
  auto sub = l.With({lg::String("method", "Create")}).WithGroup("g");
  sub.Warn("hello", {lg::Int("n", 3), lg::Any("cost", std::make_shared<SelfRendering>())});
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  const auto& s = lines[0];
  EXPECT_NE(s.find("\"level\":\"WARN\",\"msg\":\"hello\",\"method\":\"Create\",\"g\":{\"n\":3,\"cost\":{\"a\":\"1\",\"b\":2}}}"),
            std::string::npos)
      << s;
}

TEST(Logger, LevelFilterAndNames) {
  auto sink = std::make_shared<lg::MemorySink>();
  lg::Logger l(sink, lg::Level::Info);
  l.Debug("hidden");
  l.Error("shown", {lg::Caller()});
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"caller\":\"logger/logger_test.cpp:"), std::string::npos) << lines[0];
  lg::Level lv;
  ASSERT_TRUE(lg::LevelFromName("warn", lv));
  EXPECT_EQ(static_cast<int>(lv), 4);
  EXPECT_FALSE(lg::LevelFromName("verbose", lv));
}
