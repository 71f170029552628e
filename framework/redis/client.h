#pragma once
// The Redis client handed to every user: one type for a single node, a sentinel fail-over group
// and a cluster, over our own connection pools on hiredis. Safe for concurrent use.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/redis/config.h"
#include "framework/redis/errors.h"
#include "framework/redis/pool_stats.h"
#include "framework/redis/reply.h"

namespace velk::framework::redis {

namespace detail {
class Backend;
class Instances;
}  // namespace detail

// Answers of MultiGetByPipeline.
struct MultiGetResult {
  std::vector<Result<std::string>> values;  // key order; a missing key carries ErrNil()
  Error err;                                // the first failing GET's error, a missing key included
};

class Client {
 public:
  enum class Mode { Single, Sentinel, Cluster };

  // Builds a client for the settings without contacting any server. `Host` is split on every
  // comma: with ForceCluster a cluster client; else a non-empty MasterName selects the sentinel
  // client (the addresses are the sentinels'), more than one address the cluster client, and
  // one address the single-node client.
  static std::shared_ptr<Client> New(const redis::Config& cfg);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  redis::Config Config() const { return cfg_; }
  Mode mode() const { return mode_; }
  // Removes the client from the registry and closes its connections; later commands fail with
  // ErrClientClosed().
  Status Close();

  // Any command. A server error reply is an error (ReplyError); a missing value is a Nil reply.
  Result<Reply> Do(const Context& ctx, const Command& cmd);
  // The commands in one pipeline (split per node on a cluster); one answer per command, in order.
  std::vector<Result<Reply>> Pipeline(const Context& ctx, const std::vector<Command>& cmds);
  MultiGetResult MultiGetByPipeline(const Context& ctx, const std::vector<std::string>& keys);

  Status Ping(const Context& ctx);
  // ErrNil() when the key does not exist.
  Result<std::string> Get(const Context& ctx, std::string_view key);
  // A ttl of zero or less sets no expiry.
  Status Set(const Context& ctx, std::string_view key, std::string_view value,
             std::chrono::nanoseconds ttl = std::chrono::nanoseconds::zero());
  // True when the key was absent and is now set.
  Result<bool> SetNX(const Context& ctx, std::string_view key, std::string_view value,
                     std::chrono::nanoseconds ttl = std::chrono::nanoseconds::zero());
  Result<int64_t> Del(const Context& ctx, const std::vector<std::string>& keys);
  Result<Reply> Eval(const Context& ctx, std::string_view script, const std::vector<std::string>& keys,
                     const std::vector<std::string>& args);
  // SCAN with MATCH and COUNT, following the cursor to its end on every master. Keys are handed
  // to `on_key` as they come; the first failure ends the scan.
  Status Scan(const Context& ctx, std::string_view match, int64_t count,
              const std::function<void(const std::string&)>& on_key);

  // Opens the idle connections the settings ask for (IdleConn per node).
  void Warm(const Context& ctx);
  PoolStats Stats() const;

  // How many times a node (the master, with sentinels) has answered a new connection as another
  // server instance than before (its run_id changed): restarted, maybe from older saved data, or
  // failed over. Told by the connections as they are made.
  uint64_t InstanceChanges() const;
  // How many times a node was first answered by an instance, or by another one than before; and
  // the run_id each node (the master, with sentinels) last answered with, by node address
  // ("master" with sentinels).
  uint64_t InstanceSightings() const;
  std::map<std::string, std::string> InstanceRunIds() const;

 private:
  Client(redis::Config cfg, Mode mode, std::unique_ptr<detail::Backend> backend,
         std::shared_ptr<detail::Instances> instances);

  const redis::Config cfg_;
  const Mode mode_;
  std::unique_ptr<detail::Backend> backend_;
  std::shared_ptr<detail::Instances> instances_;
};

// The key of a Set/SetNX expiry: whole seconds as EX, anything finer as PX.
void AppendExpiry(Command& cmd, std::chrono::nanoseconds ttl);

}  // namespace velk::framework::redis
