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

// An idle connection handed out less than this long before is handed out again as it is: Redis
// cannot have been restarted in so short a time, and looking at the socket of every connection of a
// busy pool would cost a system call per command. One handed out longer before is looked at first
// (Connection::Usable), at most once per connection in this time.
inline constexpr std::chrono::milliseconds kLookAtIdleAfter{1};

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
    Lease(std::shared_ptr<NodePool> pool, std::unique_ptr<Connection> c, uint64_t gen,
          std::chrono::steady_clock::time_point taken)
        : pool_(std::move(pool)), conn_(std::move(c)), gen_(gen), taken_(taken) {}
    void Return();
    std::shared_ptr<NodePool> pool_;
    std::unique_ptr<Connection> conn_;
    uint64_t gen_ = 0;
    std::chrono::steady_clock::time_point taken_;
  };

  // An idle connection when one is usable (those the server has closed meanwhile are dropped on
  // the way, see kLookAtIdleAfter), else a new one while the pool has room, else waits for one to
  // come back.
  Result<Lease> Get(const Context& ctx);
  // Dials until `min_idle` connections are idle (or the pool is full); failures are ignored.
  void Warm(const Context& ctx);
  // Drops the idle connections and refuses the ones in use when they come back (the node
  // behind the pool changed).
  void Reset();
  void Close();
  PoolStats Stats() const;

 private:
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point taken;  // when it was last handed out; none: never
  };
  void Put(std::unique_ptr<Connection> c, uint64_t gen, std::chrono::steady_clock::time_point taken);

  const PoolOptions opts_;
  const Dialer dial_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Idle> idle_;
  int64_t total_ = 0;
  uint64_t gen_ = 0;
  bool closed_ = false;
  PoolStats stats_;
};

}  // namespace velk::framework::redis::detail
