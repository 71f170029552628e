// What one request can make the server log: a batch delete logs a line or two per id but not the
// list again on each, and a failing create of 1 MB does not copy itself whole into its lines.
// Every line the server writes is counted, at debug level, through the real server. A list of
// 2,000 ids is enough: copied into each of its per-id lines it would log thousands of times its
// size.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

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
  // Deleting one row per id takes a while in a sanitized build: no time-out answer meanwhile.
  TestServer server({.backends = &backends, .configure = [](velk::config::Config& c) { c.Server.Timeout = 120000; }});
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
