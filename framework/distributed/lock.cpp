/*
 * Grants named locks kept as Redis keys. A factory hands out generators by name; a generator takes
 * the lock by setting the key if it is absent, then starts a watcher thread for it. The lock
 * handle and its watcher share one state: Release only signals there, and the watcher, woken by
 * that signal or by the timeout, deletes the key. The key may therefore still exist for a moment
 * after Release returns.
 */
#include "framework/distributed/lock.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "framework/logger/logger.h"
#include "framework/utils/time.h"

namespace velk::framework::distributed {

namespace lg = framework::logger;
using Clock = std::chrono::steady_clock;

RedisLockerConfig DefaultRedisLockerConfig() { return RedisLockerConfig{}; }

// Options run over the configured defaults in the order given, so the last one to set a field
// wins.
Option WithTimeout(std::chrono::nanoseconds timeout) {
  return [timeout](Options& o) { o.timeout = timeout; };
}

Option WithBlockRetryInterval(std::chrono::nanoseconds interval) {
  return [interval](Options& o) { o.blockRetryInterval = interval; };
}

namespace {

// Deletes the key only while it holds the lock's value, in one step on the server.
constexpr std::string_view kCompareAndDelete =
    "if redis.call('get', KEYS[1]) == ARGV[1] then return redis.call('del', KEYS[1]) else return 0 end";

// Held by both the lock handle and its watcher, so either may go first. The mutex guards the two
// plain flags; the atomic is read without it.
struct LockState {
  std::mutex mu;
  std::condition_variable cv;
  bool signalled = false;  // released by the holder
  bool shutdown = false;   // the watcher set is going away
  std::atomic<bool> released{false};
};

// Dropping the handle does not release the lock: without a call to Release it stays taken until
// its timeout.
class DistributedLock final : public Lock {
 public:
  explicit DistributedLock(std::shared_ptr<LockState> s) : s_(std::move(s)) {}
  // Tells whether Release was called; a lock that ended by its timeout still answers false.
  bool IsRelease() const override { return s_->released.load(); }
  bool Release() override {
    bool expected = false;
    // Of several calls, even concurrent ones, exactly one gets past this exchange and returns
    // true. True means the signal was given, not that the key is already gone.
    if (!s_->released.compare_exchange_strong(expected, true)) return false;
    {
      // Setting the flag under the mutex keeps the watcher from testing it, missing the
      // notification and then sleeping on until the timeout.
      std::lock_guard lk(s_->mu);
      s_->signalled = true;
    }
    s_->cv.notify_all();
    return true;
  }

 private:
  std::shared_ptr<LockState> s_;
};

// The watcher threads of one factory; joined when the last owner goes.
class Watchers {
 public:
  ~Watchers() {
    std::list<Entry> all;
    {
      std::lock_guard lk(mu_);
      all.swap(entries_);
    }
    // Signals every watcher before joining the first, so they wind down side by side instead of
    // one after another.
    for (auto& e : all) {
      {
        std::lock_guard lk(e.state->mu);
        e.state->shutdown = true;
      }
      e.state->cv.notify_all();
    }
    for (auto& e : all) e.thread.join();
  }

  // Also collects threads that have finished since the last call, so the list does not grow with
  // every lock ever granted.
  void Spawn(std::shared_ptr<LockState> state, std::function<void()> body) {
    std::list<Entry> finished;
    std::lock_guard lk(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      // Taken before the splice, which moves the node into the other list; stepping on from it
      // afterwards would walk that list instead.
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), entries_, it);
      it = next;
    }
    // Shared with the thread, so it can report its end without touching the list entry, which may
    // be moved meanwhile.
    auto done = std::make_shared<std::atomic<bool>>(false);
    entries_.push_back(Entry{std::move(state), done, std::thread([body = std::move(body), done] {
                               // An exception leaving a thread's function would terminate the
                               // process.
                               try {
                                 body();
                               } catch (...) {
                                 // a failing removal only leaves the key to its expiry
                               }
                               done->store(true);
                             })});
    // These threads have already set their flag as their last statement, so the joins are short
    // although the list's mutex is still held.
    for (auto& e : finished) e.thread.join();
  }

 private:
  struct Entry {
    std::shared_ptr<LockState> state;
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  std::mutex mu_;
  std::list<Entry> entries_;
};

class RedisLocker final : public Generator {
 public:
  RedisLocker(std::string key, Options opts, std::shared_ptr<redis::Connector> connector,
              std::shared_ptr<Watchers> watchers)
      : key_(std::move(key)), opts_(opts), connector_(std::move(connector)), watchers_(std::move(watchers)) {}

  // Tries once. The result is an error when the Redis call fails, a null pointer when the key
  // already exists, and otherwise the lock.
  Result<std::shared_ptr<Lock>> GetLock(const Context& ctx) override {
    // The Redis call gets the shorter of the two limits, while the key keeps the full timeout:
    // with 10s and a redisTimeout of 2s, the call may take 2s and the key lives 10s.
    auto deadline = opts_.timeout;
    if (opts_.redisTimeout > std::chrono::nanoseconds::zero() && opts_.redisTimeout < deadline)
      deadline = opts_.redisTimeout;
    // A zero timeout means a key without expiry, not an acquisition that has already timed out.
    Context actx = deadline > std::chrono::nanoseconds::zero() ? ctx.WithTimeout(deadline) : ctx;
    std::string value = utils::Time::Now().FormatRFC3339Nano();
    bool acquired = false;
    auto st = connector_->Do(actx, [&](redis::Client& c) -> Status {
      auto r = c.SetNX(actx, key_, value, opts_.timeout);
      if (!r) return Fail(r.error());
      acquired = *r;
      return {};
    });
    if (!st) {
      lg::Default().Log(ctx, lg::Level::Error, "invoke redis SetNX failed",
                        {lg::String("key", key_), lg::String("lockValue", value), lg::Duration("timeout", opts_.timeout),
                         lg::Caller()});
      const Error& failed = ErrRedisOperatorFailed();
      return Fail(Error::WithCauses(failed.Text() + ": execute setnx failed " + st.error().Text(), {failed, st.error()}));
    }
    if (!acquired) return std::shared_ptr<Lock>();

    auto state = std::make_shared<LockState>();
    auto lock = std::make_shared<DistributedLock>(state);
    // Everything is captured by value, as the watcher outlives this call and may outlive the
    // generator. The watcher set itself is not captured: a thread holding its last owner would end
    // up joining itself.
    watchers_->Spawn(state, [state, ctx, key = key_, value = std::move(value), timeout = opts_.timeout,
                             connector = connector_, acquired_at = Clock::now()] {
      Watch(*state, ctx, key, value, timeout, *connector, acquired_at);
    });
    return std::shared_ptr<Lock>(lock);
  }

  // Polls with GetLock: a failed Redis call ends the wait at once, and only a null result is tried
  // again. Waiters are not queued, so whichever attempt first finds the key absent gets the lock.
  Result<std::shared_ptr<Lock>> GetLockBlocked(const Context& ctx) override {
    for (;;) {
      auto r = GetLock(ctx);
      if (!r || *r) return r;
      if (ctx.WaitFor(opts_.blockRetryInterval)) return Fail(ctx.Err());
    }
  }

 private:
  // Runs on the watcher thread and ends in one of three ways: released, timed out, or shut down.
  // The first two try to delete the key; a shutdown alone leaves it to its expiry.
  static void Watch(LockState& s, const Context& ctx, const std::string& key, const std::string& value,
                    std::chrono::nanoseconds timeout, redis::Connector& connector, Clock::time_point acquired_at) {
    bool by_signal;
    {
      std::unique_lock lk(s.mu);
      // The predicate is tested before sleeping too, so a Release that came before this thread got
      // here is not lost.
      s.cv.wait_until(lk, acquired_at + std::max(timeout, std::chrono::nanoseconds::zero()),
                      [&] { return s.signalled || s.shutdown; });
      // A release wins over a shutdown: a lock already released still has its key deleted, and the
      // destructor's join waits for that.
      if (s.shutdown && !s.signalled) return;
      by_signal = s.signalled;
    }
    // Built anew at each call, so the duration in the second log line includes the time the
    // deletion took.
    auto attrs = [&] {
      return std::vector<lg::Attr>{lg::Duration("duration", Clock::now() - acquired_at), lg::String("lockKey", key),
                                   lg::String("lockValue", value)};
    };
    lg::Default().Log(ctx, lg::Level::Debug, by_signal ? "release locker by signal" : "release locker by timeout",
                      attrs());
    // A deadline of its own: the caller's context may be long gone.
    Context dctx = timeout > std::chrono::nanoseconds::zero() ? Context().WithTimeout(timeout) : Context();
    int64_t deleted = 0;
    (void)connector.Do(dctx, [&](redis::Client& c) -> Status {
      auto r = c.Eval(dctx, kCompareAndDelete, {key}, {value});
      if (!r) return Fail(r.error());
      deleted = r->Integer();
      return {};
    });
    // Zero means that the key was gone, that it held another value by then, or that the call
    // failed.
    if (deleted == 1) lg::Default().Log(ctx, lg::Level::Debug, "lock value is my lock value, del key", attrs());
  }

  const std::string key_;
  const Options opts_;
  const std::shared_ptr<redis::Connector> connector_;
  const std::shared_ptr<Watchers> watchers_;
};

class RedisLockerFactory final : public Factory {
 public:
  RedisLockerFactory(RedisLockerConfig cfg, std::shared_ptr<redis::Connector> connector)
      : cfg_(std::move(cfg)), connector_(std::move(connector)), watchers_(std::make_shared<Watchers>()) {}

  // Generators given the same name use the same key and so compete for one lock. They also share
  // the factory's watcher set, which lives on after the factory while a generator still holds it.
  std::shared_ptr<Generator> Give(const std::string& name, std::initializer_list<Option> opts) override {
    Options o;
    o.timeout = cfg_.LockDefaultTimeout;
    o.blockRetryInterval = cfg_.BlockedGetInterval;
    for (const auto& opt : opts)
      if (opt) opt(o);
    return std::make_shared<RedisLocker>(cfg_.RedisKeyPrefix + name, o, connector_, watchers_);
  }

 private:
  const RedisLockerConfig cfg_;
  const std::shared_ptr<redis::Connector> connector_;
  const std::shared_ptr<Watchers> watchers_;
};

}  // namespace

std::shared_ptr<Factory> NewRedisLockerFactory(std::optional<RedisLockerConfig> cfg,
                                               std::shared_ptr<redis::Connector> connector) {
  return std::make_shared<RedisLockerFactory>(cfg.value_or(DefaultRedisLockerConfig()), std::move(connector));
}

}  // namespace velk::framework::distributed
