#pragma once
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "pkg/regulator/regulator.h"

namespace velk::regulator::detail {

int64_t UnixNow();

// The re-estimation loop: runs `run` every interval on a thread of its own until stopped.
class OptimizeLoop {
 public:
  ~OptimizeLoop();
  void Start(std::chrono::nanoseconds interval, std::function<void()> run);
  void Stop();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// Operational messages of the regulator go to standard error, not to the structured log.
void Stderr(const std::string& text);

}  // namespace velk::regulator::detail
