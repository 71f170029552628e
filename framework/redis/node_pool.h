#pragma once
// Internal: the connection pool of one node (or of the current master in sentinel mode).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/redis/connection.h"
#include "framework/redis/pool_stats.h"

namespace velk::framework::redis::detail {

struct PoolOptions {
  int64_t size = 5;      // most open connections
  int64_t min_idle = 2;  // idle connections dialled ahead by Warm
  std::chrono::nanoseconds wait_timeout = std::chrono::seconds(6);  // wait for a free connection
};

class NodePool : public std::enable_shared_from_this<NodePool> {
 public:
  using Dialer = std::function<Result<std::unique_ptr<Connection>>(const Context&)>;

  NodePool(PoolOptions opts, Dialer dial);
  ~NodePool();

  // A borrowed connection, given back when the lease ends; a broken one is dropped instead.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();
    Connection* operator->() const { return conn_.get(); }
    Connection& operator*() const { return *conn_; }

   private:
    friend class NodePool;
    Lease(std::shared_ptr<NodePool> pool, std::unique_ptr<Connection> c, uint64_t gen)
        : pool_(std::move(pool)), conn_(std::move(c)), gen_(gen) {}
    void Return();
    std::shared_ptr<NodePool> pool_;
    std::unique_ptr<Connection> conn_;
    uint64_t gen_ = 0;
  };

  // An idle connection when one is usable (those the server has closed meanwhile are dropped on
  // the way), else a new one while the pool has room, else waits for one to come back.
  Result<Lease> Get(const Context& ctx);
  // Dials until `min_idle` connections are idle (or the pool is full); failures are ignored.
  void Warm(const Context& ctx);
  // Drops the idle connections and refuses the ones in use when they come back (the node
  // behind the pool changed).
  void Reset();
  void Close();
  PoolStats Stats() const;

 private:
  void Put(std::unique_ptr<Connection> c, uint64_t gen);

  const PoolOptions opts_;
  const Dialer dial_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int64_t total_ = 0;
  uint64_t gen_ = 0;
  bool closed_ = false;
  PoolStats stats_;
};

}  // namespace velk::framework::redis::detail
