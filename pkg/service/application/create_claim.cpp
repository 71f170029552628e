#include "pkg/service/application/create_claim.h"

#include <unistd.h>

#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "framework/database/database.h"
#include "framework/database/rows.h"
#include "framework/logger/logger.h"

namespace velk::service {

namespace {

namespace db = framework::database;
using Clock = framework::context::Clock;

constexpr std::string_view kTable = "create_claim";
// The server's error numbers (mysqld_error.h, not on this library's path).
constexpr unsigned kLockWaitTimeout = 1205;  // ER_LOCK_WAIT_TIMEOUT
constexpr unsigned kLockDeadlock = 1213;     // ER_LOCK_DEADLOCK
constexpr unsigned kNoSuchThread = 1094;     // ER_NO_SUCH_THREAD
// Names one statement reads or claims: a batch may claim thousands.
constexpr size_t kPerStatement = 64;
// How long the renewer's and a release's statements may take.
constexpr std::chrono::seconds kHousekeeping{5};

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

std::string ProcessName() {
  std::random_device rd;
  const uint64_t r = (uint64_t{rd()} << 32) ^ rd();
  return fmt::format("{:016x}.{}", r, getpid());
}

Error Lapsed() { return Error::New("the create's claim on its names lapsed: another create may work on them"); }

}  // namespace

ClaimTable::ClaimTable(std::shared_ptr<db::DB> db) : db_(std::move(db)), process_(ProcessName()) {
  renewer_ = std::thread([this] { Renew(); });
}

ClaimTable::~ClaimTable() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (renewer_.joinable()) renewer_.join();
}

std::string ClaimTable::NewOwner() {
  std::lock_guard lk(mu_);
  return fmt::format("{}.{}", process_, ++next_owner_);
}

void ClaimTable::Held(int delta) {
  std::lock_guard lk(mu_);
  held_ += delta;
}

Result<std::vector<std::string>> ClaimTable::Names(const Context& ctx, std::span<const CreationKey> keys) {
  std::vector<std::string> names;
  names.reserve(keys.size());
  for (size_t from = 0; from < keys.size(); from += kPerStatement) {
    const auto part = keys.subspan(from, std::min(kPerStatement, keys.size() - from));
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
                                               const std::string& owner) {
  std::set<std::string> mine;
  for (size_t from = 0; from < names.size(); from += kPerStatement) {
    const auto part = names.subspan(from, std::min(kPerStatement, names.size() - from));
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
    if (auto r = db_->ExecContext(ctx, sql, std::move(args)); !r && !Contended(r.error())) return Fail(r.error());
    db::Args look{owner};
    for (const auto& n : part) look.emplace_back(n);
    auto rows = db_->QueryContext(
        ctx, fmt::format("SELECT name FROM {} WHERE owner = ? AND name IN ({})", kTable, Marks(part.size())),
        std::move(look));
    if (!rows) return Fail(rows.error());
    while (rows->Next()) {
      std::string name;
      if (auto st = rows->Scan({&name}); !st) return Fail(st.error());
      mine.insert(std::move(name));
    }
    if (auto e = rows->Err()) return Fail(e);
  }
  return mine;
}

void ClaimTable::Release(std::span<const std::string> names, const std::string& owner) {
  if (names.empty()) return;
  framework::context::CancelFunc cancel;
  const Context ctx = Context::Background().WithTimeout(kHousekeeping, &cancel);
  std::vector<std::string> left;
  for (size_t from = 0; from < names.size(); from += kPerStatement) {
    const auto part = names.subspan(from, std::min(kPerStatement, names.size() - from));
    db::Args args{owner};
    for (const auto& n : part) args.emplace_back(n);
    auto r = db_->ExecContext(
        ctx, fmt::format("DELETE FROM {} WHERE owner = ? AND name IN ({})", kTable, Marks(part.size())),
        std::move(args));
    if (!r) {
      framework::logger::Default().Error("release a create's claim failed, it is removed later or lapses",
                                         {framework::logger::String("owner", owner), framework::logger::Err(r.error())});
      left.insert(left.end(), part.begin(), part.end());
    }
  }
  if (cancel) cancel();
  if (!left.empty()) {
    std::lock_guard lk(mu_);
    unreleased_.emplace_back(owner, std::move(left));
  }
}

Status ClaimTable::Write(const Context& ctx, std::span<const std::string> names, const std::string& owner,
                         const std::function<Status(const std::shared_ptr<db::ExtContext>&)>& write,
                         uint64_t& broken) {
  if (auto e = ctx.Err()) return Fail(e);
  auto begun = db_->Begin();
  if (!begun) return Fail(begun.error());
  std::shared_ptr<db::Tx> tx = std::move(*begun);
  uint64_t conn = 0;
  int64_t held = 0;
  for (size_t from = 0; from < names.size(); from += kPerStatement) {
    const auto part = names.subspan(from, std::min(kPerStatement, names.size() - from));
    db::Args args{owner};
    for (const auto& n : part) args.emplace_back(n);
    int64_t count = 0;
    // The rows stay locked until the transaction ends: no create takes them over meanwhile.
    auto st = tx->QueryRowxContext(ctx,
                                   fmt::format("SELECT CONNECTION_ID(), COUNT(*) FROM {} WHERE owner = ? AND name IN "
                                               "({}) FOR UPDATE",
                                               kTable, Marks(part.size())),
                                   std::move(args))
                  .Scan({&conn, &count});
    if (!st) {
      if (!tx->Rollback() && conn != 0) broken = conn;
      return st;
    }
    held += count;
  }
  if (held != static_cast<int64_t>(names.size())) {
    (void)tx->Rollback();
    return Fail(Lapsed());
  }
  Status st = write(tx);
  const bool in_time = !ctx.Err();
  Status end = in_time ? tx->Commit() : tx->Rollback();
  if (!end) broken = conn;
  if (!st) return st;
  if (!in_time) return Fail(ctx.Err());
  return end;
}

Status ClaimTable::Kill(const Context& ctx, uint64_t id) {
  auto r = db_->ExecContext(ctx, fmt::format("KILL {}", id));
  if (!r) {
    const auto* m = r.error().As<db::MySQLError>();
    if (m != nullptr && m->Number == kNoSuchThread) return {};
    return Fail(r.error());
  }
  return {};
}

void ClaimTable::Renew() {
  std::unique_lock lk(mu_);
  while (!stop_) {
    cv_.wait_for(lk, kClaimRenewal, [&] { return stop_; });
    if (stop_) break;
    auto unreleased = std::move(unreleased_);
    unreleased_.clear();
    const bool held = held_ > 0;
    lk.unlock();
    for (const auto& [owner, names] : unreleased) Release(names, owner);
    if (held) {
      framework::context::CancelFunc cancel;
      const Context ctx = Context::Background().WithTimeout(kHousekeeping, &cancel);
      auto r = db_->ExecContext(ctx, fmt::format("UPDATE {} SET expires_at = {} WHERE process = ?", kTable, kExpiry),
                                {process_});
      if (cancel) cancel();
      if (!r)
        framework::logger::Default().Error("renew the creates' claims failed",
                                           {framework::logger::Err(r.error())});
    }
    lk.lock();
  }
}

}  // namespace velk::service
