#include "framework/cache/instance_table.h"

#include <fmt/format.h>

#include "framework/database/ext_context.h"

namespace velk::framework::cache {

const Error& ErrNoInstanceStore() {
  static const Error e = Error::New("the table of redis instances is missing");
  return e;
}

namespace {

namespace db = framework::database;

constexpr std::chrono::seconds kStatementTimeout{2};
// The database's clock in Unix milliseconds: every server's lease is read against the same one.
// Counted from the UTC time, which no session's time zone changes: the local time repeats an hour
// when daylight saving ends, and a lease read from it would be an hour off then.
constexpr std::string_view kNowMs = "(TIMESTAMPDIFF(MICROSECOND, '1970-01-01 00:00:00', UTC_TIMESTAMP(6)) DIV 1000)";
// MariaDB's and MySQL's "Table ... doesn't exist".
constexpr unsigned int kNoSuchTable = 1146;

class InstanceTable final : public InstanceStore {
 public:
  explicit InstanceTable(std::shared_ptr<db::ExtContext> db) : db_(std::move(db)) {}

  Status Check(const Context& ctx) override {
    auto rows = db_->QueryxContext(ctx.WithTimeout(kStatementTimeout),
                                   fmt::format("SELECT place FROM {} LIMIT 0", kInstanceTable));
    if (!rows) return Fail(Missing(rows.error()));
    while (rows->Next()) {
    }
    if (Error e = rows->Err()) return Fail(Missing(e));
    return {};
  }

  Result<Claim> Take(const Context& ctx, const std::string& place, const std::string& run_id,
                     const std::string& cleaner, std::chrono::milliseconds lease) override {
    Context sctx = ctx.WithTimeout(kStatementTimeout);
    // None recorded (a new install, or the first start after the table came): there is nothing to
    // compare with, and the instance is taken as it is, as servers did before they kept a record.
    auto inserted = db_->ExecContext(
        sctx, fmt::format("INSERT IGNORE INTO {} (place, run_id, cleaned) VALUES (?, ?, 1)", kInstanceTable),
        {place, run_id});
    if (!inserted) return Fail(Error::Wrap("record a redis instance", inserted.error()));
    if (auto n = inserted->RowsAffected(); n && *n > 0) return Claim::kKnown;
    // Another instance recorded, or a clean-up whose cleaner stopped renewing its lease.
    auto updated = db_->ExecContext(
        sctx,
        fmt::format("UPDATE {0} SET run_id = ?, cleaned = 0, cleaner = ?, lease_until = {1} + ? WHERE place = ? AND "
                    "(run_id <> ? OR (cleaned = 0 AND (lease_until < {1} OR cleaner = ?)))",
                    kInstanceTable, kNowMs),
        {run_id, cleaner, static_cast<int64_t>(lease.count()), place, run_id, cleaner});
    if (!updated) return Fail(Error::Wrap("claim the clean-up of a redis instance", updated.error()));
    if (auto n = updated->RowsAffected(); n && *n > 0) return Claim::kMine;
    std::string recorded;
    int64_t cleaned = 0;
    auto st = db_->QueryRowxContext(sctx, fmt::format("SELECT run_id, cleaned FROM {} WHERE place = ?", kInstanceTable),
                                    {place})
                  .Scan({&recorded, &cleaned});
    if (!st) return Fail(Error::Wrap("read the redis instance recorded", st.error()));
    return recorded == run_id && cleaned != 0 ? Claim::kKnown : Claim::kTaken;
  }

  Result<bool> Renew(const Context& ctx, const std::string& place, const std::string& run_id,
                     const std::string& cleaner, std::chrono::milliseconds lease) override {
    Context sctx = ctx.WithTimeout(kStatementTimeout);
    auto done = db_->ExecContext(
        sctx,
        fmt::format("UPDATE {} SET lease_until = {} + ? WHERE place = ? AND run_id = ? AND cleaner = ? AND cleaned = 0",
                    kInstanceTable, kNowMs),
        {static_cast<int64_t>(lease.count()), place, run_id, cleaner});
    if (!done) return Fail(Error::Wrap("renew the clean-up of a redis instance", done.error()));
    if (auto n = done->RowsAffected(); n && *n > 0) return true;
    // Nothing changed: the claim is another's, or its lease already ended where it ends now.
    std::string recorded, holder;
    int64_t cleaned = 0;
    auto st =
        db_->QueryRowxContext(sctx, fmt::format("SELECT run_id, cleaner, cleaned FROM {} WHERE place = ?", kInstanceTable),
                              {place})
            .Scan({&recorded, &holder, &cleaned});
    if (!st && st.error().Is(db::ErrNoRows())) return false;
    if (!st) return Fail(Error::Wrap("read the clean-up of a redis instance", st.error()));
    return recorded == run_id && holder == cleaner && cleaned == 0;
  }

  Result<bool> Cleaned(const Context& ctx, const std::string& place, const std::string& run_id,
                       const std::string& cleaner) override {
    // A match always changes the row: the cleaner named is never empty.
    auto done = db_->ExecContext(
        ctx.WithTimeout(kStatementTimeout),
        fmt::format("UPDATE {} SET cleaned = 1, cleaner = '' WHERE place = ? AND run_id = ? AND cleaner = ?",
                    kInstanceTable),
        {place, run_id, cleaner});
    if (!done) return Fail(Error::Wrap("record the clean-up of a redis instance", done.error()));
    auto n = done->RowsAffected();
    if (!n) return Fail(Error::Wrap("record the clean-up of a redis instance", n.error()));
    return *n > 0;
  }

 private:
  static Error Missing(Error e) {
    const auto* m = e.As<db::MySQLError>();
    if (m && m->Number == kNoSuchTable) return Error::WithCauses(e.Text(), {ErrNoInstanceStore(), e});
    return e;
  }

  std::shared_ptr<db::ExtContext> db_;
};

}  // namespace

std::shared_ptr<InstanceStore> NewInstanceTable(std::shared_ptr<database::ExtContext> db) {
  return std::make_shared<InstanceTable>(std::move(db));
}

}  // namespace velk::framework::cache
