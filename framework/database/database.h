#pragma once
// The SQL database handle over MariaDB Connector/C: a pool of connections with the configured
// limits, prepared statements with positional binding, and transactions pinned to one
// connection.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/database/config.h"
#include "framework/database/ext_context.h"

namespace velk::framework::database {

namespace detail {
class Pool;
struct Holder;
}  // namespace detail

// "DM driver is not available in this build": the connect failure of driver "dm".
const Error& ErrDmDriverNotAvailable();

struct PoolStats {
  uint64_t MaxOpenConnections = 0;
  uint64_t OpenConnections = 0;
  uint64_t InUse = 0;
  uint64_t Idle = 0;
  uint64_t WaitCount = 0;
  // Of the open connections, those that sessions hold (at most half the maximum).
  uint64_t Sessions = 0;
};

class Tx;
class Session;

// What one named lock of a session stands for: values under a kind.
struct LockKey {
  std::string_view kind;
  std::span<const std::string> values;
};

class DB final : public ExtContext {
 public:
  ~DB() override;
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // A copy of the settings the handle was made from.
  velk::framework::database::Config Config() const;
  PoolStats Stats() const;
  // Begins a transaction on one connection of the pool; the caller commits or rolls back
  // (dropping an open transaction rolls it back).
  Result<std::unique_ptr<Tx>> Begin();
  // A session on a connection of its own, once the sessions' share of the pool has room, waiting
  // until the context's deadline. The server ends it after `max_idle` without a statement (so that
  // its locks do not outlive a lost client).
  Result<std::unique_ptr<Session>> OpenSession(const Context& ctx, std::chrono::seconds max_idle);

  Result<NamedQuery> BindNamed(std::string_view query, const NamedArgs& args) const override;
  std::string DriverName() const override;
  Result<ExecResult> ExecContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Result<Rows> QueryContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Row QueryRowxContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Result<Rows> QueryxContext(const Context& ctx, std::string_view query, Args args = {}) override;
  std::string Rebind(std::string_view query) const override;

 private:
  friend Result<std::shared_ptr<DB>> NewDatabase(std::optional<velk::framework::database::Config> cfg);
  explicit DB(std::shared_ptr<detail::Pool> pool);
  std::shared_ptr<detail::Pool> pool_;
};

// Statements on the one connection held out of the pool by a transaction or a session.
class HeldConnection : public ExtContext {
 public:
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;

  Result<NamedQuery> BindNamed(std::string_view query, const NamedArgs& args) const override;
  std::string DriverName() const override;
  Result<ExecResult> ExecContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Result<Rows> QueryContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Row QueryRowxContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Result<Rows> QueryxContext(const Context& ctx, std::string_view query, Args args = {}) override;
  std::string Rebind(std::string_view query) const override;

 protected:
  HeldConnection(std::string driver, std::shared_ptr<detail::Holder> holder);
  // Why no statement may run now; no error when one may.
  virtual Status Usable() const = 0;

  std::string driver_;
  std::shared_ptr<detail::Holder> holder_;
};

// A transaction: every statement runs on the one connection it holds.
class Tx final : public HeldConnection {
 public:
  ~Tx() override;

  Status Commit();
  Status Rollback();
  void OnSettled(std::function<void()> fn) override;

 private:
  friend class DB;
  Tx(std::shared_ptr<detail::Pool> pool, std::shared_ptr<detail::Holder> holder);
  Status Usable() const override;
  Status End(bool commit);

  std::shared_ptr<detail::Pool> pool_;
  std::vector<std::function<void()>> settled_;
};

// One connection of its own for work that must run on a single server session: the server's named
// locks (GET_LOCK) belong to the session that took them, until it releases them or ends.
// Statements run autocommitted. The connection counts towards the pool's maximum, and sessions
// together hold at most half of it (at least one), so that statements keep the rest; it never
// serves a statement of the pool. Dropping the session closes it, which lets go of its locks.
class Session final : public HeldConnection {
 public:
  ~Session() override;

  // The server's id of this session.
  uint64_t ServerId() const;
  // A statement failed part-way (cut by its deadline, or the connection was lost): whether it took
  // effect is unknown, the server may still hold this session's locks, and nothing more runs here.
  bool Broken() const;

  // Takes the named lock for `values` under `kind`, waiting until the context's deadline. Values
  // are compared as the tables compare text (utf8mb4_general_ci: letter case, accents and trailing
  // blanks aside), so values that one table lookup would find alike share one lock. False when the
  // lock stayed taken by another session until the deadline.
  Result<bool> Lock(const Context& ctx, std::string_view kind, std::span<const std::string> values);
  // The server's names of the locks that Lock takes for `keys`, in their order: the kind followed
  // by a digest of the values' collation weights. Values that Lock counts alike give one name, and
  // only they do, so names ordered as texts order the locks as the server tells them apart.
  Result<std::vector<std::string>> LockNames(const Context& ctx, std::span<const LockKey> keys);
  // Takes the lock of a name that LockNames gave, as Lock does.
  Result<bool> LockNamed(const Context& ctx, const std::string& name);
  // Ends another session of the server, so that what it ran is settled and its locks are free;
  // a session that has ended already is no error.
  Status Kill(const Context& ctx, uint64_t server_id);
  // Closes the connection and opens a new one in its place, keeping the session's share of the
  // pool: the server's session (and whatever it held) is another one from now on. Fails when the
  // session is closed or no connection opens by the context's deadline; it is broken then.
  Status Reconnect(const Context& ctx, std::chrono::seconds max_idle);
  // Closes the connection now, letting go of its locks and of its room in the pool; later
  // statements fail.
  void Close();

 private:
  friend class DB;
  Session(std::shared_ptr<detail::Pool> pool, std::shared_ptr<detail::Holder> holder);
  Status Usable() const override;
  Result<bool> TakeLock(const Context& ctx, std::string sql, Args args, std::string_view what);
  // The server ends the session after `max_idle` without a statement (so that its locks do not
  // outlive a lost client).
  Status LimitIdle(const Context& ctx, std::chrono::seconds max_idle);

  std::shared_ptr<detail::Pool> pool_;  // null once closed
};

// Opens the pool and pings the server within Config::Timeout; no settings means DefaultConfig.
// A failure is logged ("connect to database failed") and returned as
// "connect to <driver> database <host>:<port> failed: <cause>".
Result<std::shared_ptr<DB>> NewDatabase(std::optional<Config> cfg = std::nullopt);

}  // namespace velk::framework::database
