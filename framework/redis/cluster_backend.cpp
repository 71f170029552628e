// A Redis cluster: the slot map from CLUSTER SLOTS, MOVED and ASK redirects, pipelines split per
// node.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "framework/redis/backend.h"
#include "framework/redis/errors.h"
#include "framework/redis/slots.h"

namespace velk::framework::redis::detail {

namespace {

// Finish follows three redirects for a command; a fourth is returned to the caller as the error it
// is.
constexpr int kMaxRedirects = 3;

std::string JoinHostPort(std::string host, std::string_view port) {
  // An IPv6 host needs brackets to keep its colons apart from the port: "::1" and "6379" give
  // "[::1]:6379".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::string(port);
}

// "MOVED 3999 127.0.0.1:6381" / "ASK 3999 127.0.0.1:6381": the slot and the address; an empty
// host means the host of the node that answered.
bool ParseRedirect(std::string_view msg, const std::string& from, int& slot, std::string& addr) {
  auto sp1 = msg.find(' ');
  auto sp2 = msg.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return false;
  auto num = msg.substr(sp1 + 1, sp2 - sp1 - 1);
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), slot);
  // The slot later indexes slots_ in SetSlot, so one out of range must be refused here.
  if (ec != std::errc() || slot < 0 || slot >= kClusterSlots) return false;
  addr = std::string(msg.substr(sp2 + 1));
  if (addr.starts_with(':')) {
    auto ep = ParseAddress(from);
    if (!ep) return false;
    addr = JoinHostPort(ep->host, std::string_view(addr).substr(1));
  }
  return !addr.empty();
}

// Routes each command by its key's slot: slots_ gives a position in nodes_, and the address there
// names a pool in pools_. Exec makes the first attempt and Finish deals with redirects and
// retries, marking the map stale when it proves wrong, so that the next EnsureState reloads it.
// EnsureState takes reload_mu_ and then, through Reload, mu_, so it must not be called with mu_
// held.
class ClusterBackend final : public Backend {
 public:
  ClusterBackend(const Config& cfg, std::vector<std::string> seeds, std::shared_ptr<Instances> instances)
      : seeds_(std::move(seeds)),
        dial_(DataDialOptions(cfg, false, std::move(instances))),
        pool_opts_(PoolOptionsOf(cfg)),
        retries_(std::max<int64_t>(cfg.Retries, 0)),
        slots_(kClusterSlots, -1) {}

  ~ClusterBackend() override { Close(); }

  std::vector<Result<Reply>> Exec(const Context& ctx, const std::vector<const Command*>& cmds) override {
    if (closed_) return std::vector<Result<Reply>>(cmds.size(), Fail(ErrClientClosed()));
    if (auto st = EnsureState(ctx); !st) return std::vector<Result<Reply>>(cmds.size(), Fail(st.error()));
    if (cmds.size() == 1) {
      std::string addr = Route(*cmds[0]);
      std::vector<Result<Reply>> out;
      out.push_back(Finish(ctx, *cmds[0], addr, SendOne(ctx, addr, *cmds[0], false)));
      return out;
    }

    // Every node gets its share at once, then the answers are read node by node, so the nodes
    // work side by side.
    struct Batch {
      std::string addr;
      // Positions in the caller's list. If commands 0 and 2 go to one node, index is {0, 2} and
      // that node's second answer lands in out[2].
      std::vector<size_t> index;
      std::vector<const Command*> cmds;
      NodePool::Lease lease;
      Error err;
    };
    std::map<std::string, Batch> batches;
    for (size_t i = 0; i < cmds.size(); ++i) {
      std::string addr = Route(*cmds[i]);
      auto& b = batches[addr];
      b.addr = addr;
      b.index.push_back(i);
      b.cmds.push_back(cmds[i]);
    }
    // A node that fails here only marks its own batch. The map's order makes concurrent pipelines
    // take their leases in the same address order, so two of them cannot each hold a connection
    // the other waits for.
    for (auto& [addr, b] : batches) {
      auto pool = PoolFor(addr);
      if (!pool) {
        b.err = pool.error();
        continue;
      }
      auto lease = (*pool)->Get(ctx);
      if (!lease) {
        b.err = lease.error();
        continue;
      }
      b.lease = std::move(*lease);
      if (auto sent = b.lease->Send(ctx, b.cmds); !sent) b.err = sent.error();
    }
    std::vector<Result<Reply>> out(cmds.size(), Fail(Error::New("redis: no answer")));
    for (auto& [addr, b] : batches) {
      if (!b.err) {
        auto replies = b.lease->Receive(ctx, b.cmds.size());
        if (replies) {
          for (size_t k = 0; k < b.index.size(); ++k) out[b.index[k]] = std::move((*replies)[k]);
        } else {
          b.err = replies.error();
        }
      }
      // Gives up the connection before the resends below, which take leases of their own and may
      // need the same pool.
      b.lease = NodePool::Lease();
      if (b.err) {
        if (IsNetError(b.err)) stale_ = true;
        for (size_t i : b.index) out[i] = Fail(b.err);
      }
    }
    // Redirected or failed commands go again one by one; their answers keep their places.
    for (size_t i = 0; i < cmds.size(); ++i) {
      if (out[i]) continue;
      const Error& e = out[i].error();
      auto p = ReplyPrefix(e);
      if (p == "MOVED" || p == "ASK" || MaySendAgain(e, {cmds[i]})) {
        std::string addr = Route(*cmds[i]);
        out[i] = Finish(ctx, *cmds[i], addr, std::move(out[i]));
      }
    }
    return out;
  }

  Status ForEachMaster(const Context& ctx, const std::function<Status(const NodeExec&)>& fn) override {
    if (closed_) return Fail(ErrClientClosed());
    if (auto st = EnsureState(ctx); !st) return st;
    for (const std::string& addr : Masters()) {
      // Uses SendOne without Finish, because a redirect or a new route would take the command to a
      // different master than the one asked for.
      auto st = fn([this, addr](const Context& c, const Command& cmd) { return SendOne(c, addr, cmd, false); });
      if (!st) return st;
    }
    return {};
  }

  void Warm(const Context& ctx) override {
    if (!EnsureState(ctx)) return;
    for (const std::string& addr : Masters())
      if (auto pool = PoolFor(addr)) (*pool)->Warm(ctx);
  }

  void Close() override {
    std::vector<std::shared_ptr<NodePool>> pools;
    {
      // closed_ is set under the lock that PoolFor checks it under, so no pool can be added after
      // this list is taken. The pools are closed after the lock is released.
      std::unique_lock lk(mu_);
      closed_ = true;
      for (auto& [addr, p] : pools_) pools.push_back(p);
    }
    for (auto& p : pools) p->Close();
  }

  PoolStats Stats() const override {
    PoolStats sum;
    std::shared_lock lk(mu_);
    for (const auto& [addr, p] : pools_) {
      auto s = p->Stats();
      sum.hits += s.hits;
      sum.misses += s.misses;
      sum.timeouts += s.timeouts;
      sum.total += s.total;
      sum.idle += s.idle;
    }
    return sum;
  }

 private:
  // Follows redirects and retries transient failures, starting from the outcome of a first
  // attempt sent to `addr`.
  Result<Reply> Finish(const Context& ctx, const Command& cmd, std::string addr, Result<Reply> res) {
    // Redirects and retries are counted apart, and `res` already holds the first attempt. With
    // retries_ at 2 a command that keeps failing is sent three times, and its last error is
    // returned.
    int redirects = 0;
    int retries = 0;
    for (;;) {
      if (res) return res;
      const Error e = res.error();
      auto prefix = ReplyPrefix(e);
      bool asking = false;
      if (prefix == "MOVED" || prefix == "ASK") {
        int slot = 0;
        std::string to;
        if (!ParseRedirect(e.As<ReplyError>()->message, addr, slot, to) || ++redirects > kMaxRedirects) return res;
        // MOVED means the slot has a new owner, so it is corrected at once and the rest of the map
        // is reloaded later. ASK covers only this command while the slot migrates, so the map
        // stays as it is.
        if (prefix == "MOVED") {
          SetSlot(slot, to);
          stale_ = true;
        } else {
          asking = true;
        }
        addr = to;
      } else if (MaySendAgain(e, {&cmd})) {
        if (++retries > retries_ || ctx.Done()) return res;
        // The map is marked stale before EnsureState so that the new route can lead to another
        // node. If the reload fails, Route works from the old map.
        if (IsNetError(e) || prefix == "CLUSTERDOWN") stale_ = true;
        if (!Backoff(ctx, retries)) return res;
        (void)EnsureState(ctx);
        addr = Route(cmd);
      } else {
        return res;
      }
      res = SendOne(ctx, addr, cmd, asking);
    }
  }

  Result<Reply> SendOne(const Context& ctx, const std::string& addr, const Command& cmd, bool asking) {
    auto pool = PoolFor(addr);
    if (!pool) return Fail(pool.error());
    auto lease = (*pool)->Get(ctx);
    if (!lease) return Fail(lease.error());
    if (!asking) return (*lease)->Exec(ctx, cmd);
    // ASKING holds only for the next command on the same connection, so both go out together under
    // one lease.
    static const Command kAsking{"ASKING"};
    auto replies = (*lease)->Exec(ctx, std::vector<const Command*>{&kAsking, &cmd});
    if (!replies) return Fail(replies.error());
    if (!(*replies)[0]) return std::move((*replies)[0]);
    return std::move((*replies)[1]);
  }

  Result<std::shared_ptr<NodePool>> PoolFor(const std::string& addr) {
    {
      std::shared_lock lk(mu_);
      if (closed_) return Fail(ErrClientClosed());
      if (auto it = pools_.find(addr); it != pools_.end()) return it->second;
    }
    std::unique_lock lk(mu_);
    if (closed_) return Fail(ErrClientClosed());
    // Another thread may have made the pool between the two locks, so one is built only when the
    // entry is still null.
    auto& p = pools_[addr];
    if (!p)
      p = std::make_shared<NodePool>(pool_opts_, [addr, opts = dial_](const Context& ctx) {
        return Connection::Dial(ctx, addr, opts);
      });
    return p;
  }

  // The master of the command's slot; keyless commands go to the first master.
  std::string Route(const Command& cmd) {
    auto key = CommandKey(cmd);
    std::shared_lock lk(mu_);
    // A key whose slot has no known owner also falls through to the first master, which can answer
    // with a redirect. Before the map is loaded the first seed is used.
    if (key) {
      int16_t n = slots_[KeySlot(*key)];
      if (n >= 0) return nodes_[n];
    }
    for (int16_t n : slots_)
      if (n >= 0) return nodes_[n];
    return seeds_.empty() ? std::string() : seeds_.front();
  }

  std::vector<std::string> Masters() {
    std::shared_lock lk(mu_);
    // Walks the slots instead of nodes_, because nodes_ keeps addresses that no longer own a slot.
    std::vector<bool> seen(nodes_.size(), false);
    std::vector<std::string> out;
    for (int16_t n : slots_)
      if (n >= 0 && !seen[n]) {
        seen[n] = true;
        out.push_back(nodes_[n]);
      }
    return out;
  }

  void SetSlot(int slot, const std::string& addr) {
    std::unique_lock lk(mu_);
    slots_[slot] = NodeIndex(addr);
  }

  // nodes_ only grows, so positions already stored in slots_ stay valid.
  int16_t NodeIndex(const std::string& addr) {  // caller holds mu_ exclusively
    auto it = std::find(nodes_.begin(), nodes_.end(), addr);
    if (it != nodes_.end()) return static_cast<int16_t>(it - nodes_.begin());
    nodes_.push_back(addr);
    return static_cast<int16_t>(nodes_.size() - 1);
  }

  // Loads the slot map on first use and after a redirect or a node failure made it stale.
  Status EnsureState(const Context& ctx) {
    // Checked again under the lock: callers that waited while another thread reloaded find the map
    // fresh and do not reload it themselves.
    if (loaded_ && !stale_) return {};
    std::lock_guard reload(reload_mu_);
    if (loaded_ && !stale_) return {};
    auto st = Reload(ctx);
    if (!st && loaded_) {
      stale_ = false;  // keep the old map; the next redirect or failure tries again
      return {};
    }
    return st;
  }

  Status Reload(const Context& ctx) {
    std::vector<std::string> candidates = Masters();
    for (const auto& s : seeds_)
      if (std::find(candidates.begin(), candidates.end(), s) == candidates.end()) candidates.push_back(s);
    Error last = Error::New("redis: cluster has no nodes");
    for (const auto& addr : candidates) {
      // Goes through SendOne because Finish may call EnsureState, which would lock reload_mu_ a
      // second time on this thread.
      auto r = SendOne(ctx, addr, Command{"CLUSTER", "SLOTS"}, false);
      if (!r) {
        last = r.error();
        if (ctx.Done()) break;
        continue;
      }
      std::vector<std::pair<std::pair<int, int>, std::string>> ranges;
      for (size_t i = 0; i < r->size(); ++i) {
        // Each entry holds the first slot, the last slot and the master as host and port; replicas
        // may follow and are ignored.
        Reply range = (*r)[i];
        auto from = range[0].AsInteger(), to = range[1].AsInteger();
        Reply master = range[2];
        if (!from || !to || master.size() < 2) continue;
        std::string host(master[0].Str());
        // The node did not name its own host, so the one it was reached by is used.
        if (host.empty() || host == "?") {
          auto ep = ParseAddress(addr);
          host = ep ? ep->host : std::string("127.0.0.1");
        }
        std::string port = master[1].AsInteger() ? std::to_string(*master[1].AsInteger()) : std::string(master[1].Str());
        ranges.push_back({{static_cast<int>(*from), static_cast<int>(*to)}, JoinHostPort(host, port)});
      }
      if (ranges.empty()) {
        last = Error::New("redis: CLUSTER SLOTS of " + addr + " lists no slots");
        continue;
      }
      std::unique_lock lk(mu_);
      // The whole map is replaced under one exclusive lock, so readers see the old map or the new
      // one. Slots that no range lists stay at -1.
      std::fill(slots_.begin(), slots_.end(), int16_t{-1});
      for (const auto& [span, node] : ranges) {
        int16_t n = NodeIndex(node);
        for (int s = std::max(span.first, 0); s <= std::min(span.second, kClusterSlots - 1); ++s) slots_[s] = n;
      }
      loaded_ = true;
      stale_ = false;
      return {};
    }
    return Fail(last);
  }

  const std::vector<std::string> seeds_;
  const DialOptions dial_;
  const PoolOptions pool_opts_;
  const int64_t retries_;

  mutable std::shared_mutex mu_;  // slots_, nodes_, pools_, closed_
  std::vector<int16_t> slots_;
  std::vector<std::string> nodes_;
  std::map<std::string, std::shared_ptr<NodePool>> pools_;
  // Atomic because Exec and ForEachMaster read it without mu_.
  std::atomic<bool> closed_{false};

  std::mutex reload_mu_;
  // Never goes back to false, so after the first success a failed reload falls back to the old
  // map.
  std::atomic<bool> loaded_{false};
  std::atomic<bool> stale_{false};
};

}  // namespace

std::unique_ptr<Backend> NewClusterBackend(const Config& cfg, std::vector<std::string> seeds,
                                           std::shared_ptr<Instances> instances) {
  return std::make_unique<ClusterBackend>(cfg, std::move(seeds), std::move(instances));
}

}  // namespace velk::framework::redis::detail
