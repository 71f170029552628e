#pragma once
// The process's stop: one bound, taken as it begins, that everything the stop waits for reads at
// each step (a statement, a call, a wait), so that what was under way when it began ends by then as
// well. Requests' own steps end earlier, by the steps' bound, leaving the rest of the grace to
// taking back what they leave half made.
#include <optional>

#include "framework/context/context.h"

namespace velk::framework::context {

// Set once, as the stop begins: `steps_by` (no later than `by`) ends the requests' own steps, `by`
// everything the stop waits for.
void BeginStop(Clock::time_point steps_by, Clock::time_point by);
// None until the stop begins.
std::optional<Clock::time_point> StopBound();
std::optional<Clock::time_point> StepsBound();
// `t`, or the stop's bound when that comes first.
Clock::time_point UntilStop(Clock::time_point t);

// For tests that stop and go on: the process is not stopping any more.
void ForgetStop();

}  // namespace velk::framework::context
