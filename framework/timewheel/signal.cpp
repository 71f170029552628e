/*
 * Copies of a signal share one state, whose mutex orders firing against waiting and registering: a
 * callback queued before the firing runs on the firing thread, a later one on its registrant's.
 */
#include "framework/timewheel/signal.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace velk::framework::timewheel {

struct Signal::State {
  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
  std::vector<std::function<void()>> callbacks;
};

Signal::Signal() : st_(std::make_shared<State>()) {}

Signal Signal::AlreadyFired() {
  Signal s;
  s.st_->fired = true;
  return s;
}

bool Signal::Fired() const {
  std::lock_guard lk(st_->mu);
  return st_->fired;
}

void Signal::Wait() const {
  std::unique_lock lk(st_->mu);
  // The predicate lets a wait begun after the firing return at once and absorbs spurious wakeups.
  st_->cv.wait(lk, [&] { return st_->fired; });
}

bool Signal::WaitFor(std::chrono::nanoseconds d) const {
  return WaitUntil(std::chrono::steady_clock::now() + d);
}

bool Signal::WaitUntil(std::chrono::steady_clock::time_point t) const {
  std::unique_lock lk(st_->mu);
  return st_->cv.wait_until(lk, t, [&] { return st_->fired; });
}

void Signal::OnFire(std::function<void()> fn) const {
  {
    std::lock_guard lk(st_->mu);
    if (!st_->fired) {
      st_->callbacks.push_back(std::move(fn));
      return;
    }
  }
  // Called with the mutex released, so fn may use this same signal without deadlocking.
  fn();
}

void Signal::Fire() const {
  std::vector<std::function<void()>> cbs;
  {
    std::lock_guard lk(st_->mu);
    if (st_->fired) return;
    st_->fired = true;
    // Emptied under the lock that sets the flag, so no callback can be queued after this and left
    // unrun.
    cbs.swap(st_->callbacks);
  }
  st_->cv.notify_all();
  for (auto& f : cbs) f();
}

}  // namespace velk::framework::timewheel
