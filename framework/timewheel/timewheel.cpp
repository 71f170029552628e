#include "framework/timewheel/timewheel.h"

#include <atomic>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velk::framework::timewheel {

const Error& ErrStopped() {
  static const Error e = Error::New("time-wheel is stopped");
  return e;
}

const Error& ErrExceedMaximumTimespan() {
  static const Error e = Error::New("exceed time-wheel maximum timespan");
  return e;
}

void ManualTicker::Advance(int ticks) {
  std::lock_guard lk(mu_);
  for (int i = 0; i < ticks && tick_; ++i) tick_();
}

void ManualTicker::Attach(std::function<void()> tick) {
  std::lock_guard lk(mu_);
  tick_ = std::move(tick);
}

Option WithMinimumQuantity(std::chrono::nanoseconds d) {
  return [d](Options& o) { o.minimumQuantity = d; };
}
Option WithMaximumTimespan(std::chrono::nanoseconds d) {
  return [d](Options& o) { o.timespan = d; };
}
Option WithCoroutinePool(std::shared_ptr<pool::Pool> p) {
  return [p = std::move(p)](Options& o) { o.pool = p; };
}
Option WithManualTicker(std::shared_ptr<ManualTicker> t) {
  return [t = std::move(t)](Options& o) { o.ticker = t; };
}

struct MemoryTimeWheel::Core {
  std::atomic<bool> stopped{false};
  Signal closed;  // ends the ticker loop
  std::chrono::nanoseconds quantity;
  uint64_t slots = 0;

  std::mutex locker;
  uint64_t offset = 0;
  // Only armed slots are kept: memory follows the waits, not the 2,160,000 slots of 6 h.
  std::unordered_map<uint64_t, Signal> buckets;

  void OnTicker() {
    std::optional<Signal> due;
    {
      std::lock_guard lk(locker);
      if (auto it = buckets.find(offset); it != buckets.end()) {
        due = std::move(it->second);
        buckets.erase(it);
      }
      offset = (offset + 1) % slots;
    }
    // Fired outside the lock: callbacks may arm new waits.
    if (due) detail::Firing::Fire(*due);
  }

  // Ticks at fixed points in time; after a stall the missed ticks are caught up so that no wait
  // lasts longer than asked.
  void Loop() {
    auto next = std::chrono::steady_clock::now() + quantity;
    while (!closed.WaitUntil(next)) {
      auto now = std::chrono::steady_clock::now();
      while (next <= now && !stopped.load()) {
        OnTicker();
        next += quantity;
      }
    }
  }

  Status Check(std::chrono::nanoseconds d) const {
    if (stopped.load()) return Fail(ErrStopped());
    if (d < quantity) return {};
    if (static_cast<uint64_t>(d / quantity) > slots) return Fail(ErrExceedMaximumTimespan());
    return {};
  }
};

MemoryTimeWheel::MemoryTimeWheel(std::shared_ptr<Core> core) : core_(std::move(core)) {}

MemoryTimeWheel::~MemoryTimeWheel() { Close(); }

Result<Signal> MemoryTimeWheel::After(std::chrono::nanoseconds d) {
  Core& c = *core_;
  if (auto st = c.Check(d); !st) return Fail(st.error());
  if (d < c.quantity) return Signal::AlreadyFired();
  const auto k = static_cast<uint64_t>(d / c.quantity);
  std::lock_guard lk(c.locker);
  // Re-checked under the lock: a wait armed after Close cleared the slots would never fire.
  if (c.stopped.load()) return Fail(ErrStopped());
  const uint64_t slot = (c.offset + k - 1) % c.slots;
  return c.buckets.try_emplace(slot).first->second;
}

Status MemoryTimeWheel::Close() {
  Core& c = *core_;
  if (c.stopped.exchange(true)) return {};
  detail::Firing::Fire(c.closed);
  std::unordered_map<uint64_t, Signal> pending;
  {
    std::lock_guard lk(c.locker);
    pending.swap(c.buckets);
  }
  for (auto& [slot, sig] : pending) detail::Firing::Fire(sig);
  return {};
}

bool MemoryTimeWheel::Stopped() const { return core_->stopped.load(); }

Status MemoryTimeWheel::Validate(std::chrono::nanoseconds d) const { return core_->Check(d); }

std::shared_ptr<MemoryTimeWheel> NewMemoryTimeWheel(std::vector<Option> opts) {
  Options o;
  for (const auto& f : opts) f(o);
  if (o.minimumQuantity <= std::chrono::nanoseconds::zero()) o.minimumQuantity = Options{}.minimumQuantity;
  auto core = std::make_shared<MemoryTimeWheel::Core>();
  core->quantity = o.minimumQuantity;
  const int64_t n = o.timespan / o.minimumQuantity;
  core->slots = n < 1 ? 1 : static_cast<uint64_t>(n);
  auto wheel = std::make_shared<MemoryTimeWheel>(core);

  if (o.ticker) {
    std::weak_ptr<MemoryTimeWheel::Core> weak = core;
    o.ticker->Attach([weak] {
      if (auto c = weak.lock(); c && !c->stopped.load()) c->OnTicker();
    });
    return wheel;
  }
  auto loop = [core] { core->Loop(); };
  if (!o.pool || !o.pool->Submit(loop)) std::thread(loop).detach();
  return wheel;
}

Result<std::shared_ptr<TimeWheel>> NewTimeWheel(const Config* cfg, std::shared_ptr<pool::Pool> p) {
  Config c = cfg ? *cfg : Config{};
  return std::shared_ptr<TimeWheel>(NewMemoryTimeWheel(
      {WithMaximumTimespan(c.MaximumTimespan), WithMinimumQuantity(c.MinimumQuantity), WithCoroutinePool(std::move(p))}));
}

}  // namespace velk::framework::timewheel
