#include "framework/cache/cleanup.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "framework/logger/logger.h"
#include "framework/redis/script.h"

namespace velk::framework::cache {

namespace {

namespace lg = framework::logger;

// A clean-up claimed in the instance store is the claimer's for this long unless renewed, and is
// renewed this often while it runs; a store that failed is not asked again sooner than kClaimRetry.
constexpr std::chrono::milliseconds kCleanupLease{30000};
constexpr std::chrono::seconds kCleanupRenew{5};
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
                                 std::chrono::nanoseconds timeout)
    : host_(host), families_(families), prefix_(std::move(prefix)), timeout_(timeout), cleaner_(UniqueToken()) {}

InstanceCleanup::~InstanceCleanup() { Stop(); }

void InstanceCleanup::KeepIn(std::shared_ptr<InstanceStore> store) {
  if (!store) return;
  auto st = store->Check(Context::Background());
  if (!st && st.error().Is(ErrNoInstanceStore())) {
    lg::Default().Log(Context::Background(), lg::Level::Warn,
                      "the redis instance last seen cannot be kept: only a change this server sees itself has the "
                      "cache's entries removed",
                      {lg::Err(st.error()), lg::Caller()});
    return;
  }
  if (!st)
    lg::Default().Log(Context::Background(), lg::Level::Warn,
                      "the redis instance last seen cannot be read yet: the cache reads the source until it answers",
                      {lg::Err(st.error()), lg::Caller()});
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
  auto failed = [&](const Error& e, const std::string& place) {
    if (!claim_failing_.exchange(true))
      lg::Default().Log(Context::Background(), lg::Level::Warn,
                        "the redis instance last seen cannot be compared: the cache reads the source meanwhile",
                        {lg::Err(e), lg::String("place", place), lg::Caller()});
    claim_after_.store(Ticks(std::chrono::steady_clock::now() + kClaimRetry));
  };
  if (!checked) {
    auto st = store->Check(Context::Background());
    if (!st && st.error().Is(ErrNoInstanceStore())) {
      DropStore(st.error());
      return;
    }
    if (!st) return failed(st.error(), ask.begin()->first);
    std::lock_guard lk(inst_.mu);
    inst_.checked = true;
  }
  bool known = false, failing = false;
  for (const auto& [place, run_id] : ask) {
    auto claim = store->Take(Context::Background(), place, run_id, cleaner_, kCleanupLease);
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
    }
  }
  if (!failing) claim_failing_.store(false);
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

Status InstanceCleanup::Settle() {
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
  if (auto st = Remove(mine, store, seen); !st) return st;
  for (const auto& [place, run_id] : mine) {
    if (store)
      if (auto st = store->Cleaned(Context::Background(), place, run_id, cleaner_); !st)
        lg::Default().Log(Context::Background(), lg::Level::Warn,
                          "the clean-up of a redis instance is done but cannot be recorded: another server may do it "
                          "again",
                          {lg::Err(st.error()), lg::String("place", place), lg::Caller()});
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
// keys), nor a writer's fences. Debts owed meanwhile are paid between pages, and the claims of
// `mine` renewed.
Status InstanceCleanup::Remove(const Places& mine, const std::shared_ptr<InstanceStore>& store, uint64_t seen) {
  const auto started = std::chrono::steady_clock::now();
  framework::context::CancelFunc cancel;
  Context ctx = Context::Background().WithCancel(&cancel);
  {
    std::lock_guard lk(run_mu_);
    if (stopped_) return Fail(Error::New("cache stopping"));
    cancel_ = cancel;
  }
  struct Done {
    InstanceCleanup& self;
    ~Done() {
      std::lock_guard lk(self.run_mu_);
      self.cancel_ = nullptr;
    }
  } done{*this};
  size_t removed = 0, kept = 0;
  auto renew_at = started + kCleanupRenew;
  std::vector<std::string> page;
  Error failed;
  auto forget = [&](redis::Client& c) {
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
    if (store && std::chrono::steady_clock::now() >= renew_at) {
      for (const auto& [place, run_id] : mine)
        (void)store->Renew(Context::Background(), place, run_id, cleaner_, kCleanupLease);
      renew_at = std::chrono::steady_clock::now() + kCleanupRenew;
    }
  };
  auto st = host_.Talk(ctx, [&](redis::Client& c) -> Status {
    auto scanned = c.Scan(ctx, PatternHolding(prefix_), kScanCount, [&](const std::string& k) {
      if (failed) return;
      if (!Cleans(k)) {
        ++kept;
        return;
      }
      page.push_back(k);
      if (page.size() >= kPage) forget(c);
    });
    if (!scanned) return scanned;
    if (!page.empty() && !failed) forget(c);
    if (failed) return Fail(failed);
    return {};
  });
  if (!st) return st;
  lg::Default().Log(Context::Background(), lg::Level::Info,
                    "the cache entries of a redis that came back as another instance are removed",
                    {lg::Uint("removed", removed), lg::Uint("kept", kept),
                     lg::Duration("cost", std::chrono::steady_clock::now() - started)});
  return {};
}

void InstanceCleanup::Stop() {
  std::lock_guard lk(run_mu_);
  stopped_ = true;
  if (cancel_) cancel_();
}

void InstanceCleanup::LeaveClaims() {
  std::vector<std::pair<std::string, std::string>> mine;
  std::shared_ptr<InstanceStore> store;
  {
    std::lock_guard lk(inst_.mu);
    store = inst_.store;
    for (const auto& [place, claim] : inst_.claims)
      if (claim == InstanceStore::Claim::kMine)
        if (auto pending = inst_.pending.find(place); pending != inst_.pending.end())
          mine.emplace_back(place, pending->second);
  }
  if (!store) return;
  for (const auto& [place, run_id] : mine)
    (void)store->Renew(Context::Background(), place, run_id, cleaner_, std::chrono::milliseconds(0));
}

}  // namespace velk::framework::cache
