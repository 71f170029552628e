/*
 * Holds the plan of the process's stop in three process-wide atomics and tells from them whether a
 * stop is under way and when it ends. BeginStop fills them, the readers test stop_by first, and
 * ForStop turns the errors of contexts that ended by the stop into refusals.
 */
#include "framework/context/stop.h"

#include <algorithm>
#include <atomic>

namespace velk::framework::context {

using namespace std::chrono_literals;

namespace {

// Since the clock's epoch; by 0: not stopping. Set before `by`, read after it.
std::atomic<Clock::rep> answers_by{0};
std::atomic<Clock::rep> writes_by{0};
std::atomic<Clock::rep> stop_by{0};

Clock::time_point At(Clock::rep v) { return Clock::time_point(Clock::duration(v)); }

}  // namespace

StopPlan PlanStop(Clock::time_point begun, Clock::duration grace) {
  // A grace of 10 s caps the reserve at 1 s: answers by 9 s, writes by 9.75 s, the end at 10 s. A
  // grace of 2 s reserves 0.4 s, which gives 1.6 s, 1.9 s and 2 s.
  const auto reserve = std::min<Clock::duration>(grace / 5, 1s);
  return StopPlan{begun + grace - reserve, begun + grace - reserve / 4, begun + grace};
}

void BeginStop(const StopPlan& plan) {
  answers_by = std::min(plan.answers_by, plan.by).time_since_epoch().count();
  writes_by = std::min(plan.writes_by, plan.by).time_since_epoch().count();
  // Stored last, so that a reader who finds it non-zero also finds the two bounds above.
  stop_by = plan.by.time_since_epoch().count();
}

std::optional<StopPlan> CurrentStop() {
  const auto by = stop_by.load();
  if (by == 0) return std::nullopt;
  return StopPlan{At(answers_by.load()), At(writes_by.load()), At(by)};
}

std::optional<Clock::time_point> StopBound() {
  const auto by = stop_by.load();
  if (by == 0) return std::nullopt;
  return At(by);
}

Clock::time_point UntilStop(Clock::time_point t) {
  const auto by = StopBound();
  return by ? std::min(t, *by) : t;
}

const Error& ErrStopping() {
  static const Error e = Error::WithCauses("the server is stopping", {ErrDeadlineExceeded()});
  return e;
}

Error ForStop(const Context& ctx, Error err) {
  if (!err || err.Is(ErrStopping()) || !ctx.Err().Is(ErrStopping())) return err;
  return Error::WithCauses("the server is stopping: " + err.Text(), {ErrStopping(), err});
}

void ForgetStop() {
  stop_by = 0;
  answers_by = 0;
  writes_by = 0;
}

}  // namespace velk::framework::context
