#pragma once
// The process's stop: one plan, taken as it begins, that everything the stop waits for reads at
// each step (a statement, a call, a wait), so that what was under way when it began ends by then as
// well. The grace is divided here alone: the handlers answer by `answers_by`, the last answers are
// written by `writes_by`, and everything else (the take-backs of what creates made, the claim
// keepers' last statements, the cache's payments) ends by `by`, the grace's end. A create sends a
// backend call while the call and the take-back of what it would then have made can both end by
// then: it keeps back of the grace what that take-back needs (Context::WithStop with a reserve).
// Once its calls have answered it keeps nothing back: its rows are written where that ends by the
// handlers' answers.
//
// A backend call already sent when the stop begins keeps the deadline it was sent with (gRPC takes
// it once, as the call goes): it is not cut at the stop's bound. What it made is known once it
// answers: stored where the create's write can still end in time, taken back otherwise. A
// take-back's removals, once sent, go on for as long as the process lives; the process ends at the
// grace's end whatever is still running.
#include <optional>

#include "framework/context/context.h"

namespace velk::framework::context {

struct StopPlan {
  Clock::time_point answers_by;  // handlers still running then are answered for them
  Clock::time_point writes_by;   // the last answers are written
  Clock::time_point by;          // the grace's end
};

// How a stop of `grace` begun at `begun` divides it: the handlers' answers leave a fifth of the
// grace (a second at most) for writing the last answers and letting the threads go.
StopPlan PlanStop(Clock::time_point begun, Clock::duration grace);

// Set once, as the stop begins.
void BeginStop(const StopPlan& plan);
// None until the stop begins.
std::optional<StopPlan> CurrentStop();
std::optional<Clock::time_point> StopBound();
// `t`, or the stop's bound when that comes first.
Clock::time_point UntilStop(Clock::time_point t);

// What a context that keeps back part of the grace (WithStop with a reserve) ends with once its
// bound has passed: the server is stopping. It is a deadline that passed
// (Is(ErrDeadlineExceeded())); a request that fails on it is answered as the server answers the
// requests it cannot serve at the stop.
const Error& ErrStopping();
// `err` as a refusal for the stop (Is(ErrStopping())) where `ctx` has ended by its stop bound;
// `err` otherwise.
Error ForStop(const Context& ctx, Error err);

// For tests that stop and go on: the process is not stopping any more.
void ForgetStop();

}  // namespace velk::framework::context
