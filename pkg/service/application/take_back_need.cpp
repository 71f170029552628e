#include "pkg/service/application/take_back_need.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace velk::service {

namespace {

using Clock = framework::context::Clock;
using namespace std::chrono_literals;

// A removal is taken to need no less than this (a backend's round trip on a loaded host), nor more
// than the ceiling (a backend slower than that is stalled, and its take-back cut at the grace's
// end); before any removal has been seen, the default. Only removals count: a create's own call
// may be held long by what it makes, which tells nothing of how long a removal takes.
constexpr Clock::duration kRemovalAtLeast = 10ms;
constexpr Clock::duration kRemovalAtMost = 2s;
constexpr Clock::duration kRemovalUnseen = 50ms;
// The take-back's own database steps (what the create stored made final, its rows read back, the
// claim confirmed) and handing it to a thread of its own.
constexpr Clock::duration kTakeBackSteps = 300ms;

// The last removals seen: the slowest of them paces the next, so that one slow stretch is allowed
// for and forgotten once that many quicker removals have come.
class Seen {
 public:
  void Add(Clock::duration took) {
    std::lock_guard lk(mu_);
    last_[next_++ % last_.size()] = took;
    count_ = std::min(count_ + 1, last_.size());
  }
  Clock::duration Slowest() const {
    std::lock_guard lk(mu_);
    if (count_ == 0) return kRemovalUnseen;
    return *std::max_element(last_.begin(), last_.begin() + static_cast<std::ptrdiff_t>(count_));
  }

 private:
  mutable std::mutex mu_;
  std::array<Clock::duration, 16> last_{};
  size_t next_ = 0;
  size_t count_ = 0;
};

Seen& Calls() {
  static Seen seen;
  return seen;
}

}  // namespace

void SawRemoval(Clock::duration took) { Calls().Add(took); }

Clock::duration RemovalTime() { return std::clamp(Calls().Slowest(), kRemovalAtLeast, kRemovalAtMost); }

Clock::duration TakeBackNeed(size_t removals, size_t in_flight) {
  in_flight = std::max<size_t>(in_flight, 1);
  const auto rounds = static_cast<Clock::rep>((removals + in_flight - 1) / in_flight);
  return kTakeBackSteps + RemovalTime() * rounds;
}

Context UntilTakeBackFits(const Context& ctx, size_t removals, size_t in_flight) {
  return ctx.WithStop([removals, in_flight] { return TakeBackNeed(removals, in_flight); });
}

void ForEachInFlight(size_t count, size_t in_flight, const std::function<void(size_t)>& each) {
  in_flight = std::max<size_t>(in_flight, 1);
  std::mutex mu;
  std::condition_variable cv;
  size_t next = 0, running = 0, ended = 0;
  std::exception_ptr thrown;
  auto work = [&] {
    std::unique_lock lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return thrown || next >= count || running < std::min(in_flight, ended + 1); });
      if (thrown || next >= count) return;
      const size_t i = next++;
      ++running;
      lk.unlock();
      std::exception_ptr failed;
      try {
        each(i);
      } catch (...) {
        failed = std::current_exception();
      }
      lk.lock();
      --running;
      ++ended;
      if (failed && !thrown) thrown = failed;
      cv.notify_all();
    }
  };
  std::vector<std::thread> helpers;
  const size_t at_once = std::min(in_flight, count);
  helpers.reserve(at_once);
  for (size_t k = 1; k < at_once; ++k) {
    try {
      helpers.emplace_back(work);
    } catch (...) {
      break;
    }
  }
  work();
  for (auto& t : helpers) t.join();
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace velk::service
