/*
 * Builds contexts as two linked chains, one of values and one of cancellation states, where
 * deriving a context adds a node in front and leaves the original as it was. Cancelling pushes the
 * error down to the child states, while deadlines and the stop are found by walking up to the
 * parents on each question. A child owns its parent and the parent only watches the child, so no
 * cycle keeps them alive.
 */
#include "framework/context/context.h"

#include "framework/context/stop.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace velk::framework::context {

const Error& ErrCanceled() {
  static const Error e = Error::New("context canceled");
  return e;
}
const Error& ErrDeadlineExceeded() {
  static const Error e = Error::New("context deadline exceeded");
  return e;
}

struct Context::Values {
  std::shared_ptr<const Values> parent;
  std::string key;
  std::string value;
};

// Cancellation state. A deadline is checked lazily on every Err() and while waiting, so no
// timer thread is needed.
struct Context::State : std::enable_shared_from_this<State> {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;
  bool stop = false;  // ends at the stop too, once it begins
  std::shared_ptr<const StopReserve> reserve;  // what it keeps back of the grace, when stop
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  Error err;
  std::vector<std::weak_ptr<State>> children;

  // Walks from this state to the root, and the nearest one that has ended gives the reason. One
  // mutex is held at a time.
  Error CurrentErr() const {
    for (const State* s = this; s != nullptr; s = s->parent.get()) {
      {
        std::lock_guard lk(s->mu);
        if (s->err) return s->err;
      }
      if (s->deadline && Clock::now() >= *s->deadline) return ErrDeadlineExceeded();
      if (auto b = s->StopAt(); b && Clock::now() >= *b) return s->reserve ? ErrStopping() : ErrDeadlineExceeded();
    }
    return Error();
  }

  // The earliest bound on the chain wins: under a parent that ends in 2 s, a child given 5 s still
  // ends in 2 s.
  std::optional<Clock::time_point> EffectiveDeadline() const {
    std::optional<Clock::time_point> d;
    for (const State* s = this; s != nullptr; s = s->parent.get()) {
      if (s->deadline && (!d || *s->deadline < *d)) d = s->deadline;
      if (auto b = s->StopAt(); b && (!d || *b < *d)) d = b;
    }
    return d;
  }

  std::optional<Clock::time_point> StopAt() const {
    if (!stop) return std::nullopt;
    const auto plan = CurrentStop();
    if (!plan) return std::nullopt;
    if (!reserve) return plan->by;
    // With by 10 s away, answers_by 8 s away and a reserve of 3 s, this gives 7 s. The reserve is
    // called on each read, so the bound can move.
    return std::min(plan->answers_by, plan->by - (*reserve)());
  }

  void Cancel(const Error& why) {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lk(mu);
      // The first reason stays; a later cancel changes nothing.
      if (err) return;
      err = why;
      // The children are taken out under the lock and cancelled after it is released, so no
      // parent's mutex is held while a child's is taken.
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids)
      if (auto k = w.lock()) k->Cancel(why);
  }
};

Context::Context() = default;

Context Context::WithValue(std::string key, std::string value) const {
  Context c = *this;
  c.values_ = std::make_shared<const Values>(Values{values_, std::move(key), std::move(value)});
  return c;
}

std::optional<std::string> Context::Value(std::string_view key) const {
  for (const Values* v = values_.get(); v != nullptr; v = v->parent.get())
    if (v->key == key) return v->value;
  return std::nullopt;
}

std::string Context::ValueOr(std::string_view key, std::string fallback) const {
  for (const Values* v = values_.get(); v != nullptr; v = v->parent.get())
    if (v->key == key) return v->value;
  return fallback;
}

Context Context::WithCancel(CancelFunc* cancel) const {
  Context c = *this;
  auto st = std::make_shared<State>();
  st->parent = state_;
  if (state_) {
    // Reading the parent's error and registering happen under one lock: a concurrent Cancel either
    // finds the new child in the list or has already left the error to copy.
    std::lock_guard lk(state_->mu);
    if (state_->err) st->err = state_->err;
    // Drop expired registrations so long-lived parents do not grow without bound.
    std::erase_if(state_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
    state_->children.push_back(st);
  }
  c.state_ = st;
  if (cancel) {
    // The cancel function does not keep the state alive; called after the state is gone, it does
    // nothing.
    std::weak_ptr<State> w = st;
    *cancel = [w] {
      if (auto s = w.lock()) s->Cancel(ErrCanceled());
    };
  }
  return c;
}

Context Context::WithoutCancel() const {
  Context c;
  c.values_ = values_;
  return c;
}

Context Context::WithStop() const {
  Context c = WithCancel(nullptr);
  // WithCancel has just made a new state, so the flag does not reach the contexts that share this
  // one's.
  c.state_->stop = true;
  return c;
}

Context Context::WithStop(StopReserve reserve) const {
  Context c = WithCancel(nullptr);
  c.state_->stop = true;
  c.state_->reserve = std::make_shared<const StopReserve>(std::move(reserve));
  return c;
}

Context Context::WithStopOf(const Context& other) const {
  // The nearest state of `other` that ends at the stop decides, and its reserve is shared.
  for (const State* s = other.state_.get(); s != nullptr; s = s->parent.get()) {
    if (!s->stop) continue;
    Context c = WithCancel(nullptr);
    c.state_->stop = true;
    c.state_->reserve = s->reserve;
    return c;
  }
  return *this;
}

std::optional<Clock::time_point> Context::StopDeadline() const {
  std::optional<Clock::time_point> d;
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get())
    if (auto b = s->StopAt(); b && (!d || *b < *d)) d = b;
  return d;
}

Context Context::WithDeadline(Clock::time_point deadline, CancelFunc* cancel) const {
  Context c = WithCancel(cancel);
  c.state_->deadline = deadline;
  return c;
}

Context Context::WithTimeout(Clock::duration timeout, CancelFunc* cancel) const {
  return WithDeadline(Clock::now() + timeout, cancel);
}

std::optional<Clock::time_point> Context::Deadline() const {
  return state_ ? state_->EffectiveDeadline() : std::nullopt;
}

Error Context::Err() const { return state_ ? state_->CurrentErr() : Error(); }

bool Context::WaitFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  if (!state_) {
    std::this_thread::sleep_until(until);
    return false;
  }
  for (;;) {
    // Asked before the time is compared, so a context already done gives true even when `d` is
    // zero.
    if (Err()) return true;
    auto now = Clock::now();
    if (now >= until) return false;
    auto wake = until;
    if (auto dl = Deadline(); dl && *dl < wake) wake = *dl;
    // Parents notify only their own waiters; poll in short steps so a parent's cancel is seen.
    auto step = std::min<Clock::duration>(wake - now, std::chrono::milliseconds(20));
    std::unique_lock lk(state_->mu);
    // A cancel may have come between Err() and this lock; its notification is already gone, so the
    // error is read again before sleeping.
    if (state_->err) return true;
    state_->cv.wait_for(lk, step);
  }
}

void Context::Wait() const {
  // False only means that the hour has passed, so the wait starts again.
  while (!WaitFor(std::chrono::hours(1))) {
  }
}

}  // namespace velk::framework::context
