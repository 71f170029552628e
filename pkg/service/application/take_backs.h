#pragma once
// Take-backs of failed creates (the removal of what they made, their claims' settling). While the
// request has not answered and what its writes stored is known, one runs on the request's thread;
// once the request has answered, on a thread of its own started at once, so that the handler is
// free and the names are held no longer than a take-back on the handler would hold them: no
// take-back waits for another to start, and their removals take turns only for the places in flight
// every take-back of the process shares (take_back_need.h).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "framework/context/context.h"

namespace velk::framework::logger {
class OperationLog;
}

namespace velk::service {

class CreationLock;

class TakeBacks {
 public:
  // What a take-back does, under the create's claims.
  using Undo = std::function<void(const framework::logger::OperationLog& log, CreationLock& lock)>;

  TakeBacks() : s_(std::make_shared<State>()) {}
  // Waits for this owner's take-backs, each bounded by deadlines of its own.
  ~TakeBacks();
  TakeBacks(const TakeBacks&) = delete;
  TakeBacks& operator=(const TakeBacks&) = delete;

  // Takes back what a failed create made: `undo` runs on the request's thread (logging to `log`)
  // while the request has not answered and the create's writes are settled; otherwise on a thread
  // of its own (logging as `operation`, a name that lives as long as the program), the create's
  // claim renewed while it runs. What `undo` throws is logged and its claim left to lapse.
  void Run(const Context& ctx, const framework::logger::OperationLog& log, std::unique_ptr<CreationLock> lock,
           std::string_view operation, Undo undo);

  // The process stops: waits until `deadline` for the take-backs of every owner. Those still
  // running then are said in one log line and left to their claims' lapse, as when the process
  // dies: the caller ends the process without destroying what they use. Answers how many.
  static size_t Stop(framework::context::Clock::time_point deadline);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    size_t running = 0;
  };
  class Counted;

  static void Guarded(const framework::logger::OperationLog& log, CreationLock& lock, const Undo& undo);
  // Runs a take-back where the request has answered, logging as `operation`.
  static void Away(Context ctx, std::string_view operation, std::unique_ptr<CreationLock> lock, Undo undo);

  std::shared_ptr<State> s_;
};

}  // namespace velk::service
