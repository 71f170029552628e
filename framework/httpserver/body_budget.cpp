#include "framework/httpserver/body_budget.h"

#include <algorithm>

namespace velk::framework::httpserver {

void BodyBudget::SetLimits(int64_t limit, int64_t large_limit, int64_t small_hold) {
  limit_ = limit;
  large_limit_ = large_limit;
  small_hold_ = small_hold;
}

int BodyBudget::Grab(int64_t n, int64_t large, Kept kept) {
  if (used_.fetch_add(n) + n + kept.whole > limit_) {
    used_.fetch_sub(n);
    return 1;
  }
  if (large > 0 && large_used_.fetch_add(large) + large + kept.large > large_limit_) {
    large_used_.fetch_sub(large);
    used_.fetch_sub(n);
    return 2;
  }
  return 0;
}

bool BodyBudget::GrabFor(Waiter& w, int64_t n) {
  const int64_t large = Large(w.holds() + n) - w.large();
  if (Grab(n, large, Kept{}) != 0) return false;
  w.account_.holds += n;
  w.account_.large += large;
  return true;
}

bool BodyBudget::Unlined(const Waiter& w, int64_t n) const {
  if (Large(w.holds() + n) > 0) return waiting_.load() == 0 && turns_kept_.load() == 0;
  return waiting_small_.load() == 0;
}

bool BodyBudget::TryTake(Waiter& w, int64_t n) {
  if (n <= 0) return true;
  if (Unlined(w, n)) {
    if (GrabFor(w, n)) return true;
    // What it took for a moment may have kept a request that came meanwhile waiting.
    if (waiting_.load() > 0) Kick();
    return false;
  }
  Ended ended;
  std::unique_lock lk(mu_);
  Join(w, n, true, ended);
  const bool taken = w.state == Waiter::State::kTaken;
  if (!taken) {
    Remove(w);
    // It may have stood first in line, holding up the ones behind it.
    Admit(ended);
  }
  w.state = Waiter::State::kIdle;
  lk.unlock();
  Notify(ended);
  return taken;
}

bool BodyBudget::Take(Waiter& w, int64_t n, Clock::time_point deadline, int64_t give) {
  give = std::clamp<int64_t>(give, 0, w.holds());
  if (give == 0) {
    if (n <= 0) return true;
    if (w.holds() + n > limit_ || Large(w.holds() + n) > large_limit_) return false;
    if (Unlined(w, n) && GrabFor(w, n)) return true;
  }
  Ended ended;
  std::unique_lock lk(mu_);
  w.until = deadline == Clock::time_point::max()
                ? 0
                : std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  Release(w, give);
  if (n <= 0 || closed_ || w.holds() + n > limit_ || Large(w.holds() + n) > large_limit_) {
    // What it gave back goes to those in line.
    if (give > 0) Admit(ended);
    lk.unlock();
    Notify(ended);
    return n <= 0;
  }
  Join(w, n, false, ended);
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

BodyBudget::Outcome BodyBudget::Enqueue(Waiter& w, int64_t n) {
  if (n <= 0) return Outcome::kTaken;
  if (w.holds() + n > limit_ || Large(w.holds() + n) > large_limit_) return Outcome::kRefused;
  if (Unlined(w, n) && GrabFor(w, n)) return Outcome::kTaken;
  Ended ended;
  std::unique_lock lk(mu_);
  if (closed_) return Outcome::kRefused;
  // Its own end is told by what this returns, not by `done`.
  auto done = std::exchange(w.done, nullptr);
  Join(w, n, false, ended);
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

void BodyBudget::Give(Waiter& w, int64_t n) {
  n = std::min(n, w.holds());
  if (n <= 0) return;
  Release(w, n);
  if (waiting_.load() > 0) Kick();
}

void BodyBudget::Release(Waiter& w, int64_t n) {
  if (n <= 0) return;
  const int64_t large = w.large() - Large(w.holds() - n);
  w.account_.holds -= n;
  w.account_.large -= large;
  used_.fetch_sub(n);
  if (large > 0) large_used_.fetch_sub(large);
}

void BodyBudget::Kick() {
  Ended ended;
  {
    std::lock_guard lk(mu_);
    Admit(ended);
  }
  Notify(ended);
}

BodyBudget::Shortfall BodyBudget::Short(int64_t usable) {
  std::lock_guard lk(mu_);
  Shortfall s{used_.load() - limit_, large_used_.load() - large_limit_};
  for (const auto& [ticket, kept] : turns_) {
    s.whole += kept.whole;
    s.large += kept.large;
  }
  bool any = false;
  for (const Line* line : {&small_, &large_})
    for (const auto& [ticket, w] : *line) {
      if (w->tentative || (w->until != 0 && w->until <= usable)) continue;
      any = true;
      s.whole += w->need;
      s.large += w->large_need;
    }
  return any ? s : Shortfall{};
}

void BodyBudget::KeepTurn(const Waiter& w) {
  // Its next step doubles what it holds, and goes no further than the most it may hold: room it
  // could never use would only hold back the requests behind it.
  const int64_t step = w.most > 0 ? std::min(w.holds(), w.most - w.holds()) : w.holds();
  if (step <= 0) {
    if (turns_.erase(w.ticket()) > 0) turns_kept_.fetch_sub(1);
    return;
  }
  const auto [it, added] = turns_.insert_or_assign(w.ticket(), Kept{step, Large(w.holds() + step) - w.large()});
  if (added) turns_kept_.fetch_add(1);
}

BodyBudget::Kept BodyBudget::KeptBefore(uint64_t ticket) const {
  Kept k;
  for (auto it = turns_.begin(); it != turns_.end() && it->first < ticket; ++it) {
    k.whole += it->second.whole;
    k.large += it->second.large;
  }
  return k;
}

void BodyBudget::EndTurn(const Waiter& w) {
  {
    std::lock_guard lk(mu_);
    if (turns_.erase(w.ticket()) == 0) return;
    turns_kept_.fetch_sub(1);
  }
  if (waiting_.load() > 0) Kick();
}

void BodyBudget::Close() {
  Ended ended;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    for (Line* line : {&small_, &large_})
      while (!line->empty()) {
        Waiter& w = *line->begin()->second;
        Remove(w);
        End(w, false, ended);
      }
    short_whole_.store(false, std::memory_order_relaxed);
    short_large_.store(false, std::memory_order_relaxed);
  }
  Notify(ended);
}

void BodyBudget::Join(Waiter& w, int64_t n, bool tentative, Ended& ended) {
  w.need = n;
  w.large_need = Large(w.holds() + n) - w.large();
  w.large_line = Large(w.holds() + n) > 0;
  w.tentative = tentative;
  w.state = Waiter::State::kWaiting;
  Insert(w);
  Admit(ended);
}

void BodyBudget::Insert(Waiter& w) {
  (w.large_line ? large_ : small_).emplace(w.ticket(), &w);
  if (w.tentative) return;
  waiting_.fetch_add(1);
  if (!w.large_line) waiting_small_.fetch_add(1);
  waiters_hold_ += w.holds();
  waiters_large_ += w.large();
}

void BodyBudget::Remove(Waiter& w) {
  Line& line = w.large_line ? large_ : small_;
  line.erase(w.ticket());
  if (w.tentative) return;
  waiting_.fetch_sub(1);
  if (!w.large_line) waiting_small_.fetch_sub(1);
  waiters_hold_ -= w.holds();
  waiters_large_ -= w.large();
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
  AdmitLines(ended);
  // A small request still in line is short of the whole (it would have passed a large one); the
  // first large one is short of one part or the other, and the ones behind it wait for it.
  bool whole = !small_.empty(), large = false;
  if (!large_.empty()) {
    const Waiter& w = *large_.begin()->second;
    const Kept kept = KeptBefore(w.ticket());
    if (used_.load() + w.need + kept.whole > limit_) whole = true;
    else large = large_used_.load() + w.large_need + kept.large > large_limit_;
  }
  short_whole_.store(whole, std::memory_order_relaxed);
  short_large_.store(large, std::memory_order_relaxed);
}

void BodyBudget::AdmitLines(Ended& ended) {
  // Large holds keep their order among themselves; a small one short of room holds up every one
  // behind it, a large one only the large ones.
  bool large_stopped = false;
  for (;;) {
    const bool large_next =
        !large_stopped && !large_.empty() && (small_.empty() || large_.begin()->first < small_.begin()->first);
    if (!large_next && small_.empty()) return;
    Waiter& w = *(large_next ? large_ : small_).begin()->second;
    // A large request takes no room kept for the turn of one that came before it.
    const int short_of = Grab(w.need, w.large_need, large_next && !turns_.empty() ? KeptBefore(w.ticket()) : Kept{});
    if (short_of == 0) {
      // Out of line first: the line counts what its waiters held while they waited.
      Remove(w);
      w.account_.holds += w.need;
      w.account_.large += w.large_need;
      if ((w.keeps_turn && !w.tentative) || turns_.contains(w.ticket())) KeepTurn(w);
      End(w, true, ended);
      continue;
    }
    // Unless the requests waiting hold the room it needs, which nothing would then give back.
    const bool never = short_of == 1 ? w.need + waiters_hold_ > limit_ : w.large_need + waiters_large_ > large_limit_;
    if (!w.tentative && never) {
      Waiter* last = LastHolding(short_of == 2);
      Waiter& refused = last ? *last : w;
      Remove(refused);
      End(refused, false, ended);
      large_stopped = false;
      continue;
    }
    if (!w.large_line) return;
    large_stopped = true;
  }
}

BodyBudget::Waiter* BodyBudget::LastHolding(bool large) const {
  Waiter* last = nullptr;
  for (const Line* line : {&small_, &large_})
    for (auto r = line->rbegin(); r != line->rend(); ++r) {
      Waiter* w = r->second;
      if (w->tentative || (large ? w->large() : w->holds()) <= 0) continue;
      if (!last || w->ticket() > last->ticket()) last = w;
      break;
    }
  return last;
}

void BodyBudget::Notify(Ended& ended) {
  for (auto& [done, taken] : ended) done(taken);
  ended.clear();
}

}  // namespace velk::framework::httpserver
