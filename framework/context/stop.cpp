#include "framework/context/stop.h"

#include <algorithm>
#include <atomic>

namespace velk::framework::context {

namespace {

// Since the clock's epoch; 0: not stopping.
std::atomic<Clock::rep> stop_by{0};
std::atomic<Clock::rep> steps_by{0};

std::optional<Clock::time_point> Read(const std::atomic<Clock::rep>& at) {
  const auto v = at.load();
  if (v == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(v));
}

}  // namespace

void BeginStop(Clock::time_point steps, Clock::time_point by) {
  steps_by = std::min(steps, by).time_since_epoch().count();
  stop_by = by.time_since_epoch().count();
}

std::optional<Clock::time_point> StopBound() { return Read(stop_by); }
std::optional<Clock::time_point> StepsBound() { return Read(steps_by); }

Clock::time_point UntilStop(Clock::time_point t) {
  const auto by = StopBound();
  return by ? std::min(t, *by) : t;
}

void ForgetStop() {
  stop_by = 0;
  steps_by = 0;
}

}  // namespace velk::framework::context
