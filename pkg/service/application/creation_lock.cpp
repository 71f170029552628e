#include "pkg/service/application/creation_lock.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <utility>

#include "framework/context/stop.h"
#include "framework/database/database.h"
#include "framework/logger/operation_log.h"
#include "pkg/entity/error_code.h"
#include "framework/rpc/remote_invoke_error.h"
#include "framework/rpc/status_error.h"

namespace velk::service {

namespace {

using Clock = framework::context::Clock;

// How often a create asks again for a name another process's create holds.
constexpr auto kClaimPoll = std::chrono::milliseconds(100);
// How long before its claim could lapse a create's backend call ends: what the backend does after
// the caller gave up, and the database's clock running apart from ours.
constexpr auto kClaimMargin = std::chrono::seconds(2);

// A create's step that has less time than this before its bound at the stop is not begun.
constexpr auto kLeastStep = std::chrono::milliseconds(250);

// How long a take-back waits before it asks again whether its claim holds (the database slow or out
// of reach): doubled each time up to the last, so that a burst of take-backs asks less and less.
constexpr auto kAskAgainFirst = std::chrono::milliseconds(200);
constexpr auto kAskAgainAtMost = std::chrono::milliseconds(3200);
// Take-backs of this process asking again at once; the others wait their turn.
constexpr int kAskingAgain = 4;

// One take-back's turn to ask again, once a place is free, until the context ends.
class AskingAgain {
 public:
  explicit AskingAgain(const Context& ctx) {
    std::unique_lock lk(mu_);
    while (asking_ >= kAskingAgain) {
      if (ctx.Err()) return;
      auto until = Clock::now() + std::chrono::milliseconds(50);
      if (auto d = ctx.Deadline()) until = std::min(until, *d);
      cv_.wait_until(lk, until);
    }
    ++asking_;
    turn_ = true;
  }
  ~AskingAgain() {
    if (!turn_) return;
    {
      std::lock_guard lk(mu_);
      --asking_;
    }
    cv_.notify_one();
  }
  AskingAgain(const AskingAgain&) = delete;
  AskingAgain& operator=(const AskingAgain&) = delete;
  bool Turn() const { return turn_; }

 private:
  static inline std::mutex mu_;
  static inline std::condition_variable cv_;
  static inline int asking_ = 0;
  bool turn_ = false;
};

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

bool CreatesStopped() { return framework::context::StopBound().has_value(); }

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
    : db_(std::move(db)),
      claims_(db_ ? std::make_unique<ClaimTable>(db_) : nullptr),
      keeper_(claims_ ? std::make_unique<ClaimKeeper>(*claims_) : nullptr) {}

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
  auto lease = keeper_->Open();
  auto local = Enter(ctx, named, lease);
  if (!local) {
    keeper_->Close(lease);
    return Fail(local.error());
  }
  std::unique_ptr<CreationLock> lock(new CreationLock(shared_from_this(), std::move(lease), std::move(*local)));
  for (const auto& n : named) lock->names_.push_back(n.name);
  lock->named_ = std::move(named);
  if (auto st = lock->Claim(ctx); !st) return Fail(st.error());
  return lock;
}

Result<std::vector<std::string>> CreationLocks::Enter(const Context& ctx,
                                                     const std::vector<CreationLock::Named>& names,
                                                     const std::shared_ptr<ClaimLease>& lease) {
  std::vector<std::string> local;
  std::unique_lock lk(mu_);
  for (const auto& k : names) {
    const std::string& key = k.name;
    for (;;) {
      auto it = held_.find(key);
      if (it == held_.end()) {
        held_.emplace(key, lease);
        break;
      }
      // An answered create holds the name here no longer than its claim, which another process
      // may take over from then on.
      if (it->second->Revoke(Clock::now())) {
        it->second = lease;
        break;
      }
      if (auto e = ctx.Err()) {
        lk.unlock();
        Leave(local, lease);
        return Fail(Error::WithCauses(TimedOut(k.kind).Text(), {e}));
      }
      // The context has no wake-up hook, nor has a lease's end: look at them now and then.
      auto until = Clock::now() + std::chrono::milliseconds(50);
      if (auto d = ctx.Deadline()) until = std::min(until, *d);
      cv_.wait_until(lk, until);
    }
    local.push_back(key);
  }
  return local;
}

void CreationLocks::Leave(const std::vector<std::string>& local, const std::shared_ptr<ClaimLease>& lease) {
  if (local.empty()) return;
  {
    std::lock_guard lk(mu_);
    for (const auto& k : local)
      if (auto it = held_.find(k); it != held_.end() && it->second == lease) held_.erase(it);
  }
  cv_.notify_all();
}

CreationLock::CreationLock(std::shared_ptr<CreationLocks> owner, std::shared_ptr<ClaimLease> lease,
                           std::vector<std::string> local)
    : owner_(std::move(owner)), local_(std::move(local)), lease_(std::move(lease)) {}

CreationLock::~CreationLock() {
  ClaimKeeper& keeper = *owner_->keeper_;
  // Renewed no longer: a row that outlives its removal lapses.
  keeper.Close(lease_);
  if (abandoned_) return;
  // Every row a claim statement may have written goes, also where its answer was lost. A write
  // whose end went unanswered may still be running on the server: the rows go once it has ended
  // (it keeps them locked until then in any case). They go on the keeper's thread, so that the
  // request answers what it stored without waiting for their removal.
  const std::span<const std::string> written(names_.data(), asked_);
  if (!written.empty()) keeper.ReleaseOnceSettled(written, lease_->Owner(), writes_);
  owner_->Leave(local_, lease_);
}

std::shared_ptr<framework::database::ExtContext> CreationLock::Executor() const { return owner_->db_; }

Status CreationLock::Claim(const Context& ctx) {
  ClaimTable& claims = *owner_->claims_;
  // The name another create held when last asked: only it is asked for until it is free, and then
  // the rest at once.
  bool waiting = false;
  while (claimed_ < names_.size()) {
    std::span<const std::string> asked(names_);
    asked = asked.subspan(claimed_, waiting ? 1 : asked.size() - claimed_);
    // Renewed from the moment they are taken, not once the last name of a long batch is. A
    // stopping process makes nothing with the names: a long claim ends at its next statement.
    std::optional<std::set<std::string>> got;
    for (size_t from = 0; from < asked.size(); from += ClaimTable::kPerStatement) {
      if (CreatesStopped())
        return Fail(Error::WithCauses("the server is stopping, no create claims a name",
                                      {framework::context::ErrStopping()}));
      const auto part_names = asked.subspan(from, std::min(ClaimTable::kPerStatement, asked.size() - from));
      asked_ = std::max(asked_, claimed_ + from + part_names.size());
      auto part = claims.Take(ctx, part_names, lease_->Owner(), lease_.get());
      if (!part) return Fail(part.error());
      if (got) {
        got->merge(*part);
      } else {
        got = std::move(*part);
      }
    }
    const size_t before = claimed_;
    while (claimed_ < names_.size() && got->contains(names_[claimed_])) ++claimed_;
    lease_->Holds({names_.begin(), names_.begin() + static_cast<std::ptrdiff_t>(claimed_)});
    if (claimed_ == names_.size()) break;
    if (waiting && claimed_ > before) {
      waiting = false;
      continue;
    }
    // Names past the one another create holds go back, so that every create holds a prefix of its
    // names in their order and none waits for one who waits for it.
    std::vector<std::string> back;
    for (size_t i = claimed_ + 1; i < names_.size(); ++i)
      if (got->contains(names_[i])) back.push_back(names_[i]);
    if (!back.empty()) owner_->keeper_->Release(back, lease_->Owner());
    waiting = true;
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

Status CreationLock::Write(const Context& given, const WriteStep& step, WriteLength length) {
  ClaimTable& claims = *owner_->claims_;
  // Once the create has answered nothing renews its claim: a write of its take-back ends before
  // the claim could lapse.
  std::optional<ClaimedCall> held;
  if (answered_) {
    auto call = Call(given);
    if (!call) return Fail(call.error());
    held.emplace(std::move(*call));
  }
  const Context& ctx = held ? **held : given;
  // The keeper renews the claim until the transaction holds its rows (a wait for a connection may
  // be long); from then on a renewal would wait for the transaction, which prolongs them itself.
  struct Writing {
    ClaimLease& lease;
    bool on = false;
    void Begin() {
      lease.Writing(true);
      on = true;
    }
    ~Writing() {
      if (on) lease.Writing(false);
    }
  } writing{*lease_};
  std::optional<Clock::time_point> prolonged;
  // A write that may end past the claim's lease as known now (the keeper leaves the rows to the
  // transaction meanwhile) keeps the claim when it fails; one that ends before leaves it held.
  const auto lease_ends = lease_->HeldUntil();
  const bool may_outlast = !lease_ends || !ctx.Deadline() || *ctx.Deadline() > *lease_ends - kClaimMargin;
  write_begun_ = true;
  auto ends = writes_->Begin();
  auto st = claims.Write(
      ctx, names_, lease_->Owner(),
      [&](const std::shared_ptr<framework::database::ExtContext>& ext) -> Status {
        writing.Begin();
        return step(ext);
      },
      std::move(ends.settled), unanswered_, std::move(ends.unknowable),
      [&](framework::database::ExtContext& tx) -> Status {
        // Ended here meanwhile: the next create of a name may hold it now, so the write stores
        // nothing and the rows keep their lapse.
        if (lease_->Revoked()) return Fail(ErrClaimLapsed());
        // A write that ran past a renewal the keeper left out gives the rows their lease itself;
        // where that fails, what the transaction did may be undone already: it commits nothing.
        const auto until = lease_->HeldUntil();
        if (until && *until - Clock::now() >= kClaimLease - kClaimRenewal) return {};
        const auto sent = Clock::now();
        if (auto p = claims.Prolong(ctx, tx, std::span<const std::string>(names_.data(), claimed_), lease_->Owner());
            !p)
          return p;
        prolonged = sent;
        return {};
      },
      may_outlast ? lease_.get() : nullptr, length);
  if (st && prolonged) lease_->Renewed(*prolonged);
  return st;
}

Status CreationLock::Try(const Context& ctx, const WriteStep& step) {
  static const Error tried = Error::New("the statements were tried, to be rolled back");
  auto st = Write(ctx, [&](const std::shared_ptr<framework::database::ExtContext>& ext) -> Status {
    if (auto done = step(ext); !done) return done;
    return Fail(tried);
  });
  if (!st && st.error().Is(tried)) return {};
  return st;
}

void CreationLock::Answered() {
  answered_ = true;
  lease_->Answered();
}

void CreationLock::Abandon() {
  Answered();
  // Renewed no more: its rows lapse, as a dead process's.
  owner_->keeper_->Close(lease_);
  abandoned_ = true;
}

Status CreationLock::Settle(const Context& ctx) {
  // A write still unanswered when the claim could lapse is waited for no longer.
  framework::context::CancelFunc cancel;
  Context bounded = ctx;
  if (auto until = lease_->HeldUntil()) bounded = ctx.WithDeadline(*until - kClaimMargin, &cancel);
  struct Cancel {
    framework::context::CancelFunc& fn;
    ~Cancel() {
      if (fn) fn();
    }
  } cancelled{cancel};
  if (!writes_->Wait(bounded)) {
    if (writes_->Unknowable())
      return Fail(Error::New("a write of the create went unanswered on a server that cannot tell whether its session "
                             "has ended"));
    return Fail(Error::WithCauses("a write of the create went unanswered and its session is not known to have ended",
                                  {bounded.Err()}));
  }
  // The renewals go on while the take-back runs: only where they have not been heard of for a
  // while is the whole claim confirmed in the table; otherwise one statement on its first names
  // tells that the database answers. A claim whose lease may have passed (a long write held its
  // rows past it) is still this create's where nobody took a row over meanwhile, which the table
  // tells. The database may be out of reach for a while: the take-back waits for it until the
  // context ends.
  auto st = SurelyHeld() ? Reach(ctx) : Confirm(ctx);
  for (auto pause = kAskAgainFirst; !st && !st.error().Is(ErrClaimLapsed()); pause = std::min(pause * 2, kAskAgainAtMost)) {
    if (ctx.WaitFor(pause)) return st;
    const AskingAgain asking(ctx);
    if (!asking.Turn()) return st;
    st = SurelyHeld() ? Reach(ctx) : Confirm(ctx);
  }
  return st;
}

Status CreationLock::Confirm(const Context& ctx) {
  // Ended here: its rows keep their lapse.
  if (lease_->Revoked()) return Fail(ErrClaimLapsed());
  const auto sent = Clock::now();
  // Each statement on a budget of its own within the caller's time, so that the whole ends by the
  // caller's deadline: a batch's thousands of names take many round trips on a slow link. The first
  // rows extended bound the lease, from when the first was sent.
  const std::span<const std::string> held_names(names_.data(), claimed_);
  for (size_t from = 0; from < held_names.size(); from += ClaimTable::kPerStatement)
    if (auto st = Extend(ctx, held_names.subspan(from, std::min(ClaimTable::kPerStatement, held_names.size() - from)));
        !st)
      return st;
  lease_->Renewed(sent);
  // Ended here meanwhile: the next create of a name may hold its row now.
  if (lease_->Revoked()) return Fail(ErrClaimLapsed());
  return {};
}

Status CreationLock::Reach(const Context& ctx) {
  return Extend(ctx, std::span<const std::string>(names_.data(), std::min(claimed_, ClaimTable::kPerStatement)));
}

Status CreationLock::Extend(const Context& ctx, std::span<const std::string> names) {
  // Its own budget, and no more than the caller has left: a confirmation ends by its deadline.
  framework::context::CancelFunc cancel;
  const Context check = ctx.WithTimeout(kClaimStatement, &cancel);
  auto held = owner_->claims_->Extend(check, names, lease_->Owner());
  if (cancel) cancel();
  if (!held) return Fail(Error::Wrap("whether the create's claim still holds is unknown", held.error()));
  if (!*held) return Fail(ErrClaimLapsed());
  return {};
}

bool CreationLock::SurelyHeld() const {
  // Less than a renewal's time left: the renewals have not been heard of for a while.
  const auto until = lease_->HeldUntil();
  return until && !lease_->Revoked() && *until - kClaimMargin - Clock::now() >= kClaimRenewal;
}

Result<ClaimedCall> CreationLock::Call(const Context& ctx, std::optional<std::chrono::seconds> own) {
  if (!SurelyHeld())
    if (auto st = Confirm(ctx); !st) return Fail(st.error());
  auto until = lease_->HeldUntil();
  auto deadline = *until - kClaimMargin;
  const Context base = own ? ctx.WithoutCancel() : ctx;
  if (own) {
    deadline = std::min(deadline, Clock::now() + *own);
  } else if (auto d = ctx.Deadline()) {
    deadline = std::min(deadline, *d);
  }
  framework::context::CancelFunc cancel;
  Context call = base.WithDeadline(deadline, &cancel);
  return ClaimedCall(std::move(call), std::move(cancel));
}

Result<ClaimedCall> CreationLock::TakeBackCall(const Context& ctx, std::chrono::seconds own) {
  // Every confirmation of the claim ends within `own`, the request's deadline long past perhaps.
  const OwnDeadline tries(ctx, own);
  std::optional<AskingAgain> asking;  // from the second try on
  for (auto pause = kAskAgainFirst;; pause = std::min(pause * 2, kAskAgainAtMost)) {
    auto call = Call(*tries, own);
    asking.reset();
    if (call || call.error().Is(ErrClaimLapsed())) return call;
    // Once it may have lapsed, another create may hold the names: the rest is theirs.
    const auto until = lease_->HeldUntil();
    if (!until || lease_->Revoked() || *until - kClaimMargin <= Clock::now()) return call;
    if ((*tries).WaitFor(std::min<Clock::duration>(pause, *until - kClaimMargin - Clock::now()))) return call;
    if (!asking.emplace(*tries).Turn()) return call;
  }
}

Result<ClaimedCall> ClaimedCallOf(const Context& ctx, const framework::logger::OperationLog& log, CreationLock& lock,
                                  std::optional<std::chrono::seconds> own) {
  // Once the stop has begun, a call goes only where it can end by the create's bound: the rest of
  // the grace is its take-back's, should what it made not be stored.
  if (auto by = ctx.StopDeadline(); by && *by - Clock::now() < kLeastStep) {
    log.Error("the server is stopping, no backend call of the create goes: it could not end within the grace");
    return Fail(Error::WithCauses("the server is stopping, no backend call of the create goes",
                                  {framework::context::ErrStopping()}));
  }
  auto call = lock.Call(ctx, own);
  if (!call) {
    log.Error("the create's claim is not surely held, no backend call goes, err:" + call.error().Text());
    const entity::ErrorCode code = entity::ServerInternalDatabaseOperatorFailed;
    return Fail(Error::WithCauses(code.Text() + ": " + call.error().Text(), {code.Err(), call.error()}));
  }
  return std::move(*call).WithStopOf(ctx);
}

Error InDoubtAtTheStop(const CreationLock& lock, Error err) {
  if (!err || !lock.Unsettled() || !CreatesStopped() || err.Is(framework::context::ErrStopping())) return err;
  return Error::WithCauses("the server is stopping, what the create stored is in doubt: " + err.Text(),
                           {framework::context::ErrStopping(), err});
}

}  // namespace velk::service
