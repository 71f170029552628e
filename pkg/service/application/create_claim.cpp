#include "pkg/service/application/create_claim.h"

#include <unistd.h>

#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "framework/database/database.h"
#include "framework/database/rows.h"

namespace velk::service {

namespace {

namespace db = framework::database;
using Clock = framework::context::Clock;

constexpr std::string_view kTable = "create_claim";
// The server's error numbers (mysqld_error.h, not on this library's path).
constexpr unsigned kLockWaitTimeout = 1205;  // ER_LOCK_WAIT_TIMEOUT
constexpr unsigned kLockDeadlock = 1213;     // ER_LOCK_DEADLOCK
constexpr unsigned kTooManyConnections = 1040;  // ER_CON_COUNT_ERROR
constexpr unsigned kUserLimitReached = 1226;    // ER_USER_LIMIT_REACHED
constexpr unsigned kFirstClientError = 2000;    // the connector's own errors (CR_*) from here on
constexpr size_t kPerStatement = ClaimTable::kPerStatement;
// How long a claim, renewal or removal waits for a row another transaction holds (a create's write
// holds its own rows to its end, a session given up on until it ends): rows it cannot have at once
// are left to its next try.
constexpr std::chrono::seconds kClaimLockWait{1};
// A claim statement's context: it waits that long at most for a locked row, and at READ COMMITTED it
// locks the rows it finds by name and no gap beside them, at the level of the claim writes that
// share its connections.
Context ClaimStatement(const Context& ctx) { return db::ReadCommitted(db::LockWaitsAtMost(ctx, kClaimLockWait)); }
// Rows are reached by their names on the table's key, whatever the statistics say of its size: a
// scan would lock every row it passes, other creates' too, and wait for those their writes hold.
constexpr std::string_view kByName = "create_claim FORCE INDEX (PRIMARY)";
constexpr std::string_view kDeleteByName = "DELETE c FROM create_claim c FORCE INDEX (PRIMARY)";

// The expiry of a claim taken or renewed now, on the database's clock in UTC: the sessions' local
// time repeats an hour when daylight saving ends.
const std::string kExpiry = fmt::format("UTC_TIMESTAMP(3) + INTERVAL {} SECOND", kClaimLease.count());

std::string Marks(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i > 0 ? ", ?" : "?";
  return out;
}

// The deadlock and lock-wait answers: another create's statement got in the way, nothing changed.
bool Contended(const Error& e) {
  const auto* m = e.As<db::MySQLError>();
  return m != nullptr && (m->Number == kLockDeadlock || m->Number == kLockWaitTimeout);
}

// Whether a statement's failure says that no statement reaches the database now (no session to be
// had, the connection lost), rather than something of its own rows (a lock wait, a deadlock, a
// statement cut at its deadline while it waited for a row).
bool OutOfReach(const Error& e) {
  if (e.Is(framework::context::ErrDeadlineExceeded())) return false;
  const auto* m = e.As<db::MySQLError>();
  return m == nullptr || m->Number >= kFirstClientError || m->Number == kTooManyConnections ||
         m->Number == kUserLimitReached;
}

std::string ProcessName() {
  std::random_device rd;
  const uint64_t r = (uint64_t{rd()} << 32) ^ rd();
  return fmt::format("{:016x}.{}", r, getpid());
}

using Values = std::span<const std::string>;

template <class T>
std::span<const T> Part(std::span<const T> all, size_t from) {
  return all.subspan(from, std::min(kPerStatement, all.size() - from));
}

// Runs `run(part, marks, args)` for each part of `values`, its arguments `first` and then the
// part's values, its marks their placeholders; stops at the first failure.
template <class Run>
Status PerPart(Values values, const std::string& first, Run run) {
  for (size_t from = 0; from < values.size(); from += kPerStatement) {
    const auto part = Part(values, from);
    db::Args args{first};
    for (const auto& v : part) args.emplace_back(v);
    if (auto st = run(part, Marks(part.size()), std::move(args)); !st) return st;
  }
  return {};
}

}  // namespace

const Error& ErrClaimLapsed() {
  static const Error e = Error::New("the create's claim on its names lapsed: another create may work on them");
  return e;
}

std::optional<Clock::time_point> ClaimLease::HeldUntil() const {
  const auto v = held_until_.load();
  if (v == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(v));
}

void ClaimLease::Renewed(Clock::time_point sent) {
  const auto until = (sent + kClaimLease).time_since_epoch().count();
  auto cur = held_until_.load();
  while (cur != kRevoked && cur < until && !held_until_.compare_exchange_weak(cur, until)) {
  }
}

bool ClaimLease::Revoke(Clock::time_point now) {
  if (!answered_) return false;
  auto cur = held_until_.load();
  while (cur != kRevoked) {
    if (cur == 0 || cur > now.time_since_epoch().count()) return false;
    if (held_until_.compare_exchange_weak(cur, kRevoked)) return true;
  }
  return true;
}

void ClaimLease::Holds(std::vector<std::string> names) {
  std::lock_guard lk(mu_);
  names_ = std::move(names);
}

void ClaimLease::Taking(Clock::time_point sent) {
  // The rows the first statement gives are the oldest: their lease bounds the claim's until a
  // renewal reaches them.
  if (held_until_.load() == 0) Renewed(sent);
  std::lock_guard lk(mu_);
  if (!taking_) taking_ = sent;
}

void ClaimLease::Took(std::span<const std::string> names) {
  std::lock_guard lk(mu_);
  names_.insert(names_.end(), names.begin(), names.end());
  taking_.reset();
}

ClaimLease::Reach ClaimLease::Reached() const {
  const auto now = Clock::now();
  std::lock_guard lk(mu_);
  return {names_, taking_ ? std::min(*taking_, now) : now};
}

ClaimTable::ClaimTable(std::shared_ptr<db::DB> db)
    : db_(std::move(db)), keeper_db_(db_->Ahead()), process_(ProcessName()) {}

std::string ClaimTable::NewOwner() { return fmt::format("{}.{}", process_, ++next_owner_); }

Result<std::vector<std::string>> ClaimTable::Names(const Context& ctx, std::span<const CreationKey> keys) {
  std::vector<std::string> names;
  names.reserve(keys.size());
  for (size_t from = 0; from < keys.size(); from += kPerStatement) {
    const auto part = Part(keys, from);
    db::Args args;
    std::string sql = "SELECT ";
    for (size_t i = 0; i < part.size(); ++i) {
      if (part[i].values.empty()) return Fail("a create's claim needs at least one value");
      sql += i > 0 ? ", CONCAT(?, MD5(CONCAT(" : "CONCAT(?, MD5(CONCAT(";
      args.emplace_back(part[i].kind);
      for (size_t v = 0; v < part[i].values.size(); ++v) {
        sql += v > 0 ? ", " : "";
        sql += "MD5(WEIGHT_STRING(TRIM(TRAILING ' ' FROM CONVERT(? USING utf8mb4)) COLLATE utf8mb4_general_ci))";
        args.emplace_back(part[i].values[v]);
      }
      sql += ")))";
    }
    std::vector<std::string> got(part.size());
    std::vector<db::Dest> dests;
    dests.reserve(got.size());
    for (auto& n : got) dests.emplace_back(&n);
    if (auto st = db_->QueryRowxContext(ctx, sql, std::move(args)).Scan(dests); !st) return Fail(st.error());
    for (auto& n : got) names.push_back(std::move(n));
  }
  return names;
}

Result<std::set<std::string>> ClaimTable::Take(const Context& ctx, std::span<const std::string> names,
                                               const std::string& owner, ClaimLease* lease) {
  std::set<std::string> mine;
  for (size_t from = 0; from < names.size(); from += kPerStatement) {
    const auto part = Part(names, from);
    db::Args args;
    std::string sql = fmt::format("INSERT INTO {} (name, owner, process, expires_at) VALUES ", kTable);
    for (size_t i = 0; i < part.size(); ++i) {
      sql += fmt::format("{}(?, ?, ?, {})", i > 0 ? ", " : "", kExpiry);
      args.emplace_back(part[i]);
      args.emplace_back(owner);
      args.emplace_back(process_);
    }
    // Assigned left to right: the owner first, then the rest only where the row is now the owner's.
    sql +=
        " ON DUPLICATE KEY UPDATE "
        "owner = IF(expires_at < UTC_TIMESTAMP(3) OR process = VALUES(process), VALUES(owner), owner), "
        "process = IF(owner = VALUES(owner), VALUES(process), process), "
        "expires_at = IF(owner = VALUES(owner), VALUES(expires_at), expires_at)";
    if (lease) lease->Taking(Clock::now());
    if (auto r = db_->ExecContext(ClaimStatement(ctx), sql, std::move(args)); !r && !Contended(r.error()))
      return Fail(r.error());
    // Its rows exist from now on: they are renewed while the statement reading them back waits (for
    // a connection of the pool too).
    if (lease) lease->Took(part);
    db::Args look{owner};
    for (const auto& n : part) look.emplace_back(n);
    auto rows = db_->QueryContext(
        ctx, fmt::format("SELECT name FROM {} WHERE owner = ? AND name IN ({})", kTable, Marks(part.size())),
        std::move(look));
    if (!rows) return Fail(rows.error());
    std::vector<std::string> took;
    while (rows->Next()) {
      std::string name;
      if (auto st = rows->Scan({&name}); !st) return Fail(st.error());
      took.push_back(std::move(name));
    }
    if (auto e = rows->Err()) return Fail(e);
    mine.insert(std::make_move_iterator(took.begin()), std::make_move_iterator(took.end()));
  }
  return mine;
}

std::vector<std::string> ClaimTable::Release(std::span<const std::string> names, const std::string& owner) {
  std::vector<std::string> left;
  if (names.empty()) return left;
  const HeldNames held{owner, {names.begin(), names.end()}};
  for (auto& h : Remove(*db_, std::span(&held, 1), Clock::now() + kClaimStatement))
    left.insert(left.end(), h.names.begin(), h.names.end());
  return left;
}

std::vector<HeldNames> ClaimTable::Remove(std::span<const HeldNames> held, Clock::time_point stop, Error* err) {
  return Remove(*keeper_db_, held, stop, err);
}

std::vector<HeldNames> ClaimTable::Remove(db::DB& db, std::span<const HeldNames> held, Clock::time_point stop,
                                          Error* err) {
  // Every row as (owner, name): the rows of many small creates go in few statements.
  using Rows = std::span<const std::pair<size_t, const std::string*>>;
  std::vector<std::pair<size_t, const std::string*>> rows;
  for (size_t o = 0; o < held.size(); ++o)
    for (const auto& n : held[o].names) rows.emplace_back(o, &n);
  std::vector<std::vector<std::string>> left(held.size());
  bool out_of_reach = false;
  // Removes the rows of `part` (of one owner or several), in one statement that ends by `end`.
  auto send = [&](Rows part, Clock::time_point end) {
    if (out_of_reach || Clock::now() >= stop) return false;
    const bool one = part.front().first == part.back().first;
    db::Args args;
    std::string sql;
    if (one) {
      args.emplace_back(held[part[0].first].owner);
      for (const auto& r : part) args.emplace_back(*r.second);
      sql = fmt::format("{} WHERE owner = ? AND name IN ({})", kDeleteByName, Marks(part.size()));
    } else {
      // The names first, so that the rows are found by their key.
      std::string pairs;
      for (const auto& r : part) args.emplace_back(*r.second);
      for (const auto& r : part) {
        args.emplace_back(*r.second);
        args.emplace_back(held[r.first].owner);
        pairs += pairs.empty() ? "(?, ?)" : ", (?, ?)";
      }
      sql = fmt::format("{} WHERE name IN ({}) AND (name, owner) IN ({})", kDeleteByName,
                        Marks(part.size()), pairs);
    }
    framework::context::CancelFunc cancel;
    const Context ctx = Context::Background().WithStop().WithDeadline(end, &cancel);
    auto r = db.ExecContext(ClaimStatement(ctx), sql, std::move(args));
    if (cancel) cancel();
    if (r) return true;
    if (err && !*err) *err = r.error();
    // Once no statement can reach the database, the rest wait for a later try.
    out_of_reach = OutOfReach(r.error());
    return false;
  };
  auto keep = [&](Rows part) {
    for (const auto& r : part) left[r.first].push_back(*r.second);
  };
  for (size_t from = 0; from < rows.size(); from += kPerStatement) {
    const auto part = Rows(rows).subspan(from, std::min(kPerStatement, rows.size() - from));
    if (send(part, std::min(stop, Clock::now() + kClaimStatement))) continue;
    if (out_of_reach || part.front().first == part.back().first) {
      keep(part);
      continue;
    }
    // Which owner's rows held it up is unknown (a row another session holds locked makes each
    // statement naming it wait to its end): each owner's go alone, the time left shared among them.
    std::vector<Rows> owners;
    for (size_t i = 0; i < part.size();) {
      size_t end = i;
      while (end < part.size() && part[end].first == part[i].first) ++end;
      owners.push_back(part.subspan(i, end - i));
      i = end;
    }
    for (size_t i = 0; i < owners.size(); ++i) {
      const auto now = Clock::now();
      const auto share = now < stop ? (stop - now) / static_cast<int64_t>(owners.size() - i) : Clock::duration{};
      if (!send(owners[i], now + std::min<Clock::duration>(share, kClaimStatement))) keep(owners[i]);
    }
  }
  std::vector<HeldNames> out;
  for (size_t o = 0; o < held.size(); ++o)
    if (!left[o].empty()) out.push_back({held[o].owner, std::move(left[o])});
  return out;
}

Result<bool> ClaimTable::Extend(const Context& ctx, std::span<const std::string> names, const std::string& owner) {
  int64_t extended = 0;
  auto st = PerPart(names, owner, [&](Values, const std::string& marks, db::Args args) -> Status {
    // The expiry always moves (by 1 ms at least), so the count of changed rows is that of the
    // owner's rows.
    auto r = db_->ExecContext(db::ReadCommitted(ctx),
                              fmt::format("UPDATE {} SET expires_at = GREATEST(expires_at + INTERVAL 1000 MICROSECOND, "
                                          "{}) WHERE owner = ? AND name IN ({})",
                                          kByName, kExpiry, marks),
                              std::move(args));
    if (!r) return Fail(r.error());
    auto changed = r->RowsAffected();
    if (!changed) return Fail(changed.error());
    extended += *changed;
    return {};
  });
  if (!st) return Fail(st.error());
  return extended == static_cast<int64_t>(names.size());
}

std::vector<std::optional<ClaimTable::Renewal>> ClaimTable::Renew(std::span<const HeldNames> held,
                                                                 Clock::time_point stop, Error* err,
                                                                 Clock::time_point ends_by) {
  std::vector<std::optional<Renewal>> out(held.size());
  std::vector<bool> failed(held.size(), false);
  std::vector<size_t> order(held.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return held[a].names.size() < held[b].names.size(); });
  // One statement on the rows of `names` of the owners `owners`.
  auto send = [&](std::span<const std::string* const> names,
                  std::span<const size_t> owners) -> std::optional<Renewal> {
    db::Args args;
    for (const auto* n : names) args.emplace_back(*n);
    for (size_t o : owners) args.emplace_back(held[o].owner);
    framework::context::CancelFunc cancel;
    const Context ctx =
        Context::Background().WithStop().WithDeadline(std::min(ends_by, Clock::now() + kClaimStatement), &cancel);
    const auto sent = Clock::now();
    auto r = keeper_db_->ExecContext(ClaimStatement(ctx),
                                     fmt::format("UPDATE {} SET expires_at = {} WHERE name IN ({}) AND owner IN ({})",
                                                 kByName, kExpiry, Marks(names.size()), Marks(owners.size())),
                                     std::move(args));
    if (cancel) cancel();
    if (!r) {
      if (err && !*err) *err = r.error();
      return std::nullopt;
    }
    return Renewal{sent, Clock::now()};
  };
  auto renewed = [&](size_t o, const Renewal& r) {
    if (failed[o]) return;
    if (!out[o]) {
      out[o] = r;
      return;
    }
    out[o]->sent = std::min(out[o]->sent, r.sent);
    out[o]->answered = std::max(out[o]->answered, r.answered);
  };
  auto fail = [&](size_t o) {
    failed[o] = true;
    out[o].reset();
  };
  std::vector<const std::string*> names;
  for (size_t k = 0; k < order.size();) {
    if (Clock::now() >= stop) break;
    const size_t first = order[k];
    if (held[first].names.size() >= kRenewPerStatement) {
      const auto& all = held[first].names;
      for (size_t from = 0; from < all.size() && !failed[first]; from += kRenewPerStatement) {
        names.clear();
        for (size_t i = from; i < std::min(all.size(), from + kRenewPerStatement); ++i) names.push_back(&all[i]);
        auto r = Clock::now() < stop ? send(names, std::span(&first, 1)) : std::nullopt;
        if (r) {
          renewed(first, *r);
        } else {
          fail(first);
        }
      }
      ++k;
      continue;
    }
    size_t end = k, count = 0;
    while (end < order.size() && count + held[order[end]].names.size() <= kRenewPerStatement)
      count += held[order[end++]].names.size();
    const std::span<const size_t> owners(order.data() + k, end - k);
    names.clear();
    for (size_t o : owners)
      for (const auto& n : held[o].names) names.push_back(&n);
    if (auto r = send(names, owners)) {
      for (size_t o : owners) renewed(o, *r);
    } else if (owners.size() == 1) {
      fail(owners[0]);
    } else {
      // Which of them held it up is unknown: each goes alone.
      for (const size_t& o : owners) {
        names.clear();
        for (const auto& n : held[o].names) names.push_back(&n);
        auto alone = Clock::now() < stop ? send(names, std::span(&o, 1)) : std::nullopt;
        if (alone) {
          renewed(o, *alone);
        } else {
          fail(o);
        }
      }
    }
    k = end;
  }
  return out;
}

Status ClaimTable::Prolong(const Context& ctx, db::ExtContext& tx, std::span<const std::string> names,
                           const std::string& owner) {
  return PerPart(names, owner, [&](Values, const std::string& marks, db::Args args) -> Status {
    auto r = tx.ExecContext(
        ctx, fmt::format("UPDATE {} SET expires_at = {} WHERE owner = ? AND name IN ({})", kByName, kExpiry, marks),
        std::move(args));
    if (!r) return Fail(r.error());
    return {};
  });
}

Result<size_t> ClaimTable::RemoveExpired(const Context& ctx) {
  // Read without locks, then removed by name where still past their expiry: a scan that deletes
  // would lock every row it passes, held by running creates too.
  auto rows = keeper_db_->QueryContext(
      ctx, fmt::format("SELECT name FROM {} WHERE expires_at < UTC_TIMESTAMP(3) LIMIT {}", kTable, kPerStatement));
  if (!rows) return Fail(rows.error());
  std::vector<std::string> names;
  while (rows->Next()) {
    std::string name;
    if (auto st = rows->Scan({&name}); !st) return Fail(st.error());
    names.push_back(std::move(name));
  }
  if (auto e = rows->Err()) return Fail(e);
  if (names.empty()) return size_t{0};
  db::Args args;
  for (const auto& n : names) args.emplace_back(n);
  auto r = keeper_db_->ExecContext(
      ClaimStatement(ctx),
      fmt::format("{} WHERE name IN ({}) AND expires_at < UTC_TIMESTAMP(3)", kDeleteByName, Marks(names.size())),
      std::move(args));
  if (!r) return Fail(r.error());
  return names.size();
}

Status ClaimTable::Write(const Context& ctx, std::span<const std::string> names, const std::string& owner,
                         const std::function<Status(const std::shared_ptr<db::ExtContext>&)>& write,
                         std::function<void()> settled, bool& unanswered, std::function<void()> unknowable,
                         const std::function<Status(db::ExtContext&)>& before_commit, ClaimLease* keep,
                         WriteLength length) {
  if (auto e = ctx.Err()) {
    settled();
    return Fail(e);
  }
  // At READ COMMITTED its locking reads lock the rows they find, and no gap beside them where
  // another create's claim would go.
  const auto write_ctx = db::ReadCommitted(ctx);
  auto begun = length == WriteLength::kLong ? db_->BeginLasting(write_ctx) : db_->Begin(write_ctx);
  if (!begun) {
    settled();
    return Fail(begun.error());
  }
  std::shared_ptr<db::Tx> tx = std::move(*begun);
  // Runs when the transaction ends, or once its session has, should its COMMIT go unanswered.
  tx->OnSettled(std::move(settled), std::move(unknowable));
  int64_t held = 0;
  const auto locking = Clock::now();
  auto locked = PerPart(names, owner, [&](Values, const std::string& marks, db::Args args) -> Status {
    int64_t count = 0;
    // The rows stay locked until the transaction ends: no create takes them over meanwhile.
    auto st = tx->QueryRowxContext(
                    ctx,
                    fmt::format("SELECT COUNT(*) FROM {} WHERE owner = ? AND name IN ({}) FOR UPDATE", kByName, marks),
                    std::move(args))
                  .Scan({&count});
    held += count;
    return st;
  });
  if (!locked) {
    (void)tx->Rollback();
    return locked;
  }
  if (held != static_cast<int64_t>(names.size())) {
    (void)tx->Rollback();
    return Fail(ErrClaimLapsed());
  }
  // From here on a failed write can be undone while the rows stay locked, and the claim kept with a
  // new lease, rather than left to a lapse that a sweep or another create may act on before its
  // take-back.
  const bool keeping = keep && !ctx.Err() && tx->ExecContext(ctx, "SAVEPOINT claimed");
  // Prolonging the rows takes as many statements as locking them did: kept only where that surely
  // ends by the deadline (one cut there would end the transaction, and leave the claim as it was).
  const auto lock_took = Clock::now() - locking;
  auto time_to_keep = [&] {
    const auto d = ctx.Deadline();
    return !d || *d - Clock::now() > 2 * lock_took + std::chrono::milliseconds(500);
  };
  // Whether the claim is kept here: where one statement keeps it, or where the rows' lease as the
  // rollback leaves it may pass before the keeper's next renewal reaches them. A large claim's write
  // that failed early (a batch refused at its first rows) leaves that to the keeper, and its
  // take-back the time that keeping thousands of names would take.
  auto worth_keeping = [&] {
    if (names.size() <= kPerStatement) return true;
    const auto until = keep->HeldUntil();
    return !until || *until - Clock::now() < kClaimRenewal + kClaimStatement;
  };
  // A write that failed part-way stores nothing: the create answers that it failed.
  if (auto st = write(tx); !st) {
    if (keeping && !ctx.Err() && !keep->Revoked() && worth_keeping() && time_to_keep()) {
      // The COMMIT that keeps the claim goes by the write's deadline (that of every statement the
      // transaction ran), and within a claim statement's time.
      framework::context::CancelFunc cancel;
      const Context kept = ctx.WithTimeout(kClaimStatement, &cancel);
      const auto sent = Clock::now();
      const bool done = tx->ExecContext(kept, "ROLLBACK TO SAVEPOINT claimed") && Prolong(kept, *tx, names, owner) &&
                        !kept.Err() && tx->Commit();
      if (cancel) cancel();
      if (done) {
        keep->Renewed(sent);
        return st;
      }
    }
    (void)tx->Rollback();
    return st;
  }
  if (before_commit && !ctx.Err()) {
    if (auto last = before_commit(*tx); !last) {
      (void)tx->Rollback();
      return last;
    }
  }
  // Looked at right before the COMMIT: a write that outlived its context is rolled back.
  if (auto e = ctx.Err()) {
    (void)tx->Rollback();
    return Fail(e);
  }
  Status end = tx->Commit();
  // Refused because the server had ended the transaction: it stored nothing, surely.
  if (!end && !end.error().Is(db::ErrTxEnded())) unanswered = true;
  return end;
}

}  // namespace velk::service
