// What binding decodes bodies into, held against the server's budget for bodies, through a real
// server whose budget is small: decodings that do not fit together wait for room in turn instead
// of being refused, and bind whole once they get it; one that could never fit is refused at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cmd/velkserver/internal/handler/binding.h"
#include "framework/httpserver/server.h"
#include "tests/cmd/velkserver/handler/settled.h"
#include "tests/framework/httpserver/raw_conn.h"

namespace {

namespace hs = velk::framework::httpserver;
namespace rec = velk::framework::record;
namespace raw = velk::testing::raw;
using namespace std::chrono_literals;

struct Names {
  std::vector<std::string> names;
  static constexpr auto fields = rec::Fields(rec::Field("names", &Names::names));
};

std::string NamesBody(int n) {
  std::string body = R"({"names":[)";
  for (int i = 0; i < n; ++i) body += i ? R"(,"")" : R"("")";
  return body + "]}";
}

std::string Request(const std::string& body) {
  return raw::Post("/names", body, "Content-Type: application/json\r\n");
}

class DecodeRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cfg = raw::LocalConfig();
    cfg.MaxBytes = 8 << 20;
    cfg.MaxBodyMemory = 16 << 20;  // 12 MiB for large holds
    server_ = std::make_unique<hs::Server>(cfg, log_.logger);
    // Binds the names, then waits for the gate; answers how many it bound.
    ASSERT_TRUE(server_->AddRoutes({{"POST", "/names", [this](const hs::Request& r, hs::Response& w) {
                                      Names names;
                                      if (auto bound = velk::handler::Parse(r, names); !bound) {
                                        w.body = "not bound: " + bound.error().Text();
                                        return;
                                      }
                                      ++bound_;
                                      released_.wait_for(60s);
                                      w.body = std::to_string(names.names.size());
                                    }}}));
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    Release();
    server_->Stop();
  }
  void Release() {
    if (!std::exchange(released_now_, true)) release_.set_value();
  }

  raw::Log log_;
  std::unique_ptr<hs::Server> server_;
  std::atomic<int> bound_{0};
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool released_now_ = false;
};

// Each decoding counts over a megabyte: a dozen at once do not fit the large part together. The
// ones that do not are neither refused nor answered while the ones let in hold their room; once
// those have returned, they decode again and bind every name.
TEST_F(DecodeRoom, DecodingsThatDoNotFitTogetherWaitTheirTurn) {
  constexpr int kNames = 50000, kAtOnce = 12;
  const std::string request = Request(NamesBody(kNames));
  std::vector<std::future<raw::Reply>> replies;
  for (int i = 0; i < kAtOnce; ++i)
    replies.push_back(std::async(std::launch::async, [&] { return raw::Raw(server_->Port()).Do(request); }));
  const int let_in = velk::testing::SettledCount([&] { return bound_.load(); });
  EXPECT_GE(let_in, 1);
  EXPECT_LT(let_in, kAtOnce);
  for (auto& r : replies) EXPECT_EQ(r.wait_for(0ms), std::future_status::timeout) << "answered while waiting";
  Release();
  for (auto& r : replies) {
    raw::Reply reply = r.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, std::to_string(kNames));
  }
  EXPECT_EQ(bound_.load(), kAtOnce);
  EXPECT_TRUE(log_.With("bytes in memory").empty());
}

// A decoding that could never fit the large part is refused at once, as a body over the budget is,
// and the server goes on serving.
TEST_F(DecodeRoom, ADecodingThatCouldNeverFitIsRefusedAtOnce) {
  const std::string request = Request(NamesBody(2500000));
  const auto start = std::chrono::steady_clock::now();
  raw::Reply refused = raw::Raw(server_->Port()).Do(request);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "Service Unavailable\n");
  EXPECT_TRUE(refused.close);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(bound_.load(), 0);
  for (int i = 0; i < 300 && log_.With("bytes in memory").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(log_.Counted("bytes in memory, rejected with code 503"), 1);
  Release();
  raw::Reply small = raw::Raw(server_->Port()).Do(Request(NamesBody(3)));
  EXPECT_EQ(small.body, "3");
}

}  // namespace
