#pragma once
// Take-backs of creates that have answered already (their claims' settling, the removal of what
// they made): they go on on threads of their own, not on the request's handler, so that neither a
// handler nor the server's room for requests waits for them. At most a few run at once, in the
// order they came; a thread left without work soon ends. The owner's end waits for those queued
// and running, each bounded by deadlines of its own.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velk::service {

class TakeBacks {
 public:
  static constexpr size_t kThreads = 4;

  TakeBacks() : s_(std::make_shared<State>()) {}
  ~TakeBacks();
  TakeBacks(const TakeBacks&) = delete;
  TakeBacks& operator=(const TakeBacks&) = delete;

  void Run(std::function<void()> task);

 private:
  // Shared with the threads, which end after the owner has let go of it.
  struct State {
    std::mutex mu;
    std::condition_variable cv;  // work, or a thread ended
    std::deque<std::function<void()>> queue;
    size_t threads = 0;
    size_t idle = 0;
    bool stop = false;  // the owner is going: an idle thread ends at once
  };
  static void Loop(std::shared_ptr<State> s);

  std::shared_ptr<State> s_;
};

}  // namespace velk::service
