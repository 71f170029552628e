/*
 * Lends connections out and takes them back, keeping at most opts_.size places in use. Get hands
 * out a Lease, whose end calls Put, and Put either makes the connection idle again or frees its
 * place. total_ counts idle and lent connections and dials in progress, all under mu_, while
 * dialling itself runs without the lock. Reset raises gen_, and a connection that returns with an
 * older number is dropped.
 */
#include "framework/redis/node_pool.h"

#include "framework/redis/errors.h"

namespace velk::framework::redis::detail {

NodePool::Lease& NodePool::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    Return();
    pool_ = std::move(o.pool_);
    conn_ = std::move(o.conn_);
    gen_ = o.gen_;
    taken_ = o.taken_;
  }
  return *this;
}

NodePool::Lease::~Lease() { Return(); }

void NodePool::Lease::Return() {
  // A moved-from lease has no pool or connection, so it returns nothing and no place is counted
  // twice.
  if (pool_ && conn_) pool_->Put(std::move(conn_), gen_, taken_);
  pool_.reset();
  conn_.reset();
}

namespace {
PoolOptions Normalized(PoolOptions o) {
  // With a size of 0 Get could never dial and would only wait until its time ran out.
  if (o.size < 1) o.size = 1;
  return o;
}
}  // namespace

NodePool::NodePool(PoolOptions opts, Dialer dial) : opts_(Normalized(opts)), dial_(std::move(dial)) {}

NodePool::~NodePool() = default;

Result<NodePool::Lease> NodePool::Get(const Context& ctx) {
  // Idle connections the server has closed meanwhile (a restart, a kill, its idle time-out) are
  // found before anything is sent on them, and closed once the pool's lock is given up (`dead`
  // outlives `lk`).
  std::vector<std::unique_ptr<Connection>> dead;
  std::unique_lock lk(mu_);
  auto wait_until = context::Clock::now() + std::chrono::duration_cast<context::Clock::duration>(opts_.wait_timeout);
  if (auto d = ctx.Deadline(); d && *d < wait_until) wait_until = *d;
  for (;;) {
    if (closed_) return Fail(ErrClientClosed());
    const auto now = std::chrono::steady_clock::now();
    while (!idle_.empty()) {
      // Takes the connection returned last, so rarely needed ones stay at the front.
      Idle c = std::move(idle_.back());
      idle_.pop_back();
      if (now - c.taken >= kLookAtIdleAfter && !c.conn->Usable()) {
        --total_;
        dead.push_back(std::move(c.conn));
        continue;
      }
      ++stats_.hits;
      return Lease(shared_from_this(), std::move(c.conn), gen_, now);
    }
    if (!dead.empty()) cv_.notify_all();  // their places are free to dial
    if (total_ < opts_.size) {
      // The place is booked before the lock is released, otherwise several callers could dial at
      // once and exceed the size.
      ++total_;
      ++stats_.misses;
      // Read before dialling: if Reset runs during the dial, the connection counts as old and Put
      // drops it.
      uint64_t gen = gen_;
      lk.unlock();
      dead.clear();
      auto c = dial_(ctx);
      if (!c) {
        lk.lock();
        --total_;
        cv_.notify_one();
        return Fail(c.error());
      }
      return Lease(shared_from_this(), std::move(*c), gen, now);
    }
    if (Error e = ctx.Err()) return Fail(e);
    // A timeout counts only if there is still neither an idle connection nor a free place.
    // Otherwise the loop goes round once more and takes it.
    if (cv_.wait_until(lk, wait_until) == std::cv_status::timeout && idle_.empty() && total_ >= opts_.size) {
      ++stats_.timeouts;
      if (Error e = ctx.Err()) return Fail(e);
      return Fail(ErrPoolTimeout());
    }
  }
}

void NodePool::Put(std::unique_ptr<Connection> c, uint64_t gen, std::chrono::steady_clock::time_point taken) {
  std::unique_lock lk(mu_);
  if (closed_ || gen != gen_ || c->Broken()) {
    --total_;
    lk.unlock();
    c.reset();
  } else {
    idle_.push_back({std::move(c), taken});
    lk.unlock();
  }
  // Wakes a waiter in both cases, since a dropped connection leaves room to dial.
  cv_.notify_one();
}

void NodePool::Warm(const Context& ctx) {
  for (;;) {
    uint64_t gen;
    {
      std::lock_guard lk(mu_);
      if (closed_ || static_cast<int64_t>(idle_.size()) >= opts_.min_idle || total_ >= opts_.size) return;
      ++total_;
      gen = gen_;
    }
    auto c = dial_(ctx);
    if (!c) {
      std::lock_guard lk(mu_);
      --total_;
      cv_.notify_one();
      return;
    }
    Put(std::move(*c), gen, {});
  }
}

void NodePool::Reset() {
  std::vector<Idle> drop;
  {
    std::lock_guard lk(mu_);
    ++gen_;
    // Only idle connections leave the count here. Lent ones stay counted until Put sees their old
    // generation.
    total_ -= static_cast<int64_t>(idle_.size());
    drop.swap(idle_);
  }
  cv_.notify_all();
}

void NodePool::Close() {
  std::vector<Idle> drop;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    total_ -= static_cast<int64_t>(idle_.size());
    drop.swap(idle_);
  }
  // Waiters wake, see closed_ and fail with ErrClientClosed.
  cv_.notify_all();
}

PoolStats NodePool::Stats() const {
  std::lock_guard lk(mu_);
  PoolStats s = stats_;
  s.total = static_cast<uint64_t>(total_);
  s.idle = idle_.size();
  return s;
}

}  // namespace velk::framework::redis::detail
