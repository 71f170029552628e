#pragma once
// The request context passed by reference through every layer: string key-values (such as
// "lang" and "requestID"), an optional deadline and cancellation. Copies share their
// cancellation state; derived contexts are cancelled with their parent.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/errors/error.h"

namespace velk::framework::context {

using Clock = std::chrono::steady_clock;

// "context canceled" and "context deadline exceeded"; compare with Error::Is.
const Error& ErrCanceled();
const Error& ErrDeadlineExceeded();

class Context;
using CancelFunc = std::function<void()>;

// What a piece of work keeps back of the stop's grace (stop.h) for what must follow it once it ends
// (taking back what it made): read at each step, so that it may follow what was seen meanwhile.
using StopReserve = std::function<Clock::duration()>;

class Context {
 public:
  // An empty context: no values, no deadline, never done.
  Context();
  static Context Background() { return Context(); }

  Context WithValue(std::string key, std::string value) const;
  // Empty when the key is absent.
  std::optional<std::string> Value(std::string_view key) const;
  std::string ValueOr(std::string_view key, std::string fallback = {}) const;

  Context WithDeadline(Clock::time_point deadline, CancelFunc* cancel = nullptr) const;
  Context WithTimeout(Clock::duration timeout, CancelFunc* cancel = nullptr) const;
  Context WithCancel(CancelFunc* cancel) const;
  // The same values without the deadline and cancellation: for work that must finish after the
  // request has ended (taking back a half-done change), under a deadline of its own.
  Context WithoutCancel() const;
  // The same context, ending also at the process's stop once it begins (stop.h): at the grace's end.
  // Its deadline reads the bound at each step, so work begun before the stop ends by it as well.
  Context WithStop() const;
  // Ending once the stop has begun where what `reserve` keeps back of the grace would no longer
  // fit before its end, and by the handlers' answers at the latest; ended so, its Err() is
  // ErrStopping() (stop.h).
  Context WithStop(StopReserve reserve) const;
  // Ending at the stop as `other` does (none where `other` does not), deadlines aside.
  Context WithStopOf(const Context& other) const;
  // The bound of the stop this context ends at: none before the stop begins, or where it does not
  // end at the stop.
  std::optional<Clock::time_point> StopDeadline() const;

  std::optional<Clock::time_point> Deadline() const;
  // Empty Error while live; ErrCanceled or ErrDeadlineExceeded once done.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  // Blocks until the context is done or `d` has passed; true when done.
  bool WaitFor(Clock::duration d) const;
  // Blocks until the context is done (never returns for a context that cannot end).
  void Wait() const;

  struct State;
  struct Values;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<const Values> values_;
};

}  // namespace velk::framework::context

namespace velk {
using framework::context::Context;
}
