// One node, or the master that the sentinels name.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <mutex>

#include "framework/redis/backend.h"
#include "framework/redis/errors.h"

namespace velk::framework::redis::detail {

bool IsNetError(const Error& e) { return e.As<NetError>() != nullptr; }

std::string_view ReplyPrefix(const Error& e) {
  const ReplyError* r = e.As<ReplyError>();
  return r ? r->Prefix() : std::string_view();
}

// Judges the error alone, so a NetError counts even if the command may have run. Once something
// was sent, MaySendAgain must decide instead. READONLY is not listed because Exec handles it, and
// only when there is a resolver.
bool IsRetryable(const Error& e) {
  if (IsNetError(e)) return true;
  auto p = ReplyPrefix(e);
  return p == "LOADING" || p == "TRYAGAIN" || p == "CLUSTERDOWN" || p == "MASTERDOWN";
}

bool ReadOnly(const Command& cmd) {
  // Sorted, for the binary search below.
  static constexpr std::string_view kReads[] = {
      "BITCOUNT", "BITPOS", "DBSIZE", "ECHO", "EXISTS", "GET", "GETBIT", "GETRANGE",
      "HEXISTS", "HGET", "HGETALL", "HKEYS", "HLEN", "HMGET", "HSCAN", "HSTRLEN", "HVALS",
      "INFO", "KEYS", "LINDEX", "LLEN", "LPOS", "LRANGE", "MGET", "PING", "PTTL",
      "SCAN", "SCARD", "SISMEMBER", "SMEMBERS", "SMISMEMBER", "SSCAN", "STRLEN", "TIME", "TTL", "TYPE",
      "ZCARD", "ZCOUNT", "ZLEXCOUNT", "ZMSCORE", "ZRANGE", "ZRANGEBYLEX", "ZRANGEBYSCORE", "ZRANK",
      "ZREVRANGE", "ZREVRANGEBYLEX", "ZREVRANGEBYSCORE", "ZREVRANK", "ZSCAN", "ZSCORE"};
  static_assert(std::is_sorted(std::begin(kReads), std::end(kReads)));
  // The limit is the size of name below, which just fits the longest entry, ZREVRANGEBYSCORE with
  // 16 letters. A longer name cannot be in the table and would overrun the buffer.
  if (cmd.empty() || cmd[0].size() > 16) return false;
  char name[16];
  for (size_t i = 0; i < cmd[0].size(); ++i)
    name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd[0][i])));
  return std::binary_search(std::begin(kReads), std::end(kReads), std::string_view(name, cmd[0].size()));
}

bool MaySendAgain(const Error& e, const std::vector<const Command*>& cmds) {
  if (const NetError* n = e.As<NetError>()) {
    if (n->unsent) return true;
    // The server may have run the commands before the connection failed, so one command outside
    // the read table is enough to forbid sending the batch again.
    return std::all_of(cmds.begin(), cmds.end(), [](const Command* c) { return ReadOnly(*c); });
  }
  return IsRetryable(e);
}

// Sleeps before a repeat and returns false when the context ended the wait. The attempt must be at
// least 1, or the shift count is negative. Attempt 1 waits 8 ms, attempt 2 waits 16 ms, and from
// attempt 7 on the shift stays at 6, which gives 8 * 64 = 512 ms.
bool Backoff(const Context& ctx, int attempt) {
  auto d = std::chrono::milliseconds(8) * (1 << std::min(attempt - 1, 6));
  return !ctx.WaitFor(std::min<std::chrono::milliseconds>(d, std::chrono::milliseconds(512)));
}

PoolOptions PoolOptionsOf(const Config& cfg) {
  PoolOptions o;
  o.size = cfg.PoolSize > 0 ? cfg.PoolSize : 10;
  o.min_idle = std::max<int64_t>(cfg.IdleConn, 0);
  // One second more than the configured timeout, so a caller waiting for a connection outlasts a
  // command that uses up that timeout.
  o.wait_timeout = cfg.Timeout + std::chrono::seconds(1);
  return o;
}

DialOptions DataDialOptions(const Config& cfg, bool select_db, std::shared_ptr<Instances> instances) {
  DialOptions o;
  o.instances = std::move(instances);
  o.timeout = cfg.Timeout;
  o.username = cfg.Username;
  o.password = cfg.Password;
  o.db = select_db ? cfg.DB : 0;
  return o;
}

namespace {

// Finds the master through the sentinels and remembers it until told it is stale.
class SentinelResolver {
 public:
  SentinelResolver(std::vector<std::string> sentinels, std::string name, DialOptions opts)
      : sentinels_(std::move(sentinels)), name_(std::move(name)), opts_(std::move(opts)) {}

  // The lock is held while the sentinels are asked, so concurrent callers wait and then find the
  // remembered address instead of asking again.
  Result<std::string> Master(const Context& ctx) {
    std::lock_guard lk(mu_);
    if (!master_.empty()) return master_;
    Error last;
    for (size_t i = 0; i < sentinels_.size(); ++i) {
      // Starts at the sentinel that answered last and wraps around: with three sentinels and
      // preferred_ at 2 the order is 2, 0, 1.
      size_t at = (preferred_ + i) % sentinels_.size();
      auto addr = Ask(ctx, sentinels_[at]);
      if (addr) {
        preferred_ = at;
        master_ = *addr;
        return master_;
      }
      last = addr.error();
      if (ctx.Done()) break;
    }
    return Fail(Error::Wrap("redis: all sentinels specified in configuration are unreachable", last));
  }

  // Forgets the master, so the next connection asks the sentinels again.
  void Invalidate() {
    std::lock_guard lk(mu_);
    master_.clear();
  }

 private:
  // Dials a fresh connection for each question and drops it on return, since the answer is
  // remembered by Master.
  Result<std::string> Ask(const Context& ctx, const std::string& sentinel) {
    auto conn = Connection::Dial(ctx, sentinel, opts_);
    if (!conn) return Fail(conn.error());
    auto r = (*conn)->Exec(ctx, Command{"SENTINEL", "get-master-addr-by-name", name_});
    if (!r) return Fail(r.error());
    // A known name is answered with an array of host and port. A nil answer has size 0 and ends
    // here too.
    if (r->size() != 2) return Fail("redis: sentinel " + sentinel + " knows no master named " + name_);
    std::string host((*r)[0].Str());
    std::string port((*r)[1].Str());
    // A colon in the host means an IPv6 address, which needs brackets to keep its colons apart
    // from the port's: ::1 and 6379 become [::1]:6379.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return host + ":" + port;
  }

  const std::vector<std::string> sentinels_;
  const std::string name_;
  const DialOptions opts_;
  std::mutex mu_;
  std::string master_;
  size_t preferred_ = 0;
};

// Runs commands on one node through a NodePool, with retries. With a resolver the pool dials
// whichever master the sentinels name, and without one it dials a fixed address.
class NodeBackend final : public Backend {
 public:
  NodeBackend(const Config& cfg, std::string addr, std::shared_ptr<SentinelResolver> resolver,
              std::shared_ptr<Instances> instances)
      : retries_(std::max<int64_t>(cfg.Retries, 0)), resolver_(std::move(resolver)) {
    DialOptions opts = DataDialOptions(cfg, true, std::move(instances));
    if (resolver_) {
      opts.place = "master";  // whichever node the sentinels name
      // The dialer captures the resolver and the options by value, not this, because an
      // outstanding lease can keep the pool alive longer than the backend.
      pool_ = std::make_shared<NodePool>(PoolOptionsOf(cfg), [opts, r = resolver_](const Context& ctx)
                                                                   -> Result<std::unique_ptr<Connection>> {
        auto master = r->Master(ctx);
        if (!master) return Fail(master.error());
        auto c = Connection::Dial(ctx, *master, opts);
        // The remembered master did not answer the dial, so it is forgotten and the next dial asks
        // the sentinels.
        if (!c && IsNetError(c.error())) r->Invalidate();
        return c;
      });
    } else {
      pool_ = std::make_shared<NodePool>(PoolOptionsOf(cfg), [opts, addr = std::move(addr)](const Context& ctx) {
        return Connection::Dial(ctx, addr, opts);
      });
    }
  }

  ~NodeBackend() override { pool_->Close(); }

  // Makes at most retries_ + 1 attempts, each on a newly taken connection. The lease ends with its
  // loop pass, so no connection is held during the backoff.
  std::vector<Result<Reply>> Exec(const Context& ctx, const std::vector<const Command*>& cmds) override {
    Error err;
    for (int attempt = 0;; ++attempt) {
      if (attempt > 0 && !Backoff(ctx, attempt)) {
        err = ctx.Err();
        break;
      }
      auto lease = pool_->Get(ctx);
      if (!lease) {  // nothing was sent
        err = lease.error();
        // Even writes may be repeated here. A pool timeout or a closed pool is neither a NetError
        // nor a server reply, so it ends the loop at once.
        if (ShouldRetry(ctx, err, attempt, IsRetryable(err))) continue;
        break;
      }
      auto replies = (*lease)->Exec(ctx, cmds);
      if (!replies) {
        err = replies.error();
        if (ShouldRetry(ctx, err, attempt, MaySendAgain(err, cmds))) continue;
        break;
      }
      // A former master answers READONLY after a fail-over: find the new one and run again
      // (nothing was written). Transient answers are retried for single commands only, so a
      // pipeline never runs its successful writes twice.
      bool again = false;
      for (const auto& r : *replies) {
        if (r) continue;
        if (resolver_ && ReplyPrefix(r.error()) == "READONLY") {
          // The connection still on lease belongs to the old generation after this, so the pool
          // drops it when it comes back.
          Stale();
          again = true;
        } else if (cmds.size() == 1 && IsRetryable(r.error())) {
          again = true;
        }
      }
      // With the attempts used up or the context done, the replies go back as they are, error
      // answers included.
      if (again && attempt < retries_ && !ctx.Done()) continue;
      return std::move(*replies);
    }
    // The failure concerns the whole batch, so every command gets the same error and the result
    // keeps one entry per command.
    return std::vector<Result<Reply>>(cmds.size(), Fail(err));
  }

  // There is a single master here, so fn is called once, with an executor that goes through Exec
  // and its retries.
  Status ForEachMaster(const Context& ctx, const std::function<Status(const NodeExec&)>& fn) override {
    return fn([this](const Context& c, const Command& cmd) -> Result<Reply> {
      auto r = Exec(c, std::vector<const Command*>{&cmd});
      return std::move(r.front());
    });
  }

  void Warm(const Context& ctx) override { pool_->Warm(ctx); }
  void Close() override { pool_->Close(); }
  PoolStats Stats() const override { return pool_->Stats(); }

 private:
  bool ShouldRetry(const Context& ctx, const Error& err, int attempt, bool may) {
    // Done even when no attempt is left, so that the next call does not go to the same lost
    // master.
    if (IsNetError(err)) Stale();
    return attempt < retries_ && may && !ctx.Done();
  }

  // The master may have moved: ask the sentinels again and drop the connections to the old one.
  void Stale() {
    if (!resolver_) return;
    // Must come before Reset. In the other order, a dial begun in between would carry the new
    // generation and still go to the old remembered address.
    resolver_->Invalidate();
    pool_->Reset();
  }

  const int64_t retries_;
  std::shared_ptr<SentinelResolver> resolver_;
  std::shared_ptr<NodePool> pool_;
};

}  // namespace

std::unique_ptr<Backend> NewSingleBackend(const Config& cfg, std::string addr, std::shared_ptr<Instances> instances) {
  return std::make_unique<NodeBackend>(cfg, std::move(addr), nullptr, std::move(instances));
}

std::unique_ptr<Backend> NewSentinelBackend(const Config& cfg, std::vector<std::string> sentinels,
                                            std::shared_ptr<Instances> instances) {
  // These options are for the sentinels only. The data node's user name, password and database
  // come from DataDialOptions in the NodeBackend constructor.
  DialOptions opts;
  opts.timeout = cfg.Timeout;
  opts.password = cfg.SentinelPassword;
  auto resolver = std::make_shared<SentinelResolver>(std::move(sentinels), cfg.MasterName, std::move(opts));
  return std::make_unique<NodeBackend>(cfg, std::string(), std::move(resolver), std::move(instances));
}

}  // namespace velk::framework::redis::detail
