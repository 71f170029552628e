#pragma once
// The process's one bounded pool of background tasks. Tasks run on OS threads that are made
// when no idle one is at hand and retire after a short idle spell, so an idle process keeps
// only a few threads whatever the capacity.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "framework/errors/error.h"

namespace velk::framework::pool {

struct PoolConfig {
  // Most tasks running at once; 0 or less means no bound.
  int64_t Capacity = 100000;
  // Reserve the idle-worker bookkeeping for the full capacity at construction.
  bool PreAllocMemory = false;
  // Carried for the owner of the settings; the pool reports crashes through its own hook.
  std::function<void(std::exception_ptr)> OnPanicHandler;
};

// Settings of the worker machinery that the program leaves at their defaults.
struct WorkerOptions {
  std::chrono::nanoseconds ExpiryDuration = std::chrono::seconds(1);
};

class Pool {
 public:
  virtual ~Pool() = default;
  virtual int64_t Cap() const = 0;
  virtual PoolConfig Config() const = 0;
  // Capacity minus running; -1 when unbounded.
  virtual int64_t Free() const = 0;
  // Closes the pool: later and waiting Submit calls fail; running tasks finish.
  virtual void Release() = 0;
  virtual int64_t Running() const = 0;
  // Waits while the pool is at capacity; never refuses for load.
  virtual Status Submit(std::function<void()> task) = 0;
  // Callers waiting in Submit.
  virtual int64_t Waiting() const = 0;
};

// "this pool has been closed"
const Error& ErrPoolClosed();
// "can not set up a negative capacity under PreAlloc mode"
const Error& ErrInvalidPreAllocSize();

// No settings: capacity 100000 without pre-allocation. Destroying the returned pool releases it.
Result<std::shared_ptr<Pool>> NewCoroutinePool(const PoolConfig* cfg = nullptr, WorkerOptions opts = {});

// What a caught exception says. A thrown velk::Error is kept as the error itself; a
// std::exception gives its what(), a thrown string or C string its text.
struct Crash {
  Error error;       // set only when an Error value was thrown
  std::string text;  // the value's text form
};
Crash DescribeCrash(std::exception_ptr e);

// A caught crash as an error: nothing stays nothing, a thrown Error stays itself, anything else
// becomes "panic errors: <text>".
Error ConvertPanic(std::exception_ptr e);

}  // namespace velk::framework::pool
