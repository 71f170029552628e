/*
 * Counts requests in Redis hashes, one per cycle, so processes that use the same key prefix share
 * both the counts and the limit. Next raises the counters and reads the published limit in one
 * pipeline, answers with the cycle length plus the algorithm's step, and leaves its bookkeeping
 * writes to routinePool. A loop thread runs OptimizeLimit under a distributed lock; it works out a
 * new limit from finished cycles and publishes it under LimitKey, where Next picks it up.
 */
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

#include "framework/distributed/lock.h"
#include "framework/pool/pool.h"
#include "framework/redis/client.h"
#include "framework/utils/time.h"
#include "pkg/regulator/internal.h"
#include "pkg/regulator/regulator.h"

namespace velk::regulator {
namespace {

namespace redis = framework::redis;
using redis::Command;

// The whole text has to be a number in range: "12" gives 12, while "12x", an empty text or an
// overflowing value gives 0.
int64_t Num(std::string_view s) {
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : 0;
}

// An error, a nil or a reply that is not an integer gives 0. Next relies on this to read a limit
// not yet published as 0 and keep its own.
int64_t ReplyNum(const Result<redis::Reply>& r) {
  if (!r || r->IsNil()) return 0;
  if (auto i = r->AsInteger()) return *i;
  return 0;
}

class RedisRegulator final : public Regulator {
 public:
  RedisRegulator(std::shared_ptr<redis::Client> client, Opts o) : client_(std::move(client)), o_(std::move(o)) {
    cycle_.store(o_.cycleTimeSeconds);
    limit_.store(o_.limitPerSeconds);
    if (!o_.algorithm) o_.algorithm = RegulateStepOneAlgorithm;
    // OptimizeLimit sets the running cycle aside and then needs three finished ones, so a history
    // under 4 is replaced by 20.
    if (o_.keepHistoryCount < 4) o_.keepHistoryCount = 20;
    if (o_.minLimitPerSeconds < 0) o_.minLimitPerSeconds = 1;
    if (!o_.now) o_.now = detail::UnixNow;
    // Started after the defaults are filled in, because OptimizeLimit reads them on the loop's
    // thread.
    loop_.Start(o_.optimizeInterval, [this] { OptimizeLimit(); });
  }
  ~RedisRegulator() override { Close(); }

  int64_t GetCycleTime() const override { return cycle_.load(); }
  int64_t GetLimitPerSecond() const override { return limit_.load(); }
  void SetCycleTime(int64_t s) override {
    if (s > 0) cycle_.store(s);
  }

  // Without a prefix, cycle length 60 and index 2 give "RedisRegulator|60s|2". ScanPrefix has to
  // stay this same text without the index, or ScanKeys would not find the counters. The "|" right
  // after the name keeps the limit and history keys out of that scan.
  std::string CounterKey(int64_t y, int64_t i) const {
    return fmt::format("{}RedisRegulator|{}s|{}", o_.redisKeyPrefix, y, i);
  }
  std::string LimitKey(int64_t y) const { return fmt::format("{}RedisRegulatorOption|{}s|limit", o_.redisKeyPrefix, y); }
  std::string HistoryKey(int64_t y) const { return fmt::format("{}RedisRegulatorHistory|{}s", o_.redisKeyPrefix, y); }
  std::string ScanPrefix(int64_t y) const { return fmt::format("{}RedisRegulator|{}s|", o_.redisKeyPrefix, y); }

  // At time 125 with cycle length 60, the index is 2 and the field raised beside "all" is "5". The
  // one-second deadline bounds how long a caller can wait for Redis.
  int64_t Next() override {
    Context ctx = Context::Background().WithTimeout(std::chrono::seconds(1));
    int64_t now = o_.now();
    int64_t y = std::max<int64_t>(cycle_.load(), 1);
    int64_t i = now / y, s = now % y;
    std::string key = CounterKey(y, i);
    auto replies = client_->Pipeline(ctx, {{"HINCRBY", key, "all", "1"},
                                           {"HINCRBY", key, std::to_string(s), "1"},
                                           {"GET", LimitKey(y)}});
    if (Error err = redis::FirstError(replies)) {
      detail::Stderr(fmt::format("redis regulator Next exec pipe fail: {}\n", err.Text()));
      // With Redis failing, the caller still gets the plain cycle length, with no extra delay.
      return y;
    }
    int64_t all = ReplyNum(replies[0]);
    int64_t c = ReplyNum(replies[1]);
    int64_t published = ReplyNum(replies[2]);
    int64_t limit = limit_.load();
    // A limit published by another process replaces the local one before the step is worked out,
    // so this request already follows it.
    if (published > 0 && published != limit) {
      detail::Stderr(fmt::format("redis regulator sync limit {} => {} from redis\n", limit, published));
      limit_.store(published);
      limit = published;
    }
    int64_t step = o_.algorithm(c, limit, y);

    std::vector<Command> writes;
    // The cycle's first request sees all as 1 and sets up the hash. With cycle length 60 and
    // keepHistoryCount 20 the key lives 60 * 21 = 1260 seconds, so it outlasts the history that
    // OptimizeLimit reads. HSETNX keeps the first value if two requests get here.
    if (all < 2) {
      writes.push_back({"EXPIRE", key, std::to_string(y * (o_.keepHistoryCount + 1))});
      writes.push_back({"HSETNX", key, "timestamp", std::to_string(y * i)});
      writes.push_back({"HSETNX", key, "limit", std::to_string(limit)});
    }
    if (step > 0) writes.push_back({"HINCRBY", key, "delay", "1"});
    if (!writes.empty()) {
      auto client = client_;
      // The task holds the client by value and not this, so it may still run after the regulator
      // is gone. It has a context of its own, free of Next's one-second deadline. A failure here
      // is only logged and does not change the answer.
      auto st = o_.routinePool->Submit([client, writes = std::move(writes)] {
        auto r = client->Pipeline(Context::Background(), writes);
        if (Error err = redis::FirstError(r))
          detail::Stderr(fmt::format("redis regulator Next update pipe fail: {}", err.Text()));
      });
      if (!st) detail::Stderr(fmt::format("redis regulator Next update pipe fail: {}", st.error().Text()));
    }
    return step == 0 ? y : y + step;
  }

  // Counter keys of cycle length y, newest cycle first.
  std::vector<std::pair<int64_t, std::string>> ScanKeys(const Context& ctx, int64_t y) {
    std::string prefix = ScanPrefix(y);
    std::vector<std::pair<int64_t, std::string>> keys;
    auto st = client_->Scan(ctx, prefix + "*", 100, [&](const std::string& k) {
      keys.emplace_back(Num(std::string_view(k).substr(std::min(prefix.size(), k.size()))), k);
    });
    // A failed scan is only logged, and the keys collected up to then are used.
    if (!st) detail::Stderr(fmt::format("scan history fail: {}\n", st.error().Text()));
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Redis may return a key more than once during a SCAN. Sorting brings the repeats together for
    // unique; without this a cycle would be summed twice in OptimizeLimit.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
  }

  Result<regulator::Metrics> Metrics(const Context& ctx) override {
    regulator::Metrics m;
    m.LimitPerSecond = limit_.load();
    m.CycleTime = cycle_.load();
    int64_t y = std::max<int64_t>(m.CycleTime, 1);
    auto keys = ScanKeys(ctx, y);
    if (keys.empty()) return m;
    std::vector<Command> cmds;
    for (const auto& k : keys) cmds.push_back({"HGETALL", k.second});
    auto replies = client_->Pipeline(ctx, cmds);
    if (Error err = redis::FirstError(replies)) return Fail(err);
    for (const auto& r : replies) {
      Metric one;
      // One slot per second of the cycle, so a second without requests, which has no field in the
      // hash, shows as 0.
      one.EverySeconds.assign(static_cast<size_t>(y), 0);
      // HGETALL answers with field and value in turn, hence the steps of two.
      for (size_t j = 0; j + 1 < r->size(); j += 2) {
        std::string f((*r)[j].Str());
        int64_t v = Num((*r)[j + 1].Str());
        if (f == "all") one.Total = v;
        else if (f == "delay") one.Delays = v;
        else if (f == "timestamp") one.Timestamp = v;
        else if (f == "limit") one.LimitPerSecond = v;
        else if (!f.empty() && std::all_of(f.begin(), f.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
          int64_t idx = Num(f);
          // A second outside the cycle is dropped, as it would write past the slots.
          if (idx >= 0 && idx < y) one.EverySeconds[static_cast<size_t>(idx)] = v;
        }
      }
      m.CycleHistories.push_back(std::move(one));
    }
    return m;
  }

  // Newest change first. A positive n caps the number of entries, and n of 0 or less asks for all
  // of them.
  Result<std::vector<LimitOptimizeRecord>> LimitHistory(const Context& ctx, int64_t n) override {
    int64_t y = std::max<int64_t>(cycle_.load(), 1);
    Command cmd{"ZREVRANGEBYSCORE", HistoryKey(y), std::to_string(o_.now()), "0", "WITHSCORES"};
    if (n > 0) {
      cmd.insert(cmd.end(), {"LIMIT", "0", std::to_string(n)});
    }
    auto r = client_->Do(ctx, cmd);
    if (!r) return Fail(r.error());
    std::vector<LimitOptimizeRecord> out;
    for (size_t j = 0; j + 1 < r->size(); j += 2) {
      std::string_view member = (*r)[j].Str();
      auto comma = member.find(',');
      // A member is "old,new", such as "5,7" for a change from 5 to 7. One with no comma or more
      // than one is skipped.
      if (comma == std::string_view::npos || member.find(',', comma + 1) != std::string_view::npos) continue;
      std::string score((*r)[j + 1].Str());
      // The score is the time of the change. Redis keeps scores as floating-point numbers, so the
      // text is parsed as a double before it is cut to whole seconds.
      out.push_back({static_cast<int64_t>(std::strtod(score.c_str(), nullptr)), Num(member.substr(0, comma)),
                     Num(member.substr(comma + 1))});
    }
    return out;
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    loop_.Stop();
  }

  void OptimizeLimit() override {
    auto gen = o_.locker->Give("redis_regulator_optimize", {framework::distributed::WithTimeout(std::chrono::seconds(60))});
    auto lock = gen->GetLock(Context::Background());
    // When the lock is not obtained, this round is skipped and the limit stays as it is.
    if (!lock || !*lock) return;
    // Gives the lock back on every return below, including the early ones.
    struct Release {
      std::shared_ptr<framework::distributed::Lock> l;
      ~Release() { l->Release(); }
    } release{*lock};

    // The Redis calls made under the lock get 40 seconds, less than the 60 given for the lock
    // itself.
    Context ctx = Context::Background().WithTimeout(std::chrono::seconds(40));
    int64_t now = o_.now();
    int64_t y = std::max<int64_t>(cycle_.load(), 1);
    auto keys = ScanKeys(ctx, y);
    // Has to come before front(), which is undefined on an empty vector.
    if (keys.empty()) return;
    // Keys are newest first, so the running cycle can only be at the front here. Its count is
    // still growing and would distort the average.
    if (keys.front().first == now / y) keys.erase(keys.begin());
    if (keys.size() < 3) return;
    size_t k = std::min<size_t>(static_cast<size_t>(o_.keepHistoryCount), keys.size());
    int64_t b = keys.front().first, a = keys[k - 1].first;
    std::vector<Command> cmds;
    // The reads go in before the deletes, so replies 0 to k - 1 are the totals summed below. With
    // 25 finished cycles and keepHistoryCount 20, the newest 20 are read and the oldest 5 deleted.
    for (size_t j = 0; j < k; ++j) cmds.push_back({"HGET", keys[j].second, "all"});
    for (size_t j = k; j < keys.size(); ++j) cmds.push_back({"DEL", keys[j].second});
    auto replies = client_->Pipeline(ctx, cmds);
    if (Error err = redis::FirstError(replies)) {
      detail::Stderr(fmt::format("redis regulator optimize cron exec pipe fail: {}\n", err.Text()));
      return;
    }
    int64_t sum = 0;
    for (size_t j = 0; j < k; ++j) sum += ReplyNum(replies[j]);
    // A history without requests says nothing about the load, so the limit is left alone.
    if (sum == 0) {
      detail::Stderr(fmt::format("redis regulator optimize cron lastest {} cycle did'n request ignore...\n", k));
      return;
    }
    int64_t d = a > 0 ? (b - a) * y : static_cast<int64_t>(k);
    double avg = static_cast<double>(sum) / static_cast<double>(d + 1);
    // Rounded up, so an average of 2.1 gives 3, and not below minLimitPerSeconds.
    int64_t next = std::max<int64_t>(o_.minLimitPerSeconds, static_cast<int64_t>(std::ceil(avg)));
    int64_t old = limit_.load();
    if (next == old) return;
    limit_.store(next);
    detail::Stderr(fmt::format("{} redis regulator optimize limit {} => {}\n", framework::utils::Time::Now().String(),
                               old, next));
    // The SET is what other processes pick up in Next. The history is scored by time: each change
    // of the limit removes entries more than a day old (86400 seconds), and the whole key goes
    // after 30 days without a change.
    std::vector<Command> writes{
        {"SET", LimitKey(y), std::to_string(next)},
        {"ZADD", HistoryKey(y), std::to_string(now), fmt::format("{},{}", old, next)},
        {"ZREMRANGEBYSCORE", HistoryKey(y), "0", std::to_string(now - 86400)},
        {"EXPIRE", HistoryKey(y), "2592000"},
    };
    auto client = client_;
    auto st = o_.routinePool->Submit([client, writes = std::move(writes)] {
      if (Error err = redis::FirstError(client->Pipeline(Context::Background(), writes)))
        detail::Stderr(fmt::format("redis regulator optimize cron update pipe fail: {}\n", err.Text()));
    });
    if (!st) detail::Stderr(fmt::format("redis regulator optimize cron update pipe fail: {}\n", st.error().Text()));
  }

 private:
  std::shared_ptr<redis::Client> client_;
  Opts o_;
  std::atomic<int64_t> cycle_{0};
  std::atomic<int64_t> limit_{0};
  std::atomic<bool> closed_{false};
  detail::OptimizeLoop loop_;
};

}  // namespace

// Options are applied in order, so a later one wins, and empty ones are skipped because calling
// them would throw.
Result<std::shared_ptr<Regulator>> NewRedisRegulator(std::shared_ptr<redis::Client> client,
                                                     const std::vector<Option>& opts) {
  Opts o;
  for (const auto& f : opts)
    if (f) f(o);
  // Checked after the options, which are what can supply the locker. OptimizeLimit uses it on the
  // loop's thread without a check of its own, so a regulator must not be built without one.
  if (!o.locker) return Fail("need init locker");
  if (!client) return Fail("need init redis client");
  // A pool passed in by option is used as it is; otherwise the regulator gets one of its own, and
  // a failure to create it is returned to the caller.
  if (!o.routinePool) {
    framework::pool::PoolConfig pc;
    pc.Capacity = 5000;
    auto p = framework::pool::NewCoroutinePool(&pc);
    if (!p) return Fail(p.error());
    o.routinePool = *p;
  }
  return std::shared_ptr<Regulator>(std::make_shared<RedisRegulator>(std::move(client), std::move(o)));
}

}  // namespace velk::regulator
