/*
 * Lets the first caller of a key run the handler on its own thread, while callers that find the
 * key registered wait on the shared Call and copy its outcome. Before the handler runs, the leader
 * arms a deadline on a process-wide watchdog thread. If that fires, the key leaves the group, so a
 * second run of the same key may overlap the first. Where both locks are held, the group's is
 * taken before the call's.
 */
#include "framework/singleflight/singleflight.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "framework/logger/logger.h"

namespace velk::framework::singleflight {
namespace {

using Clock = std::chrono::steady_clock;
namespace lg = framework::logger;

// One execution, shared by its leader, its followers and the watchdog closure. The outcome is
// written once, before done turns true, so whoever has seen done may read it without the lock.
struct Call {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int dups = 0;
  Outcome out;
};

// One watchdog thread serves every running execution of the process: it sleeps until the
// earliest deadline and fires the expired ones. Started on first use.
class Watchdog {
 public:
  using Fire = std::function<void()>;
  static Watchdog& Get() {
    static Watchdog* w = new Watchdog();  // lives for the process; its thread never joins
    return *w;
  }
  // The id keeps map keys distinct, so two runs with the same deadline both keep their entries.
  uint64_t Arm(Clock::time_point when, Fire fire) {
    std::lock_guard lk(mu_);
    uint64_t id = ++next_;
    entries_.emplace(std::make_pair(when, id), std::move(fire));
    index_[id] = when;
    cv_.notify_one();
    return id;
  }
  // Does nothing for an id that has fired. It does not wait for a callback already taken out of
  // the map, so that one may still be running on return.
  void Disarm(uint64_t id) {
    std::lock_guard lk(mu_);
    auto it = index_.find(id);
    if (it == index_.end()) return;
    entries_.erase(std::make_pair(it->second, id));
    index_.erase(it);
  }

 private:
  Watchdog() {
    std::thread([this] { Loop(); }).detach();
  }
  void Loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (entries_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = entries_.begin();
      const Clock::time_point due = first->first.first;  // a copy: the entry may go while we wait
      if (due > Clock::now()) {
        // Each wake-up goes back to the top and looks up the earliest entry anew, so a shorter
        // deadline armed meanwhile is honored.
        cv_.wait_until(lk, due);
        continue;
      }
      // The callback runs unlocked, since Arm and Disarm would otherwise block on its logging.
      Fire f = std::move(first->second);
      index_.erase(first->first.second);
      entries_.erase(first);
      lk.unlock();
      // An exception that left this detached thread would terminate the process.
      try {
        f();
      } catch (...) {
      }
      lk.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_ = 0;
  std::map<std::pair<Clock::time_point, uint64_t>, Fire> entries_;
  std::unordered_map<uint64_t, Clock::time_point> index_;
};

class MySingleFlight final : public SingleFlight, public std::enable_shared_from_this<MySingleFlight> {
 public:
  MySingleFlight(std::string name, std::chrono::nanoseconds timeout) {
    base_.name = std::move(name);
    base_.timeout = timeout;
  }

  Result Do(const std::string& key, const Handler& handler, std::initializer_list<Option> opts) override {
    // Options change a copy. A follower's reach only its log record, as the leader's timeout
    // governs the run.
    Options o = base_;
    for (const auto& opt : opts)
      if (opt) opt(o);
    auto start = Clock::now();

    std::shared_ptr<Call> call;
    bool leader = false;
    {
      std::lock_guard lk(mu_);
      auto it = group_.find(key);
      if (it != group_.end()) {
        call = it->second;
        // Counted under the group lock: Execute forgets the key under that same lock, so the
        // leader later reads a final count.
        std::lock_guard ck(call->mu);
        ++call->dups;
      } else {
        call = std::make_shared<Call>();
        group_[key] = call;
        leader = true;
      }
    }

    bool shared;
    if (leader) {
      Execute(key, call, handler, o, start);
      std::lock_guard ck(call->mu);
      shared = call->dups > 0;
    } else {
      std::unique_lock ck(call->mu);
      // The watchdog's timeout does not end this wait; only the handler's completion does.
      call->cv.wait(ck, [&] { return call->done; });
      shared = true;
    }

    Result r(shared, call->out.value, call->out.error);
    lg::Default().Log(o.ctx, lg::Level::Debug, "single flight done",
                      {lg::String("sf-name", o.name), lg::String("key", key),
                       lg::Duration("cost", Clock::now() - start), lg::Bool("shared", shared),
                       lg::Err(call->out.error)});
    return r;
  }

 private:
  void Execute(const std::string& key, const std::shared_ptr<Call>& call, const Handler& handler, const Options& o,
               Clock::time_point start) {
    // Weak, so an armed entry does not keep the flight alive; the timeout is logged even when it
    // is gone.
    std::weak_ptr<MySingleFlight> self = weak_from_this();
    std::string name = o.name;
    Context ctx = o.ctx;
    auto id = Watchdog::Get().Arm(start + o.timeout, [self, key, call, name, ctx, start] {
      // Forget first, so that once the warning is out a new caller of the key starts afresh.
      if (auto s = self.lock()) s->Forget(key, call);
      lg::Default().Log(ctx, lg::Level::Warn, "single flight lock key timeout",
                        {lg::String("sf-name", name), lg::String("key", key),
                         lg::Duration("cost", Clock::now() - start)});
    });

    Outcome out;
    try {
      out = handler();
    } catch (const std::exception& e) {
      out.error = Error::New(e.what());
    } catch (...) {
      out.error = Error::New("unknown exception in single flight handler");
    }
    Watchdog::Get().Disarm(id);
    // Forgotten before done is set, so a caller arriving from here on starts a new run instead of
    // joining a finished one.
    Forget(key, call);
    {
      std::lock_guard ck(call->mu);
      call->out = std::move(out);
      call->done = true;
    }
    call->cv.notify_all();
  }

  void Forget(const std::string& key, const std::shared_ptr<Call>& call) {
    std::lock_guard lk(mu_);
    auto it = group_.find(key);
    // After a timeout the key may already belong to a newer Call, which the late run must not
    // remove.
    if (it != group_.end() && it->second == call) group_.erase(it);
  }

  Options base_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Call>> group_;
};

class MyFactory final : public Factory {
 public:
  explicit MyFactory(Config c) : cfg_(c) {}
  std::shared_ptr<SingleFlight> Create(const std::string& name) override {
    return std::make_shared<MySingleFlight>(name, cfg_.DefaultTimeout);
  }

 private:
  Config cfg_;
};

}  // namespace

Config DefaultConfig() { return Config{}; }

Option WithContext(Context ctx) {
  return [ctx = std::move(ctx)](Options& o) { o.ctx = ctx; };
}

std::shared_ptr<Factory> NewSingleFlightFactory(std::optional<Config> cfg) {
  return std::make_shared<MyFactory>(cfg.value_or(DefaultConfig()));
}

}  // namespace velk::framework::singleflight
