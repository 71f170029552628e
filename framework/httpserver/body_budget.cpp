#include "framework/httpserver/body_budget.h"

namespace velk::framework::httpserver {

void BodyBudget::SetLimits(int64_t limit, int64_t large_limit) {
  limit_ = limit;
  large_limit_ = large_limit;
}

int BodyBudget::Grab(int64_t n, int64_t large) {
  if (used_.fetch_add(n) + n > limit_) {
    used_.fetch_sub(n);
    return 1;
  }
  if (large > 0 && large_used_.fetch_add(large) + large > large_limit_) {
    large_used_.fetch_sub(large);
    used_.fetch_sub(n);
    return 2;
  }
  return 0;
}

bool BodyBudget::TryTake(uint64_t ticket, int64_t n, int64_t large) {
  if (n <= 0 && large <= 0) return true;
  if (waiting_.load() == 0) {
    if (Grab(n, large) == 0) return true;
    // What it took for a moment may have kept a request that came meanwhile waiting.
    if (waiting_.load() > 0) Kick();
    return false;
  }
  Ended ended;
  std::unique_lock lk(mu_);
  Waiter w;
  w.ticket = ticket;
  Join(w, n, large, true, ended);
  const bool taken = w.state == Waiter::State::kTaken;
  if (!taken) {
    Remove(w);
    // It may have stood first in line, holding up the ones behind it.
    Admit(ended);
  }
  lk.unlock();
  Notify(ended);
  return taken;
}

bool BodyBudget::Take(Waiter& w, int64_t n, int64_t large, Clock::time_point deadline) {
  if (n <= 0 && large <= 0) return true;
  if (w.holds + n > limit_ || large > large_limit_) return false;
  if (waiting_.load() == 0 && Grab(n, large) == 0) return true;
  Ended ended;
  std::unique_lock lk(mu_);
  if (closed_) return false;
  Join(w, n, large, false, ended);
  while (w.state == Waiter::State::kWaiting) {
    if (w.cv.wait_until(lk, deadline) == std::cv_status::timeout && w.state == Waiter::State::kWaiting) {
      Remove(w);
      w.state = Waiter::State::kRefused;
      Admit(ended);
    }
  }
  const bool taken = w.state == Waiter::State::kTaken;
  w.state = Waiter::State::kIdle;
  lk.unlock();
  Notify(ended);
  return taken;
}

BodyBudget::Outcome BodyBudget::Enqueue(Waiter& w, int64_t n, int64_t large) {
  if (n <= 0 && large <= 0) return Outcome::kTaken;
  if (w.holds + n > limit_ || large > large_limit_) return Outcome::kRefused;
  if (waiting_.load() == 0 && Grab(n, large) == 0) return Outcome::kTaken;
  Ended ended;
  std::unique_lock lk(mu_);
  if (closed_) return Outcome::kRefused;
  // Its own end is told by what this returns, not by `done`.
  auto done = std::exchange(w.done, nullptr);
  Join(w, n, large, false, ended);
  Outcome outcome = Outcome::kWaiting;
  if (w.state == Waiter::State::kTaken) outcome = Outcome::kTaken;
  if (w.state == Waiter::State::kRefused) outcome = Outcome::kRefused;
  if (outcome != Outcome::kWaiting) w.state = Waiter::State::kIdle;
  w.done = std::move(done);
  lk.unlock();
  Notify(ended);
  return outcome;
}

bool BodyBudget::Withdraw(Waiter& w) {
  Ended ended;
  std::unique_lock lk(mu_);
  if (w.state != Waiter::State::kWaiting) return false;
  Remove(w);
  w.state = Waiter::State::kIdle;
  Admit(ended);
  lk.unlock();
  Notify(ended);
  return true;
}

void BodyBudget::Give(int64_t n, int64_t large) {
  if (n > 0) used_.fetch_sub(n);
  if (large > 0) large_used_.fetch_sub(large);
  if (waiting_.load() > 0) Kick();
}

void BodyBudget::Kick() {
  Ended ended;
  {
    std::lock_guard lk(mu_);
    Admit(ended);
  }
  Notify(ended);
}

void BodyBudget::Close() {
  Ended ended;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    while (!line_.empty()) {
      Waiter& w = *line_.begin()->second;
      Remove(w);
      End(w, false, ended);
    }
  }
  Notify(ended);
}

void BodyBudget::Join(Waiter& w, int64_t n, int64_t large, bool tentative, Ended& ended) {
  w.need = n;
  w.large = large;
  w.tentative = tentative;
  w.state = Waiter::State::kWaiting;
  Insert(w);
  Admit(ended);
}

void BodyBudget::Insert(Waiter& w) {
  line_.emplace(w.ticket, &w);
  if (w.tentative) return;
  waiting_.fetch_add(1);
  waiters_hold_ += w.holds;
}

void BodyBudget::Remove(Waiter& w) {
  auto [first, last] = line_.equal_range(w.ticket);
  for (auto it = first; it != last; ++it)
    if (it->second == &w) {
      line_.erase(it);
      break;
    }
  if (w.tentative) return;
  waiting_.fetch_sub(1);
  waiters_hold_ -= w.holds;
}

void BodyBudget::End(Waiter& w, bool taken, Ended& ended) {
  w.state = taken ? Waiter::State::kTaken : Waiter::State::kRefused;
  if (w.tentative) return;
  // A waiting thread is woken under the lock: once it sees the end it may return, and its waiter
  // is gone.
  if (w.done) {
    ended.emplace_back(w.done, taken);
  } else {
    w.cv.notify_one();
  }
}

void BodyBudget::Admit(Ended& ended) {
  bool large_short = false;
  for (auto it = line_.begin(); it != line_.end();) {
    Waiter& w = *it->second;
    ++it;
    // Large holds keep their order among themselves.
    if (w.large > 0 && large_short) continue;
    const int short_of = Grab(w.need, w.large);
    if (short_of == 0) {
      Remove(w);
      End(w, true, ended);
      continue;
    }
    if (short_of == 2) {
      large_short = true;
      continue;
    }
    // Short of the whole budget: the ones behind wait behind it, unless the requests waiting hold
    // the room it needs, which nothing would then give back.
    if (w.tentative || w.need + waiters_hold_ <= limit_) break;
    Waiter* last = nullptr;
    for (auto r = line_.rbegin(); r != line_.rend() && !last; ++r)
      if (!r->second->tentative && r->second->holds > 0) last = r->second;
    Waiter& refused = last ? *last : w;
    Remove(refused);
    End(refused, false, ended);
    it = line_.begin();
    large_short = false;
  }
}

void BodyBudget::Notify(Ended& ended) {
  for (auto& [done, taken] : ended) done(taken);
  ended.clear();
}

}  // namespace velk::framework::httpserver
