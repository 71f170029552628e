/*
 * Runs SQL statements on pooled MySQL connections, either singly or inside a transaction. A DB
 * takes a connection from the pool for each statement, while a Tx keeps one connection, through a
 * shared holder, from Begin until End. Commit, Rollback and the destructor all go through End,
 * which settles the outcome, lets the connection go and then runs or hands on the callbacks left
 * with OnSettled. NewDatabase opens and pings a first connection before it hands out a DB.
 */
#include "framework/database/database.h"

#include <fmt/format.h>

#include "framework/database/driver.h"
#include "framework/logger/logger.h"

namespace velk::framework::database {

const Error& ErrDmDriverNotAvailable() {
  static const Error e = Error::New("DM driver is not available in this build");
  return e;
}

const Error& ErrHeldByCaller() {
  static const Error e =
      Error::New("sql: every connection the pool may hold is held by the statement's own thread");
  return e;
}

namespace {
constexpr std::string_view kMySQL = "mysql";

Error Busy() { return Error::New("sql: a result set of this transaction is still open"); }
}  // namespace

// ---- DB ----

DB::DB(std::shared_ptr<detail::Pool> pool, bool ahead) : pool_(std::move(pool)), ahead_(ahead) {}
DB::~DB() = default;

Config DB::Config() const { return pool_->config(); }
PoolStats DB::Stats() const { return pool_->Stats(); }

// The new DB shares this one's pool, and so its limits and connections; just the flag given to the
// pool's Get differs.
std::shared_ptr<DB> DB::Ahead() const { return std::shared_ptr<DB>(new DB(pool_, true)); }

Result<NamedQuery> DB::BindNamed(std::string_view query, const NamedArgs& args) const {
  return CompileNamed(query, args);
}
std::string DB::DriverName() const { return pool_->config().Driver; }
std::string DB::Rebind(std::string_view query) const { return std::string(query); }

Result<ExecResult> DB::ExecContext(const Context& ctx, std::string_view query, Args args) {
  if (auto e = ctx.Err()) return Fail(e);
  auto conn = pool_->Get(ctx, ahead_);
  if (!conn) return Fail(conn.error());
  detail::Holder holder(pool_, std::move(*conn));
  // Tested before Locks, so a statement that matches both goes to ExecuteAlone and skips the
  // isolation step here.
  if (detail::Changes(query)) return detail::ExecuteAlone(ctx, *pool_, *holder.conn, query, args);
  if (detail::Locks(query)) {
    if (auto s = detail::IsolateFor(ctx, *holder.conn); !s) return Fail(s.error());
  }
  return detail::Execute(ctx, *holder.conn, query, args);
}

Result<Rows> DB::QueryContext(const Context& ctx, std::string_view query, Args args) {
  if (auto e = ctx.Err()) return Fail(e);
  auto conn = pool_->Get(ctx, ahead_);
  if (!conn) return Fail(conn.error());
  // Shared rather than local as in ExecContext, so that the rows can keep the connection after
  // this method has returned.
  auto holder = std::make_shared<detail::Holder>(pool_, std::move(*conn));
  if (detail::Locks(query)) {
    if (auto s = detail::IsolateFor(ctx, *holder->conn); !s) return Fail(s.error());
  }
  return detail::Query(ctx, holder, query, args);
}

Result<Rows> DB::QueryxContext(const Context& ctx, std::string_view query, Args args) {
  return QueryContext(ctx, query, std::move(args));
}

Row DB::QueryRowxContext(const Context& ctx, std::string_view query, Args args) {
  auto rows = QueryContext(ctx, query, std::move(args));
  // The error travels inside the Row, as this method has no Result to return it in.
  if (!rows) return Row(rows.error());
  return Row(std::move(*rows));
}

Result<std::unique_ptr<Tx>> DB::Begin(const Context& ctx) { return Begin(ctx, false); }

Result<std::unique_ptr<Tx>> DB::BeginLasting(const Context& ctx) { return Begin(ctx, true); }

Result<std::unique_ptr<Tx>> DB::Begin(const Context& ctx, bool lasting) {
  if (auto e = ctx.Err()) return Fail(e);
  auto conn = pool_->Get(ctx, ahead_, lasting);
  if (!conn) return Fail(conn.error());
  pool_->Use(**conn);
  auto holder = std::make_shared<detail::Holder>(pool_, std::move(*conn));
  // Begun at the level its context asks for, bounded by its deadline on the server too.
  detail::DeadlineScope scope(ctx.Deadline());
  // The level has to be in place before START TRANSACTION, because MySQL does not change the level
  // of a transaction that is already running.
  if (auto s = detail::IsolateFor(ctx, *holder->conn); !s) return Fail(s.error());
  if (auto s = holder->conn->Control("START TRANSACTION"); !s) return Fail(s.error());
  // What failed on the connection before is no statement of this transaction.
  holder->conn->failed = false;
  return std::unique_ptr<Tx>(new Tx(pool_, std::move(holder)));
}

// ---- Tx ----

Tx::Tx(std::shared_ptr<detail::Pool> pool, std::shared_ptr<detail::Holder> holder)
    : pool_(std::move(pool)), holder_(std::move(holder)) {}

// A transaction dropped without Commit or Rollback is rolled back. After either of them End
// returns ErrTxDone at once, which is ignored here.
Tx::~Tx() { (void)End(false); }

Result<NamedQuery> Tx::BindNamed(std::string_view query, const NamedArgs& args) const {
  return CompileNamed(query, args);
}
std::string Tx::DriverName() const { return pool_->config().Driver; }
std::string Tx::Rebind(std::string_view query) const { return std::string(query); }

// Gate before each statement of the transaction. The order matters: the holder is checked before
// anything reads its connection, and the server may be asked by StillOpen only when no result set
// is open on that connection.
Status Tx::Usable(const Context& ctx) {
  if (!holder_ || holder_->tx_done) return Fail(ErrTxDone());
  if (auto e = ctx.Err()) return Fail(e);
  if (holder_->conn->busy) return Fail(Busy());
  pool_->Use(*holder_->conn);
  // Keeps the earliest deadline seen, which End later applies to the COMMIT: statements with
  // deadlines at 5 s, 3 s and 8 s leave 3 s. Statements without a deadline change nothing.
  if (auto d = ctx.Deadline(); d && (!deadline_ || *d < *deadline_)) deadline_ = *d;
  return StillOpen(ctx.Deadline());
}

// Finds out whether the server still has the transaction. It asks only after a statement has
// failed on the connection, so the normal path costs no round trip. Once ended_ is set it stays,
// and each later call fails with that same error.
Status Tx::StillOpen(std::optional<std::chrono::steady_clock::time_point> deadline) {
  detail::Conn& conn = *holder_->conn;
  if (!ended_ && conn.bad) {
    ended_ = Error::WithCauses("sql: the transaction's connection was lost or given up on, and the transaction with it",
                               {ErrTxEnded()});
  } else if (!ended_ && conn.failed) {
    detail::DeadlineScope scope(deadline);
    // A failed question counts as an ended transaction too: going on without an answer could run
    // statements outside it.
    if (auto open = conn.InTransaction(); !open) {
      ended_ = Error::WithCauses(ErrTxEnded().Text() + " or was cut off: " + open.error().Text(),
                                 {ErrTxEnded(), open.error()});
    } else if (!*open) {
      ended_ = ErrTxEnded();
    }
  }
  if (ended_) return Fail(ended_);
  return {};
}

Result<ExecResult> Tx::ExecContext(const Context& ctx, std::string_view query, Args args) {
  if (auto st = Usable(ctx); !st) return Fail(st.error());
  return detail::Execute(ctx, *holder_->conn, query, args);
}

Result<Rows> Tx::QueryContext(const Context& ctx, std::string_view query, Args args) {
  if (auto st = Usable(ctx); !st) return Fail(st.error());
  return detail::Query(ctx, holder_, query, args);
}

Result<Rows> Tx::QueryxContext(const Context& ctx, std::string_view query, Args args) {
  return QueryContext(ctx, query, std::move(args));
}

Row Tx::QueryRowxContext(const Context& ctx, std::string_view query, Args args) {
  auto rows = QueryContext(ctx, query, std::move(args));
  if (!rows) return Row(rows.error());
  return Row(std::move(*rows));
}

Status Tx::Commit() { return End(true); }
Status Tx::Rollback() { return End(false); }

Status Tx::End(bool commit) {
  if (!holder_ || holder_->tx_done) return Fail(ErrTxDone());
  // Set before anything is sent, so the transaction counts as done even when the COMMIT or
  // ROLLBACK below fails; End is not retried.
  holder_->tx_done = true;
  // An open result set would keep the connection from taking the COMMIT or ROLLBACK.
  detail::CloseActive(*holder_);
  detail::Conn& conn = *holder_->conn;
  Status s;
  bool in_doubt = false;  // a COMMIT went out and its answer did not come back
  Error ended;            // the server ended the transaction: a COMMIT would store nothing, and say it did
  if (!commit) {
    s = conn.Simple("ROLLBACK");
  } else if (conn.bad) {
    // Given up on already: the connector fails the COMMIT without sending it.
    s = conn.Simple("COMMIT");
  } else {
    // The COMMIT goes out only before the deadline, and its answer is awaited until then.
    detail::DeadlineScope scope(deadline_);
    if (Error late = detail::CommitRefused(conn, "the deadline of the transaction's statements has passed")) {
      s = Fail(std::move(late));
    } else if (auto open = StillOpen(std::nullopt); !open) {
      // The reason is kept apart from s, which here tells only how the ROLLBACK went. A clean
      // ROLLBACK thus leaves the connection reusable, although the caller is still told that the
      // commit failed.
      ended = open.error();
      s = conn.bad ? Status{} : conn.Simple("ROLLBACK");
    } else {
      s = conn.Control("COMMIT");
      // An error that the server itself answered with is a known outcome; only a connection cut
      // during the COMMIT leaves it open.
      in_doubt = !s && conn.cut;
    }
  }
  // Must come before s takes over the error in ended, or a connection whose ROLLBACK succeeded
  // would be marked bad as well.
  if (!s) conn.bad = true;  // unknown transaction state: never reuse the connection
  if (ended) s = Fail(std::move(ended));
  // A session given up on may still hold the transaction's row locks, or take a COMMIT that
  // reached it late: what waits for the outcome waits until it has ended.
  std::shared_ptr<detail::Doubt> doubt;
  if (conn.cut) {
    // The server session is ended for every cut connection, but the doubt is kept only for a
    // COMMIT without an answer. After a cut ROLLBACK nothing can have been stored, so the
    // callbacks need not wait.
    doubt = pool_->EndServerSession(conn);
    if (in_doubt) {
      detail::NoteDoubt(doubt);
    } else {
      doubt.reset();
    }
  }
  holder_->Release();
  // Dropped before the callbacks run: one that comes back into this transaction gets ErrTxDone,
  // and an OnSettled from there runs its function at once.
  holder_.reset();
  auto all = [](std::vector<std::function<void()>> fns) {
    return [fns = std::move(fns)] {
      for (auto& fn : fns)
        if (fn) fn();
    };
  };
  // These run after a commit, a rollback or a failure alike and are not told which; the caller
  // learns that from the returned status.
  auto settled = all(std::move(settled_));
  if (doubt) {
    doubt->Then(std::move(settled), all(std::move(unknowable_)));
  } else {
    settled();
  }
  return s;
}

// Callbacks run in the order they were added. The unknowable one is handed on only when a COMMIT's
// answer was lost; otherwise it is dropped unused.
void Tx::OnSettled(std::function<void()> fn, std::function<void()> unknowable) {
  if (!holder_ || holder_->tx_done) {
    fn();
    return;
  }
  settled_.push_back(std::move(fn));
  unknowable_.push_back(std::move(unknowable));
}

// ---- NewDatabase ----

Result<std::shared_ptr<DB>> NewDatabase(std::optional<velk::framework::database::Config> given) {
  const velk::framework::database::Config cfg = given ? std::move(*given) : DefaultConfig();
  context::CancelFunc cancel;
  const Context ctx = Context::Background().WithTimeout(
      std::chrono::duration_cast<context::Clock::duration>(cfg.Timeout), &cancel);

  Error cause;
  std::shared_ptr<detail::Pool> pool;
  // Refused before a pool is made, even though Config can write a connection text for this driver.
  if (cfg.Driver == "dm") {
    cause = ErrDmDriverNotAvailable();
  } else if (cfg.Driver != kMySQL) {
    cause = Error::New(fmt::format("sql: unknown driver \"{}\" (forgotten import?)", cfg.Driver));
  } else if (auto e = ctx.Err()) {
    cause = e;
  } else {
    pool = std::make_shared<detail::Pool>(cfg);
    // The deadline is there to dereference because ctx was made with a timeout.
    auto conn = pool->Open(*ctx.Deadline());
    // LastError is evaluated before the assignment replaces the connection it reads from.
    if (conn && mysql_ping((*conn)->mysql) != 0) conn = Fail((*conn)->LastError());
    if (!conn) {
      cause = conn.error();
    } else {
      // The connection that proved the settings is given to the pool instead of being thrown away.
      pool->Adopt(std::move(*conn));
    }
  }
  if (cancel) cancel();

  if (cause) {
    // The log entry and the returned error name driver, host and port, but leave out the user
    // name, password and connection text.
    logger::Default().Error("connect to database failed",
                            {logger::String("driver", cfg.Driver), logger::String("host", cfg.Host),
                             logger::Int("port", cfg.Port), logger::Err(cause), logger::Caller()});
    return Fail(Error::Wrap(fmt::format("connect to {} database {}:{} failed", cfg.Driver, cfg.Host, cfg.Port), cause));
  }
  return std::shared_ptr<DB>(new DB(std::move(pool)));
}

}  // namespace velk::framework::database
