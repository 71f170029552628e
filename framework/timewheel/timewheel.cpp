#include "framework/timewheel/timewheel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <optional>
#include <thread>
#include <map>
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
  std::chrono::nanoseconds quantity;
  uint64_t slots = 0;

  std::mutex locker;
  std::condition_variable wake;  // the clock loop: an earlier wait was armed, or the wheel closed
  // Ticks are numbered from the wheel's start; `offset` is the next one, due at `next` when the
  // clock drives the wheel. Only armed ticks are kept: memory follows the waits, not the
  // 2,160,000 slots of 6 h, and the clock loop sleeps until the first armed tick instead of
  // waking on every one.
  uint64_t offset = 0;
  std::chrono::steady_clock::time_point next{};
  bool clocked = false;  // driven by the clock loop (not by hand)
  std::map<uint64_t, Signal> buckets;

  // One tick by hand.
  void OnTicker() {
    std::optional<Signal> due;
    {
      std::lock_guard lk(locker);
      if (auto it = buckets.find(offset); it != buckets.end()) {
        due = std::move(it->second);
        buckets.erase(it);
      }
      ++offset;
    }
    // Fired outside the lock: callbacks may arm new waits.
    if (due) detail::Firing::Fire(*due);
  }

  // Under the lock, before a wait is armed: the ticks that have passed while the clock loop slept
  // are counted, up to the first armed one (ticks from there on are the loop's to run).
  void CatchUp() {
    if (!clocked) return;
    const auto now = std::chrono::steady_clock::now();
    if (next > now) return;
    uint64_t passed = static_cast<uint64_t>((now - next) / quantity) + 1;
    if (!buckets.empty()) passed = std::min(passed, buckets.begin()->first - offset);
    offset += passed;
    next += quantity * static_cast<int64_t>(passed);
  }

  // Ticks at fixed points in time; after a stall the missed ticks are caught up so that no wait
  // lasts longer than asked.
  void Loop() {
    std::unique_lock lk(locker);
    next = std::chrono::steady_clock::now() + quantity;
    while (!stopped.load()) {
      if (buckets.empty()) {
        wake.wait(lk, [&] { return stopped.load() || !buckets.empty(); });
        continue;
      }
      const uint64_t first = buckets.begin()->first;
      const auto at = next + quantity * static_cast<int64_t>(first - offset);
      if (wake.wait_until(lk, at, [&] { return stopped.load() || buckets.empty() || buckets.begin()->first < first; }))
        continue;
      const auto now = std::chrono::steady_clock::now();
      const uint64_t passed = static_cast<uint64_t>((now - next) / quantity) + 1;
      offset += passed;
      next += quantity * static_cast<int64_t>(passed);
      std::vector<Signal> due;
      while (!buckets.empty() && buckets.begin()->first < offset) {
        due.push_back(std::move(buckets.begin()->second));
        buckets.erase(buckets.begin());
      }
      // Fired outside the lock: callbacks may arm new waits.
      lk.unlock();
      for (const auto& d : due) detail::Firing::Fire(d);
      lk.lock();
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
  c.CatchUp();
  const uint64_t tick = c.offset + k - 1;
  const bool earliest = c.buckets.empty() || tick < c.buckets.begin()->first;
  Signal s = c.buckets.try_emplace(tick).first->second;
  if (earliest) c.wake.notify_one();
  return s;
}

Status MemoryTimeWheel::Close() {
  Core& c = *core_;
  if (c.stopped.exchange(true)) return {};
  std::map<uint64_t, Signal> pending;
  {
    std::lock_guard lk(c.locker);
    pending.swap(c.buckets);
  }
  c.wake.notify_all();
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
  core->clocked = true;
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
