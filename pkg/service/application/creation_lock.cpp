#include "pkg/service/application/creation_lock.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "framework/database/database.h"
#include "framework/rpc/remote_invoke_error.h"
#include "framework/rpc/status_error.h"

namespace velk::service {

namespace {

using Clock = framework::context::Clock;

// Kinds before values: this process's creates queue for their keys in this one order (a batch
// takes many of a kind), so no two of them each hold what the other waits for.
bool Before(const CreationKey& a, const CreationKey& b) {
  return std::tie(a.kind, a.values) < std::tie(b.kind, b.values);
}

std::string LocalKey(const CreationKey& k) {
  std::string out = k.kind;
  for (const auto& v : k.values) {
    out += '\x1f';
    out += v;
  }
  return out;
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

CreationLocks::CreationLocks(std::shared_ptr<framework::database::DB> db, std::chrono::seconds undo_timeout)
    : db_(std::move(db)), undo_timeout_(undo_timeout) {}

Result<std::unique_ptr<CreationLock>> CreationLocks::Acquire(const Context& ctx, std::vector<CreationKey> keys) {
  if (!db_) return Fail("no database to lock a create on");
  std::sort(keys.begin(), keys.end(), Before);
  // A key listed twice (a batch naming one interface twice) would wait for itself.
  keys.erase(std::unique(keys.begin(), keys.end(),
                         [](const CreationKey& a, const CreationKey& b) { return !Before(a, b) && !Before(b, a); }),
             keys.end());
  auto local = Enter(ctx, keys);
  if (!local) return Fail(local.error());
  std::unique_ptr<CreationLock> lock(new CreationLock(shared_from_this(), std::move(keys), std::move(*local)));
  if (auto st = lock->Take(ctx); !st) return Fail(st.error());
  return lock;
}

Result<std::vector<std::string>> CreationLocks::Enter(const Context& ctx, const std::vector<CreationKey>& keys) {
  std::vector<std::string> local;
  std::unique_lock lk(mu_);
  for (const auto& k : keys) {
    std::string key = LocalKey(k);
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
    local.push_back(std::move(key));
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

CreationLock::CreationLock(std::shared_ptr<CreationLocks> owner, std::vector<CreationKey> keys,
                           std::vector<std::string> local)
    : owner_(std::move(owner)), keys_(std::move(keys)), local_(std::move(local)) {}

CreationLock::~CreationLock() {
  // Closing the session lets go of the server's locks before the next create here may ask.
  if (session_) session_->Close();
  owner_->Leave(local_);
}

std::shared_ptr<framework::database::ExtContext> CreationLock::Executor() const { return session_; }

bool CreationLock::Broken() const { return !session_ || session_->Broken(); }

CreationLock::Watched::Watched(CreationLock& lock, const Context& ctx) : lock_(lock) {
  if (auto d = ctx.Deadline()) id_ = lock_.owner_->watch_.At(*d, [&l = lock_] { l.LetGo(); });
}

CreationLock::Watched::~Watched() {
  if (id_ != 0) (void)lock_.owner_->watch_.CallOff(id_);
}

void CreationLock::LetGo() {
  // The session runs nothing while the create waits for its call: closing it frees its locks,
  // and its room in the pool, at once.
  if (session_) session_->Close();
  session_.reset();
  owner_->Leave(local_);
  local_.clear();
  let_go_ = true;
}

Status CreationLock::Take(const Context& ctx) {
  // The server ends the session once it has been idle longer than this create could run: its
  // backend calls, each on its own deadline, then its undo.
  auto idle = owner_->undo_timeout_ + 3 * kBackendCallTimeout + std::chrono::seconds(30);
  if (auto d = ctx.Deadline())
    idle += std::chrono::ceil<std::chrono::seconds>(std::max(*d - Clock::now(), Clock::duration::zero()));
  auto opened = owner_->db_->OpenSession(ctx, idle);
  if (!opened) return Fail(opened.error());
  std::shared_ptr<framework::database::Session> session = std::move(*opened);
  std::vector<framework::database::LockKey> asked;
  asked.reserve(keys_.size());
  for (const auto& k : keys_) asked.push_back({k.kind, k.values});
  auto names = session->LockNames(ctx, asked);
  if (!names) return Fail(names.error());
  named_.clear();
  for (size_t i = 0; i < keys_.size(); ++i) named_.push_back({std::move((*names)[i]), keys_[i].kind});
  std::sort(named_.begin(), named_.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
  named_.erase(
      std::unique(named_.begin(), named_.end(), [](const Named& a, const Named& b) { return a.name == b.name; }),
      named_.end());
  session_ = std::move(session);
  return LockAll(ctx);
}

Status CreationLock::LockAll(const Context& ctx) {
  for (const auto& n : named_) {
    auto taken = session_->LockNamed(ctx, n.name);
    if (!taken) return Fail(taken.error());
    if (!*taken) return Fail(RanOut(ctx, n.kind));
  }
  return {};
}

Status CreationLock::Settle(const Context& ctx) {
  if (session_ && !session_->Broken()) return {};
  for (;;) {
    auto st = Retake(ctx);
    if (st) return {};
    // A connection opened while the database was unreachable may never hear back: try anew.
    if (ctx.WaitFor(std::chrono::milliseconds(200))) return st;
  }
}

Status CreationLock::Retake(const Context& ctx) {
  const auto idle = owner_->undo_timeout_ + 3 * kBackendCallTimeout + std::chrono::seconds(30);
  if (let_go_) {
    // This process's other creates of the keys first, as a new create takes them.
    auto local = owner_->Enter(ctx, keys_);
    if (!local) return Fail(local.error());
    local_ = std::move(*local);
    let_go_ = false;
  }
  if (!session_) {
    auto opened = owner_->db_->OpenSession(ctx, idle);
    if (!opened) return Fail(opened.error());
    session_ = std::move(*opened);
  } else {
    if (const uint64_t id = session_->ServerId(); id != 0) broken_.push_back(id);
    // A new connection in the session's place in the pool: waiting for another could outlast the
    // undo behind a burst of creates.
    if (auto st = session_->Reconnect(ctx, idle); !st) return st;
  }
  for (const uint64_t id : broken_)
    if (auto st = session_->Kill(ctx, id); !st) return st;
  // The old sessions held these until they ended: once they are ours again, whatever those ran is
  // done.
  if (auto st = LockAll(ctx); !st) return st;
  broken_.clear();
  return {};
}

}  // namespace velk::service
