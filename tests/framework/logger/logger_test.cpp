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

#include <boost/json.hpp>

#include "framework/logger/cut.h"
#include "framework/logger/operation_log.h"

namespace {

boost::json::object ParseLine(const std::string& line) {
  boost::system::error_code ec;
  auto v = boost::json::parse(line, ec);
  EXPECT_FALSE(ec) << line.substr(0, 200);
  return ec || !v.is_object() ? boost::json::object{} : v.as_object();
}

std::string Field(const boost::json::object& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return "<absent>";
  return it->value().is_string() ? std::string(it->value().as_string()) : boost::json::serialize(it->value());
}

std::string ListJson(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? ",\"" : "\"") + std::string("id-") + std::to_string(i) + "\"";
  return s + "]";
}

}  // namespace

TEST(Logger, CopiedValuesAreCutAndSayTheirLength) {
  const std::string big(300000, 'x');
  const std::string list = ListJson(6000);
  std::vector<lg::Attr> many;
  for (int i = 0; i < 2000; ++i) many.push_back(lg::String("k" + std::to_string(i), "value"));
  struct Case {
    const char* name;
    std::string msg;
    lg::Attr attr;
    size_t full;  // 0: not cut
  };
  const std::vector<Case> cases = {
      {"short string", "m", lg::String("v", "abc"), 0},
      {"big string", "m", lg::String("v", big), big.size()},
      {"big raw json", "m", lg::Raw("v", list), list.size()},
      {"big group", "m", lg::Group("v", many), 0},
      {"big message", "failed, dto:" + big, lg::String("v", "abc"), 0},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<lg::MemorySink>();
    lg::Logger l(sink, lg::Level::Debug);
    l.Error(c.msg, {c.attr});
    auto lines = sink->Lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_LT(lines[0].size(), 2 * lg::kMaxValueBytes) << c.name;
    auto o = ParseLine(lines[0]);
    const std::string v = Field(o, "v");
    if (c.full != 0) {
      EXPECT_NE(v.find("...(cut, " + std::to_string(c.full) + " bytes)"), std::string::npos) << c.name << ": " << v.substr(v.size() - 40);
    }
    const std::string name = c.name;
    if (name == "short string") {
      EXPECT_EQ(v, "abc");
    }
    if (name == "big group") {
      EXPECT_NE(v.find("...(cut, "), std::string::npos);
    }
    if (name == "big message") {
      const std::string m = Field(o, "msg");
      EXPECT_EQ(m.rfind("failed, dto:xxx", 0), 0u);
      EXPECT_NE(m.find("...(cut, " + std::to_string(c.msg.size()) + " bytes)"), std::string::npos);
    }
  }
}

TEST(Logger, CutNeverSplitsAUtf8Sequence) {
  // Two ASCII bytes, then three-byte characters: byte 4096 is inside one.
  std::string text = "ab";
  for (int i = 0; i < 3000; ++i) text += "\xe4\xb8\xad";
  auto sink = std::make_shared<lg::MemorySink>();
  lg::Logger l(sink, lg::Level::Info);
  l.Info("m", {lg::String("v", text)});
  const std::string v = Field(ParseLine(sink->Lines().at(0)), "v");
  EXPECT_EQ(v.find("\xef\xbf\xbd"), std::string::npos) << "a replacement character means a split sequence";
  EXPECT_NE(v.find("...(cut, 9002 bytes)"), std::string::npos);
}

// A list bound to a logger, then one line per element: the list is written once.
TEST(Logger, ABoundListIsWrittenInFullOnceThenShort) {
  const std::string list = ListJson(3000);
  auto sink = std::make_shared<lg::MemorySink>();
  lg::Logger l(sink, lg::Level::Debug);
  auto op = l.With({lg::String("method", "BatchDelete"), lg::Raw("ids", list)});
  for (int i = 0; i < 100; ++i) {
    // A logger derived per element shares what the bound list has already written.
    auto per = i % 2 ? op : op.With({lg::Int("i", i)});
    per.Error("delete failed, id:id-" + std::to_string(i));
  }
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_NE(Field(ParseLine(lines[0]), "ids").find("...(cut, " + std::to_string(list.size()) + " bytes)"),
            std::string::npos);
  EXPECT_GT(lines[0].size(), lg::kMaxValueBytes);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LT(lines[i].size(), 2 * lg::kRepeatedValueBytes + 200) << lines[i];
    auto o = ParseLine(lines[i]);
    EXPECT_EQ(Field(o, "method"), "BatchDelete");
    EXPECT_EQ(Field(o, "ids").rfind("[\"id-0\",\"id-1\"", 0), 0u) << lines[i];
  }
}

TEST(OperationLog, LongFieldsAreWrittenInFullOnlyOnTheFirstLine) {
  auto sink = std::make_shared<lg::MemorySink>();
  auto saved = lg::Default();
  lg::SetDefault(lg::Logger(sink, lg::Level::Debug));
  const std::string list = ListJson(3000);
  {
    velk::Context ctx;
    lg::OperationLog log(ctx, "BatchDeleteApplication", {lg::Raw("ids", list), lg::String("user", "7")});
    for (int i = 0; i < 50; ++i) log.Error("invoke DeleteApplication failed, id:id-" + std::to_string(i));
  }
  lg::SetDefault(saved);
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_GT(lines[0].size(), lg::kMaxValueBytes);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LT(lines[i].size(), 2 * lg::kRepeatedValueBytes + 300) << lines[i];
    auto o = ParseLine(lines[i]);
    EXPECT_EQ(Field(o, "user"), "7");
    EXPECT_NE(Field(o, "ids").find("...(cut, " + std::to_string(list.size()) + " bytes)"), std::string::npos);
  }
}
