#include "framework/utils/memory.h"

#include <malloc.h>
#include <time.h>

#include <condition_variable>
#include <mutex>

namespace velk::framework::utils {

namespace {

// CPU time of the whole process.
std::chrono::nanoseconds CpuTime() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

void BoundAllocator(int arenas) {
  if (arenas > 0) mallopt(M_ARENA_MAX, arenas);
  // The highest values glibc's own sliding thresholds reach on 64-bit systems (blocks up to 32 MiB
  // from the arenas, and up to twice that kept free at an arena's top), from the start instead of
  // learnt one freed block at a time.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

struct IdleMemoryTrimmer::State {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
};

IdleMemoryTrimmer::IdleMemoryTrimmer(std::chrono::milliseconds period) : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_, period] {
    const auto idle_below = period / 10;  // a tenth of a core
    auto last = CpuTime();
    bool worked = false;
    std::unique_lock lk(state->mu);
    while (!state->cv.wait_for(lk, period, [&] { return state->stop; })) {
      const auto used = CpuTime() - last;
      if (used >= idle_below) {
        worked = true;
      } else if (worked) {
        malloc_trim(0);
        worked = false;
      }
      last = CpuTime();  // after the trim: its own time is not work of the process
    }
  });
}

IdleMemoryTrimmer::~IdleMemoryTrimmer() {
  {
    std::lock_guard lk(state_->mu);
    state_->stop = true;
  }
  state_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace velk::framework::utils
