#pragma once
// The SQL database handle over MariaDB Connector/C: a pool of connections with the configured
// limits, prepared statements with positional binding, and transactions pinned to one
// connection.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
// A statement or transaction that only the end of a transaction of its own thread could serve (the
// pool at its maximum, or the server refusing another session): it fails at once rather than wait.
const Error& ErrHeldByCaller();

struct PoolStats {
  uint64_t MaxOpenConnections = 0;
  uint64_t OpenConnections = 0;
  uint64_t InUse = 0;
  uint64_t Idle = 0;
  uint64_t WaitCount = 0;
};

class Tx;

// Every statement is bounded on the server as well as here: its row-lock wait (and on MariaDB its
// run time) lasts the whole seconds left to its context's deadline at most, rounded up, never more
// than the session's own, so that a statement given up on at its deadline ends on the server within
// a second of it, its locks and its session with it. On MariaDB each statement carries its bounds
// in its own text (a transaction's START TRANSACTION and COMMIT too), as arguments of the one
// prepared statement, and the session's settings stay as they opened: no statement runs under a
// bound another left, and none costs a round trip. On MySQL the session's lock wait is set before
// a statement whose bound differs from the last one's.
class DB final : public ExtContext {
 public:
  ~DB() override;
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // A copy of the settings the handle was made from.
  velk::framework::database::Config Config() const;
  PoolStats Stats() const;
  // A handle on the same pool whose statements are served before every other statement waiting
  // for a connection: work that must not wait behind the pool's other users, within the pool's
  // maximum. Where the server refuses to open another session (its connection limits, a restart
  // under way), every statement waits for one the pool holds, within its context's deadline (one
  // without a deadline within the configured Timeout). None waits for a connection that only a
  // transaction of its own thread holds: it fails at once with ErrHeldByCaller among its causes.
  std::shared_ptr<DB> Ahead() const;
  // Begins a transaction on one connection of the pool, waiting for one within the context's
  // deadline; the caller commits or rolls back (dropping an open transaction rolls it back).
  Result<std::unique_ptr<Tx>> Begin(const Context& ctx);
  // Begins a transaction that may hold its connection long (a create's write of a batch's rows).
  // With a pool maximum of 2 or more, such transactions hold all of its connections but one at most
  // (those of a handle sent ahead aside): a begin waits for that room within the context's
  // deadline, the last connection serving single statements, cursors and short transactions, so
  // that the handle sent ahead has one within a statement's time.
  Result<std::unique_ptr<Tx>> BeginLasting(const Context& ctx);
  Result<std::unique_ptr<Tx>> Begin() { return Begin(Context::Background()); }

  Result<NamedQuery> BindNamed(std::string_view query, const NamedArgs& args) const override;
  std::string DriverName() const override;
  // A change (INSERT, UPDATE, DELETE, REPLACE) is kept only when it answered before the context's
  // deadline: it runs in a transaction of its own whose COMMIT is not sent once the deadline has
  // passed. A COMMIT sent whose answer does not come by then is in doubt until the pool has ended
  // the session that ran it (AfterDoubts).
  Result<ExecResult> ExecContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Result<Rows> QueryContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Row QueryRowxContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Result<Rows> QueryxContext(const Context& ctx, std::string_view query, Args args = {}) override;
  std::string Rebind(std::string_view query) const override;

 private:
  Result<std::unique_ptr<Tx>> Begin(const Context& ctx, bool lasting);
  friend Result<std::shared_ptr<DB>> NewDatabase(std::optional<velk::framework::database::Config> cfg);
  explicit DB(std::shared_ptr<detail::Pool> pool, bool ahead = false);
  std::shared_ptr<detail::Pool> pool_;
  const bool ahead_;
};

// A transaction: every statement runs on the one connection it holds. Its COMMIT is bounded by the
// earliest deadline of the contexts its statements ran under: once that has passed (an answer read
// after it counts as late), the COMMIT is not sent, Commit fails with ErrDeadlineExceeded and the
// transaction is rolled back as its session ends. A COMMIT sent in time whose answer has not come
// by that deadline is in doubt: Commit fails the same way, and the pool ends the session in the
// background (see OnSettled). After a statement fails, the server is asked whether the transaction
// is still open before the next statement or the COMMIT goes: once the server has ended it (a
// deadlock, a rollback of its own, a lost connection), nothing more is sent but its ROLLBACK, and
// every statement and the COMMIT fail with ErrTxEnded, so that nothing runs outside it.
class Tx final : public ExtContext {
 public:
  ~Tx() override;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  Result<NamedQuery> BindNamed(std::string_view query, const NamedArgs& args) const override;
  std::string DriverName() const override;
  Result<ExecResult> ExecContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Result<Rows> QueryContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Row QueryRowxContext(const Context& ctx, std::string_view query, Args args = {}) override;
  Result<Rows> QueryxContext(const Context& ctx, std::string_view query, Args args = {}) override;
  std::string Rebind(std::string_view query) const override;
  bool InTransaction() const override { return true; }

  Status Commit();
  Status Rollback();
  // Runs `fn` once the transaction's outcome is final: when its end has answered, or was never
  // sent, or failed before its COMMIT went out. For a COMMIT without its answer, once the pool has
  // ended the transaction's session on the server (or the server has restarted since); where the
  // server reached can no longer be told to be the one that ran the session (another node behind a
  // proxy or in a cluster, a server that does not name itself), never: one log line says so, and
  // what waits must lapse on its own (a cache fence expires).
  void OnSettled(std::function<void()> fn) override { OnSettled(std::move(fn), nullptr); }
  // As above; where the outcome can never be known, `unknowable` runs instead, once that is told
  // (on the settling thread).
  void OnSettled(std::function<void()> fn, std::function<void()> unknowable);

 private:
  friend class DB;
  Tx(std::shared_ptr<detail::Pool> pool, std::shared_ptr<detail::Holder> holder);
  // Why no statement may run now; no error when one may. Notes the context's deadline.
  Status Usable(const Context& ctx);
  // ErrTxEnded (with its cause) once the server no longer holds the transaction open; asked of
  // the server, under `deadline`, only after a statement failed.
  Status StillOpen(std::optional<std::chrono::steady_clock::time_point> deadline);
  Status End(bool commit);

  std::shared_ptr<detail::Pool> pool_;
  std::shared_ptr<detail::Holder> holder_;
  // The earliest deadline of the contexts its statements ran under.
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  Error ended_;  // why the server no longer holds the transaction open
  std::vector<std::function<void()>> settled_;
  std::vector<std::function<void()>> unknowable_;
};

// A context whose transactions, begun with it, run at READ COMMITTED: their locking reads and
// changes lock the rows they find, and no gap beside them; so do its changes and locking reads
// outside a transaction. Where the binary log takes statements (binlog_format STATEMENT), which
// refuses changes at that level, they run at the session's own. Transactions, changes and locking
// reads without it run at the session's own level; the session's level is set only when it differs
// from the one they need (a round trip), and a connection whose level could not be set is closed.
// A plain read outside a transaction runs at either: it reads one snapshot taken as it starts.
Context ReadCommitted(const Context& ctx);
// A context whose statements wait for a row lock `bound` at most (whole seconds, 1 at least),
// where their deadline leaves longer: one that cannot lock a row by then fails with the server's
// lock wait timeout (1205), and waits on the server no longer either.
Context LockWaitsAtMost(const Context& ctx, std::chrono::seconds bound);

// Opens the pool and pings the server within Config::Timeout; no settings means DefaultConfig.
// A failure is logged ("connect to database failed") and returned as
// "connect to <driver> database <host>:<port> failed: <cause>".
Result<std::shared_ptr<DB>> NewDatabase(std::optional<Config> cfg = std::nullopt);

}  // namespace velk::framework::database
