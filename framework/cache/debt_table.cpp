#include "framework/cache/debt_table.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "framework/database/ext_context.h"

namespace velk::framework::cache {

namespace {

namespace db = framework::database;

// Rows per statement, and each statement's deadline.
constexpr size_t kRowsPerStatement = 200;
constexpr std::chrono::seconds kStatementTimeout{5};

// Writer names hold neither commas nor blanks.
std::string Joined(const std::vector<std::string>& writers) {
  std::string out;
  for (const auto& w : writers) out += (out.empty() ? "" : ",") + w;
  return out;
}

std::vector<std::string> Split(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    if (comma != 0) out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::string Placeholders(size_t n, std::string_view one) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.append(i ? ", " : "").append(one);
  return out;
}

class DebtTable final : public DebtStore {
 public:
  explicit DebtTable(std::shared_ptr<db::ExtContext> db) : db_(std::move(db)) {}

  Status Keep(const Context& ctx, const std::vector<Debt>& debts) override {
    for (size_t at = 0; at < debts.size(); at += kRowsPerStatement) {
      const size_t n = std::min(kRowsPerStatement, debts.size() - at);
      db::Args args;
      args.reserve(2 * n);
      for (size_t i = at; i < at + n; ++i) {
        args.emplace_back(debts[i].key);
        args.emplace_back(Joined(debts[i].writers));
      }
      auto done = db_->ExecContext(ctx.WithTimeout(kStatementTimeout),
                                   fmt::format("INSERT INTO {} (cache_key, writers) VALUES {}", kDebtTable,
                                               Placeholders(n, "(?, ?)")),
                                   std::move(args));
      if (!done) return Fail(Error::Wrap("keep owed cache invalidations", done.error()));
    }
    return {};
  }

  Result<std::vector<Debt>> Load(const Context& ctx, size_t limit) override {
    auto rows = db_->QueryxContext(
        ctx.WithTimeout(kStatementTimeout),
        fmt::format("SELECT id, cache_key, writers FROM {} ORDER BY id LIMIT {}", kDebtTable, limit));
    if (!rows) return Fail(Error::Wrap("read owed cache invalidations", rows.error()));
    std::vector<Debt> out;
    while (rows->Next()) {
      Debt d;
      std::string writers;
      if (auto st = rows->Scan({&d.id, &d.key, &writers}); !st)
        return Fail(Error::Wrap("read owed cache invalidations", st.error()));
      d.writers = Split(writers);
      out.push_back(std::move(d));
    }
    if (Error e = rows->Err()) return Fail(Error::Wrap("read owed cache invalidations", e));
    return out;
  }

  Status Remove(const Context& ctx, const std::vector<int64_t>& ids) override {
    for (size_t at = 0; at < ids.size(); at += kRowsPerStatement) {
      const size_t n = std::min(kRowsPerStatement, ids.size() - at);
      db::Args args(ids.begin() + static_cast<std::ptrdiff_t>(at), ids.begin() + static_cast<std::ptrdiff_t>(at + n));
      auto done = db_->ExecContext(ctx.WithTimeout(kStatementTimeout),
                                   fmt::format("DELETE FROM {} WHERE id IN ({})", kDebtTable, Placeholders(n, "?")),
                                   std::move(args));
      if (!done) return Fail(Error::Wrap("remove paid cache invalidations", done.error()));
    }
    return {};
  }

 private:
  std::shared_ptr<db::ExtContext> db_;
};

}  // namespace

std::shared_ptr<DebtStore> NewDebtTable(std::shared_ptr<database::ExtContext> db) {
  return std::make_shared<DebtTable>(std::move(db));
}

}  // namespace velk::framework::cache
