#include "pkg/service/application/claim_keeper.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "framework/context/stop.h"
#include "framework/logger/logger.h"

namespace velk::service {

namespace {

namespace lg = framework::logger;
using Clock = framework::context::Clock;

// Rounds of removing expired rows in one turn, of up to 64 rows each.
constexpr int kExpiredRounds = 16;

using framework::context::UntilStop;

}  // namespace

PendingWrites::Ends PendingWrites::Begin() {
  {
    std::lock_guard lk(mu_);
    ++open_;
  }
  auto once = std::make_shared<std::atomic<bool>>(false);
  return {[self = shared_from_this(), once] {
            if (!once->exchange(true)) self->Done();
          },
          [self = shared_from_this(), once] {
            if (!once->exchange(true)) self->Lost();
          }};
}

void PendingWrites::Done() {
  std::function<void()> run;
  {
    std::lock_guard lk(mu_);
    if (--open_ == 0) run = std::exchange(then_, nullptr);
  }
  cv_.notify_all();
  if (run) run();
}

void PendingWrites::Lost() {
  {
    std::lock_guard lk(mu_);
    unknowable_ = true;
  }
  cv_.notify_all();
}

bool PendingWrites::Unknowable() const {
  std::lock_guard lk(mu_);
  return unknowable_;
}

bool PendingWrites::Settled() const {
  std::lock_guard lk(mu_);
  return open_ == 0;
}

bool PendingWrites::Wait(const Context& ctx) const {
  std::unique_lock lk(mu_);
  while (open_ > 0) {
    if (ctx.Err() || unknowable_) return false;
    // The context has no wake-up hook: look at it now and then.
    auto until = Clock::now() + std::chrono::milliseconds(50);
    if (auto d = ctx.Deadline()) until = std::min(until, *d);
    cv_.wait_until(lk, until);
  }
  return true;
}

void PendingWrites::Then(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (open_ > 0) {
      if (then_) {
        then_ = [first = std::move(then_), next = std::move(fn)] {
          first();
          next();
        };
      } else {
        then_ = std::move(fn);
      }
      return;
    }
  }
  fn();
}

ClaimKeeper::ClaimKeeper(ClaimTable& table) : table_(table), s_(std::make_shared<State>()) {
  thread_ = std::thread([this] { Loop(); });
}

ClaimKeeper::~ClaimKeeper() {
  {
    std::lock_guard lk(s_->mu);
    s_->stop = true;
  }
  s_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<ClaimLease> ClaimKeeper::Open() {
  auto lease = std::make_shared<ClaimLease>(table_.NewOwner());
  std::lock_guard lk(s_->mu);
  s_->running.emplace(lease->Owner(), lease);
  s_->active = true;
  return lease;
}

void ClaimKeeper::Close(const std::shared_ptr<ClaimLease>& lease) {
  std::lock_guard lk(s_->mu);
  s_->running.erase(lease->Owner());
}

void ClaimKeeper::Release(std::span<const std::string> names, const std::string& owner) {
  auto left = table_.Release(names, owner);
  if (left.empty()) return;
  const size_t n = left.size();
  Queue(std::move(left), owner, nullptr);
  std::lock_guard lk(s_->mu);
  s_->unremoved += n;
}

void ClaimKeeper::ReleaseOnceSettled(std::span<const std::string> names, const std::string& owner,
                                     std::shared_ptr<PendingWrites> writes) {
  Queue({names.begin(), names.end()}, owner, writes);
  // Runs where the write settles: it only wakes the keeper.
  writes->Then([w = std::weak_ptr<State>(s_)] {
    if (auto s = w.lock()) {
      {
        std::lock_guard lk(s->mu);
        s->settled = true;
      }
      s->cv.notify_all();
    }
  });
}

void ClaimKeeper::Queue(std::vector<std::string> names, const std::string& owner,
                        std::shared_ptr<PendingWrites> writes) {
  std::lock_guard lk(s_->mu);
  s_->removals.push_back({owner, std::move(names), std::move(writes), Clock::now() + kClaimLease});
}

void ClaimKeeper::Loop() {
  auto next_turn = Clock::now() + kClaimRenewal;
  auto next_line = Clock::now();
  std::unique_lock lk(s_->mu);
  while (!s_->stop) {
    s_->cv.wait_until(lk, next_turn, [&] { return s_->stop || s_->settled; });
    if (s_->stop) break;
    s_->settled = false;
    const auto now = Clock::now();
    const bool turn = now >= next_turn;
    // Removals whose writes are final go now; those that failed before go at each turn.
    std::vector<Removal> due, kept;
    for (auto& r : s_->removals) {
      if (r.writes ? r.writes->Settled() : turn) {
        due.push_back(std::move(r));
      } else if (now >= r.given_up) {
        if (r.writes)
          lg::Default().Error("a create's claim is left to lapse: whether its unanswered write stored anything is "
                              "still unknown",
                              {lg::String("owner", r.owner)});
        s_->active = true;
      } else {
        kept.push_back(std::move(r));
      }
    }
    s_->removals = std::move(kept);
    std::vector<std::shared_ptr<ClaimLease>> leases;
    bool sweep = false;
    if (turn) {
      for (const auto& [owner, lease] : s_->running) leases.push_back(lease);
      // Once more after the last create ended: rows it left have lapsed by a later turn.
      sweep = s_->active;
      s_->active = !s_->running.empty();
      next_turn = now + kClaimRenewal;
    }
    lk.unlock();
    if (!leases.empty()) Renew(leases);
    // Those that fail wait for the next turn, so that the renewals are not held up behind them.
    Error err;
    auto failed = Remove(std::move(due), UntilStop(Clock::now() + kClaimRenewal), &err);
    const bool swept = !sweep || RemoveExpired();
    lk.lock();
    if (!swept) s_->active = true;
    for (auto& r : failed) {
      s_->unremoved += r.names.size();
      s_->removals.push_back(std::move(r));
    }
    // One line for the removals that failed since the last, at most once a turn.
    if (s_->unremoved > 0 && Clock::now() >= next_line) {
      std::vector<lg::Attr> attrs{lg::Uint("rows", s_->unremoved), lg::Uint("queued", s_->removals.size())};
      if (err) attrs.push_back(lg::Err(err));
      s_->unremoved = 0;
      next_line = Clock::now() + kClaimRenewal;
      lk.unlock();
      lg::Default().Error("remove the claims of ended creates failed, they are tried again or lapse", std::move(attrs));
      lk.lock();
    }
  }
  // A clean stop leaves no claim behind: what its creates left to remove goes now, unless what
  // their writes stored is not final yet.
  std::vector<Removal> due;
  size_t unsettled = 0;
  for (auto& r : s_->removals) {
    if (r.writes && !r.writes->Settled()) {
      ++unsettled;
    } else {
      due.push_back(std::move(r));
    }
  }
  s_->removals.clear();
  lk.unlock();
  const auto left = Remove(std::move(due), UntilStop(Clock::now() + kClaimStatement));
  if (!left.empty() || unsettled > 0)
    lg::Default().Warn("claims of creates left at the stop lapse",
                       {lg::Uint("not_removed", left.size()), lg::Uint("writes_not_final", unsettled)});
}

std::vector<ClaimKeeper::Removal> ClaimKeeper::Remove(std::vector<Removal> due, Clock::time_point stop, Error* err) {
  if (due.empty()) return {};
  std::vector<HeldNames> held;
  std::map<std::string, Clock::time_point> given_up;
  for (auto& r : due) {
    auto [at, added] = given_up.emplace(r.owner, r.given_up);
    if (!added) at->second = std::min(at->second, r.given_up);
    held.push_back({std::move(r.owner), std::move(r.names)});
  }
  std::vector<Removal> left;
  for (auto& h : table_.Remove(held, stop, err)) left.push_back({h.owner, std::move(h.names), nullptr, given_up[h.owner]});
  return left;
}

void ClaimKeeper::Renew(const std::vector<std::shared_ptr<ClaimLease>>& leases) {
  std::vector<std::shared_ptr<ClaimLease>> renewed;
  std::vector<HeldNames> held;
  std::vector<Clock::time_point> from;
  for (const auto& l : leases) {
    // Its rows are locked by its own transaction, which prolongs them.
    if (l->Writing()) continue;
    auto reach = l->Reached();
    if (reach.names.empty()) continue;
    held.push_back({l->Owner(), std::move(reach.names)});
    from.push_back(reach.from);
    renewed.push_back(l);
  }
  if (held.empty()) return;
  Error err;
  // Past the next turn's time, what is left waits for it.
  const auto got = table_.Renew(held, UntilStop(Clock::now() + kClaimRenewal), &err, UntilStop(Clock::time_point::max()));
  size_t failed = 0;
  for (size_t i = 0; i < renewed.size(); ++i) {
    if (!got[i]) {
      ++failed;
      continue;
    }
    // A claim still surely held when its renewal was answered was nobody else's when it ran: its
    // rows have a full lease from then on (rows taken meanwhile, from when they were asked for).
    // One that may have lapsed meanwhile is confirmed by its create before it acts again.
    if (auto until = renewed[i]->HeldUntil(); until && got[i]->answered < *until)
      renewed[i]->Renewed(std::min(got[i]->sent, from[i]));
  }
  if (failed > 0) {
    std::vector<lg::Attr> attrs{lg::Uint("claims", failed), lg::Uint("of", renewed.size())};
    // None: the turn ran out of time before it reached them.
    if (err) attrs.push_back(lg::Err(err));
    lg::Default().Error("renew the creates' claims failed", std::move(attrs));
  }
}

bool ClaimKeeper::RemoveExpired() {
  for (int round = 0; round < kExpiredRounds; ++round) {
    const auto until = UntilStop(Clock::now() + kClaimStatement);
    if (Clock::now() >= until) return false;
    framework::context::CancelFunc cancel;
    const Context ctx = Context::Background().WithDeadline(until, &cancel);
    auto removed = table_.RemoveExpired(ctx);
    if (cancel) cancel();
    if (!removed) {
      lg::Default().Error("remove lapsed claims of creates failed", {lg::Err(removed.error())});
      return false;
    }
    if (*removed < ClaimTable::kPerStatement) return true;
  }
  return false;
}

}  // namespace velk::service
