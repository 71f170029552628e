#pragma once
// What a create keeps back of the stop's grace (framework/context/stop.h) for its own take-back:
// the removals it would send, at the pace this process has seen its backend removals go, so that
// once the stop has begun a create goes on while its own steps and its take-back can both end
// within the grace.
#include <chrono>
#include <cstddef>
#include <functional>
#include <utility>

#include "framework/context/context.h"
#include "pkg/service/application/creation_lock.h"

namespace velk::service {

// Removals a batch's take-back sends at once: enough that thousands of removals of a few tens of
// milliseconds end within a grace, few enough not to crowd the backend.
inline constexpr size_t kRemovalsInFlight = 16;
// Backend calls an application's take-back sends one after another at most: its lookups of what a
// call left unsaid, the removals of its grants, role relation, role and application.
inline constexpr size_t kApplicationTakeBackCalls = 7;

// A backend removal of one record was answered `took` after it was sent.
void SawRemoval(framework::context::Clock::duration took);
// What a removal is taken to need: the slowest of the last ones seen, within sane bounds.
framework::context::Clock::duration RemovalTime();
// What a take-back of `removals` sent `in_flight` at once needs, its database steps included.
framework::context::Clock::duration TakeBackNeed(size_t removals, size_t in_flight = 1);
// The create's context, ending once the stop has begun where what is left of the grace would no
// longer hold such a take-back (by the handlers' answers at the latest).
Context UntilTakeBackFits(const Context& ctx, size_t removals, size_t in_flight = 1);

// Runs `each(i)` for every i below `count`, started in the order of i on this thread and a few of
// its own: the first alone, then one more at once for each that has ended, up to `in_flight`, so
// that a backend that stalls on the first is sent no other. Once one has thrown no more start; what
// it threw is thrown here once those running have ended. Where no more threads can be had, fewer
// run at once.
void ForEachInFlight(size_t count, size_t in_flight, const std::function<void(size_t)>& each);

// Runs `call`, a backend removal of one record, noting how long it took where the backend answered.
template <class Call>
auto Paced(Call&& call) {
  const auto sent = framework::context::Clock::now();
  auto r = std::forward<Call>(call)();
  if (r || !BackendOutcomeUnknown(r.error())) SawRemoval(framework::context::Clock::now() - sent);
  return r;
}

}  // namespace velk::service
