#include "framework/database/database.h"

#include <mysqld_error.h>

#include <algorithm>

#include <fmt/format.h>

#include "framework/database/driver.h"
#include "framework/logger/logger.h"

namespace velk::framework::database {

const Error& ErrDmDriverNotAvailable() {
  static const Error e = Error::New("DM driver is not available in this build");
  return e;
}

namespace {
constexpr std::string_view kMySQL = "mysql";

Error Busy() { return Error::New("sql: a result set of this transaction is still open"); }
}  // namespace

// ---- DB ----

DB::DB(std::shared_ptr<detail::Pool> pool) : pool_(std::move(pool)) {}
DB::~DB() = default;

Config DB::Config() const { return pool_->config(); }
PoolStats DB::Stats() const { return pool_->Stats(); }

Result<NamedQuery> DB::BindNamed(std::string_view query, const NamedArgs& args) const {
  return CompileNamed(query, args);
}
std::string DB::DriverName() const { return pool_->config().Driver; }
std::string DB::Rebind(std::string_view query) const { return std::string(query); }

Result<ExecResult> DB::ExecContext(const Context& ctx, std::string_view query, Args args) {
  if (auto e = ctx.Err()) return Fail(e);
  auto conn = pool_->Get(ctx);
  if (!conn) return Fail(conn.error());
  detail::Holder holder(pool_, std::move(*conn));
  if (!detail::Changes(query)) return detail::Execute(ctx, *holder.conn, query, args);
  return detail::ExecuteAlone(ctx, *pool_, *holder.conn, query, args);
}

Result<Rows> DB::QueryContext(const Context& ctx, std::string_view query, Args args) {
  if (auto e = ctx.Err()) return Fail(e);
  auto conn = pool_->Get(ctx);
  if (!conn) return Fail(conn.error());
  return detail::Query(ctx, std::make_shared<detail::Holder>(pool_, std::move(*conn)), query, args);
}

Result<Rows> DB::QueryxContext(const Context& ctx, std::string_view query, Args args) {
  return QueryContext(ctx, query, std::move(args));
}

Row DB::QueryRowxContext(const Context& ctx, std::string_view query, Args args) {
  auto rows = QueryContext(ctx, query, std::move(args));
  if (!rows) return Row(rows.error());
  return Row(std::move(*rows));
}

Result<std::unique_ptr<Tx>> DB::Begin() {
  auto conn = pool_->Get(Context::Background());
  if (!conn) return Fail(conn.error());
  auto holder = std::make_shared<detail::Holder>(pool_, std::move(*conn));
  if (auto s = holder->conn->Simple("START TRANSACTION"); !s) return Fail(s.error());
  return std::unique_ptr<Tx>(new Tx(pool_, std::move(holder)));
}

Result<std::unique_ptr<Session>> DB::OpenSession(const Context& ctx, std::chrono::seconds max_idle) {
  if (auto e = ctx.Err()) return Fail(e);
  auto conn = pool_->GetForSession(ctx);
  if (!conn) return Fail(conn.error());
  std::unique_ptr<Session> session(
      new Session(pool_, std::make_shared<detail::Holder>(nullptr, std::move(*conn))));
  // On failure the session, dropped, gives its room back.
  if (auto st = session->LimitIdle(ctx, max_idle); !st) return Fail(st.error());
  return session;
}

// ---- Session ----

Session::Session(std::shared_ptr<detail::Pool> pool, std::shared_ptr<detail::Holder> holder)
    : HeldConnection(pool->config().Driver, std::move(holder)), pool_(std::move(pool)) {}

Session::~Session() { Close(); }

void Session::Close() {
  detail::CloseActive(*holder_);
  holder_->Release();
  if (pool_) {
    pool_->EndSession();
    pool_.reset();
  }
}

Status Session::LimitIdle(const Context& ctx, std::chrono::seconds max_idle) {
  detail::DeadlineScope scope(pool_->OpenDeadline(ctx, detail::Clock::now()));
  const int64_t idle = std::max<int64_t>(1, max_idle.count());
  return holder_->conn->Simple(fmt::format("SET SESSION wait_timeout = {}", idle));
}

Status Session::Reconnect(const Context& ctx, std::chrono::seconds max_idle) {
  if (!pool_) return Fail("sql: the session is closed");
  if (auto e = ctx.Err()) return Fail(e);
  detail::CloseActive(*holder_);
  holder_->Release();
  auto conn = pool_->Open(pool_->OpenDeadline(ctx, detail::Clock::now()));
  if (!conn) return Fail(conn.error());
  holder_->conn = std::move(*conn);
  holder_->active = nullptr;
  return LimitIdle(ctx, max_idle);
}

uint64_t Session::ServerId() const { return holder_->conn ? holder_->conn->ServerId() : 0; }

bool Session::Broken() const { return !holder_->conn || holder_->conn->bad; }

Status Session::Usable() const {
  if (Broken()) return Fail("sql: the session's connection is broken");
  return {};
}

namespace {

// The lock name's expression for `values` under `kind`, its arguments added to `args`. The name
// fits the servers' 64-character limit whatever the values: the kind and a digest of each value's
// collation weight.
std::string LockNameSql(std::string_view kind, std::span<const std::string> values, Args& args) {
  std::string sql = "CONCAT(?, MD5(CONCAT(";
  args.emplace_back(std::string(kind));
  for (size_t i = 0; i < values.size(); ++i) {
    sql += i > 0 ? ", " : "";
    sql += "MD5(WEIGHT_STRING(TRIM(TRAILING ' ' FROM CONVERT(? USING utf8mb4)) COLLATE utf8mb4_general_ci))";
    args.emplace_back(values[i]);
  }
  return sql + ")))";
}

// Keys whose names one statement reads: a batch may lock thousands.
constexpr size_t kLockNamesPerStatement = 64;

}  // namespace

Result<bool> Session::Lock(const Context& ctx, std::string_view kind, std::span<const std::string> values) {
  if (values.empty()) return Fail("sql: a named lock needs at least one value");
  Args args;
  std::string sql = "SELECT GET_LOCK(" + LockNameSql(kind, values, args) + ", ?)";
  return TakeLock(ctx, std::move(sql), std::move(args), kind);
}

Result<std::vector<std::string>> Session::LockNames(const Context& ctx, std::span<const LockKey> keys) {
  std::vector<std::string> names;
  names.reserve(keys.size());
  for (size_t from = 0; from < keys.size(); from += kLockNamesPerStatement) {
    const auto part = keys.subspan(from, std::min(kLockNamesPerStatement, keys.size() - from));
    Args args;
    std::string sql = "SELECT ";
    for (size_t i = 0; i < part.size(); ++i) {
      if (part[i].values.empty()) return Fail("sql: a named lock needs at least one value");
      sql += i > 0 ? ", " : "";
      sql += LockNameSql(part[i].kind, part[i].values, args);
    }
    std::vector<std::string> got(part.size());
    std::vector<Dest> dests;
    dests.reserve(got.size());
    for (auto& n : got) dests.emplace_back(&n);
    if (auto st = QueryRowxContext(ctx, sql, std::move(args)).Scan(dests); !st) return Fail(st.error());
    for (auto& n : got) names.push_back(std::move(n));
  }
  return names;
}

Result<bool> Session::LockNamed(const Context& ctx, const std::string& name) {
  return TakeLock(ctx, "SELECT GET_LOCK(?, ?)", Args{name}, name);
}

Result<bool> Session::TakeLock(const Context& ctx, std::string sql, Args args, std::string_view what) {
  // Give up a little before the deadline, so that a lock that stays taken is an answer rather
  // than a statement cut part-way.
  double wait = -1;
  if (auto d = ctx.Deadline()) {
    const auto left = *d - detail::Clock::now() - std::chrono::milliseconds(50);
    wait = std::max(0.0, std::chrono::duration<double>(left).count());
  }
  args.emplace_back(wait);
  std::optional<int64_t> taken;
  if (auto st = QueryRowxContext(ctx, sql, std::move(args)).Scan({&taken}); !st) return Fail(st.error());
  if (!taken) return Fail("sql: named lock " + std::string(what) + " failed");
  return *taken == 1;
}

Status Session::Kill(const Context& ctx, uint64_t server_id) {
  if (auto st = Usable(); !st) return st;
  if (holder_->conn->busy) return Fail(Busy());
  if (auto e = ctx.Err()) return Fail(e);
  detail::DeadlineScope scope(ctx.Deadline());
  auto st = holder_->conn->Simple(fmt::format("KILL {}", server_id));
  if (!st) {
    const auto* m = st.error().As<MySQLError>();
    if (m != nullptr && m->Number == ER_NO_SUCH_THREAD) return {};
    return st;
  }
  return {};
}

// ---- statements on a held connection ----

HeldConnection::HeldConnection(std::string driver, std::shared_ptr<detail::Holder> holder)
    : driver_(std::move(driver)), holder_(std::move(holder)) {}

Result<NamedQuery> HeldConnection::BindNamed(std::string_view query, const NamedArgs& args) const {
  return CompileNamed(query, args);
}
std::string HeldConnection::DriverName() const { return driver_; }
std::string HeldConnection::Rebind(std::string_view query) const { return std::string(query); }

Result<ExecResult> HeldConnection::ExecContext(const Context& ctx, std::string_view query, Args args) {
  if (auto st = Usable(); !st) return Fail(st.error());
  if (auto e = ctx.Err()) return Fail(e);
  if (holder_->conn->busy) return Fail(Busy());
  return detail::Execute(ctx, *holder_->conn, query, args);
}

Result<Rows> HeldConnection::QueryContext(const Context& ctx, std::string_view query, Args args) {
  if (auto st = Usable(); !st) return Fail(st.error());
  if (auto e = ctx.Err()) return Fail(e);
  if (holder_->conn->busy) return Fail(Busy());
  return detail::Query(ctx, holder_, query, args);
}

Result<Rows> HeldConnection::QueryxContext(const Context& ctx, std::string_view query, Args args) {
  return QueryContext(ctx, query, std::move(args));
}

Row HeldConnection::QueryRowxContext(const Context& ctx, std::string_view query, Args args) {
  auto rows = QueryContext(ctx, query, std::move(args));
  if (!rows) return Row(rows.error());
  return Row(std::move(*rows));
}

// ---- Tx ----

Tx::Tx(std::shared_ptr<detail::Pool> pool, std::shared_ptr<detail::Holder> holder)
    : HeldConnection(pool->config().Driver, std::move(holder)), pool_(std::move(pool)) {}

Status Tx::Usable() const {
  if (!holder_ || holder_->tx_done) return Fail(ErrTxDone());
  return {};
}

Tx::~Tx() { (void)End(false); }

Status Tx::Commit() { return End(true); }
Status Tx::Rollback() { return End(false); }

Status Tx::End(bool commit) {
  if (!holder_ || holder_->tx_done) return Fail(ErrTxDone());
  holder_->tx_done = true;
  detail::CloseActive(*holder_);
  detail::Conn& conn = *holder_->conn;
  const bool cut_before = conn.cut;
  Status s = conn.Simple(commit ? "COMMIT" : "ROLLBACK");
  if (!s) conn.bad = true;  // unknown transaction state: never reuse the connection
  // A session given up on may still hold the transaction's row locks, or take a COMMIT that
  // reached it late: what waits for the outcome waits until it has ended.
  std::shared_ptr<detail::Doubt> doubt;
  if (conn.cut) {
    doubt = pool_->EndServerSession(conn);
    if (commit && !cut_before) {
      detail::NoteDoubt(doubt);
    } else {
      doubt.reset();
    }
  }
  holder_->Release();
  holder_.reset();
  auto settled = [fns = std::move(settled_)] {
    for (auto& fn : fns) fn();
  };
  if (doubt) {
    doubt->Then(std::move(settled));
  } else {
    settled();
  }
  return s;
}

void Tx::OnSettled(std::function<void()> fn) {
  if (!holder_ || holder_->tx_done) {
    fn();
    return;
  }
  settled_.push_back(std::move(fn));
}

// ---- NewDatabase ----

Result<std::shared_ptr<DB>> NewDatabase(std::optional<velk::framework::database::Config> given) {
  const velk::framework::database::Config cfg = given ? std::move(*given) : DefaultConfig();
  context::CancelFunc cancel;
  const Context ctx = Context::Background().WithTimeout(
      std::chrono::duration_cast<context::Clock::duration>(cfg.Timeout), &cancel);

  Error cause;
  std::shared_ptr<detail::Pool> pool;
  if (cfg.Driver == "dm") {
    cause = ErrDmDriverNotAvailable();
  } else if (cfg.Driver != kMySQL) {
    cause = Error::New(fmt::format("sql: unknown driver \"{}\" (forgotten import?)", cfg.Driver));
  } else if (auto e = ctx.Err()) {
    cause = e;
  } else {
    pool = std::make_shared<detail::Pool>(cfg);
    auto conn = pool->Open(*ctx.Deadline());
    if (conn && mysql_ping((*conn)->mysql) != 0) conn = Fail((*conn)->LastError());
    if (!conn) {
      cause = conn.error();
    } else {
      pool->Adopt(std::move(*conn));
    }
  }
  if (cancel) cancel();

  if (cause) {
    logger::Default().Error("connect to database failed",
                            {logger::String("driver", cfg.Driver), logger::String("host", cfg.Host),
                             logger::Int("port", cfg.Port), logger::Err(cause), logger::Caller()});
    return Fail(Error::Wrap(fmt::format("connect to {} database {}:{} failed", cfg.Driver, cfg.Host, cfg.Port), cause));
  }
  return std::shared_ptr<DB>(new DB(std::move(pool)));
}

}  // namespace velk::framework::database
