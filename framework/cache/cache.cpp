#include "framework/cache/cache.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include <boost/json/parse.hpp>

#include "framework/cache/cleanup.h"
#include "framework/cache/debt_table.h"
#include "framework/context/stop.h"
#include "framework/logger/logger.h"
#include "framework/record/write.h"
#include "framework/redis/errors.h"
#include "framework/redis/script.h"
#include "framework/redis/slots.h"
#include "framework/stopwatch/stopwatch.h"

namespace velk::framework::cache {

namespace lg = framework::logger;
namespace json = boost::json;

const Error& ErrKeyNotExists() {
  static const Error e = Error::New("key is not exists in cache");
  return e;
}

bool IsNotExistsErr(const Error& e) { return e.Is(ErrKeyNotExists()); }

Option WithCacheValidity(std::chrono::nanoseconds validity) {
  return [validity](Options& o) { o.expired = utils::Time::Now().Add(validity); };
}

namespace {

// Encoding refuses what JSON cannot hold, instead of storing a different number.
Status CheckEncodable(const json::value& v) {
  switch (v.kind()) {
    case json::kind::double_: {
      double d = v.get_double();
      if (std::isnan(d)) return Fail("json: unsupported value: NaN");
      if (std::isinf(d)) return Fail(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
      return {};
    }
    case json::kind::array:
      for (const auto& e : v.get_array())
        if (auto st = CheckEncodable(e); !st) return st;
      return {};
    case json::kind::object:
      for (const auto& m : v.get_object())
        if (auto st = CheckEncodable(m.value()); !st) return st;
      return {};
    default: return {};
  }
}

// Decoded values take the generic form: every number is a double.
void Generalize(json::value& v) {
  switch (v.kind()) {
    case json::kind::int64: v = static_cast<double>(v.get_int64()); return;
    case json::kind::uint64: v = static_cast<double>(v.get_uint64()); return;
    case json::kind::array:
      for (auto& e : v.get_array()) Generalize(e);
      return;
    case json::kind::object:
      for (auto& m : v.get_object()) Generalize(m.value());
      return;
    default: return;
  }
}

std::string_view KindName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "bool";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "number";
    case json::kind::string: return "string";
    case json::kind::array: return "array";
    case json::kind::object: return "object";
  }
  return "unknown";
}

bool SameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

lg::Level FailureLevel(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  lg::Level l = lg::Level::Error;
  if (!lg::LevelFromName(lower, l)) return lg::Level::Error;
  return l;
}

// Logs the stopwatch as "handing the <name> done" on every way out.
class Timed {
 public:
  Timed(const Context& ctx, std::string name) : ctx_(ctx), name_(std::move(name)), marker_(stopwatch::GetMarker()) {}
  ~Timed() { marker_->DeferLog(ctx_, name_); }
  void Point() { marker_->AddPoint(); }
  void Named(const std::string& n) { marker_->AddNamedPoint(n); }

 private:
  const Context& ctx_;
  std::string name_;
  stopwatch::MarkerPtr marker_;
};

// A key's companions (its fill generation and its writers' fences) hash to the key's own slot, so
// one script can touch all three on a cluster.
std::string GenerationKey(const std::string& rkey) { return CompanionKey(rkey, "#generation"); }
std::string FenceKey(const std::string& rkey) { return CompanionKey(rkey, "#writers"); }

// One short tag per cluster slot, for keys whose hashed text no tag can carry.
const std::vector<std::string>& SlotTags() {
  static const std::vector<std::string> tags = [] {
    std::vector<std::string> t(redis::kClusterSlots);
    size_t left = t.size();
    for (uint64_t n = 0; left > 0; ++n) {
      std::string tag;
      for (uint64_t v = n;; v /= 36) {
        tag.push_back("0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
        if (v < 36) break;
      }
      auto& at = t[redis::KeySlot(tag)];
      if (at.empty()) {
        at = std::move(tag);
        --left;
      }
    }
    return t;
  }();
  return tags;
}

// Outlives any reader's window between its ticket and its fill by far. A generation is never
// reused, so one that lapsed, or was lost with Redis's data, only ever refuses a fill.
constexpr std::chrono::hours kGenerationLifetime{1};
// How often a running process takes on the debts that stopping servers left in the store, and how
// long a look goes on looking for a debt kept below the last one it read (whose statement
// committed later).
constexpr std::chrono::seconds kTakeOnEvery{1};
constexpr std::chrono::seconds kLateDebtGrace{30};
// Keys per pipeline of fences, releases and payments; each pipeline has the operation's deadline.
constexpr size_t kChunk = 500;
// How long the payer waits after a payment Redis did not take.
constexpr std::chrono::milliseconds kPayRetry{100};
// How long after a debt naming writers is paid it is paid again.
constexpr std::chrono::seconds kLateFenceSweep{1};
// The payer's shortest wait between asks about another server's clean-up.
constexpr std::chrono::milliseconds kMinPayerWait{10};
// Writer names kept for one owed key and for all of them. A fence whose writer is not kept is
// not lifted by the payment and lapses on its own: its key goes uncached until then, never stale.
constexpr size_t kMaxWritersPerDebt = 16;
constexpr size_t kMaxOwedWriters = 2 * kMaxOwedKeys;
// What the stop keeps for the next start is stored by the stop's bound, or in this much time of its
// own where the grace has passed already (handlers that ran to its end): the exit still comes
// within a second of the grace.
constexpr std::chrono::milliseconds kKeepPastGrace{500};

// Where the debts still owed at the stop are kept.
Context Keeping() {
  const auto by = context::StopBound();
  if (!by) return Context::Background();
  return Context::Background().WithDeadline(std::max(*by, context::Clock::now() + kKeepPastGrace));
}

std::string Millis(std::chrono::nanoseconds d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return std::to_string(std::max<int64_t>(ms, 1));
}

// Writers read the time from Redis, the one clock all instances share, and keep the fences key of a
// key living exactly as long as its latest live writer's fence: each writer's lapse time is its
// own, the newest writer's is the latest, and a release drops the lapsed ones and sets the key to
// expire with the last one left. Readers then only ask whether the key exists.
#define VELK_NOW                   \
  "local t = redis.call('TIME')\n" \
  "local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)\n"

// KEYS: generation, fences. ARGV: a new generation, generation lifetime in ms. Nil while fenced;
// else the generation, made now when there is none, so a ticket never names "no generation".
const redis::Script& TicketScript() {
  static const redis::Script s(R"(if redis.call('EXISTS', KEYS[2]) == 1 then return false end
local g = redis.call('GET', KEYS[1])
if g then return g end
redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2])
return ARGV[1]
)");
  return s;
}
// KEYS: entry, generation, fences. ARGV: ticket generation, entry, lifetime in ms ("0": none).
const redis::Script& FillScript() {
  static const redis::Script s(R"(if redis.call('EXISTS', KEYS[3]) == 1 then return 0 end
if redis.call('GET', KEYS[2]) ~= ARGV[1] then return 0 end
if ARGV[3] == '0' then redis.call('SET', KEYS[1], ARGV[2]) else redis.call('SET', KEYS[1], ARGV[2], 'PX', ARGV[3]) end
return 1
)");
  return s;
}
// KEYS: entry, generation, fences. ARGV: writer, fence lifetime in ms, a new generation,
// generation lifetime in ms. A writer sent twice keeps its first lapse time.
const redis::Script& FenceScript() {
  static const redis::Script s(VELK_NOW R"(local lapse = now + tonumber(ARGV[2])
if redis.call('ZADD', KEYS[3], 'NX', lapse, ARGV[1]) == 1 then redis.call('PEXPIREAT', KEYS[3], lapse) end
redis.call('SET', KEYS[2], ARGV[3], 'PX', ARGV[4])
redis.call('DEL', KEYS[1])
return 1
)");
  return s;
}
// KEYS: entry, generation, fences. ARGV: a new generation, generation lifetime in ms, then the
// writers whose fences go (none for an invalidation without a fence).
const redis::Script& ReleaseScript() {
  static const redis::Script s(R"(if #ARGV > 2 then
for i = 3, #ARGV do redis.call('ZREM', KEYS[3], ARGV[i]) end
if redis.call('EXISTS', KEYS[3]) == 1 then
)" VELK_NOW R"(redis.call('ZREMRANGEBYSCORE', KEYS[3], '-inf', now)
local last = redis.call('ZRANGE', KEYS[3], -1, -1, 'WITHSCORES')
if last[2] then redis.call('PEXPIREAT', KEYS[3], math.ceil(tonumber(last[2]))) end
end
end
redis.call('SET', KEYS[2], ARGV[1], 'PX', ARGV[2])
redis.call('DEL', KEYS[1])
return 1
)");
  return s;
}
#undef VELK_NOW
redis::ScriptCall ReleaseCall(const std::string& rkey, const std::vector<std::string>& writers) {
  std::vector<std::string> args{UniqueToken(), Millis(kGenerationLifetime)};
  for (const auto& w : writers)
    if (!w.empty()) args.push_back(w);
  return {&ReleaseScript(), ReleaseScript().Call({rkey, GenerationKey(rkey), FenceKey(rkey)}, args)};
}

Error UnexpectedAnswer(std::string_view script, const redis::Reply& r) {
  return Error::New("redis: unexpected answer to the " + std::string(script) + " script (reply type " +
                    std::to_string(static_cast<int>(r.type())) + ")");
}

// The fence, release and payment scripts answer 1; anything else (an echo of the command, a
// proxy's answer) did not run them.
Status AnsweredOne(const Result<redis::Reply>& r, std::string_view script) {
  if (!r) return Fail(r.error());
  if (r->type() == redis::Reply::Type::Integer && r->Integer() == 1) return {};
  return Fail(UnexpectedAnswer(script, *r));
}

// A failure that says Redis did not answer (no server reply at all).
bool Unanswered(const Error& e) { return e && e.As<redis::ReplyError>() == nullptr && !redis::IsNotExistsError(e); }

class RedisCache final : public Cache, private CleanupHost {
 public:
  RedisCache(Config cfg, std::shared_ptr<redis::Connector> connector)
      : cfg_(std::move(cfg)),
        connector_(std::move(connector)),
        level_(FailureLevel(cfg_.ErrorLogLevel)),
        families_(cfg_.Filled ? cfg_.Filled.get() : &DeclaredFamilies()),
        cleanup_(*this, *families_, cfg_.Prefix, cfg_.Timeout, cfg_.CleanupLease) {}

  ~RedisCache() override { FinishDebts(); }

  Status Clear(const Context& ctx, const std::string& key, OptionList opts) override {
    Options o = NewOptions(opts);
    Context dctx = ctx.WithTimeout(o.timeout);
    std::string rkey = o.prefix + key;
    auto st = Talk(dctx, [&](redis::Client& c) -> Status {
      auto r = c.Del(dctx, {rkey});
      if (!r) return Fail(r.error());
      return {};
    });
    if (!st) return Fail(Error::Wrap("call redis client clear key failed", st.error()));
    return {};
  }

  Result<bool> Exists(const Context& ctx, const std::string& key, OptionList opts) override {
    auto entry = ReadEntry(ctx, key, opts);
    if (!entry) {
      if (IsNotExistsErr(entry.error())) return false;
      return Fail(entry.error());
    }
    return !Expired(*entry);
  }

  Result<json::value> Get(const Context& ctx, const std::string& key, OptionList opts) override {
    auto entry = ReadEntry(ctx, key, opts);
    if (!entry) return Fail(entry.error());
    if (Expired(*entry)) return Fail(ErrKeyNotExists());
    return std::move(entry->value);
  }

  Status Set(const Context& ctx, const std::string& key, const json::value& value, OptionList opts) override {
    Timed timed(ctx, "cache.Set");
    Options o = NewOptions(opts);
    std::string rkey = o.prefix + key;
    Context dctx = ctx.WithTimeout(o.timeout);
    timed.Point();
    auto expiry = ExpiryOf(o);
    if (!expiry) return {};  // already expired: nothing to keep
    timed.Named("buildValue");
    timed.Point();
    auto bytes = EncodeEntry(value, expiry->first);
    timed.Named("marshalValue");
    if (!bytes) {
      Record(ctx, "marshal the value failed",
             {lg::Err(bytes.error()), lg::String("key", key), lg::String("type", std::string(KindName(value))),
              lg::Caller()});
      return Fail(Error::Wrap("marshal the value failed", bytes.error()));
    }
    auto st = Talk(dctx, [&](redis::Client& c) { return c.Set(dctx, rkey, *bytes, expiry->second); });
    if (!st) {
      // The value may hold a secret: only its shape is recorded.
      Record(ctx, "invoke redis Set save key failed",
             {lg::Err(st.error()), lg::String("key", key), lg::String("type", std::string(KindName(value))),
              lg::Uint("size", bytes->size()), lg::Duration("expiration", expiry->second), lg::Caller()});
      return Fail(Error::Wrap("call redis client save key failed", st.error()));
    }
    return {};
  }

  Result<std::vector<OptionalValue>> MultiGet(const Context& ctx, const std::vector<std::string>& keys,
                                              OptionList opts) override {
    Options o = NewOptions(opts);
    Context dctx = ctx.WithTimeout(o.timeout);
    std::vector<OptionalValue> out(keys.size());
    std::vector<std::string> rkeys;
    rkeys.reserve(keys.size());
    for (const auto& k : keys) rkeys.push_back(o.prefix + k);
    if (cleanup_.Purging() &&
        std::all_of(rkeys.begin(), rkeys.end(), [&](const std::string& k) { return cleanup_.Cleans(k); }))
      return out;
    redis::MultiGetResult got;
    auto st = Talk(dctx, [&](redis::Client& c) -> Status {
      got = c.MultiGetByPipeline(dctx, rkeys);
      return {};
    });
    if (!st) return Fail(st.error());
    if (got.err && !redis::IsNotExistsError(got.err)) {
      json::array names;
      for (const auto& k : keys) names.emplace_back(k);
      std::string text;
      record::AppendJsonValue(text, names);
      Record(ctx, "multi set keys found error", {lg::Err(got.err), lg::Raw("keys", text)});
    }
    for (size_t i = 0; i < got.values.size() && i < out.size(); ++i) {
      const auto& r = got.values[i];
      // May be stale: absent, so the caller reads the source.
      if (IsOwed(rkeys[i]) || cleanup_.Held(rkeys[i])) continue;
      if (!r) {
        if (!redis::IsNotExistsError(r.error()))
          Record(ctx, "invoke redis Get key failed", {lg::Err(r.error()), lg::String("key", rkeys[i]), lg::Caller()});
        continue;
      }
      auto entry = DecodeEntry(*r);
      if (!entry) {
        Record(ctx, "invoke redis Get key failed",
               {lg::String("key", rkeys[i]), lg::Uint("size", r->size()), lg::Caller()});
        continue;
      }
      if (Expired(*entry)) continue;
      out[i].Exists = true;
      out[i].Value = std::move(entry->value);
    }
    return out;
  }

  Status MultiSet(const Context& ctx, const std::map<std::string, json::value>& values, OptionList opts) override {
    Options o = NewOptions(opts);
    Context dctx = ctx.WithTimeout(o.timeout);
    auto expiry = ExpiryOf(o);
    if (!expiry) return {};
    std::vector<redis::Command> cmds;
    cmds.reserve(values.size());
    for (const auto& [key, value] : values) {
      auto bytes = EncodeEntry(value, expiry->first);
      // Named by its key: the value may hold a secret.
      if (!bytes) return Fail(Error::Wrap("marshal cache entry " + key + " failed", bytes.error()));
      redis::Command cmd{"SET", o.prefix + key, std::move(*bytes)};
      redis::AppendExpiry(cmd, expiry->second);
      cmds.push_back(std::move(cmd));
    }
    return RunPipeline(dctx, cmds);
  }

  FillTicket Ticket(const Context& ctx, const std::string& key, OptionList opts) override {
    Options o = NewOptions(opts);
    std::string rkey = o.prefix + key;
    FillTicket t;
    // Nothing is filled over an invalidation still owed, nor before the entries of a Redis that
    // came back as another instance are removed.
    if (IsOwed(rkey) || cleanup_.Held(rkey)) return t;
    // The read's own lookup has just gone unanswered: another wait would only add its time out.
    if (auto why = Unreachable()) {
      t.Failure = *why;
      return t;
    }
    Context dctx = ctx.WithTimeout(o.timeout);
    auto st = Talk(dctx, [&](redis::Client& c) -> Status {
      auto r = redis::RunScripts(c, dctx,
                                 {{&TicketScript(), TicketScript().Call({GenerationKey(rkey), FenceKey(rkey)},
                                                                        {UniqueToken(), Millis(kGenerationLifetime)})}});
      const auto& a = r.front();
      if (!a) return Fail(a.error());
      if (a->IsNil()) return {};  // a write holds the key
      if (a->type() != redis::Reply::Type::String) return Fail(UnexpectedAnswer("ticket", *a));
      t.Usable = true;
      t.Generation = std::string(a->Str());
      return {};
    });
    if (!st) t.Failure = st.error();
    if (cleanup_.Held(rkey)) t.Usable = false;
    return t;
  }

  Result<bool> Fill(const Context& ctx, const std::string& key, const FillTicket& ticket, const json::value& value,
                    OptionList opts) override {
    if (!ticket.Usable) return false;
    Options o = NewOptions(opts);
    Context dctx = ctx.WithTimeout(o.timeout);
    std::string rkey = o.prefix + key;
    const uint64_t epoch = cleanup_.Epoch();
    if (IsOwed(rkey) || cleanup_.Held(rkey)) return false;
    auto expiry = ExpiryOf(o);
    if (!expiry) return false;
    auto bytes = EncodeEntry(value, expiry->first);
    if (!bytes) {
      Record(ctx, "marshal the value failed",
             {lg::Err(bytes.error()), lg::String("key", key), lg::String("type", std::string(KindName(value))),
              lg::Caller()});
      return Fail(Error::Wrap("marshal the value failed", bytes.error()));
    }
    std::string ttl = expiry->second > std::chrono::nanoseconds::zero() ? Millis(expiry->second) : "0";
    bool written = false;
    auto st = Talk(dctx, [&](redis::Client& c) -> Status {
      auto r = redis::RunScripts(
          c, dctx,
          {{&FillScript(),
            FillScript().Call({rkey, GenerationKey(rkey), FenceKey(rkey)}, {ticket.Generation, *bytes, ttl})}});
      const auto& a = r.front();
      if (!a) return Fail(a.error());
      if (a->type() != redis::Reply::Type::Integer || (a->Integer() != 0 && a->Integer() != 1))
        return Fail(UnexpectedAnswer("fill", *a));
      written = a->Integer() == 1;
      return {};
    });
    if (!st) {
      Record(ctx, "invoke redis fill key failed",
             {lg::Err(st.error()), lg::String("key", key), lg::String("type", std::string(KindName(value))),
              lg::Caller()});
      return Fail(Error::Wrap("call redis client fill key failed", st.error()));
    }
    if (written && cleanup_.Epoch() != epoch && cleanup_.Cleans(rkey)) {
      // Landed on a Redis that came back as another instance, maybe behind the removal's scan.
      (void)Talk(dctx, [&](redis::Client& c) -> Status {
        if (auto r = c.Del(dctx, {rkey}); !r) return Fail(r.error());
        return {};
      });
      return false;
    }
    return written;
  }

  Status Fence(const Context& ctx, const std::string& writer, const std::vector<std::string>& keys,
               OptionList opts) override {
    Options o = NewOptions(opts);
    const std::string lifetime = Millis(cfg_.FenceLifetime);
    auto st = InChunks(ctx, o.timeout, Prefixed(o, keys), "fence", [&](const std::string& rkey) -> redis::ScriptCall {
      return {&FenceScript(), FenceScript().Call({rkey, GenerationKey(rkey), FenceKey(rkey)},
                                                 {writer, lifetime, UniqueToken(), Millis(kGenerationLifetime)})};
    });
    if (!st) return Fail(Error::Wrap("call redis client fence keys failed", st.error()));
    return {};
  }

  Status Release(const Context& ctx, const std::string& writer, const std::vector<std::string>& keys,
                 OptionList opts) override {
    Options o = NewOptions(opts);
    auto st = InChunks(ctx, o.timeout, Prefixed(o, keys), "release",
                       [&](const std::string& rkey) { return ReleaseCall(rkey, {writer}); });
    if (!st) return Fail(Error::Wrap("call redis client release keys failed", st.error()));
    return {};
  }

  void Owe(const std::string& writer, const std::vector<std::string>& keys, OptionList opts) override {
    if (keys.empty()) return;
    Options o = NewOptions(opts);
    {
      std::lock_guard lk(debts_.mu);
      for (const auto& k : keys) {
        std::string rkey = o.prefix + k;
        auto it = debts_.owed.find(rkey);
        if (it == debts_.owed.end()) {
          if (debts_.owed.size() >= kMaxOwedKeys) {
            if (debts_.dropped++ == 0)
              lg::Default().Log(Context::Background(), lg::Level::Error,
                                "too many cache invalidations owed, dropping: the entry may be read stale until it "
                                "expires",
                                {lg::String("key", rkey), lg::Uint("limit", kMaxOwedKeys), lg::Caller()});
            continue;
          }
          it = debts_.owed.emplace(std::move(rkey), Debt{}).first;
        }
        auto& d = it->second;
        if (!writer.empty() && d.writers.size() < kMaxWritersPerDebt && debts_.names < kMaxOwedWriters &&
            std::find(d.writers.begin(), d.writers.end(), writer) == d.writers.end()) {
          d.writers.push_back(writer);
          ++debts_.names;
        }
        ++d.version;
        d.swept = false;
        d.due = {};
        d.handed = false;
      }
      debts_.count.store(debts_.owed.size());
      ++debts_.taken;
      if (!debts_.payer.joinable() && !debts_.stop) debts_.payer = std::thread([this] { PayLoop(); });
    }
    debts_.cv.notify_all();
  }

  size_t Owed() const override { return debts_.count.load(); }

  void KeepDebtsIn(std::shared_ptr<DebtStore> store) override {
    if (!store) return;
    {
      std::lock_guard lk(debts_.mu);
      debts_.store = store;
    }
    TakeOnStoredDebts(true);
    // The payer also takes on what servers that stop from now on leave in the store.
    WakePayer();
  }

  void KeepInstancesIn(std::shared_ptr<InstanceStore> store) override { cleanup_.KeepIn(std::move(store)); }

  void FinishDebts() override {
    {
      std::lock_guard lk(debts_.mu);
      debts_.stop = true;
    }
    cleanup_.Stop();
    debts_.cv.notify_all();
    {
      std::lock_guard finishing(finish_mu_);
      if (debts_.payer.joinable()) debts_.payer.join();
      cleanup_.LeaveClaims();
      // One last try; what stays waits for the next start, or may be read stale until it expires.
      if (Owed() > 0) (void)PayDebts(true);
      RemovePaidRows();
    }
    std::vector<DebtStore::Debt> keep;
    std::shared_ptr<DebtStore> store;
    size_t owed = 0, writers = 0;
    std::string sample;
    bool said = false;  // an earlier call said what was owed, and nothing was owed since
    {
      std::lock_guard lk(debts_.mu);
      said = debts_.finished;
      debts_.finished = true;
      store = debts_.store;
      owed = debts_.owed.size();
      writers = debts_.names;
      size_t n = 0;
      for (const auto& [rkey, debt] : debts_.owed) {
        if (!debt.handed) keep.push_back({0, rkey, debt.writers});
        if (n++ < 10) sample += (sample.empty() ? "" : ",") + rkey;
      }
    }
    if (owed == 0 || (said && keep.empty())) return;
    std::vector<lg::Attr> attrs{lg::Uint("count", owed), lg::Uint("writers", writers), lg::String("keys", sample)};
    if (store) {
      auto st = keep.empty() ? Status{} : store->Keep(Keeping(), keep);
      if (st) {
        Handed(keep);
        lg::Default().Log(Context::Background(), lg::Level::Warn,
                          "cache invalidations owed at stop are kept for the next start", std::move(attrs));
        return;
      }
      attrs.push_back(lg::Err(st.error()));
    }
    // What stays unpaid may be read stale until its entry expires.
    Handed(keep);
    attrs.push_back(lg::Caller());
    lg::Default().Log(Context::Background(), lg::Level::Error, "cache invalidations left unpaid at stop",
                      std::move(attrs));
  }

  Status MultiClear(const Context& ctx, const std::vector<std::string>& keys, OptionList opts) override {
    Options o = NewOptions(opts);
    Context dctx = ctx.WithTimeout(o.timeout);
    std::vector<redis::Command> cmds;
    cmds.reserve(keys.size());
    for (const auto& k : keys) cmds.push_back({"DEL", o.prefix + k});
    return RunPipeline(dctx, cmds);
  }


 private:
  struct Debt {
    std::vector<std::string> writers;  // whose fences to lift
    uint64_t version = 0;              // counts the debts taken on, so a payment clears only what it saw
    bool swept = false;                // paid once; the second payment lifts fences that landed late
    std::chrono::steady_clock::time_point due;  // not paid before
    uint64_t declined_in = 0;                   // the payment pass in which Redis last declined it
    std::vector<int64_t> rows;                  // the store's debts this one pays
    bool handed = false;                        // in the store, or a stop's line said it is left unpaid
  };
  struct Debts {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::unordered_map<std::string, Debt> owed;  // by Redis key
    std::atomic<size_t> count{0};
    uint64_t dropped = 0;
    size_t names = 0;    // writer names kept over all debts
    uint64_t taken = 0;  // debts taken on so far
    std::atomic<uint64_t> passes{0};  // payment passes so far
    bool stop = false;
    std::thread payer;
    std::shared_ptr<DebtStore> store;
    std::vector<int64_t> paid_rows;  // the store's debts paid, to remove from it
    bool finished = false;           // FinishDebts has run
    std::set<int64_t> held_rows;     // the store's debts taken on and not removed from it yet
    std::atomic<bool> load_failing{false};  // the store could not be read last time
    std::mutex look_mu;                     // one look at the store at a time
    DebtLookout lookout{kLateDebtGrace};    // what the looks at the store read (under mu)
  };

  Options NewOptions(OptionList opts) const {
    Options o;
    o.timeout = cfg_.Timeout;
    o.expired = utils::Time::Now().Add(cfg_.Validity);
    o.prefix = cfg_.Prefix;
    for (const auto& opt : opts)
      if (opt) opt(o);
    return o;
  }

  static std::vector<std::string> Prefixed(const Options& o, const std::vector<std::string>& keys) {
    std::vector<std::string> out;
    out.reserve(keys.size());
    for (const auto& k : keys) out.push_back(o.prefix + k);
    return out;
  }

  // The stored "expired" and the time to live; none when the expiry has already come (an expiry
  // equal to now counts as come, so no entry is written without a time to live by accident).
  static std::optional<std::pair<int64_t, std::chrono::nanoseconds>> ExpiryOf(const Options& o) {
    if (o.expired.IsZero()) return std::make_pair(int64_t{0}, std::chrono::nanoseconds::zero());
    auto now = utils::Time::Now();
    if (!(o.expired > now)) return std::nullopt;
    return std::make_pair(o.expired.UnixNano(), o.expired.Sub(now));
  }

  static bool Expired(const Entry& e) { return e.expired > 0 && e.expired < utils::Time::Now().UnixNano(); }

  Result<Entry> ReadEntry(const Context& ctx, const std::string& key, OptionList opts) {
    Timed timed(ctx, "cache.getRedisCacheEntry");
    Options o = NewOptions(opts);
    std::string rkey = o.prefix + key;
    // An entry whose invalidation is owed may be stale, and so may an entry of a filled family on a
    // Redis that came back as another instance until they are removed: the source answers instead.
    // Records kept only in the cache are never removed, and read as they are.
    if (IsOwed(rkey) || cleanup_.Held(rkey)) return Fail(ErrKeyNotExists());
    Context dctx = ctx.WithTimeout(o.timeout);
    timed.Point();
    std::string bytes;
    auto st = Talk(dctx, [&](redis::Client& c) -> Status {
      auto r = c.Get(dctx, rkey);
      if (!r) return Fail(r.error());
      bytes = std::move(*r);
      return {};
    });
    timed.Named("queryFromRedis");
    if (cleanup_.Held(rkey)) return Fail(ErrKeyNotExists());
    if (!st) {
      if (redis::IsNotExistsError(st.error())) return Fail(ErrKeyNotExists());
      Record(ctx, "invoke redis Get key failed", {lg::String("key", rkey), lg::Caller()});
      return Fail(Error::Wrap("invoke redis Get to get cache failed", st.error()));
    }
    timed.Point();
    auto entry = DecodeEntry(bytes);
    timed.Named("unmarshalValue");
    if (!entry) {
      Record(ctx, "invoke redis Get key failed", {lg::String("key", rkey), lg::Uint("size", bytes.size()), lg::Caller()});
      return Fail(Error::Wrap("unmarshal cache entry failed", entry.error()));
    }
    return entry;
  }

  Status RunPipeline(const Context& dctx, const std::vector<redis::Command>& cmds) {
    if (cmds.empty()) return {};
    return Talk(dctx, [&](redis::Client& c) -> Status {
      if (Error e = redis::FirstError(c.Pipeline(dctx, cmds))) return Fail(e);
      return {};
    });
  }

  // One script call per key, `kChunk` keys to a pipeline, each pipeline under `timeout` of its own;
  // the first failure ends the run.
  template <class Make>
  Status InChunks(const Context& ctx, std::chrono::nanoseconds timeout, const std::vector<std::string>& rkeys,
                  std::string_view script, Make make) {
    for (size_t at = 0; at < rkeys.size(); at += kChunk) {
      std::vector<redis::ScriptCall> calls;
      calls.reserve(std::min(kChunk, rkeys.size() - at));
      for (size_t i = at; i < rkeys.size() && i < at + kChunk; ++i) calls.push_back(make(rkeys[i]));
      Context dctx = ctx.WithTimeout(timeout);
      auto st = Talk(dctx, [&](redis::Client& c) -> Status {
        for (const auto& r : redis::RunScripts(c, dctx, calls))
          if (auto ok = AnsweredOne(r, script); !ok) return ok;
        return {};
      });
      if (!st) return st;
    }
    return {};
  }

  // Runs Redis work and notes whether Redis answered, and whether it came back as another instance.
  Status Talk(const Context& dctx, const redis::Executor& exec) override {
    auto st = connector_->Do(dctx, [&](redis::Client& c) -> Status {
      auto done = exec(c);
      cleanup_.Notice(c);
      return done;
    });
    // The first meeting with an instance is settled at once when the store knows it.
    const bool unanswered = !st && Unanswered(st.error());
    cleanup_.AfterTalk(!unanswered);
    // Work its caller called off (a removal another server took over) says nothing of Redis.
    if (unanswered && !dctx.Err().Is(framework::context::ErrCanceled())) {
      Missed(st.error());
    } else if (silent_until_.load(std::memory_order_relaxed) != 0) {
      silent_until_.store(0, std::memory_order_relaxed);
    }
    return st;
  }

  void Missed(const Error& e) {
    {
      std::lock_guard lk(silent_mu_);
      silent_why_ = e;
    }
    auto hold = std::max<std::chrono::nanoseconds>(cfg_.Timeout, std::chrono::milliseconds(100));
    silent_until_.store((std::chrono::steady_clock::now() + hold).time_since_epoch().count(),
                        std::memory_order_relaxed);
  }

  // Why Redis is taken for unreachable: its last request went unanswered a moment ago.
  std::optional<Error> Unreachable() {
    auto until = silent_until_.load(std::memory_order_relaxed);
    if (until == 0 || std::chrono::steady_clock::now().time_since_epoch().count() >= until) return std::nullopt;
    std::lock_guard lk(silent_mu_);
    return silent_why_;
  }

  void WakePayer() {
    {
      std::lock_guard lk(debts_.mu);
      if (!debts_.payer.joinable() && !debts_.stop) debts_.payer = std::thread([this] { PayLoop(); });
    }
    debts_.cv.notify_all();
  }

  // The clean-up's calls on the cache.
  void Wake() override { WakePayer(); }

  Status PayAllDue(uint64_t& seen) override {
    TakeOnStoredDebts(false);
    {
      std::lock_guard lk(debts_.mu);
      seen = debts_.taken;
    }
    return PayDebts(false);
  }

  Status PayOwedSince(uint64_t& seen) override {
    bool owed = false;
    {
      std::lock_guard lk(debts_.mu);
      owed = debts_.taken != seen && !debts_.owed.empty();
      seen = debts_.taken;
    }
    return owed ? PayDebts(false) : Status{};
  }

  // Takes on the debts the store holds that this process does not hold yet: those left by servers
  // that stopped owing them, at the start or while it runs. Each look reads only what was kept
  // since the one before (DebtLookout); none is made while as many keys are owed as may be. Logs
  // what it took on; past the start a failing store is logged once until it answers again.
  void TakeOnStoredDebts(bool at_start) {
    std::lock_guard looking(debts_.look_mu);
    std::shared_ptr<DebtStore> store;
    int64_t after = 0;
    std::vector<DebtStore::IdRange> also;
    {
      std::lock_guard lk(debts_.mu);
      store = debts_.store;
      if (!store || debts_.stop) return;
      if (!at_start && debts_.owed.size() >= kMaxOwedKeys) return;
      after = debts_.lookout.After();
      also = debts_.lookout.Also();
    }
    auto kept = store->Load(Context::Background().WithStop(), after, also, kMaxOwedKeys);
    if (!kept) {
      if (at_start || !debts_.load_failing)
        lg::Default().Log(Context::Background(), lg::Level::Warn,
                          "cache invalidations owed by stopped servers cannot be read",
                          {lg::Err(kept.error()), lg::Caller()});
      debts_.load_failing = true;
      return;
    }
    debts_.load_failing = false;
    size_t took = 0;
    {
      std::lock_guard lk(debts_.mu);
      std::vector<int64_t> ids;
      ids.reserve(kept->size());
      for (const auto& row : *kept) ids.push_back(row.id);
      debts_.lookout.Looked(ids, kept->size() >= kMaxOwedKeys, std::chrono::steady_clock::now());
      for (auto& row : *kept) {
        if (debts_.held_rows.contains(row.id)) continue;
        auto it = debts_.owed.find(row.key);
        if (it == debts_.owed.end()) {
          if (debts_.owed.size() >= kMaxOwedKeys) {
            debts_.lookout.Again(row.id);  // stays in the store for later
            continue;
          }
          it = debts_.owed.emplace(std::move(row.key), Debt{}).first;
          it->second.handed = true;
        }
        auto& d = it->second;
        for (auto& w : row.writers)
          if (d.writers.size() < kMaxWritersPerDebt && debts_.names < kMaxOwedWriters &&
              std::find(d.writers.begin(), d.writers.end(), w) == d.writers.end()) {
            d.writers.push_back(std::move(w));
            ++debts_.names;
          }
        d.rows.push_back(row.id);
        debts_.held_rows.insert(row.id);
        ++d.version;
        d.swept = false;
        d.due = {};
        ++took;
      }
      if (took == 0) return;
      debts_.count.store(debts_.owed.size());
      ++debts_.taken;
    }
    lg::Default().Log(Context::Background(), lg::Level::Info, "cache invalidations owed by stopped servers are taken on",
                      {lg::Uint("count", took)});
    debts_.cv.notify_all();
  }

  bool IsOwed(const std::string& rkey) const {
    if (debts_.count.load() == 0) return false;
    std::lock_guard lk(debts_.mu);
    return debts_.owed.contains(rkey);
  }

  // Pays while there are debts: at once when one is taken on, then every kPayRetry while Redis does
  // not take them; takes on every kTakeOnEvery what stopped servers left in the debt store. A new
  // instance is settled only once every debt due is paid (Settle pays them again right before its
  // removal starts), and its removal pays debts taken on meanwhile between pages.
  void PayLoop() {
    std::unique_lock lk(debts_.mu);
    bool failing = false, settle_failing = false;
    auto take_on_at = std::chrono::steady_clock::now() + kTakeOnEvery;
    while (!debts_.stop) {
      if (debts_.store && std::chrono::steady_clock::now() >= take_on_at) {
        lk.unlock();
        TakeOnStoredDebts(false);
        lk.lock();
        take_on_at = std::chrono::steady_clock::now() + kTakeOnEvery;
        if (debts_.stop) break;
      }
      if (!debts_.owed.empty()) {
        lk.unlock();
        auto st = PayDebts(false);
        RemovePaidRows();
        lk.lock();
        if (st) {
          if (failing)
            lg::Default().Log(Context::Background(), lg::Level::Info, "cache invalidations owed are paid",
                              {lg::Uint("left", debts_.owed.size())});
          failing = false;
        } else {
          if (!failing)
            lg::Default().Log(Context::Background(), lg::Level::Warn,
                              "cache invalidations are owed until redis answers again",
                              {lg::Err(st.error()), lg::Uint("count", debts_.owed.size()), lg::Caller()});
          failing = true;
        }
      }
      if (debts_.stop) break;
      auto wake = [&] { return debts_.stop; };
      if (cleanup_.Purging() && !failing) {
        lk.unlock();
        auto st = cleanup_.Settle();
        RemovePaidRows();
        lk.lock();
        if (!st) {
          if (!settle_failing && !debts_.stop)
            lg::Default().Log(Context::Background(), lg::Level::Warn,
                              "the cache entries of a redis that came back as another instance are not removed yet",
                              {lg::Err(st.error()), lg::Caller()});
          settle_failing = true;
          debts_.cv.wait_for(lk, kPayRetry, wake);
        } else {
          settle_failing = false;
          // Another server's clean-up: asked about again shortly, or once a debt is taken on or
          // falls due; a debt waiting for its second payment is waited for, not polled.
          if (cleanup_.Purging()) {
            const auto now = std::chrono::steady_clock::now();
            auto until = now + InstanceCleanup::kPoll;
            for (const auto& [rkey, debt] : debts_.owed) until = std::min(until, debt.due);
            const uint64_t seen = debts_.taken;
            debts_.cv.wait_until(lk, std::max(until, now + kMinPayerWait),
                                 [&] { return debts_.stop || debts_.taken != seen; });
          }
        }
        continue;
      }
      if (failing) {
        debts_.cv.wait_for(lk, kPayRetry, wake);
        continue;
      }
      auto until = debts_.store ? take_on_at : std::chrono::steady_clock::time_point::max();
      if (debts_.owed.empty()) {
        if (debts_.dropped > 0) {
          lg::Default().Log(Context::Background(), lg::Level::Error,
                            "cache invalidations were dropped beyond the limit",
                            {lg::Uint("count", debts_.dropped), lg::Caller()});
          debts_.dropped = 0;
        }
        WaitUntil(lk, until, [&] { return debts_.stop || !debts_.owed.empty() || cleanup_.Purging(); });
        continue;
      }
      // What is left waits for its second payment.
      for (const auto& [rkey, debt] : debts_.owed) until = std::min(until, debt.due);
      const uint64_t seen = debts_.taken;
      WaitUntil(lk, until, [&] { return debts_.stop || debts_.taken != seen || cleanup_.Purging(); });
    }
  }

  // The payer's wait; the farthest time point means no time limit.
  template <class Pred>
  void WaitUntil(std::unique_lock<std::mutex>& lk, std::chrono::steady_clock::time_point until, Pred pred) {
    if (until == std::chrono::steady_clock::time_point::max()) {
      debts_.cv.wait(lk, pred);
    } else {
      debts_.cv.wait_until(lk, until, pred);
    }
  }

  // Deletes the owed entries, renews their generations and lifts the writers' fences, a chunk at a
  // time, until none is due (with `all`: none is left) or Redis does not answer. A debt that names
  // writers is paid again kLateFenceSweep after: a fence script sent while Redis stalled may run
  // only when it resumes, after the first payment. A debt Redis declines for now (it is loading,
  // refusing writes, without its slot...) stays, like one it did not answer, and the other chunks
  // are still paid; one it refuses outright (an error reply that will not change) can never be
  // paid: it is dropped with an error line.
  Status PayDebts(bool all) {
    struct Item {
      std::string rkey;
      Debt debt;
    };
    const uint64_t pass = ++debts_.passes;
    Error declined;
    for (;;) {
      std::vector<Item> items;
      {
        std::lock_guard lk(debts_.mu);
        auto now = std::chrono::steady_clock::now();
        for (const auto& [rkey, debt] : debts_.owed) {
          if ((!all && debt.due > now) || debt.declined_in == pass) continue;
          items.push_back({rkey, debt});
          if (items.size() == kChunk) break;
        }
      }
      if (items.empty()) return declined ? Status(Fail(declined)) : Status{};
      std::vector<redis::ScriptCall> calls;
      calls.reserve(items.size());
      for (const auto& item : items) calls.push_back(ReleaseCall(item.rkey, item.debt.writers));
      Context dctx = Context::Background().WithStop().WithTimeout(cfg_.Timeout);
      std::vector<Result<redis::Reply>> replies;
      auto st = Talk(dctx, [&](redis::Client& c) -> Status {
        replies = redis::RunScripts(c, dctx, calls);
        for (const auto& r : replies)
          if (!r && Unanswered(r.error())) return Fail(r.error());
        return {};
      });
      std::lock_guard lk(debts_.mu);
      for (size_t k = 0; k < items.size(); ++k) {
        const Item& item = items[k];
        auto it = debts_.owed.find(item.rkey);
        // No answer at all when Redis could not even be asked.
        auto ok = k < replies.size() ? AnsweredOne(replies[k], "release")
                                     : Status(Fail(st ? Error::New("redis: no answer") : st.error()));
        if (!ok && (Unanswered(ok.error()) || redis::IsNotNow(ok.error()))) {
          if (!declined) declined = ok.error();
          if (it != debts_.owed.end()) it->second.declined_in = pass;
          continue;
        }
        if (!ok)
          lg::Default().Log(Context::Background(), lg::Level::Error, "redis refused a cache invalidation owed, dropped",
                            {lg::Err(ok.error()), lg::String("key", item.rkey), lg::Caller()});
        debts_.paid_rows.insert(debts_.paid_rows.end(), item.debt.rows.begin(), item.debt.rows.end());
        if (it == debts_.owed.end()) continue;
        std::erase_if(it->second.rows, [&](int64_t id) {
          return std::find(item.debt.rows.begin(), item.debt.rows.end(), id) != item.debt.rows.end();
        });
        if (it->second.version == item.debt.version) {
          if (!ok || item.debt.writers.empty() || item.debt.swept || all) {
            Forget(it);
          } else {
            it->second.swept = true;
            it->second.due = std::chrono::steady_clock::now() + kLateFenceSweep;
          }
          continue;
        }
        auto& writers = it->second.writers;  // owed again meanwhile: only what was paid goes
        const size_t had = writers.size();
        for (const auto& w : item.debt.writers) writers.erase(std::remove(writers.begin(), writers.end(), w), writers.end());
        debts_.names -= had - writers.size();
      }
      debts_.count.store(debts_.owed.size());
      // Redis is away: the rest waits for the next pass.
      if (!st) return st;
    }
  }

  void Handed(const std::vector<DebtStore::Debt>& debts) {
    std::lock_guard lk(debts_.mu);
    for (const auto& d : debts)
      if (auto it = debts_.owed.find(d.key); it != debts_.owed.end()) it->second.handed = true;
  }

  // Takes the debts paid out of the store; what it cannot take out is paid again by a later start.
  void RemovePaidRows() {
    std::vector<int64_t> rows;
    std::shared_ptr<DebtStore> store;
    {
      std::lock_guard lk(debts_.mu);
      rows.swap(debts_.paid_rows);
      store = debts_.store;
    }
    if (rows.empty() || !store) return;
    auto st = store->Remove(Context::Background().WithStop(), rows);
    if (!st)
      lg::Default().Log(Context::Background(), lg::Level::Warn, "paid cache invalidations stay in their store",
                        {lg::Err(st.error()), lg::Uint("count", rows.size()), lg::Caller()});
    // Rows that stay are taken on and paid again later.
    std::lock_guard lk(debts_.mu);
    for (int64_t id : rows) {
      debts_.held_rows.erase(id);
      if (!st) debts_.lookout.Again(id);
    }
  }

  // Erases a debt paid or dropped (the caller holds the debts' lock).
  void Forget(std::unordered_map<std::string, Debt>::iterator it) {
    debts_.names -= it->second.writers.size();
    debts_.owed.erase(it);
  }

  void Record(const Context& ctx, std::string_view msg, std::vector<lg::Attr> attrs) const {
    lg::Default().Log(ctx, level_, msg, std::move(attrs));
  }

  const Config cfg_;
  const std::shared_ptr<redis::Connector> connector_;
  const lg::Level level_;
  std::atomic<int64_t> silent_until_{0};  // steady-clock ticks; 0 when Redis last answered
  std::mutex silent_mu_;
  Error silent_why_;
  Debts debts_;
  std::mutex finish_mu_;  // one FinishDebts at a time
  const Families* const families_;
  InstanceCleanup cleanup_;
};

}  // namespace

std::string UniqueToken() {
  static const std::string prefix = [] {
    std::random_device rd;
    uint64_t a = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    uint64_t b = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    char buf[40];
    std::snprintf(buf, sizeof(buf), "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return std::string(buf) + ":";
  }();
  static std::atomic<uint64_t> next{0};
  return prefix + std::to_string(next.fetch_add(1, std::memory_order_relaxed) + 1);
}

std::string CompanionKey(std::string_view key, std::string_view suffix) {
  std::string out;
  auto open = key.find('{');
  if (open != std::string_view::npos) {
    auto close = key.find('}', open + 1);
    // The key's own tag routes it; text after it changes nothing.
    if (close != std::string_view::npos && close > open + 1) {
      out.append(key).append(suffix);
      return out;
    }
  }
  // The whole key is hashed. As a tag it hashes the same, unless it holds a '}' (a tag ends at
  // the first one) or is empty; then a tag of the key's slot leads the name.
  if (!key.empty() && key.find('}') == std::string_view::npos) {
    out.append("{").append(key).append("}").append(suffix);
    return out;
  }
  out.append("{").append(SlotTags()[redis::KeySlot(key)]).append("}").append(key).append(suffix);
  return out;
}

Result<std::string> EncodeEntry(const json::value& value, int64_t expired) {
  if (auto st = CheckEncodable(value); !st) return Fail(st.error());
  std::string out = "{\"value\":";
  record::AppendJsonValue(out, value);
  out.append(",\"expired\":");
  utils::AppendJsonInt(out, expired);
  out.push_back('}');
  return out;
}

Result<Entry> DecodeEntry(std::string_view bytes) {
  json::error_code ec;
  json::value v = json::parse(bytes, ec);
  if (ec) return Fail(ec.message());
  Entry e;
  if (v.is_null()) return e;
  if (!v.is_object()) return Fail("json: cannot unmarshal " + std::string(KindName(v)) + " into a cache entry");
  for (auto& m : v.get_object()) {
    std::string_view k(m.key().data(), m.key().size());
    if (SameKey(k, "value")) {
      e.value = std::move(m.value());
      Generalize(e.value);
    } else if (SameKey(k, "expired")) {
      const json::value& x = m.value();
      if (x.is_int64()) {
        e.expired = x.get_int64();
      } else if (x.is_uint64() && x.get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        e.expired = static_cast<int64_t>(x.get_uint64());
      } else if (!x.is_null()) {
        return Fail("json: cannot unmarshal " + std::string(KindName(x)) + " into the expired member of a cache entry");
      }
    }
  }
  return e;
}

std::shared_ptr<Cache> NewRedisCache(const Config& cfg, std::shared_ptr<redis::Connector> connector) {
  return std::make_shared<RedisCache>(cfg, std::move(connector));
}

}  // namespace velk::framework::cache
