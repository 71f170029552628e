#pragma once
// Helpers shared by the scheduling tests: the process's thread count, a bounded wait for a
// condition (the deadline only guards against hanging; no test asserts on time), a log capture
// and a thread-safe journal of what handlers saw.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/logger/logger.h"

namespace velk::testing {

inline int ThreadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Sends the default logger's lines to memory for the length of a test.
class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<framework::logger::MemorySink>();
    framework::logger::SetDefault(framework::logger::Logger(sink_, framework::logger::Level::Debug));
  }
  void TearDown() override {
    framework::logger::SetDefault(framework::logger::Logger(framework::logger::StdoutSink(), framework::logger::Level::Info));
  }
  std::vector<std::string> Lines(const std::string& needle = "") const {
    std::vector<std::string> out;
    for (const auto& l : sink_->Lines())
      if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }
  size_t Count(const std::string& needle) const { return Lines(needle).size(); }

  std::shared_ptr<framework::logger::MemorySink> sink_;
};

// What handlers saw, in order; held by shared pointer so a handler that outlives a failed test
// touches nothing of the test's stack.
class Journal {
 public:
  void Add(std::string s) {
    std::lock_guard lk(mu_);
    items_.push_back(std::move(s));
  }
  std::vector<std::string> Get() const {
    std::lock_guard lk(mu_);
    return items_;
  }
  size_t Size() const {
    std::lock_guard lk(mu_);
    return items_.size();
  }
  // Waits until `n` entries have been seen.
  bool Reach(size_t n) const {
    return Eventually([&] { return Size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> items_;
};

}  // namespace velk::testing
