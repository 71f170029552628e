#include "framework/cache/cleanup.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "framework/database/database.h"
#include "framework/logger/logger.h"
#include "framework/redis/errors.h"
#include "framework/redis/script.h"

namespace velk::framework::cache {

namespace {

namespace lg = framework::logger;

// A store that failed is not asked again sooner.
constexpr std::chrono::seconds kClaimRetry{1};
// Keys per page of removals, and per SCAN call.
constexpr size_t kPage = 500;
constexpr int64_t kScanCount = 1000;

// KEYS: a key of a filled family on a Redis that came back as another instance. Deletes it when it
// holds what the cache stores there: an entry ({"value":...,"expired":N}) or a fill generation.
// Answers 1 when it deleted the key.
const redis::Script& ForgetScript() {
  static const redis::Script s(R"(if redis.call('TYPE', KEYS[1])['ok'] ~= 'string' then return 0 end
local v = redis.call('GET', KEYS[1])
if string.sub(KEYS[1], -11) == '#generation' then
if string.find(v, '^%x+:%d+$') then redis.call('DEL', KEYS[1]) return 1 end
return 0
end
if string.sub(v, 1, 9) == '{"value":' and string.find(v, ',"expired":%-?%d+}$') then
redis.call('DEL', KEYS[1])
return 1
end
return 0
)");
  return s;
}

// A SCAN pattern matching the keys that hold `prefix` (every key when it is empty), companions
// whose tag puts a brace before it included.
std::string PatternHolding(std::string_view prefix) {
  if (prefix.empty()) return "*";
  std::string out = "*";
  for (char ch : prefix) {
    if (ch == '*' || ch == '?' || ch == '[' || ch == ']' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  return out + "*";
}

int64_t Ticks(std::chrono::steady_clock::time_point t) { return t.time_since_epoch().count(); }

}  // namespace

InstanceCleanup::InstanceCleanup(CleanupHost& host, const Families& families, std::string prefix,
                                 std::chrono::nanoseconds timeout, std::chrono::milliseconds lease)
    : host_(host),
      families_(families),
      prefix_(std::move(prefix)),
      timeout_(timeout),
      lease_(lease),
      renew_every_(std::max<std::chrono::milliseconds>(lease / 6, std::chrono::milliseconds(1))),
      cleaner_(UniqueToken()) {}

InstanceCleanup::~InstanceCleanup() { Stop(); }

void InstanceCleanup::KeepIn(std::shared_ptr<InstanceStore> store) {
  if (!store) return;
  auto st = store->Check(Context::Background().WithStop());
  if (!st && st.error().Is(ErrNoInstanceStore())) {
    lg::Default().Log(Context::Background(), lg::Level::Warn,
                      "the redis instance last seen cannot be kept: only a change this server sees itself has the "
                      "cache's entries removed",
                      {lg::Err(st.error()), lg::Caller()});
    return;
  }
  if (!st) {
    lg::Default().Log(Context::Background(), lg::Level::Warn,
                      "the redis instance last seen cannot be read yet: the cache reads the source until it answers",
                      {lg::Err(st.error()), lg::Caller()});
    claim_failing_.store(true);
  }
  {
    std::lock_guard lk(inst_.mu);
    inst_.store = std::move(store);
    inst_.checked = static_cast<bool>(st);
    // What was trusted without a store is compared with the record too.
    for (auto& [place, run_id] : inst_.known)
      if (!inst_.pending.contains(place)) inst_.pending.emplace(place, std::move(run_id));
    inst_.known.clear();
    for (auto it = inst_.claims.begin(); it != inst_.claims.end();)
      it = it->second == InstanceStore::Claim::kMine ? inst_.claims.erase(it) : std::next(it);
    if (!inst_.pending.empty()) epoch_.fetch_add(1);
    UpdateFlags();
  }
  if (Purging()) host_.Wake();
}

// A Redis node first met, or met as another instance than before, may hold older entries from
// its saved data, without the invalidations made since. It is compared with the instance the
// store recorded last (without a store, a first meeting is trusted); until it is settled the
// filled families are read from the source and not filled, and the entries of a new instance
// are removed, once between the servers sharing the store.
void InstanceCleanup::Notice(redis::Client& c) {
  const uint64_t sightings = c.InstanceSightings();
  if (sightings == sightings_seen_.load(std::memory_order_acquire)) return;
  bool changed = false, wanted = false;
  {
    std::lock_guard lk(inst_.mu);
    if (sightings == inst_.sightings) return;
    inst_.sightings = sightings;
    for (const auto& [place, run_id] : c.InstanceRunIds()) {
      auto known = inst_.known.find(place);
      if (known != inst_.known.end() && known->second == run_id) continue;
      auto pending = inst_.pending.find(place);
      if (pending != inst_.pending.end() && pending->second == run_id) continue;
      const bool first = known == inst_.known.end() && pending == inst_.pending.end();
      if (first && !inst_.store) {
        inst_.known[place] = run_id;  // nothing to compare it with
        continue;
      }
      changed = changed || !first;
      if (!first) inst_.changed.insert(place);
      inst_.pending[place] = run_id;
      inst_.claims.erase(place);
      if (!inst_.store) inst_.claims[place] = InstanceStore::Claim::kMine;
    }
    wanted = !inst_.pending.empty();
    if (wanted) epoch_.fetch_add(1);
    UpdateFlags();
    sightings_seen_.store(sightings, std::memory_order_release);
  }
  if (changed)
    lg::Default().Log(Context::Background(), lg::Level::Warn,
                      "redis came back as another instance: the cache reads the source until its entries are removed",
                      {lg::Caller()});
  if (wanted) host_.Wake();
}

void InstanceCleanup::UpdateFlags() {
  bool unclaimed = false;
  for (const auto& [place, run_id] : inst_.pending)
    if (!inst_.claims.contains(place)) unclaimed = true;
  unclaimed_.store(unclaimed && inst_.store != nullptr, std::memory_order_release);
  unsettled_.store(!inst_.pending.empty(), std::memory_order_release);
}

// Asks the store about the instances met and not claimed yet (with `again`, also those another
// server is cleaning up, to learn whether it is done), first whether it is there at all when it
// has not answered that yet. Without `again` it does not wait for another caller; a store that
// failed is not asked again before kClaimRetry.
void InstanceCleanup::ClaimPending(bool again) {
  if (stopping_.load()) return;
  if (Ticks(std::chrono::steady_clock::now()) < claim_after_.load()) return;
  std::unique_lock claiming(claim_mu_, std::defer_lock);
  if (again) {
    claiming.lock();
  } else if (!claiming.try_lock()) {
    return;
  }
  Places ask;
  std::shared_ptr<InstanceStore> store;
  bool checked = false;
  {
    std::lock_guard lk(inst_.mu);
    store = inst_.store;
    checked = inst_.checked;
    for (const auto& [place, run_id] : inst_.pending) {
      auto claim = inst_.claims.find(place);
      if (claim == inst_.claims.end() || (again && claim->second == InstanceStore::Claim::kTaken))
        ask.emplace(place, run_id);
    }
  }
  if (!store || ask.empty()) return;
  // Asked on a caller's thread that holds the database's every connection (a write fencing its
  // keys in a pool of one): the payer asks instead, once that is put back.
  auto deferred = [&](const Error& e) { return !again && e.Is(database::ErrHeldByCaller()); };
  auto failed = [&](const Error& e, const std::string& place) {
    if (!claim_failing_.exchange(true))
      lg::Default().Log(Context::Background(), lg::Level::Warn,
                        "the redis instance last seen cannot be compared: the cache reads the source meanwhile",
                        {lg::Err(e), lg::String("place", place), lg::Caller()});
    claim_after_.store(Ticks(std::chrono::steady_clock::now() + kClaimRetry));
  };
  if (!checked) {
    auto st = store->Check(Context::Background().WithStop());
    if (!st && st.error().Is(ErrNoInstanceStore())) {
      DropStore(st.error());
      return;
    }
    if (!st && deferred(st.error())) return host_.Wake();
    if (!st) return failed(st.error(), ask.begin()->first);
    std::lock_guard lk(inst_.mu);
    inst_.checked = true;
  }
  bool known = false, failing = false, mine = false;
  for (const auto& [place, run_id] : ask) {
    auto claim = store->Take(Context::Background().WithStop(), place, run_id, cleaner_, lease_);
    if (!claim && deferred(claim.error())) continue;
    std::lock_guard lk(inst_.mu);
    if (!claim) {
      inst_.checked = false;  // the next try asks first whether the store is still there
      failed(claim.error(), place);
      failing = true;
      continue;
    }
    auto pending = inst_.pending.find(place);
    if (pending == inst_.pending.end() || pending->second != run_id) continue;  // met another one since
    if (*claim == InstanceStore::Claim::kKnown) {
      inst_.known[place] = run_id;
      inst_.pending.erase(pending);
      inst_.claims.erase(place);
      inst_.changed.erase(place);
      known = true;
    } else {
      inst_.claims[place] = *claim;
      mine = mine || *claim == InstanceStore::Claim::kMine;
    }
  }
  if (!failing) claim_failing_.store(false);
  if (mine) EnsureKeeper();
  {
    std::lock_guard lk(inst_.mu);
    UpdateFlags();
  }
  if (!known || Purging()) host_.Wake();
}

// The store turned out not to be there (a database not upgraded yet): the cache goes on as
// without one, trusting what it met first and cleaning up after a change it saw itself.
void InstanceCleanup::DropStore(const Error& why) {
  lg::Default().Log(Context::Background(), lg::Level::Warn,
                    "the redis instance last seen cannot be kept: only a change this server sees itself has the "
                    "cache's entries removed",
                    {lg::Err(why), lg::Caller()});
  {
    std::lock_guard lk(inst_.mu);
    inst_.store = nullptr;
    inst_.checked = false;
    for (auto it = inst_.pending.begin(); it != inst_.pending.end();) {
      if (inst_.changed.contains(it->first)) {
        inst_.claims[it->first] = InstanceStore::Claim::kMine;
        ++it;
      } else {
        inst_.known[it->first] = it->second;
        inst_.claims.erase(it->first);
        it = inst_.pending.erase(it);
      }
    }
    UpdateFlags();
  }
  host_.Wake();
}

bool InstanceCleanup::Asking() {
  std::lock_guard lk(inst_.mu);
  for (const auto& [place, run_id] : inst_.pending) {
    auto claim = inst_.claims.find(place);
    if (claim == inst_.claims.end() || claim->second == InstanceStore::Claim::kTaken) return true;
  }
  return false;
}

Status InstanceCleanup::Settle() {
  // The store is asked about the instance each place is now: one this process met before Redis
  // came back as yet another would take the claim back from the server cleaning up the newest.
  if (Asking()) {
    Context ctx = Context::Background().WithStop().WithTimeout(timeout_);
    auto st = host_.Talk(ctx, [&](redis::Client& c) { return c.Ping(ctx); });
    if (!st && st.error().As<redis::ReplyError>() == nullptr) return st;  // no answer at all
  }
  ClaimPending(true);
  Places mine;
  std::shared_ptr<InstanceStore> store;
  bool unclaimed = false;
  {
    std::lock_guard lk(inst_.mu);
    store = inst_.store;
    for (const auto& [place, run_id] : inst_.pending) {
      auto claim = inst_.claims.find(place);
      if (claim == inst_.claims.end())
        unclaimed = true;
      else if (claim->second == InstanceStore::Claim::kMine)
        mine.emplace(place, run_id);
    }
  }
  if (mine.empty()) return unclaimed ? Status(Fail(Error::New("the redis instance cannot be compared yet"))) : Status{};
  // What is owed names entries known to be stale, read by every server that does not know the
  // instance changed until it is paid, while a removal scans the whole key space.
  uint64_t seen = 0;
  if (auto st = host_.PayAllDue(seen); !st) return st;
  if (auto st = Remove(mine, seen); !st) return st;
  std::lock_guard leasing(lease_mu_);
  for (const auto& [place, run_id] : mine) {
    {
      std::lock_guard lk(inst_.mu);
      auto pending = inst_.pending.find(place);
      auto claim = inst_.claims.find(place);
      if (pending == inst_.pending.end() || pending->second != run_id || claim == inst_.claims.end() ||
          claim->second != InstanceStore::Claim::kMine)
        continue;  // met another one since, or the claim went to another server
    }
    if (store) {
      auto done = store->Cleaned(Context::Background().WithStop(), place, run_id, cleaner_);
      if (!done) {
        lg::Default().Log(Context::Background(), lg::Level::Warn,
                          "the clean-up of a redis instance is done but cannot be recorded: another server may do it "
                          "again",
                          {lg::Err(done.error()), lg::String("place", place), lg::Caller()});
      } else if (!*done) {
        Lost(place, run_id);
        continue;
      }
    }
    std::lock_guard lk(inst_.mu);
    auto pending = inst_.pending.find(place);
    if (pending == inst_.pending.end() || pending->second != run_id) continue;
    inst_.known[place] = run_id;
    inst_.pending.erase(pending);
    inst_.claims.erase(place);
    inst_.changed.erase(place);
  }
  std::lock_guard lk(inst_.mu);
  UpdateFlags();
  return {};
}

// Removes the entries and fill generations of the filled families from every master, a scanned
// page at a time; never a key of another family (records kept only in the cache, other programs'
// keys), nor a writer's fences. Debts owed meanwhile are paid between pages. Only the instances
// claimed are scanned: a place met as yet another instance ends the removal, and so does a claim
// taken over by another server.
Status InstanceCleanup::Remove(const Places& mine, uint64_t seen) {
  const auto started = std::chrono::steady_clock::now();
  framework::context::CancelFunc cancel;
  Context ctx = Context::Background().WithStop().WithCancel(&cancel);
  {
    std::lock_guard lk(run_mu_);
    if (stopped_) return Fail(Error::New("cache stopping"));
    cancel_ = cancel;
    taken_over_ = false;
  }
  struct Done {
    InstanceCleanup& self;
    ~Done() {
      std::lock_guard lk(self.run_mu_);
      self.cancel_ = nullptr;
    }
  } done{*this};
  {
    std::lock_guard lk(inst_.mu);
    for (const auto& [place, run_id] : mine) {
      auto claim = inst_.claims.find(place);
      if (claim == inst_.claims.end() || claim->second != InstanceStore::Claim::kMine)
        return Fail(Error::New("the clean-up of the redis instance was taken over by another server"));
    }
  }
  size_t removed = 0, kept = 0;
  std::vector<std::string> page;
  Error failed;
  uint64_t sightings = 0;
  // Whether a place claimed answers as another instance now.
  auto moved = [&](redis::Client& c) {
    const uint64_t now = c.InstanceSightings();
    if (now == sightings) return false;
    sightings = now;
    const auto ids = c.InstanceRunIds();
    for (const auto& [place, run_id] : mine) {
      auto it = ids.find(place);
      if (it != ids.end() && it->second != run_id) {
        if (!failed) failed = Error::New("redis came back as another instance during the clean-up");
        cancel();
        return true;
      }
    }
    return false;
  };
  auto forget = [&](redis::Client& c) {
    if (moved(c)) {
      page.clear();
      return;
    }
    std::vector<redis::ScriptCall> calls;
    calls.reserve(page.size());
    for (const auto& k : page) calls.push_back({&ForgetScript(), ForgetScript().Call({k}, {})});
    Context dctx = ctx.WithTimeout(timeout_ + std::chrono::seconds(1));
    for (const auto& r : redis::RunScripts(c, dctx, calls)) {
      if (!r) {
        if (!failed) failed = r.error();
      } else if (r->type() == redis::Reply::Type::Integer && r->Integer() == 1) {
        ++removed;
      }
    }
    page.clear();
    // A write that could not reach Redis meanwhile is paid before the scan goes on.
    if (!failed)
      if (auto st = host_.PayOwedSince(seen); !st) failed = st.error();
  };
  auto st = host_.Talk(ctx, [&](redis::Client& c) -> Status {
    (void)moved(c);
    if (failed) return Fail(failed);
    auto scanned = c.Scan(ctx, PatternHolding(prefix_), kScanCount, [&](const std::string& k) {
      if (failed || moved(c)) return;
      if (!Cleans(k)) {
        ++kept;
        return;
      }
      page.push_back(k);
      if (page.size() >= kPage) forget(c);
    });
    if (failed) return Fail(failed);
    if (!scanned) return scanned;
    if (!page.empty()) forget(c);
    (void)moved(c);
    if (failed) return Fail(failed);
    return {};
  });
  {
    std::lock_guard lk(run_mu_);
    if (taken_over_) return Fail(Error::New("the clean-up of the redis instance was taken over by another server"));
  }
  if (!st) return st;
  lg::Default().Log(Context::Background(), lg::Level::Info,
                    "the cache entries of a redis that came back as another instance are removed",
                    {lg::Uint("removed", removed), lg::Uint("kept", kept),
                     lg::Duration("cost", std::chrono::steady_clock::now() - started)});
  return {};
}

void InstanceCleanup::EnsureKeeper() {
  std::lock_guard lk(keep_mu_);
  if (keep_stop_ || keeper_.joinable()) return;
  keeper_ = std::thread([this] { KeepLeases(); });
}

// Renews the claims held every renew_every_, whatever their clean-up is doing meanwhile (paying
// first, scanning a key space without an entry of ours, waiting for Redis to answer).
void InstanceCleanup::KeepLeases() {
  std::unique_lock lk(keep_mu_);
  while (!keep_stop_) {
    keep_cv_.wait_for(lk, renew_every_, [&] { return keep_stop_; });
    if (keep_stop_) break;
    lk.unlock();
    RenewClaims();
    lk.lock();
  }
}

InstanceCleanup::Places InstanceCleanup::Claimed(std::shared_ptr<InstanceStore>& store) {
  Places mine;
  std::lock_guard lk(inst_.mu);
  store = inst_.store;
  for (const auto& [place, claim] : inst_.claims)
    if (claim == InstanceStore::Claim::kMine)
      if (auto pending = inst_.pending.find(place); pending != inst_.pending.end()) mine.emplace(place, pending->second);
  return mine;
}

void InstanceCleanup::RenewClaims() {
  std::lock_guard leasing(lease_mu_);
  std::shared_ptr<InstanceStore> store;
  const Places mine = Claimed(store);
  if (!store) return;
  for (const auto& [place, run_id] : mine) {
    auto held = store->Renew(Context::Background().WithStop(), place, run_id, cleaner_, lease_);
    if (!held) {
      if (!renew_failing_.exchange(true))
        lg::Default().Log(Context::Background(), lg::Level::Warn,
                          "the clean-up of a redis instance cannot be renewed: another server may take it over",
                          {lg::Err(held.error()), lg::String("place", place), lg::Caller()});
      continue;
    }
    renew_failing_.store(false);
    if (!*held) Lost(place, run_id);
  }
}

// Another server holds the claim now (this one's lapsed meanwhile), or another instance was
// recorded since: this process's removal ends, and the claim is asked about again as another
// server's. The caller holds lease_mu_.
void InstanceCleanup::Lost(const std::string& place, const std::string& run_id) {
  {
    std::lock_guard lk(inst_.mu);
    auto pending = inst_.pending.find(place);
    auto claim = inst_.claims.find(place);
    if (pending == inst_.pending.end() || pending->second != run_id || claim == inst_.claims.end() ||
        claim->second != InstanceStore::Claim::kMine)
      return;
    claim->second = InstanceStore::Claim::kTaken;
    UpdateFlags();
  }
  {
    std::lock_guard lk(run_mu_);
    if (cancel_) {
      taken_over_ = true;
      cancel_();
    }
  }
  lg::Default().Log(Context::Background(), lg::Level::Warn,
                    "the clean-up of a redis instance is another server's now: this server stops its own and waits "
                    "for it",
                    {lg::String("place", place), lg::String("run_id", run_id), lg::Caller()});
  host_.Wake();
}

void InstanceCleanup::Stop() {
  stopping_.store(true);
  {
    std::lock_guard lk(run_mu_);
    stopped_ = true;
    if (cancel_) cancel_();
  }
  {
    std::lock_guard lk(keep_mu_);
    keep_stop_ = true;
  }
  keep_cv_.notify_all();
  if (keeper_.joinable() && keeper_.get_id() != std::this_thread::get_id()) keeper_.join();
}

void InstanceCleanup::LeaveClaims() {
  std::lock_guard leasing(lease_mu_);
  std::shared_ptr<InstanceStore> store;
  const Places mine = Claimed(store);
  if (!store) return;
  for (const auto& [place, run_id] : mine)
    (void)store->Renew(Context::Background().WithStop(), place, run_id, cleaner_, std::chrono::milliseconds(0));
}

}  // namespace velk::framework::cache
