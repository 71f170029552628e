#include "framework/cache/cache.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <boost/json/parse.hpp>

#include "framework/logger/logger.h"
#include "framework/record/write.h"
#include "framework/redis/errors.h"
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

// A key's companions (its fill generation and its write fence) hash to the key's own slot, so one
// script can touch all three on a cluster.
std::string Companion(const std::string& rkey, std::string_view suffix) {
  auto open = rkey.find('{');
  if (open != std::string::npos) {
    auto close = rkey.find('}', open + 1);
    if (close != std::string::npos && close > open + 1) return rkey + std::string(suffix);
  }
  return "{" + rkey + "}" + std::string(suffix);
}
std::string GenerationKey(const std::string& rkey) { return Companion(rkey, "#gen"); }
std::string FenceKey(const std::string& rkey) { return Companion(rkey, "#fence"); }

// Outlives any reader's window between its ticket and its fill by far; a lapsed generation only
// ever refuses a fill.
constexpr std::chrono::hours kGenerationLifetime{1};

std::string Millis(std::chrono::nanoseconds d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return std::to_string(std::max<int64_t>(ms, 1));
}

// KEYS: generation, fence. Nil while fenced; else the generation ("0" for none yet).
constexpr std::string_view kTicketScript = R"(
if redis.call('EXISTS', KEYS[2]) == 1 then return false end
return redis.call('GET', KEYS[1]) or '0'
)";
// KEYS: entry, generation, fence. ARGV: ticket generation, entry, lifetime in ms ("0": none).
constexpr std::string_view kFillScript = R"(
if redis.call('EXISTS', KEYS[3]) == 1 then return 0 end
if (redis.call('GET', KEYS[2]) or '0') ~= ARGV[1] then return 0 end
if ARGV[3] == '0' then redis.call('SET', KEYS[1], ARGV[2]) else redis.call('SET', KEYS[1], ARGV[2], 'PX', ARGV[3]) end
return 1
)";
// KEYS: entry, generation, fence. ARGV: fence lifetime in ms, generation lifetime in ms. The fence
// counts its writers, so one writer's release leaves another's fence standing.
constexpr std::string_view kFenceScript = R"(
redis.call('INCR', KEYS[2])
redis.call('PEXPIRE', KEYS[2], ARGV[2])
redis.call('INCR', KEYS[3])
redis.call('PEXPIRE', KEYS[3], ARGV[1])
redis.call('DEL', KEYS[1])
return 1
)";
// KEYS: entry, generation, fence. ARGV: generation lifetime in ms.
constexpr std::string_view kReleaseScript = R"(
redis.call('INCR', KEYS[2])
redis.call('PEXPIRE', KEYS[2], ARGV[1])
if redis.call('DECR', KEYS[3]) <= 0 then redis.call('DEL', KEYS[3]) end
redis.call('DEL', KEYS[1])
return 1
)";

redis::Command Script(std::string_view script, const std::string& rkey, std::vector<std::string> args) {
  redis::Command cmd{"EVAL", std::string(script), "3", rkey, GenerationKey(rkey), FenceKey(rkey)};
  for (auto& a : args) cmd.push_back(std::move(a));
  return cmd;
}

class RedisCache final : public Cache {
 public:
  RedisCache(Config cfg, std::shared_ptr<redis::Connector> connector)
      : cfg_(std::move(cfg)), connector_(std::move(connector)), level_(FailureLevel(cfg_.ErrorLogLevel)) {}

  Status Clear(const Context& ctx, const std::string& key, OptionList opts) override {
    Options o = NewOptions(opts);
    Context dctx = ctx.WithTimeout(o.timeout);
    std::string rkey = o.prefix + key;
    auto st = connector_->Do(dctx, [&](redis::Client& c) -> Status {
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
    auto st = connector_->Do(dctx, [&](redis::Client& c) { return c.Set(dctx, rkey, *bytes, expiry->second); });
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
    redis::MultiGetResult got;
    auto st = connector_->Do(dctx, [&](redis::Client& c) -> Status {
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
    Context dctx = ctx.WithTimeout(o.timeout);
    std::string rkey = o.prefix + key;
    FillTicket t;
    (void)connector_->Do(dctx, [&](redis::Client& c) -> Status {
      redis::Command cmd{"EVAL", std::string(kTicketScript), "2", GenerationKey(rkey), FenceKey(rkey)};
      auto r = c.Do(dctx, cmd);
      if (!r) return Fail(r.error());
      if (auto g = r->AsString()) {
        t.Usable = true;
        t.Generation = std::move(*g);
      }
      return {};
    });
    return t;
  }

  Result<bool> Fill(const Context& ctx, const std::string& key, const FillTicket& ticket, const json::value& value,
                    OptionList opts) override {
    if (!ticket.Usable) return false;
    Options o = NewOptions(opts);
    Context dctx = ctx.WithTimeout(o.timeout);
    std::string rkey = o.prefix + key;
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
    auto st = connector_->Do(dctx, [&](redis::Client& c) -> Status {
      auto r = c.Do(dctx, Script(kFillScript, rkey, {ticket.Generation, *bytes, ttl}));
      if (!r) return Fail(r.error());
      written = r->AsInteger().value_or(0) == 1;
      return {};
    });
    if (!st) {
      Record(ctx, "invoke redis fill key failed",
             {lg::Err(st.error()), lg::String("key", key), lg::String("type", std::string(KindName(value))),
              lg::Caller()});
      return Fail(Error::Wrap("call redis client fill key failed", st.error()));
    }
    return written;
  }

  Status Fence(const Context& ctx, const std::vector<std::string>& keys, OptionList opts) override {
    Options o = NewOptions(opts);
    Context dctx = ctx.WithTimeout(o.timeout);
    std::vector<redis::Command> cmds;
    for (const auto& k : keys)
      cmds.push_back(Script(kFenceScript, o.prefix + k, {Millis(kWriteFenceLifetime), Millis(kGenerationLifetime)}));
    if (auto st = RunPipeline(dctx, cmds); !st) return Fail(Error::Wrap("call redis client fence keys failed", st.error()));
    return {};
  }

  Status Release(const Context& ctx, const std::vector<std::string>& keys, OptionList opts) override {
    Options o = NewOptions(opts);
    Context dctx = ctx.WithTimeout(o.timeout);
    std::vector<redis::Command> cmds;
    for (const auto& k : keys) cmds.push_back(Script(kReleaseScript, o.prefix + k, {Millis(kGenerationLifetime)}));
    if (auto st = RunPipeline(dctx, cmds); !st)
      return Fail(Error::Wrap("call redis client release keys failed", st.error()));
    return {};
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
  Options NewOptions(OptionList opts) const {
    Options o;
    o.timeout = cfg_.Timeout;
    o.expired = utils::Time::Now().Add(cfg_.Validity);
    o.prefix = cfg_.Prefix;
    for (const auto& opt : opts)
      if (opt) opt(o);
    return o;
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
    Context dctx = ctx.WithTimeout(o.timeout);
    timed.Point();
    std::string bytes;
    auto st = connector_->Do(dctx, [&](redis::Client& c) -> Status {
      auto r = c.Get(dctx, rkey);
      if (!r) return Fail(r.error());
      bytes = std::move(*r);
      return {};
    });
    timed.Named("queryFromRedis");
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
    return connector_->Do(dctx, [&](redis::Client& c) -> Status {
      if (Error e = redis::FirstError(c.Pipeline(dctx, cmds))) return Fail(e);
      return {};
    });
  }

  void Record(const Context& ctx, std::string_view msg, std::vector<lg::Attr> attrs) const {
    lg::Default().Log(ctx, level_, msg, std::move(attrs));
  }

  const Config cfg_;
  const std::shared_ptr<redis::Connector> connector_;
  const lg::Level level_;
};

}  // namespace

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
