#pragma once
// Cheap one-shot waits: one ticker advances a ring of slots, and every wait that ends in the
// same slot shares one signal. Only slots that hold a wait take memory.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/errors/error.h"
#include "framework/pool/pool.h"
#include "framework/timewheel/signal.h"

namespace velk::framework::timewheel {

// "time-wheel is stopped"
const Error& ErrStopped();
// "exceed time-wheel maximum timespan"
const Error& ErrExceedMaximumTimespan();

class TimeWheel {
 public:
  virtual ~TimeWheel() = default;
  // A signal that fires after at most `d` (and less than two slot lengths early); shorter than
  // one slot: a signal that has already fired.
  virtual Result<Signal> After(std::chrono::nanoseconds d) = 0;
  // Stops the wheel and wakes every pending waiter; later calls do nothing.
  virtual Status Close() = 0;
  virtual bool Stopped() const = 0;
  // Whether After would accept `d` now, with the error After would give; nothing is armed.
  virtual Status Validate(std::chrono::nanoseconds d) const = 0;
};

// Drives a wheel by hand instead of by the clock (tests): each Advance step is one tick.
class ManualTicker {
 public:
  void Advance(int ticks = 1);
  // Set by the wheel built with this ticker.
  void Attach(std::function<void()> tick);

 private:
  std::mutex mu_;
  std::function<void()> tick_;
};

struct Options {
  std::chrono::nanoseconds minimumQuantity = std::chrono::milliseconds(10);  // slot length
  std::chrono::nanoseconds timespan = std::chrono::hours(6);                 // horizon
  std::shared_ptr<pool::Pool> pool;
  std::shared_ptr<ManualTicker> ticker;
};
using Option = std::function<void(Options&)>;

Option WithMinimumQuantity(std::chrono::nanoseconds d);
Option WithMaximumTimespan(std::chrono::nanoseconds d);
Option WithCoroutinePool(std::shared_ptr<pool::Pool> p);
Option WithManualTicker(std::shared_ptr<ManualTicker> t);

// The wheel handed out; destroying it closes the wheel.
class MemoryTimeWheel final : public TimeWheel {
 public:
  ~MemoryTimeWheel() override;
  Result<Signal> After(std::chrono::nanoseconds d) override;
  Status Close() override;
  bool Stopped() const override;
  Status Validate(std::chrono::nanoseconds d) const override;

  struct Core;
  explicit MemoryTimeWheel(std::shared_ptr<Core> core);

 private:
  std::shared_ptr<Core> core_;
};

// A slot length of zero or less falls back to 10 ms; a horizon shorter than one slot becomes
// one slot. The ticker runs on the pool when one is given (on a thread of its own when there is
// none or the pool refuses it), or is driven by hand with WithManualTicker.
std::shared_ptr<MemoryTimeWheel> NewMemoryTimeWheel(std::vector<Option> opts = {});

// The wheel's settings as the service context gives them: horizon, then slot length.
struct Config {
  std::chrono::nanoseconds MaximumTimespan = std::chrono::hours(6);
  std::chrono::nanoseconds MinimumQuantity = std::chrono::milliseconds(10);
};
Result<std::shared_ptr<TimeWheel>> NewTimeWheel(const Config* cfg, std::shared_ptr<pool::Pool> p);

}  // namespace velk::framework::timewheel
