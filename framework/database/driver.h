#pragma once
// Internal to velk_framework_database: connections, the pool and statement execution over
// MariaDB Connector/C. Nothing outside this folder includes it.
#include <mysql.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "framework/context/context.h"
#include "framework/database/config.h"
#include "framework/database/database.h"
#include "framework/database/rows.h"
#include "framework/database/settler.h"

namespace velk::framework::database::detail {

using Clock = std::chrono::steady_clock;

// Bounds every wait of the connector on this thread (connecting, sending a statement, reading
// its answer) by `deadline`, for the life of the scope; scopes nest. A wait cut by it fails the
// statement as a lost connection, and the connection is not used again.
class DeadlineScope {
 public:
  explicit DeadlineScope(std::optional<Clock::time_point> deadline);
  ~DeadlineScope();
  DeadlineScope(const DeadlineScope&) = delete;
  DeadlineScope& operator=(const DeadlineScope&) = delete;

 private:
  std::optional<Clock::time_point> saved_;
};

// True once the innermost scope's deadline has passed.
bool DeadlinePassed();

// Prepared statements of one connection, least recently used dropped first.
class StmtCache {
 public:
  static constexpr size_t kCapacity = 64;
  ~StmtCache() { Clear(); }
  void Clear();
  MYSQL_STMT* Find(std::string_view query);
  void Add(std::string query, MYSQL_STMT* stmt);
  void Drop(MYSQL_STMT* stmt);

 private:
  using Entry = std::pair<std::string, MYSQL_STMT*>;
  std::list<Entry> lru_;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

struct Conn {
  MYSQL* mysql = nullptr;
  Clock::time_point created;
  Clock::time_point idle_since;
  bool bad = false;   // closed instead of pooled when released
  bool busy = false;  // a cursor still reads from it
  // Given up on part-way (cut at a deadline, the connection lost on this side): the server's
  // session may still run what it was sent.
  bool cut = false;
  // A statement failed since the server last told whether the session's transaction is open.
  bool failed = false;
  bool lasting = false;  // held by a transaction that may last, counted in the pool's cap on those
  std::thread::id user;  // the thread that runs its transaction (the pool's lock); none for a statement's
  uint64_t id = 0;  // the server's id of its session, kept past the connector's closing it
  ServerInstance instance;  // where that id names the session
  // What runs now other than a statement (a transaction-control command's text), for an error
  // that names what was cut; empty while a statement runs.
  std::string_view step;
  StmtCache stmts;
  bool mariadb = false;  // the server's kind, as its handshake says
  // The session's own bounds on a statement's waits, as it opened (bounds_known): each statement's
  // are those of its deadline, so that one given up on ends on the server too rather than wait on
  // there, holding its locks and its session. On MariaDB a statement carries them in its text and
  // the session's stay as they opened; MySQL takes the lock wait as a session setting
  // (lock_wait_now) before the statements whose bound differs from the last one's.
  bool bounds_known = false;
  unsigned lock_wait_opened = 0, lock_wait_now = 0;  // innodb_lock_wait_timeout, seconds
  double statement_time_opened = 0;                  // max_statement_time, seconds (MariaDB; 0: none)
  // Whether this statement's bound is its deadline's: the server ending it there is its deadline.
  bool lock_wait_by_deadline = false, statement_time_by_deadline = false;
  // The session's isolation as opened ("REPEATABLE READ"), and whether a transaction may run at
  // READ COMMITTED instead (not where that is the level already, nor where the binary log takes
  // statements, which refuses such writes).
  std::string isolation_opened;
  bool read_committed_allowed = false, read_committed_now = false;

  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  Error LastError();
  Error StmtError(MYSQL_STMT* stmt);
  // Marks the connection bad after an error that leaves it unusable or the statement's outcome
  // unknown; an error from a wait cut by the deadline also says so (ErrDeadlineExceeded).
  Error Checked(unsigned int number, Error e);
  // Statements without arguments or results. `part_of_statement`: a setting sent for the statement
  // that follows, whose error (when cut) names that statement, and whose server's bounds it keeps.
  Status Simple(std::string_view query, bool part_of_statement = false);
  // A transaction's START TRANSACTION or COMMIT, bounded on the server by the innermost deadline
  // (DeadlineScope) as a statement is, in its own text: what the statements before it on the
  // connection ran under is no bound of its.
  Status Control(std::string_view command);
  // Sends a text statement; `what` names it in the error of a cut (none: the statement it is sent for).
  Status Send(std::string_view query, std::string_view what);
  Result<MYSQL_STMT*> Prepare(std::string_view query);
  // Whether the session's transaction is still open, asked of the server: some failures end it
  // (a deadlock), others only the statement (a lock wait timeout, a duplicate key).
  Result<bool> InTransaction();
  // True when the server has not closed the socket meanwhile.
  bool Alive() const;
  // Asks the server which instance it is. An error only when the connection failed; a server that
  // would not say gives an unknown instance.
  Result<ServerInstance> ReadInstance();
  // The first row of a text query's answer, every column a text; none (empty) when the server
  // refused the query, answered no row or a NULL. An error only when the connection failed.
  Result<std::vector<std::string>> FirstRow(std::string_view query,
                                            std::string_view step = "asking the server which instance it is");
  // Reads the session's bounds and isolation as it opened; a server that would not say keeps
  // them as they are (never changed). An error only when the connection failed.
  Status ReadBounds();
  // The statement's bounds from the innermost deadline (DeadlineScope): its lock wait and (MariaDB)
  // statement time at most the whole seconds left, rounded up, never above the session's own;
  // `lock_wait` (if given) bounds its lock wait further. On MariaDB they go in the statement's text
  // (`query` becomes the text to prepare, `lead` its first arguments); on MySQL the session's lock
  // wait is set, sent only when it changes. A setting the server refused leaves the connection bad.
  Status Bound(std::string& query, std::vector<Value>& lead, std::optional<unsigned> lock_wait);
  // Before a transaction begins, or a statement that locks rows outside one: READ COMMITTED, or the
  // session's own level, sent only when it changes. A setting the server refused leaves the
  // connection bad, so that no statement runs at a level it did not ask for.
  Status Isolate(bool read_committed);
};

class StmtCursor;

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  explicit Pool(Config cfg);
  ~Pool();

  const Config& config() const { return cfg_; }
  // A new connection, not yet counted in the pool.
  Result<std::unique_ptr<Conn>> Open(Clock::time_point deadline) const;
  // Hands over a connection opened with Open (counted from now on).
  void Adopt(std::unique_ptr<Conn> c);
  // A connection for a statement, or for a transaction that may hold it long (`lasting`). `ahead`:
  // served before every Get waiting without it (each such Get waiting keeps one idle connection, or
  // the room to open one, from the others). With a maximum of 2 or more, lasting transactions not
  // sent ahead hold all connections but one at most: the last goes to single statements, cursors
  // and short transactions, so that a Get sent ahead has one within a statement's time however
  // long lasting transactions hold the others.
  // Where the server refuses a new session (Refusal) while the pool holds some, the Get waits for
  // one of those within its context's deadline (without one, within the configured timeout; at
  // once where that is none), and fails with the refusal's text when that ends; a Get sent ahead
  // waits so whatever the failure.
  // A Get that only a transaction of its own thread could serve, putting its connection back (the
  // pool at its maximum, or the server refusing another session), fails at once, with
  // ErrHeldByCaller among its causes.
  Result<std::unique_ptr<Conn>> Get(const Context& ctx, bool ahead = false, bool lasting = false);
  void Put(std::unique_ptr<Conn> c);
  // The calling thread begins a transaction on `c`, or runs one of its statements: it holds `c`.
  void Use(Conn& c);
  PoolStats Stats() const;
  // A new connection's deadline: the context's, and no later than the configured timeout.
  Clock::time_point OpenDeadline(const Context& ctx, Clock::time_point now) const;
  // Ends the server's session of a connection that was cut (Conn::cut), in the background; the
  // doubt is settled once the server no longer knows it (see Settler).
  std::shared_ptr<Doubt> EndServerSession(const Conn& c);

 private:
  bool Expired(const Conn& c, Clock::time_point now) const;
  // The most recently used idle connection that is still good (mu_ held); those found expired or
  // closed by the server go to `stale`, to be closed outside the lock.
  std::unique_ptr<Conn> TakeIdle(Clock::time_point now, std::vector<std::unique_ptr<Conn>>& stale);
  // Wakes one waiting Get, one waiting ahead, and one lasting transaction's when there is room for it.
  void NotifyRoom();
  // Whether a lasting transaction not sent ahead may hold one more connection (mu_ held).
  bool LastingRoom() const;
  // Whether every connection of the pool is held by a transaction of the calling thread, the Get
  // having room under its cap (mu_ held): none may be taken but by one of them being put back.
  bool OnlyOwnCouldServe(bool room) const;
  void Hold(Conn& c, std::thread::id user);  // mu_ held
  void Unhold(Conn& c);                      // mu_ held
  // One connection of the pool fewer, closed or about to be (mu_ held): a server that refused a
  // session may take one now.
  void Dropped();

  const Config cfg_;
  const uint64_t max_open_;
  const uint64_t max_idle_;
  mutable std::mutex mu_;
  std::condition_variable cv_;  // statements waiting for a connection
  std::condition_variable ahead_cv_;  // those served first
  uint64_t ahead_ = 0;                // how many of them wait
  std::condition_variable lasting_cv_;  // lasting transactions waiting for room under their cap
  uint64_t lasting_waiting_ = 0;
  uint64_t lasting_ = 0;  // connections held by lasting transactions not sent ahead
  std::unordered_map<std::thread::id, uint64_t> users_;  // transactions' connections, by their thread
  // The server's refusal of the last session the pool tried to open, until one opens again; until
  // `retry_at_` no Get opens one while the pool holds some (one Get at a time tries again, and at
  // once when a session of the pool has closed).
  Error refusal_;
  Clock::time_point retry_at_;
  std::deque<std::unique_ptr<Conn>> idle_;  // oldest first
  uint64_t open_ = 0;
  uint64_t waits_ = 0;
  std::unique_ptr<Settler> settler_;  // stopped first when the pool goes
};

// Whether the server refused a new session that it may take later: its connection limits
// (max_connections, the user's), a shutdown or restart under way (nobody listens, the handshake
// cut off).
bool Refusal(const Error& e);

// Keeps one connection out of the pool while a statement, a cursor or a transaction uses it;
// gives it back when the last user lets go.
struct Holder {
  Holder(std::shared_ptr<Pool> p, std::unique_ptr<Conn> c) : pool(std::move(p)), conn(std::move(c)) {}
  ~Holder() { Release(); }
  void Release() {
    if (conn) pool->Put(std::move(conn));
  }

  std::shared_ptr<Pool> pool;
  std::unique_ptr<Conn> conn;
  StmtCursor* active = nullptr;  // the open cursor reading from conn
  bool tx_done = false;
};

// What a context asks of the database beside its deadline (database.h: ReadCommitted,
// LockWaitsAtMost).
bool ReadCommittedWanted(const Context& ctx);
std::optional<unsigned> LockWaitWanted(const Context& ctx);
// Sets the connection's isolation for a transaction begun under `ctx`, or a statement outside one
// that locks rows, by its deadline.
Status IsolateFor(const Context& ctx, Conn& conn);
// Whether a statement locks rows (a change, a locking read), so that its isolation decides which:
// a plain read outside a transaction reads one snapshot taken as it starts at either level.
bool Locks(std::string_view query);

// Runs a statement that returns no rows (any rows it does return are discarded), giving up at
// the context's deadline.
Result<ExecResult> Execute(const Context& ctx, Conn& conn, std::string_view query, const Args& args);
// Whether a statement changes rows (INSERT, UPDATE, DELETE, REPLACE), by its first word.
bool Changes(std::string_view query);
// Why a COMMIT may not be sent now: the innermost scope's deadline has passed (what answered before
// was read late), and committing would keep a change its caller is told failed. The connection is
// then left to end with its session, which rolls the change back: it is marked bad and cut. No
// error while the deadline has not passed; `why` leads the error's text.
Error CommitRefused(Conn& conn, std::string_view why);
// Runs a change that the server keeps only once its answer has come back in time: it runs in a
// transaction of its own, committed after it answered, and only while the deadline has not passed.
// Sent late (held on the way), run late (waiting for a row lock past the deadline) or answered
// late (read past the deadline), it is rolled back when the server's session ends, which the pool
// brings about. A COMMIT without its answer is in doubt (NoteDoubt).
Result<ExecResult> ExecuteAlone(const Context& ctx, Pool& pool, Conn& conn, std::string_view query, const Args& args);
// Runs a query; the cursor keeps the holder (and so the connection) until it is closed, and
// reads its rows by the context's deadline too.
Result<Rows> Query(const Context& ctx, const std::shared_ptr<Holder>& holder, std::string_view query,
                   const Args& args);

// Ends whatever cursor still reads from the holder's connection.
void CloseActive(Holder& holder);

}  // namespace velk::framework::database::detail
