#pragma once
// What a create keeps back of the stop's grace (framework/context/stop.h) for its own take-back,
// and the removals every take-back of the process sends. Once the stop has begun, a create sends a
// backend call only where the call and the take-back of all it would have made by then can both end
// within the grace; once its calls have answered it keeps nothing back, so that its rows are written
// where the write ends by the handlers' answers.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "framework/context/context.h"
#include "framework/context/stop.h"
#include "pkg/service/application/creation_lock.h"

namespace velk::service {

// Removals all take-backs of the process have in flight at once at most: a burst of failed creates
// does not crowd the backend, nor grow a thread for each of its removals.
inline constexpr size_t kRemovalsInFlight = 100;
// One take-back's removals in flight at once at most (a batch's): enough that thousands of
// removals of a few tens of milliseconds end within a grace.
inline constexpr size_t kTakeBackWindow = 16;

// The kinds of backend record a take-back removes, each paced by the removals of its kind.
enum class RemovalKind {
  kResource,     // an API interface's resource
  kApplication,  // an application, its role, the role's relation and grants
};

// A take-back's removal of one record of `kind` was answered `took` after it was sent.
void SawRemoval(RemovalKind kind, framework::context::Clock::duration took);
// What one removal (or lookup) of a take-back of `kind` is taken to need: the pace of the last
// removals of that kind, one slow one aside.
framework::context::Clock::duration RemovalTime(RemovalKind kind);

// What a take-back sends: its lookups of what a call left unsaid and its removals, one after
// another, and the removals it sends several at once (a batch's, ForEachInFlight).
struct TakeBackWork {
  size_t lookups = 0;
  size_t removals = 0;
  size_t at_once = 0;
};

// What one create keeps back, as it goes: while a call that makes backend records is out, what the
// take-back of all the create would then have made needs (its database steps, and its lookups and
// removals at their kind's pace, its window's ramp included); nothing otherwise.
class TakeBackReserve {
 public:
  explicit TakeBackReserve(RemovalKind kind);
  // `ctx`, ending once the stop has begun where what is kept back would no longer fit before the
  // grace's end, and by the handlers' answers at the latest (its Err() then ErrStopping()).
  Context Bind(const Context& ctx) const;
  // A call goes next whose take-back, with all made before it, is `work`.
  void Sending(const TakeBackWork& work) const;
  // The calls sent have answered: until the next, nothing is kept back.
  void Answered() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

// Runs a create, `create(ctx, reserve)`, under a context that keeps back of the stop's grace what
// its take-back needs as it goes (`reserve`); a failure the stop brought is answered as a refusal
// for the stop.
template <class Create>
auto WithTakeBackReserve(RemovalKind kind, const Context& request, Create&& create)
    -> std::invoke_result_t<Create, const Context&, const TakeBackReserve&> {
  const TakeBackReserve reserve(kind);
  const Context ctx = reserve.Bind(request);
  auto made = std::forward<Create>(create)(ctx, reserve);
  if (!made) return Fail(framework::context::ForStop(ctx, made.error()));
  return made;
}

// Runs `each(i)` for every i below `count`, each a removal, in the order of i, on this thread and
// threads shared by every take-back of the process, started only while one has a removal to send:
// at most kRemovalsInFlight of all take-backs at once, and of this one the first alone, then one
// more at once for each that has ended, up to kTakeBackWindow, so that a backend that stalls on the
// first is sent no other. Once one has thrown no more start; what it threw is thrown here once
// those running have ended. Where no thread can be had, this one runs them all.
void ForEachInFlight(size_t count, const std::function<void(size_t)>& each);

// Runs `call`, a take-back's backend removal of one record of `kind` already in flight, noting how
// long it took where the backend answered.
template <class Call>
auto Paced(RemovalKind kind, Call&& call) {
  const auto sent = framework::context::Clock::now();
  auto r = std::forward<Call>(call)();
  if (r || !BackendOutcomeUnknown(r.error())) SawRemoval(kind, framework::context::Clock::now() - sent);
  return r;
}

// Runs `call`, a take-back's backend removal of one record of `kind`, as one removal in flight
// (ForEachInFlight), paced.
template <class Call>
auto SendRemoval(RemovalKind kind, Call&& call) {
  std::optional<decltype(call())> r;
  ForEachInFlight(1, [&](size_t) { r.emplace(Paced(kind, call)); });
  return std::move(*r);
}

}  // namespace velk::service
