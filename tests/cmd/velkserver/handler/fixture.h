/*
 * Lets a test run its own routes on a real server and inspect the answers and the log. The test
 * passes a function that registers routes; it runs on a fresh server before the start, and the
 * destructor stops that server. Setup faults are recorded as non-fatal failures, so the test body
 * still runs after them.
 */
#pragma once
// A started server on a free loopback port, and helpers to read its answers.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <memory>
#include <string>

#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/httpserver/server.h"
#include "framework/logger/logger.h"
#include "pkg/languages/languages.h"
#include "tests/support/http/http_client.h"

namespace velk::testing {

namespace hs = framework::httpserver;

// The catalogs and the error-code dictionary, built once per test binary.
inline void InitLanguages() {
  // The static's initializer runs on the first call only; later calls skip it.
  static bool done = [] {
    auto st = languages::InitI18nAndCodes();
    EXPECT_TRUE(st.has_value());
    return true;
  }();
  (void)done;
}

class RunningServer {
 public:
  RunningServer(const std::function<Status(hs::Server&, const svc::ServiceContext&)>& add,
                int64_t max_bytes = 64 * 1024) {
    InitLanguages();
    hs::ServerConfig cfg;
    cfg.Host = "127.0.0.1";
    cfg.Port = 0;
    cfg.MaxBytes = max_bytes;
    cfg.Timeout = std::chrono::seconds(30);
    cfg.HandlerThreads = 4;
    server_ = std::make_unique<hs::Server>(cfg);
    auto added = add(*server_, svc_);
    EXPECT_TRUE(added.has_value()) << (added ? "" : added.error().Text());
    auto started = server_->Start();
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().Text());
  }
  ~RunningServer() { server_->Stop(); }

  uint16_t Port() const { return server_->Port(); }
  hs::Server& server() { return *server_; }

 private:
  // Declared before server_, so it is destroyed after it and routes may keep references to it.
  svc::ServiceContext svc_;
  std::unique_ptr<hs::Server> server_;
};

// Sends the default logger's lines to memory for the lifetime of the object.
class CapturedLog {
 public:
  CapturedLog() : saved_(framework::logger::Default()), sink_(std::make_shared<framework::logger::MemorySink>()) {
    framework::logger::SetDefault(framework::logger::Logger(sink_, framework::logger::Level::Debug));
  }
  // Captures that overlap must end in reverse order, or an ended one's sink becomes the default
  // again.
  ~CapturedLog() { framework::logger::SetDefault(saved_); }

  std::string All() const {
    std::string out;
    for (const auto& l : sink_->Lines()) out += l + "\n";
    return out;
  }
  void Clear() { sink_->Clear(); }

 private:
  framework::logger::Logger saved_;
  std::shared_ptr<framework::logger::MemorySink> sink_;
};

// Text that is not JSON makes parse throw; valid JSON such as [1] records a failure and yields an
// empty object.
inline boost::json::object JsonObject(const HttpReply& r) {
  boost::json::value v = boost::json::parse(r.body);
  EXPECT_TRUE(v.is_object()) << r.body;
  return v.is_object() ? v.as_object() : boost::json::object{};
}

}  // namespace velk::testing
