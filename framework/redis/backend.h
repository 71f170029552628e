#pragma once
// Internal: what a Client runs its commands on (one node, a sentinel-watched master, a cluster).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/redis/config.h"
#include "framework/redis/node_pool.h"
#include "framework/redis/reply.h"

namespace velk::framework::redis::detail {

class Backend {
 public:
  virtual ~Backend() = default;
  // One answer per command, in the commands' order.
  virtual std::vector<Result<Reply>> Exec(const Context& ctx, const std::vector<const Command*>& cmds) = 0;
  // Calls `fn` once per master with a function that sends one command to that master.
  using NodeExec = std::function<Result<Reply>(const Context&, const Command&)>;
  virtual Status ForEachMaster(const Context& ctx, const std::function<Status(const NodeExec&)>& fn) = 0;
  virtual void Warm(const Context& ctx) = 0;
  virtual void Close() = 0;
  virtual PoolStats Stats() const = 0;
};

// `instances` is told the run_id of every data connection (none: nothing is told).
std::unique_ptr<Backend> NewSingleBackend(const Config& cfg, std::string addr,
                                          std::shared_ptr<Instances> instances = nullptr);
std::unique_ptr<Backend> NewSentinelBackend(const Config& cfg, std::vector<std::string> sentinels,
                                            std::shared_ptr<Instances> instances = nullptr);
std::unique_ptr<Backend> NewClusterBackend(const Config& cfg, std::vector<std::string> seeds,
                                           std::shared_ptr<Instances> instances = nullptr);

// Shared retry rules.
// Network failures and the server's transient answers (LOADING, TRYAGAIN, CLUSTERDOWN, MASTERDOWN).
bool IsRetryable(const Error& e);
// Whether commands that failed with `e` may go again without running twice: the server refused
// them (a transient answer), or the failure sent nothing of them, or they only read. Any other
// network failure may have come after the server ran them (a lost answer, a time-out after the
// write), so writes and scripts are not sent again.
bool MaySendAgain(const Error& e, const std::vector<const Command*>& cmds);
// Commands that change nothing on the server (GET, EXISTS, TTL, SCAN, PING, INFO, ...).
bool ReadOnly(const Command& cmd);
bool IsNetError(const Error& e);
// The server's error reply word ("MOVED", "READONLY", ...), empty for other errors.
std::string_view ReplyPrefix(const Error& e);
// Waits before retry number `attempt` (1-based); false when the context ended first.
bool Backoff(const Context& ctx, int attempt);

PoolOptions PoolOptionsOf(const Config& cfg);
DialOptions DataDialOptions(const Config& cfg, bool select_db, std::shared_ptr<Instances> instances = nullptr);

}  // namespace velk::framework::redis::detail
