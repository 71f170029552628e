// What one request can make the server log: a batch delete logs a line or two per id but not the
// list again on each, and a failing create of 1 MB does not copy itself whole into its lines.
// Every line the server writes is counted, at debug level, through the real server. A list of
// 2,000 ids is enough: copied into each of its per-id lines it would log thousands of times its
// size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/velkserver/internal/config/config.h"
#include "framework/logger/logger.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace lg = velk::framework::logger;
using velk::testing::FakeBackends;
using velk::testing::TestServer;

class CountingSink : public lg::Sink {
 public:
  void Write(lg::Level, std::string_view line) override {
    bytes += line.size() + 1;
    lines += 1;
    if (line.size() > longest) longest = line.size();
  }
  std::atomic<size_t> bytes{0};
  std::atomic<size_t> lines{0};
  std::atomic<size_t> longest{0};
};

std::string IdList(const std::string& prefix, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s += '"' + prefix + std::to_string(100000 + i) + '"';
  }
  return s + "]";
}

constexpr int kIds = 2000;

class LogVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = lg::Default();
    lg::SetDefault(lg::Logger(sink_, lg::Level::Debug));
  }
  void TearDown() override { lg::SetDefault(previous_); }

  std::shared_ptr<CountingSink> sink_ = std::make_shared<CountingSink>();
  lg::Logger previous_;
};

}  // namespace

TEST_F(LogVolume, ARequestLogsAtMostASmallMultipleOfItsSize) {
  FakeBackends backends;
  // Deleting one row per id takes a while in a sanitized build on a loaded machine: no time-out
  // answer meanwhile. (The test server's time limit is its own option, not the configuration's.)
  TestServer server({.backends = &backends, .timeout = std::chrono::minutes(2)});
  ASSERT_TRUE(server.ok()) << server.error();

  const std::string big(1000000, 'n');
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    // The log may hold this many times the request's size. At debug level an id of a dozen bytes
    // gets lines of its own (up to seven for an application: its backend calls and rows), each a
    // few hundred bytes (time, level, message, method, request id, the list cut short); a list
    // copied into each of them would make it thousands of times.
    size_t max_ratio;
  };
  const Case cases[] = {
      {"DELETE", "/api/v2/storage/batch", R"({"ids":)" + IdList("storage-", kIds) + "}", 200},
      {"DELETE", "/api/v2/instruction/batch", R"({"id":)" + IdList("instruction-", kIds) + "}", 200},
      {"DELETE", "/api/v2/instruction/outerid/batch", R"({"outer_ids":)" + IdList("outer-", kIds) + "}", 200},
      {"DELETE", "/api/v2/application/batch", R"({"delete_by_user_id":1,"ids":)" + IdList("app-", kIds) + "}", 200},
      // Refused: a storage needs an address. Its lines carry cut copies of the request at most.
      {"POST", "/api/v2/storage/create",
       R"({"name":")" + big +
           R"(","address":"","protocol":"NFS","mount_mode":"RO","create_by_user_id":5,"create_by_user_name":"root"})",
       1},
  };
  for (const auto& c : cases) {
    const size_t before = sink_->bytes, lines_before = sink_->lines;
    auto r = server.Do(c.method, c.target, c.body, {{"Content-Type", "application/json"}});
    // Ids that do not exist: some routes answer an error, after logging.
    EXPECT_NE(r.status, 503) << c.target << ": " << r.body.substr(0, 300);
    const size_t logged = sink_->bytes - before;
    const size_t lines = sink_->lines - lines_before;
    std::printf("%s %s: answer %d, request %zu bytes, log %zu bytes in %zu lines (%.1fx), longest line %zu\n", c.method,
                c.target, r.status, c.body.size(), logged, lines, double(logged) / double(c.body.size()),
                size_t(sink_->longest));
    EXPECT_GT(lines, 0u) << c.target;
    EXPECT_LE(logged, c.max_ratio * c.body.size()) << c.target << ": " << lines << " lines";
  }
  EXPECT_LT(sink_->longest, 32u * 1024) << "no line carries more than a few cut values";
}

namespace {

std::string Repeated(int n, const std::function<std::string(int)>& item) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s += item(i);
  }
  return s;
}

size_t Count(const std::vector<std::string>& lines, const std::string& text) {
  size_t n = 0;
  for (const auto& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

}  // namespace

// A batch whose items outlast the request's time: the answer is 503 at the limit, and the loop over
// the items stops there with one line saying how many were left, instead of going on (and logging)
// for every item long after the answer.
TEST_F(LogVolume, ABatchStopsAtTheRequestsDeadline) {
  auto memory = std::make_shared<lg::MemorySink>();
  lg::SetDefault(lg::Logger(memory, lg::Level::Info));
  FakeBackends backends;
  std::atomic<int> removes{0};
  backends->SetHandler("/zel.svc.application.ApplicationService/RemoveApplication", [&](const auto&) {
    ++removes;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return velk::test_support::Answer::Fail(grpc::StatusCode::NOT_FOUND, "no such application");
  });
  TestServer server({.backends = &backends, .timeout = std::chrono::milliseconds(300)});
  ASSERT_TRUE(server.ok()) << server.error();
  // Relations of a peripheral and a group that exist: each item reads both and the relation.
  auto id_in = [](const velk::testing::HttpReply& r, const char* record) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.body, m, std::regex(std::string("\"") + record + R"re(":\{"id":"([^"]+)")re")))
        << r.body;
    return m.empty() ? std::string() : m[1].str();
  };
  const std::string peripheral =
      id_in(server.Post("/api/v2/terminal/peripheral", R"({"pid":"deadline","vid":"deadline","brand":"b"})"), "peripheral");
  const std::string group = id_in(server.Post("/api/v2/terminal/peripheral/group", R"({"group_name":"deadline"})"), "group");

  constexpr int kItems = 20000;  // fewer where an item is longer: the body stays under 1 MB
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    const char* item_line;  // what each item that fails logs
  };
  const Case cases[] = {
      {"DELETE", "/api/v2/application/batch",
       R"({"delete_by_user_id":1,"ids":)" + IdList("app-", kItems) + "}", "invoke DeleteApplication failed"},
      {"POST", "/api/v2/terminal/peripheral/relation/batch",
       R"({"relations":[)" +
           Repeated(kItems / 2, [&](int) { return R"({"peripheral_id":")" + peripheral + R"(","group_id":")" + group + R"("})"; }) +
           "]}",
       "call repository BatchCreateRelations error"},
      {"POST", "/api/v2/terminal/peripheral/batch",
       R"({"peripherals":[)" +
           Repeated(kItems, [](int) { return std::string(R"({"pid":"dup","vid":"dup","brand":"b"})"); }) +
           "]}",
       "call repository BatchCreatePeripheral error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    memory->Clear();
    auto r = server.Do(c.method, c.target, c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 503) << r.body.substr(0, 300);
    const std::string stop_line = "the request is over, items left undone";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Count(memory->Lines(), stop_line) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto at_stop = memory->Lines();
    ASSERT_EQ(Count(at_stop, stop_line), 1u) << "the loop did not stop at the deadline";
    const size_t items_at_stop = Count(at_stop, c.item_line);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto later = memory->Lines();
    EXPECT_EQ(Count(later, c.item_line), items_at_stop) << "items went on after the loop stopped";
    EXPECT_EQ(Count(later, stop_line), 1u);
    EXPECT_LT(items_at_stop, static_cast<size_t>(kItems) / 2);
    for (const auto& l : later) {
      if (l.find(stop_line) == std::string::npos) continue;
      EXPECT_NE(l.find("\"left\":"), std::string::npos) << l;
      EXPECT_NE(l.find("context deadline exceeded"), std::string::npos) << l;
    }
  }
}
