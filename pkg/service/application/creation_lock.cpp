#include "pkg/service/application/creation_lock.h"

#include <algorithm>
#include <map>
#include <span>
#include <tuple>
#include <utility>

#include "framework/database/database.h"
#include "framework/logger/logger.h"
#include "framework/rpc/remote_invoke_error.h"
#include "framework/rpc/status_error.h"

namespace velk::service {

namespace {

using Clock = framework::context::Clock;

// How often a create asks again for a name another process's create holds.
constexpr auto kClaimPoll = std::chrono::milliseconds(100);

// Orders keys so that one listed twice sits beside itself.
bool Before(const CreationKey& a, const CreationKey& b) {
  return std::tie(a.kind, a.values) < std::tie(b.kind, b.values);
}

Error TimedOut(std::string_view kind) {
  return Error::New("timed out waiting for another create of the same " + std::string(kind));
}

// The server's lock stayed taken until just before the context's end: that end is waited out, so
// that the create answers as any request that runs out of time does.
Error RanOut(const Context& ctx, std::string_view kind) {
  if (!ctx.Deadline()) return TimedOut(kind);
  ctx.Wait();
  return Error::WithCauses(TimedOut(kind).Text(), {ctx.Err()});
}

}  // namespace

bool BackendOutcomeUnknown(const Error& e) {
  const auto* st = e.As<framework::rpc::StatusError>();
  if (st == nullptr) return false;
  // A status that carries the backend's own error record is its answer: the call made nothing.
  if (framework::rpc::CarriesErrorRecord(*st)) return false;
  switch (st->Code()) {
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::CANCELLED:
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::UNKNOWN:
      return true;
    default:
      return false;
  }
}

CreationLocks::CreationLocks(std::shared_ptr<framework::database::DB> db)
    : db_(std::move(db)), claims_(db_ ? std::make_unique<ClaimTable>(db_) : nullptr) {}

std::shared_ptr<CreationLocks> CreationLocks::Of(const std::shared_ptr<framework::database::DB>& db) {
  static std::mutex mu;
  static std::map<const framework::database::DB*, std::weak_ptr<CreationLocks>> of;
  std::lock_guard lk(mu);
  std::erase_if(of, [](const auto& kv) { return kv.second.expired(); });
  if (auto it = of.find(db.get()); it != of.end())
    if (auto locks = it->second.lock()) return locks;
  auto locks = std::make_shared<CreationLocks>(db);
  of[db.get()] = locks;
  return locks;
}

Result<std::unique_ptr<CreationLock>> CreationLocks::Acquire(const Context& ctx, std::vector<CreationKey> keys) {
  if (!db_) return Fail("no database to lock a create on");
  std::sort(keys.begin(), keys.end(), Before);
  // A key listed twice (a batch naming one interface twice) would wait for itself.
  keys.erase(std::unique(keys.begin(), keys.end(),
                         [](const CreationKey& a, const CreationKey& b) { return !Before(a, b) && !Before(b, a); }),
             keys.end());
  auto names = claims_->Names(ctx, keys);
  if (!names) return Fail(names.error());
  std::vector<CreationLock::Named> named;
  for (size_t i = 0; i < keys.size(); ++i) named.push_back({std::move((*names)[i]), keys[i].kind});
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  named.erase(std::unique(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.name == b.name; }),
              named.end());
  // This process's creates queue for the names as the database tells them apart, in the order
  // they claim them: two of them never claim one name at once.
  auto local = Enter(ctx, named);
  if (!local) return Fail(local.error());
  std::unique_ptr<CreationLock> lock(new CreationLock(shared_from_this(), std::move(*local)));
  for (const auto& n : named) lock->names_.push_back(n.name);
  lock->named_ = std::move(named);
  lock->claimant_ = claims_->NewOwner();
  if (auto st = lock->Claim(ctx); !st) return Fail(st.error());
  return lock;
}

Result<std::vector<std::string>> CreationLocks::Enter(const Context& ctx,
                                                     const std::vector<CreationLock::Named>& names) {
  std::vector<std::string> local;
  std::unique_lock lk(mu_);
  for (const auto& k : names) {
    const std::string& key = k.name;
    while (held_.contains(key)) {
      if (auto e = ctx.Err()) {
        lk.unlock();
        Leave(local);
        return Fail(Error::WithCauses(TimedOut(k.kind).Text(), {e}));
      }
      // The context has no wake-up hook: look at it now and then.
      auto until = Clock::now() + std::chrono::milliseconds(50);
      if (auto d = ctx.Deadline()) until = std::min(until, *d);
      cv_.wait_until(lk, until);
    }
    held_.insert(key);
    local.push_back(key);
  }
  return local;
}

void CreationLocks::Leave(const std::vector<std::string>& local) {
  if (local.empty()) return;
  {
    std::lock_guard lk(mu_);
    for (const auto& k : local) held_.erase(k);
  }
  cv_.notify_all();
}

CreationLock::CreationLock(std::shared_ptr<CreationLocks> owner, std::vector<std::string> local)
    : owner_(std::move(owner)), local_(std::move(local)) {
  owner_->claims_->Held(1);
}

CreationLock::~CreationLock() {
  ClaimTable& claims = *owner_->claims_;
  // A write whose end went unanswered may still run on the server: ended first, so that the claim
  // is not let go before it (its rows stay locked until then in any case).
  for (const uint64_t id : broken_) {
    const OwnDeadline kill(Context::Background(), std::chrono::seconds(5));
    if (auto st = claims.Kill(*kill, id); !st)
      framework::logger::Default().Error("end the session of a create's unanswered write failed",
                                         {framework::logger::Int("session", static_cast<int64_t>(id)),
                                          framework::logger::Err(st.error())});
  }
  if (claimed_ > 0 || !broken_.empty()) claims.Release(names_, claimant_);
  claims.Held(-1);
  // The claims go before the next create here may ask for them.
  owner_->Leave(local_);
}

std::shared_ptr<framework::database::ExtContext> CreationLock::Executor() const { return owner_->db_; }

Status CreationLock::Claim(const Context& ctx) {
  ClaimTable& claims = *owner_->claims_;
  bool waited = false;
  while (claimed_ < names_.size()) {
    // Once a name was taken, only that one is asked for until it is free: the rest would be let go again.
    std::span<const std::string> asked(names_);
    asked = asked.subspan(claimed_, waited ? 1 : asked.size() - claimed_);
    auto got = claims.Take(ctx, asked, claimant_);
    if (!got) return Fail(got.error());
    while (claimed_ < names_.size() && got->contains(names_[claimed_])) ++claimed_;
    if (claimed_ == names_.size()) break;
    // Names past the one another create holds go back, so that every create holds a prefix of its
    // names in their order and none waits for one who waits for it.
    std::vector<std::string> back;
    for (size_t i = claimed_ + 1; i < names_.size(); ++i)
      if (got->contains(names_[i])) back.push_back(names_[i]);
    claims.Release(back, claimant_);
    waited = true;
    // Give up a little before the deadline, so that a name that stays taken is an answer rather
    // than a statement cut part-way.
    auto until = Clock::now() + kClaimPoll;
    if (auto d = ctx.Deadline()) {
      const auto last = *d - std::chrono::milliseconds(50);
      if (Clock::now() >= last) return Fail(RanOut(ctx, named_[claimed_].kind));
      until = std::min(until, last);
    }
    if (ctx.WaitFor(until - Clock::now())) return Fail(RanOut(ctx, named_[claimed_].kind));
  }
  return {};
}

Status CreationLock::Write(const Context& ctx, const WriteStep& step) {
  uint64_t broken = 0;
  auto st = owner_->claims_->Write(ctx, names_, claimant_, step, broken);
  if (broken != 0) broken_.push_back(broken);
  return st;
}

Status CreationLock::Settle(const Context& ctx) {
  for (;;) {
    Status st;
    for (const uint64_t id : broken_)
      if (st = owner_->claims_->Kill(ctx, id); !st) break;
    if (st) {
      broken_.clear();
      // The claim may have lapsed while the database could not be reached: this create's again,
      // or its turn waited for.
      claimed_ = 0;
      st = Claim(ctx);
      if (st) return {};
    }
    // A connection opened while the database was unreachable may never hear back: try anew.
    if (ctx.WaitFor(std::chrono::milliseconds(200))) return st;
  }
}

}  // namespace velk::service
