#include "framework/database/driver.h"

#include <errmsg.h>
#include <mysqld_error.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "framework/database/testing.h"

namespace velk::framework::database::detail {

namespace {

std::once_flag g_library_once;

// The deadline of the statement the calling thread runs, if it has one.
thread_local std::optional<Clock::time_point> t_deadline;

std::atomic<void (*)()> g_answered_hook{nullptr};

// The connector closes a socket it gave up waiting on: reset it instead, so that the kernel
// drops what it has not yet delivered of a statement nobody waits for any more.
void GiveUp(my_socket fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  errno = ETIMEDOUT;
}

// The connector's wait for its socket, given the connection's own read, write or connect timeout
// in milliseconds (negative: none). Also bounded by the statement's deadline: 0 (timed out) once
// it has passed, which the connector reports as a lost connection.
int WaitForSocket(my_socket fd, my_bool is_read, int timeout_ms) {
  for (;;) {
    int wait = timeout_ms;
    if (t_deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*t_deadline - Clock::now()).count();
      if (left <= 0) {
        GiveUp(fd);
        return 0;
      }
      const int capped = static_cast<int>(std::min<int64_t>(left, std::numeric_limits<int>::max()));
      wait = wait < 0 ? capped : std::min(wait, capped);
    }
    pollfd p{fd, static_cast<short>(is_read ? POLLIN : POLLOUT), 0};
    const int rc = ::poll(&p, 1, wait);
    if (rc == -1 && errno == EINTR) continue;
    if (rc == 0) GiveUp(fd);
    return rc;
  }
}

void InitLibrary() {
  // mysql_init would do this lazily, but not safely from several threads at once.
  std::call_once(g_library_once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Errors after which the connection cannot be trusted with another statement.
bool Broken(unsigned int number) {
  switch (number) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_COMMANDS_OUT_OF_SYNC:
    case CR_SERVER_LOST_EXTENDED:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
      return true;
    default:
      return false;
  }
}

unsigned int CeilSeconds(std::chrono::nanoseconds d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d + std::chrono::seconds(1) - std::chrono::nanoseconds(1));
  return static_cast<unsigned int>(std::clamp<int64_t>(s.count(), 1, std::numeric_limits<unsigned int>::max()));
}

// "utf8" is the three-byte subset of utf8mb4: a connection speaking it refuses four-byte characters
// (an emoji) that the utf8mb4 tables hold. utf8mb4 reads and writes every utf8 text unchanged, so
// the connection speaks it whenever utf8 is configured; other character sets are kept.
std::string ConnectionCharset(const std::string& configured) {
  std::string lower = configured;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "utf8" || lower == "utf8mb3") return "utf8mb4";
  return configured;
}

Error MakeError(unsigned int number, const char* state, const char* message) {
  return Error::Of(MySQLError{number, state ? state : "", message ? message : ""});
}

// Connector errors (2000 and up) arise on this side; once the statement's deadline has passed
// they are what cutting its waits looked like.
constexpr unsigned int kFirstClientError = 2000;

// Names the step that was cut: a statement cut is never committed, while a COMMIT cut may still
// take effect.
Error CutByDeadline(std::string_view step, unsigned int number, Error e) {
  std::string text = step.empty() ? std::string("sql: the statement was cut at its deadline")
                                  : fmt::format("sql: {} was cut at its deadline", step);
  if (step == "COMMIT") text += ", the change is in doubt until its session has ended";
  text += fmt::format(" (connector error {}", number);
  text += e.Text().empty() ? ")" : ": " + e.Text() + ")";
  return Error::WithCauses(std::move(text), {std::move(e), context::ErrDeadlineExceeded()});
}

// The server's name for itself and its start, read in one statement so that its clock and its
// uptime are those of one instant. MariaDB lists its status in information_schema; MySQL 5.7 and
// later in performance_schema (empty where that is switched off).
constexpr const char* kInstanceQueries[] = {
    "SELECT CONCAT_WS(':', @@hostname, @@port, @@server_id), UNIX_TIMESTAMP() - VARIABLE_VALUE "
    "FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'UPTIME'",
    "SELECT CONCAT_WS(':', @@hostname, @@port, @@server_id), UNIX_TIMESTAMP() - VARIABLE_VALUE "
    "FROM performance_schema.global_status WHERE VARIABLE_NAME = 'Uptime'",
};
// Where neither table can be read: SHOW STATUS needs no table and no privilege on either server,
// but its uptime comes in a statement of its own, between two reads of the server's name and clock.
constexpr std::string_view kNameAndClock = "SELECT CONCAT_WS(':', @@hostname, @@port, @@server_id), UNIX_TIMESTAMP()";
constexpr std::string_view kUptime = "SHOW GLOBAL STATUS LIKE 'Uptime'";
// Reads of the clock that fall in two seconds are tried again: the uptime between them is of either.
constexpr int kClockReads = 3;

std::optional<int64_t> Number(std::string_view text) {
  int64_t n = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), n).ec != std::errc()) return std::nullopt;
  return n;
}

MYSQL_TIME ToMysqlTime(const Time& t) {
  MYSQL_TIME m{};
  if (t.IsZero()) {
    m.time_type = MYSQL_TIMESTAMP_DATETIME;
    return m;
  }
  const utils::Civil c = t.Local().ToCivil();
  m.year = static_cast<unsigned int>(c.year);
  m.month = static_cast<unsigned int>(c.month);
  m.day = static_cast<unsigned int>(c.day);
  m.hour = static_cast<unsigned int>(c.hour);
  m.minute = static_cast<unsigned int>(c.minute);
  m.second = static_cast<unsigned int>(c.second);
  m.second_part = static_cast<unsigned long>(c.nanosecond / 1000);
  m.time_type = MYSQL_TIMESTAMP_DATETIME;
  return m;
}

Time FromMysqlTime(const MYSQL_TIME& m) {
  if (m.year == 0 && m.month == 0 && m.day == 0 && m.hour == 0 && m.minute == 0 && m.second == 0 &&
      m.second_part == 0)
    return Time();
  return Time::LocalDate(static_cast<int>(m.year), static_cast<int>(m.month), static_cast<int>(m.day),
                         static_cast<int>(m.hour), static_cast<int>(m.minute), static_cast<int>(m.second),
                         static_cast<int32_t>(m.second_part * 1000));
}

// Parameter buffers; they must stay put until the statement has been executed. `lead`: values bound
// before the arguments (a statement's bounds in its text).
class ParamBinds {
 public:
  ParamBinds(const std::vector<Value>& lead, const Args& args)
      : binds_(lead.size() + args.size()), nums_(binds_.size()), dbls_(binds_.size()), times_(binds_.size()),
        lens_(binds_.size()) {
    for (size_t i = 0; i < binds_.size(); ++i) {
      MYSQL_BIND& b = binds_[i];
      const Value& v = i < lead.size() ? lead[i] : args[i - lead.size()];
      switch (v.kind()) {
        case Value::Kind::Null:
          b.buffer_type = MYSQL_TYPE_NULL;
          break;
        case Value::Kind::Int:
          nums_[i] = v.AsInt();
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &nums_[i];
          break;
        case Value::Kind::Uint:
          nums_[i] = static_cast<long long>(v.AsUint());
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &nums_[i];
          b.is_unsigned = 1;
          break;
        case Value::Kind::Bool:
          nums_[i] = v.AsBool() ? 1 : 0;
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &nums_[i];
          break;
        case Value::Kind::Double:
          dbls_[i] = v.AsDouble();
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &dbls_[i];
          break;
        case Value::Kind::String:
          lens_[i] = v.AsString().size();
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = const_cast<char*>(v.AsString().data());
          b.buffer_length = lens_[i];
          b.length = &lens_[i];
          break;
        case Value::Kind::Time:
          times_[i] = ToMysqlTime(v.AsTime());
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &times_[i];
          b.buffer_length = sizeof(MYSQL_TIME);
          break;
      }
    }
  }
  MYSQL_BIND* data() { return binds_.data(); }

 private:
  std::vector<MYSQL_BIND> binds_;
  std::vector<long long> nums_;
  std::vector<double> dbls_;
  std::vector<MYSQL_TIME> times_;
  std::vector<unsigned long> lens_;
};

// Runs a prepared statement, bounded on the server by the innermost deadline and `lock_wait`.
Result<MYSQL_STMT*> Run(Conn& conn, std::string_view query, const Args& args, std::optional<unsigned> lock_wait) {
  std::string text(query);
  std::vector<Value> lead;
  if (auto st = conn.Bound(text, lead, lock_wait); !st) return Fail(st.error());
  auto prepared = conn.Prepare(text);
  if (!prepared) return prepared;
  MYSQL_STMT* stmt = *prepared;
  const unsigned long want = mysql_stmt_param_count(stmt);
  if (want != lead.size() + args.size())
    return Fail(fmt::format("sql: expected {} arguments, got {}", want - std::min<unsigned long>(want, lead.size()),
                            args.size()));
  ParamBinds binds(lead, args);
  if (want > 0 && mysql_stmt_bind_param(stmt, binds.data())) {
    Error e = conn.StmtError(stmt);
    conn.stmts.Drop(stmt);
    return Fail(e);
  }
  if (mysql_stmt_execute(stmt)) {
    Error e = conn.StmtError(stmt);
    conn.stmts.Drop(stmt);
    return Fail(e);
  }
  return stmt;
}

}  // namespace

// ---- deadlines ----

DeadlineScope::DeadlineScope(std::optional<Clock::time_point> deadline) : saved_(t_deadline) {
  if (deadline && (!t_deadline || *deadline < *t_deadline)) t_deadline = deadline;
}

DeadlineScope::~DeadlineScope() { t_deadline = saved_; }

bool DeadlinePassed() { return t_deadline && Clock::now() >= *t_deadline; }

// ---- statement cache ----

void StmtCache::Clear() {
  index_.clear();
  for (auto& e : lru_) mysql_stmt_close(e.second);
  lru_.clear();
}

MYSQL_STMT* StmtCache::Find(std::string_view query) {
  auto it = index_.find(query);
  if (it == index_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->second;
}

void StmtCache::Add(std::string query, MYSQL_STMT* stmt) {
  if (lru_.size() >= kCapacity) {
    index_.erase(lru_.back().first);
    mysql_stmt_close(lru_.back().second);
    lru_.pop_back();
  }
  lru_.emplace_front(std::move(query), stmt);
  index_.emplace(lru_.front().first, lru_.begin());
}

void StmtCache::Drop(MYSQL_STMT* stmt) {
  for (auto it = lru_.begin(); it != lru_.end(); ++it) {
    if (it->second != stmt) continue;
    index_.erase(it->first);
    mysql_stmt_close(it->second);
    lru_.erase(it);
    return;
  }
}

// ---- connection ----

Conn::~Conn() {
  stmts.Clear();
  if (mysql) mysql_close(mysql);
}

Error Conn::LastError() {
  const unsigned int n = mysql_errno(mysql);
  return Checked(n, MakeError(n, mysql_sqlstate(mysql), mysql_error(mysql)));
}

Error Conn::StmtError(MYSQL_STMT* stmt) {
  const unsigned int n = mysql_stmt_errno(stmt);
  // Errors that arrive while rows stream in are recorded on the connection, not the statement.
  if (n == 0) return LastError();
  return Checked(n, MakeError(n, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt)));
}

Error Conn::Checked(unsigned int number, Error e) {
  failed = true;
  if ((number == ER_LOCK_WAIT_TIMEOUT && lock_wait_by_deadline) ||
      (number == ER_STATEMENT_TIMEOUT && statement_time_by_deadline)) {
    // The server ended the statement at the bound its deadline gave it, as the wait here was about
    // to be cut: nothing of it stays, and the connection goes as a cut one does.
    bad = true;
    cut = true;
    // A COMMIT so cut is settled as one cut here is: once its session has ended. The text is made
    // before the error moves into the causes.
    std::string text = fmt::format("sql: {} was cut at its deadline{} (server error {}: {})",
                                   step.empty() ? std::string_view("the statement") : step,
                                   step == "COMMIT" ? ", the change is in doubt until its session has ended" : "",
                                   number, e.Text());
    return Error::WithCauses(std::move(text), {std::move(e), context::ErrDeadlineExceeded()});
  }
  if (Broken(number)) bad = true;
  if (number >= kFirstClientError && (bad || DeadlinePassed())) cut = true;
  if (number >= kFirstClientError && DeadlinePassed()) {
    // Cut part-way: the server may still run the statement, and the protocol is out of step.
    bad = true;
    return CutByDeadline(step, number, std::move(e));
  }
  return e;
}

Status Conn::Simple(std::string_view query, bool part_of_statement) {
  if (!part_of_statement) lock_wait_by_deadline = statement_time_by_deadline = false;
  return Send(query, part_of_statement ? std::string_view() : query);
}

Status Conn::Send(std::string_view query, std::string_view what) {
  step = what;
  const bool failed = mysql_real_query(mysql, query.data(), static_cast<unsigned long>(query.size())) != 0;
  Error e = failed ? LastError() : Error();
  step = {};
  if (failed) return Fail(std::move(e));
  // Drain anything the statement answered with, so the connection is ready again.
  do {
    if (MYSQL_RES* r = mysql_store_result(mysql)) mysql_free_result(r);
  } while (mysql_next_result(mysql) == 0);
  return {};
}

Status Conn::Control(std::string_view command) {
  lock_wait_by_deadline = statement_time_by_deadline = false;
  // It waits for no row lock; a COMMIT may wait for the server's own locks (a backup's), which its
  // statement time bounds.
  if (!mariadb || !bounds_known || !t_deadline) return Send(command, command);
  const unsigned left = CeilSeconds(*t_deadline - Clock::now());
  if (statement_time_opened > 0 && left >= statement_time_opened) return Send(command, command);
  statement_time_by_deadline = true;
  return Send(fmt::format("SET STATEMENT max_statement_time = {} FOR {}", left, command), command);
}

Result<bool> Conn::InTransaction() {
  // The status of the answer to any statement carries the flag; that of an error does not.
  if (auto st = Simple("DO 0"); !st) return Fail(st.error());
  failed = false;
  unsigned int status = 0;
  if (mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0)
    return Fail("sql: the connector did not tell the session's status");
  return (status & SERVER_STATUS_IN_TRANS) != 0;
}

Result<std::vector<std::string>> Conn::FirstRow(std::string_view query, std::string_view what) {
  step = what;
  const bool failed = mysql_real_query(mysql, query.data(), static_cast<unsigned long>(query.size())) != 0;
  const unsigned int number = failed ? mysql_errno(mysql) : 0;
  Error e = failed ? LastError() : Error();
  step = {};
  if (number >= kFirstClientError) return Fail(std::move(e));
  std::vector<std::string> got;
  if (failed) return got;
  if (MYSQL_RES* r = mysql_store_result(mysql)) {
    const unsigned int n = mysql_num_fields(r);
    if (MYSQL_ROW row = mysql_fetch_row(r)) {
      for (unsigned int i = 0; i < n && row[i]; ++i) got.emplace_back(row[i]);
      if (got.size() != n) got.clear();
    }
    mysql_free_result(r);
  } else if (mysql_errno(mysql) != 0) {
    return Fail(LastError());
  }
  while (mysql_next_result(mysql) == 0) {
    if (MYSQL_RES* r = mysql_store_result(mysql)) mysql_free_result(r);
  }
  return got;
}

Result<ServerInstance> Conn::ReadInstance() {
  for (const char* query : kInstanceQueries) {
    auto row = FirstRow(query);
    if (!row) return Fail(row.error());
    if (row->size() != 2) continue;  // not this server's kind of status table, or not readable
    if (auto started = Number((*row)[1]); started && !(*row)[0].empty()) return ServerInstance{(*row)[0], *started};
  }
  for (int attempt = 0; attempt < kClockReads; ++attempt) {
    auto before = FirstRow(kNameAndClock);
    if (!before) return Fail(before.error());
    auto uptime = FirstRow(kUptime);
    if (!uptime) return Fail(uptime.error());
    auto after = FirstRow(kNameAndClock);
    if (!after) return Fail(after.error());
    if (before->size() != 2 || uptime->size() != 2 || after->size() != 2 || (*before)[0].empty() ||
        (*before)[0] != (*after)[0])
      break;
    if ((*before)[1] != (*after)[1]) continue;
    const auto clock = Number((*before)[1]);
    const auto up = Number((*uptime)[1]);
    if (!clock || !up) break;
    return ServerInstance{(*before)[0], *clock - *up};
  }
  return ServerInstance{};
}

Status Conn::ReadBounds() {
  mariadb = mariadb_connection(mysql) != 0;
  // MySQL has no statement time for changes (max_execution_time bounds reads only); its isolation
  // is named transaction_isolation from 5.7.20 on, and only so from 8.0.
  const char* queries[] = {
      mariadb ? "SELECT @@innodb_lock_wait_timeout, @@max_statement_time, @@tx_isolation, @@binlog_format"
              : "SELECT @@innodb_lock_wait_timeout, 0, @@transaction_isolation, @@binlog_format",
      mariadb ? nullptr : "SELECT @@innodb_lock_wait_timeout, 0, @@tx_isolation, @@binlog_format"};
  for (const char* query : queries) {
    if (!query) break;
    auto row = FirstRow(query, "asking the server for the session's bounds");
    if (!row) return Fail(row.error());
    if (row->size() != 4) continue;
    const auto lock = Number((*row)[0]);
    double time = 0;
    const auto& t = (*row)[1];
    if (!lock || *lock < 1 || std::from_chars(t.data(), t.data() + t.size(), time).ec != std::errc() || time < 0)
      return {};
    lock_wait_opened = lock_wait_now = static_cast<unsigned>(std::min<int64_t>(*lock, std::numeric_limits<unsigned>::max()));
    statement_time_opened = time;
    bounds_known = true;
    std::string iso = (*row)[2];
    std::replace(iso.begin(), iso.end(), '-', ' ');
    isolation_opened = iso;
    read_committed_allowed = (iso == "REPEATABLE READ" || iso == "SERIALIZABLE") && (*row)[3] != "STATEMENT";
    read_committed_now = false;
    return {};
  }
  return {};
}

namespace {
// A statement's bounds in its text (MariaDB), as arguments: one prepared statement whatever they
// are, and the session's own stay as they are.
constexpr std::string_view kBoundsInText =
    "SET STATEMENT innodb_lock_wait_timeout = CAST(? AS UNSIGNED), max_statement_time = CAST(? AS DOUBLE) FOR ";
// Where the session's own bounds are unknown, only a lock wait asked for goes.
constexpr std::string_view kLockWaitInText = "SET STATEMENT innodb_lock_wait_timeout = CAST(? AS UNSIGNED) FOR ";
}  // namespace

Status Conn::Bound(std::string& query, std::vector<Value>& lead, std::optional<unsigned> lock_wait) {
  lock_wait_by_deadline = statement_time_by_deadline = false;
  if (lock_wait) lock_wait = std::max(*lock_wait, 1u);
  if (!bounds_known) {
    if (mariadb && lock_wait) {
      query.insert(0, kLockWaitInText);
      lead.emplace_back(static_cast<uint64_t>(*lock_wait));
    }
    return {};
  }
  unsigned lock = lock_wait_opened;
  double time = statement_time_opened;
  if (t_deadline) {
    const unsigned left = CeilSeconds(*t_deadline - Clock::now());
    if (left < lock) {
      lock = left;
      lock_wait_by_deadline = true;
    }
    if (mariadb && (time == 0 || left < time)) {
      time = left;
      statement_time_by_deadline = true;
    }
  }
  if (lock_wait && *lock_wait < lock) {
    lock = *lock_wait;
    lock_wait_by_deadline = false;
  }
  if (mariadb) {
    // Without a deadline or a lock wait of its own a statement runs under the session's own bounds,
    // which nothing here changes.
    if (!t_deadline && !lock_wait) return {};
    query.insert(0, kBoundsInText);
    lead.emplace_back(static_cast<uint64_t>(lock));
    lead.emplace_back(time);
    return {};
  }
  if (lock == lock_wait_now) return {};
  if (auto st = Simple(fmt::format("SET SESSION innodb_lock_wait_timeout = {}", lock), true); !st) {
    // What the session waits now is unknown: no statement runs on it.
    bad = true;
    return st;
  }
  lock_wait_now = lock;
  return {};
}

Status Conn::Isolate(bool read_committed) {
  if (!read_committed_allowed || read_committed == read_committed_now) return {};
  // In lower case: text searches for the transactions' COMMIT statements (a relay's, a log's) pass
  // it by.
  std::string level = read_committed ? std::string("read committed") : isolation_opened;
  std::transform(level.begin(), level.end(), level.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string set = "set session transaction isolation level " + level;
  if (auto st = Simple(set); !st) {
    // The session's level is not the one asked for, and perhaps not the one it had: no statement
    // runs on it.
    bad = true;
    return st;
  }
  read_committed_now = read_committed;
  return {};
}

Result<MYSQL_STMT*> Conn::Prepare(std::string_view query) {
  if (MYSQL_STMT* s = stmts.Find(query)) return s;
  MYSQL_STMT* s = mysql_stmt_init(mysql);
  if (!s) return Fail(LastError());
  if (mysql_stmt_prepare(s, query.data(), static_cast<unsigned long>(query.size()))) {
    Error e = StmtError(s);
    mysql_stmt_close(s);
    return Fail(e);
  }
  stmts.Add(std::string(query), s);
  return s;
}

bool Conn::Alive() const {
  const my_socket fd = mysql_get_socket(mysql);
  if (fd == MARIADB_INVALID_SOCKET) return false;
  pollfd p{fd, POLLIN, 0};
  // An idle connection has nothing to read: readable means the server hung up (or sent
  // something no statement asked for).
  return ::poll(&p, 1, 0) == 0;
}

// ---- pool ----

namespace {
// How long a pool whose server refused a session waits for one of its own before asking again.
constexpr auto kRefusedRetry = std::chrono::milliseconds(500);
}  // namespace

bool Refusal(const Error& e) {
  const MySQLError* m = e.As<MySQLError>();
  if (!m) return false;
  switch (m->Number) {
    case ER_CON_COUNT_ERROR:
    case ER_TOO_MANY_USER_CONNECTIONS:
    case ER_USER_LIMIT_REACHED:
    case ER_SERVER_SHUTDOWN:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
      return true;
    default:
      return false;
  }
}

Pool::Pool(Config cfg)
    : cfg_(std::move(cfg)),
      max_open_(cfg_.Conn.Maximum),
      max_idle_(cfg_.Conn.Maximum > 0 ? std::min(cfg_.Conn.Idle, cfg_.Conn.Maximum) : cfg_.Conn.Idle),
      settler_(std::make_unique<Settler>(*this)) {
  InitLibrary();
}

Pool::~Pool() {
  settler_->Stop();
  std::deque<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lk(mu_);
    idle.swap(idle_);
  }
}

Result<std::unique_ptr<Conn>> Pool::Open(Clock::time_point deadline) const {
  const auto now = Clock::now();
  if (deadline <= now) return Fail(context::ErrDeadlineExceeded());
  // The handshake reads under the read timeout; the deadline bounds it as well.
  DeadlineScope scope(deadline);
  auto conn = std::make_unique<Conn>();
  conn->mysql = mysql_init(nullptr);
  if (!conn->mysql) return Fail("sql: out of memory opening a connection");
  MYSQL* m = conn->mysql;
  mysql_optionsv(m, MARIADB_OPT_IO_WAIT, reinterpret_cast<void*>(&WaitForSocket));
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  unsigned int connect_timeout = CeilSeconds(deadline - now);
  if (cfg_.Timeout > std::chrono::nanoseconds::zero()) {
    connect_timeout = std::min(connect_timeout, CeilSeconds(cfg_.Timeout));
    unsigned int io = CeilSeconds(cfg_.Timeout);
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &io);
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &io);
  }
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  my_bool report = 1;
  mysql_optionsv(m, MYSQL_REPORT_DATA_TRUNCATION, &report);
  const std::string charset = ConnectionCharset(cfg_.Charset);
  if (!charset.empty()) mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, charset.c_str());
  // The default flags keep the server's count of changed rows (not matched rows).
  const std::string host = cfg_.Host.empty() ? std::string("127.0.0.1") : cfg_.Host;
  if (!mysql_real_connect(m, host.c_str(), cfg_.Username.c_str(), cfg_.Password.c_str(),
                          cfg_.Database.empty() ? nullptr : cfg_.Database.c_str(), cfg_.Port, nullptr, 0)) {
    return Fail(conn->LastError());
  }
  conn->id = mysql_thread_id(m);
  // Where the id names this session: what ends it later must reach that same server, not
  // restarted since (a restarted server hands the id out again).
  auto instance = conn->ReadInstance();
  if (!instance) return Fail(instance.error());
  conn->instance = std::move(*instance);
  if (auto st = conn->ReadBounds(); !st) return Fail(st.error());
  conn->created = Clock::now();
  conn->idle_since = conn->created;
  return conn;
}

bool Pool::Expired(const Conn& c, Clock::time_point now) const {
  if (cfg_.Conn.Life > std::chrono::nanoseconds::zero() && now - c.created >= cfg_.Conn.Life) return true;
  if (cfg_.Conn.IdleLife > std::chrono::nanoseconds::zero() && now - c.idle_since >= cfg_.Conn.IdleLife) return true;
  return false;
}

void Pool::Adopt(std::unique_ptr<Conn> c) {
  {
    std::lock_guard lk(mu_);
    ++open_;
  }
  Put(std::move(c));
}

std::unique_ptr<Conn> Pool::TakeIdle(Clock::time_point now, std::vector<std::unique_ptr<Conn>>& stale) {
  while (!idle_.empty()) {
    std::unique_ptr<Conn> c = std::move(idle_.back());
    idle_.pop_back();
    if (!Expired(*c, now) && c->Alive()) return c;
    Dropped();
    stale.push_back(std::move(c));
  }
  return nullptr;
}

void Pool::Dropped() {
  --open_;
  retry_at_ = {};
}

bool Pool::LastingRoom() const { return max_open_ < 2 || lasting_ < max_open_ - 1; }

bool Pool::OnlyOwnCouldServe(bool room) const {
  // A lasting transaction waiting for room under its cap waits as before.
  if (!room) return false;
  auto it = users_.find(std::this_thread::get_id());
  if (it == users_.end()) return false;
  // A connection a statement, a cursor or another thread's transaction holds, or one being opened,
  // comes back in time.
  return idle_.empty() && open_ == it->second;
}

void Pool::Hold(Conn& c, std::thread::id user) {
  c.user = user;
  ++users_[user];
}

void Pool::Unhold(Conn& c) {
  if (c.user == std::thread::id()) return;
  if (auto it = users_.find(c.user); it != users_.end() && --it->second == 0) users_.erase(it);
  c.user = std::thread::id();
}

void Pool::Use(Conn& c) {
  const auto me = std::this_thread::get_id();
  std::lock_guard lk(mu_);
  if (c.user == me) return;
  Unhold(c);
  Hold(c, me);
}

Result<std::unique_ptr<Conn>> Pool::Get(const Context& ctx, bool ahead, bool lasting) {
  std::vector<std::unique_ptr<Conn>> stale;  // closed outside the lock: closing talks to the server
  // A transaction not sent ahead leaves one connection to the pool's statements.
  const bool capped = lasting && !ahead;
  Error refused;  // why this Get waits for one of the pool's sessions: the server refuses another
  // Without a deadline of its own, that wait ends by the configured timeout.
  std::optional<Clock::time_point> refused_until;
  std::unique_lock lk(mu_);
  auto taken = [&](std::unique_ptr<Conn> c) {
    if (capped) {
      ++lasting_;
      c->lasting = true;
    }
    lk.unlock();
    return c;
  };
  // Waiting would be for a connection only this Get's own caller can put back.
  auto own = [&](Error why) {
    lk.unlock();
    if (ahead) NotifyRoom();
    if (!why) return ErrHeldByCaller();
    return Error::WithCauses(why.Text(), {why, ErrHeldByCaller()});
  };
  for (;;) {
    const auto now = Clock::now();
    // One connection for each Get waiting ahead is theirs: an idle one, or the room to open one.
    const uint64_t kept = ahead ? 0 : ahead_;
    const bool room = !capped || LastingRoom();
    if (room && idle_.size() > kept) {
      if (auto c = TakeIdle(now, stale)) return taken(std::move(c));
    }
    if (room && (max_open_ == 0 || open_ + kept < max_open_)) {
      // A server that refused is asked again at once where only the caller's own could serve.
      if (open_ > 0 && refusal_ && now < retry_at_ && !OnlyOwnCouldServe(room)) {
        refused = refusal_;
      } else {
        ++open_;
        if (capped) ++lasting_;
        // While the server refuses, one Get at a time asks it again.
        if (refusal_) retry_at_ = now + kRefusedRetry;
        lk.unlock();
        stale.clear();
        auto opened = Open(OpenDeadline(ctx, now));
        lk.lock();
        if (capped) --lasting_;
        if (opened) {
          refusal_ = {};
          retry_at_ = {};
          return taken(std::move(*opened));
        }
        --open_;
        const bool wait = open_ > 0 && (ahead || Refusal(opened.error()));
        if (wait) {
          refused = refusal_ = opened.error();
          retry_at_ = Clock::now() + kRefusedRetry;
          if (OnlyOwnCouldServe(room)) return Fail(own(opened.error()));
        }
        // Once refused, a Get that runs out of time (its attempt cut at the deadline too) fails
        // with the refusal.
        if (!wait && !(refused && ctx.Err())) {
          lk.unlock();
          NotifyRoom();
          return opened;
        }
      }
    }
    auto expired = [&](Error e) {
      if (!refused) return e;
      // Keeps the server's answer, the reason it waited.
      return Error::WithCauses(refused.Text(), {refused, std::move(e)});
    };
    if (auto e = ctx.Err()) return Fail(expired(std::move(e)));
    if (OnlyOwnCouldServe(room)) return Fail(own(refused));
    // The context has no wake-up hook, so a wait re-checks it now and then.
    auto until = now + std::chrono::milliseconds(50);
    if (auto d = ctx.Deadline()) {
      until = std::min(until, *d);
    } else if (refused && refusal_) {
      if (!refused_until)
        refused_until = now + std::max(std::chrono::duration_cast<Clock::duration>(cfg_.Timeout), Clock::duration::zero());
      if (now >= *refused_until) {
        lk.unlock();
        if (ahead) NotifyRoom();
        return Fail(refused);
      }
      until = std::min(until, *refused_until);
    }
    ++waits_;
    if (ahead) {
      ++ahead_;
      ahead_cv_.wait_until(lk, until);
      --ahead_;
    } else if (!room) {
      ++lasting_waiting_;
      lasting_cv_.wait_until(lk, until);
      --lasting_waiting_;
    } else {
      cv_.wait_until(lk, until);
    }
    if (auto e = ctx.Err()) {
      lk.unlock();
      // What was kept for it goes to the others.
      if (ahead) NotifyRoom();
      return Fail(expired(std::move(e)));
    }
  }
}

void Pool::Put(std::unique_ptr<Conn> c) {
  std::unique_ptr<Conn> drop;
  std::vector<std::unique_ptr<Conn>> stale;
  {
    std::lock_guard lk(mu_);
    const auto now = Clock::now();
    c->busy = false;
    c->idle_since = now;
    Unhold(*c);
    if (c->lasting) {
      c->lasting = false;
      --lasting_;
    }
    if (c->bad || Expired(*c, now) || idle_.size() >= max_idle_) {
      Dropped();
      drop = std::move(c);
    } else {
      idle_.push_back(std::move(c));
    }
    while (!idle_.empty() && Expired(*idle_.front(), now)) {
      Dropped();
      stale.push_back(std::move(idle_.front()));
      idle_.pop_front();
    }
  }
  NotifyRoom();
}

Clock::time_point Pool::OpenDeadline(const Context& ctx, Clock::time_point now) const {
  Clock::time_point deadline = ctx.Deadline().value_or(Clock::time_point::max());
  if (cfg_.Timeout > std::chrono::nanoseconds::zero())
    deadline = std::min(deadline, now + std::chrono::duration_cast<Clock::duration>(cfg_.Timeout));
  return deadline;
}

std::shared_ptr<Doubt> Pool::EndServerSession(const Conn& c) { return settler_->End(c.id, c.instance); }

void Pool::NotifyRoom() {
  bool ahead, lasting;
  {
    std::lock_guard lk(mu_);
    ahead = ahead_ > 0;
    lasting = lasting_waiting_ > 0 && LastingRoom();
  }
  if (ahead) ahead_cv_.notify_one();
  if (lasting) lasting_cv_.notify_one();
  cv_.notify_one();
}

PoolStats Pool::Stats() const {
  std::lock_guard lk(mu_);
  PoolStats s;
  s.MaxOpenConnections = max_open_;
  s.OpenConnections = open_;
  s.Idle = idle_.size();
  s.InUse = open_ - idle_.size();
  s.WaitCount = waits_;
  return s;
}

// ---- cursor ----

class StmtCursor final : public database::detail::Cursor {
 public:
  StmtCursor(std::shared_ptr<Holder> holder, MYSQL_STMT* stmt, std::optional<Clock::time_point> deadline)
      : holder_(std::move(holder)), stmt_(stmt), deadline_(deadline) {}
  ~StmtCursor() override { (void)Close(); }

  Status Init() {
    const unsigned int n = mysql_stmt_field_count(stmt_);
    if (n == 0) {
      done_ = true;
      return {};
    }
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_);
    if (!meta) return Fail(holder_->conn->StmtError(stmt_));
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    names_.reserve(n);
    cols_.resize(n);
    binds_.assign(n, MYSQL_BIND{});
    for (unsigned int i = 0; i < n; ++i) {
      const MYSQL_FIELD& f = fields[i];
      names_.emplace_back(f.name, f.name_length);
      Col& c = cols_[i];
      MYSQL_BIND& b = binds_[i];
      switch (f.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
          c.kind = Col::Int;
          c.is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &c.i;
          b.is_unsigned = c.is_unsigned;
          break;
        case MYSQL_TYPE_FLOAT:
          c.kind = Col::Float;
          b.buffer_type = MYSQL_TYPE_FLOAT;
          b.buffer = &c.f;
          break;
        case MYSQL_TYPE_DOUBLE:
          c.kind = Col::Double;
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &c.d;
          break;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_NEWDATE:
          c.kind = Col::DateTime;
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &c.t;
          b.buffer_length = sizeof(MYSQL_TIME);
          break;
        default:
          c.kind = Col::Text;
          c.buf.resize(kInitialText);
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = c.buf.data();
          b.buffer_length = c.buf.size();
          break;
      }
      b.length = &c.length;
      b.is_null = &c.is_null;
      b.error = &c.error;
    }
    mysql_free_result(meta);
    if (mysql_stmt_bind_result(stmt_, binds_.data())) return Fail(holder_->conn->StmtError(stmt_));
    return {};
  }

  const std::vector<std::string>& Columns() const override { return names_; }

  bool Fetch(std::vector<Value>& row) override {
    if (done_ || !holder_) return false;
    DeadlineScope scope(deadline_);
    const int rc = mysql_stmt_fetch(stmt_);
    if (rc == MYSQL_NO_DATA) {
      done_ = true;
      return false;
    }
    if (rc == 1) return Failed(holder_->conn->StmtError(stmt_));
    if (rc == MYSQL_DATA_TRUNCATED && !Refetch()) return false;
    row.resize(cols_.size());
    for (size_t i = 0; i < cols_.size(); ++i) {
      const Col& c = cols_[i];
      if (c.kind == Col::Text && !c.is_null) {
        row[i].SetString(std::string_view(c.buf.data(), std::min<size_t>(c.length, c.buf.size())));
      } else {
        row[i] = Decode(c);
      }
    }
    return true;
  }

  Error Err() const override { return err_; }

  Status Close() override {
    if (!holder_) return {};
    // Freeing the result reads whatever rows are left.
    DeadlineScope scope(deadline_);
    std::shared_ptr<Holder> h = std::move(holder_);
    if (h->conn) {
      if (mysql_stmt_free_result(stmt_)) (void)h->conn->StmtError(stmt_);
      if (err_) h->conn->stmts.Drop(stmt_);
      h->conn->busy = false;
    }
    if (h->active == this) h->active = nullptr;
    return {};
  }

 private:
  static constexpr size_t kInitialText = 128;

  struct Col {
    enum Kind { Int, Float, Double, DateTime, Text } kind = Text;
    bool is_unsigned = false;
    long long i = 0;
    float f = 0;
    double d = 0;
    MYSQL_TIME t{};
    std::vector<char> buf;
    unsigned long length = 0;
    my_bool is_null = 0;
    my_bool error = 0;
  };

  bool Failed(Error e) {
    err_ = std::move(e);
    done_ = true;
    return false;
  }

  // Fetches again the text columns that did not fit and keeps the larger buffers.
  bool Refetch() {
    bool rebind = false;
    for (unsigned int i = 0; i < cols_.size(); ++i) {
      Col& c = cols_[i];
      if (!c.error) continue;
      if (c.kind != Col::Text)
        return Failed(Error::New(fmt::format("sql: value of column \"{}\" does not fit its type", names_[i])));
      c.buf.resize(std::max<size_t>(c.length, c.buf.size() * 2));
      binds_[i].buffer = c.buf.data();
      binds_[i].buffer_length = c.buf.size();
      rebind = true;
      if (mysql_stmt_fetch_column(stmt_, &binds_[i], i, 0)) return Failed(holder_->conn->StmtError(stmt_));
    }
    if (rebind && mysql_stmt_bind_result(stmt_, binds_.data())) return Failed(holder_->conn->StmtError(stmt_));
    return true;
  }

  static Value Decode(const Col& c) {
    if (c.is_null) return Value();
    switch (c.kind) {
      case Col::Int:
        if (c.is_unsigned) {
          const auto u = static_cast<unsigned long long>(c.i);
          if (u > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) return Value(static_cast<uint64_t>(u));
          return Value(static_cast<int64_t>(u));
        }
        return Value(static_cast<int64_t>(c.i));
      case Col::Float: return Value(c.f);
      case Col::Double: return Value(c.d);
      case Col::DateTime: return Value(FromMysqlTime(c.t));
      case Col::Text: return Value(std::string(c.buf.data(), std::min<size_t>(c.length, c.buf.size())));
    }
    return Value();
  }

  std::shared_ptr<Holder> holder_;
  MYSQL_STMT* stmt_;
  std::optional<Clock::time_point> deadline_;
  std::vector<std::string> names_;
  std::vector<Col> cols_;
  std::vector<MYSQL_BIND> binds_;
  Error err_;
  bool done_ = false;
};

// ---- what a context asks of the database ----

namespace {
constexpr std::string_view kReadCommittedKey = "velk.database.read_committed";
constexpr std::string_view kLockWaitKey = "velk.database.lock_wait";
}  // namespace

bool ReadCommittedWanted(const Context& ctx) { return ctx.Value(kReadCommittedKey).has_value(); }

std::optional<unsigned> LockWaitWanted(const Context& ctx) {
  auto v = ctx.Value(kLockWaitKey);
  if (!v) return std::nullopt;
  unsigned n = 0;
  if (std::from_chars(v->data(), v->data() + v->size(), n).ec != std::errc()) return std::nullopt;
  return n;
}

Status IsolateFor(const Context& ctx, Conn& conn) {
  DeadlineScope scope(ctx.Deadline());
  return conn.Isolate(ReadCommittedWanted(ctx));
}

// ---- statements ----

Result<ExecResult> Execute(const Context& ctx, Conn& conn, std::string_view query, const Args& args) {
  DeadlineScope scope(ctx.Deadline());
  auto stmt = Run(conn, query, args, LockWaitWanted(ctx));
  if (!stmt) return Fail(stmt.error());
  const my_ulonglong affected = mysql_stmt_affected_rows(*stmt);
  const my_ulonglong id = mysql_stmt_insert_id(*stmt);
  if (mysql_stmt_field_count(*stmt) > 0 && mysql_stmt_free_result(*stmt)) return Fail(conn.StmtError(*stmt));
  return ExecResult(static_cast<int64_t>(affected), static_cast<int64_t>(id));
}

namespace {
std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

std::string FirstWord(std::string_view query) {
  size_t i = 0;
  while (i < query.size() && (std::isspace(static_cast<unsigned char>(query[i])) || query[i] == '(')) ++i;
  size_t j = i;
  while (j < query.size() && std::isalpha(static_cast<unsigned char>(query[j]))) ++j;
  return Upper(query.substr(i, j - i));
}

bool ChangeWord(std::string_view word) {
  return word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE";
}
}  // namespace

bool Changes(std::string_view query) { return ChangeWord(FirstWord(query)); }

bool Locks(std::string_view query) {
  const std::string word = FirstWord(query);
  if (ChangeWord(word)) return true;
  if (word != "SELECT" && word != "WITH") return false;
  const auto same = [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; };
  for (std::string_view clause : {"FOR UPDATE", "LOCK IN SHARE MODE", "FOR SHARE"})
    if (std::search(query.begin(), query.end(), clause.begin(), clause.end(), same) != query.end()) return true;
  return false;
}

Error CommitRefused(Conn& conn, std::string_view why) {
  if (!DeadlinePassed()) return {};
  conn.bad = true;
  conn.cut = true;
  return Error::WithCauses(fmt::format("sql: {}, COMMIT not sent", why), {context::ErrDeadlineExceeded()});
}

Result<ExecResult> ExecuteAlone(const Context& ctx, Pool& pool, Conn& conn, std::string_view query,
                                const Args& args) {
  DeadlineScope scope(ctx.Deadline());
  auto failed = [&](Error e, bool committing) -> Result<ExecResult> {
    if (conn.cut) {
      auto doubt = pool.EndServerSession(conn);
      if (committing) NoteDoubt(std::move(doubt));
    }
    return Fail(std::move(e));
  };
  if (auto st = conn.Isolate(ReadCommittedWanted(ctx)); !st) return failed(st.error(), false);
  if (auto st = conn.Control("START TRANSACTION"); !st) return failed(st.error(), false);
  auto res = Execute(ctx, conn, query, args);
  if (!res) {
    if (!conn.bad && !conn.Simple("ROLLBACK")) conn.bad = true;
    return failed(res.error(), false);
  }
  if (auto hook = g_answered_hook.load()) hook();
  if (auto late = CommitRefused(conn, "the statement answered after its deadline")) return failed(std::move(late), false);
  if (auto st = conn.Control("COMMIT"); !st) {
    conn.bad = true;
    return failed(st.error(), true);
  }
  return res;
}

Result<Rows> Query(const Context& ctx, const std::shared_ptr<Holder>& holder, std::string_view query,
                   const Args& args) {
  DeadlineScope scope(ctx.Deadline());
  Conn& conn = *holder->conn;
  auto stmt = Run(conn, query, args, LockWaitWanted(ctx));
  if (!stmt) return Fail(stmt.error());
  auto cursor = std::make_unique<StmtCursor>(holder, *stmt, ctx.Deadline());
  conn.busy = true;
  holder->active = cursor.get();
  if (auto s = cursor->Init(); !s) {
    (void)cursor->Close();
    return Fail(s.error());
  }
  return Rows(std::move(cursor));
}

void CloseActive(Holder& holder) {
  if (holder.active) (void)holder.active->Close();
}

}  // namespace velk::framework::database::detail

namespace velk::framework::database {

Context ReadCommitted(const Context& ctx) { return ctx.WithValue(std::string(detail::kReadCommittedKey), "1"); }

Context LockWaitsAtMost(const Context& ctx, std::chrono::seconds bound) {
  const auto s = std::clamp<int64_t>(bound.count(), 1, std::numeric_limits<unsigned>::max());
  return ctx.WithValue(std::string(detail::kLockWaitKey), std::to_string(s));
}

void SetChangeAnsweredHookForTesting(void (*fn)()) { detail::g_answered_hook = fn; }

}  // namespace velk::framework::database
