/*
 * Names the job states and keeps the scope through which closing a scheduler cancels its armed
 * jobs. A callback is added under an id, then either removed by that id or run by Cancel, after
 * which Add refuses new ones.
 */
#include "framework/crontab/crontab.h"

namespace velk::framework::crontab {

std::string StateText(State s) {
  switch (s) {
    case State::Pending: return "Pending";
    case State::Running: return "Running";
    case State::Complete: return "Complete";
    case State::Canceled: return "Canceled";
    case State::Failure: return "Failure";
  }
  return "State(" + std::to_string(static_cast<int>(s)) + ")";
}

const Error& ErrIntervalTooShort() {
  static const Error e = Error::New("interval can't be <= 10ms");
  return e;
}

namespace detail {

std::optional<uint64_t> CancelScope::Add(std::function<void()> on_cancel) {
  std::lock_guard lk(mu_);
  if (cancelled_) return std::nullopt;
  const uint64_t id = ++next_;
  callbacks_.emplace(id, std::move(on_cancel));
  return id;
}

void CancelScope::Remove(uint64_t id) {
  std::function<void()> dropped;  // released outside the lock: it may hold the last job reference
  std::lock_guard lk(mu_);
  if (auto it = callbacks_.find(id); it != callbacks_.end()) {
    dropped = std::move(it->second);
    callbacks_.erase(it);
  }
}

void CancelScope::Cancel() {
  std::map<uint64_t, std::function<void()>> all;
  {
    std::lock_guard lk(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    // Taken out under the lock but run after it: a job's callback comes back into Remove, which
    // locks mu_ again and then finds its id already gone.
    all.swap(callbacks_);
  }
  for (auto& [id, fn] : all) fn();
}

}  // namespace detail

}  // namespace velk::framework::crontab
