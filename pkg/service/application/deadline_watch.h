#pragma once
// Tasks run once their time has come, on one thread of the watch's own, unless called off first:
// for work that must happen when a request's deadline passes while its thread waits elsewhere.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "framework/context/context.h"

namespace velk::service {

class DeadlineWatch {
 public:
  using Clock = framework::context::Clock;
  using Id = uint64_t;

  DeadlineWatch() = default;
  // Tasks not yet due are dropped; one that runs is waited for.
  ~DeadlineWatch();
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

  // Runs `task` on the watch's thread once `when` has passed (the thread starts with the first task).
  Id At(Clock::time_point when, std::function<void()> task);
  // Calls the task off: false when it had not run yet (and now never will); true when it has run,
  // once it has finished.
  bool CallOff(Id id);

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, Id> due_;
  std::map<Id, std::pair<Clock::time_point, std::function<void()>>> tasks_;
  Id next_ = 1;
  Id running_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace velk::service
