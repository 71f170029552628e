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

  Result<std::vector<Debt>> Load(const Context& ctx, int64_t after, const std::vector<IdRange>& also,
                                 size_t limit) override {
    std::string where = "id > ?";
    db::Args args{after};
    for (const auto& r : also) {
      where += " OR id BETWEEN ? AND ?";
      args.emplace_back(r.first);
      args.emplace_back(r.last);
    }
    auto rows = db_->QueryxContext(
        ctx.WithTimeout(kStatementTimeout),
        fmt::format("SELECT id, cache_key, writers FROM {} WHERE {} ORDER BY id LIMIT {}", kDebtTable, where, limit),
        std::move(args));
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

void DebtLookout::Looked(const std::vector<int64_t>& ids, bool cut, Clock::time_point now) {
  std::vector<Gap> gaps;
  // Ids from `a` to `b` were not read. Those still missed since an earlier look keep their time;
  // those above the highest id read before (any, before a look has read one) are missed from now;
  // the others were read before and are gone since.
  auto missed = [&](int64_t a, int64_t b) {
    for (const auto& g : gaps_) {
      const int64_t lo = std::max(a, g.first), hi = std::min(b, g.last);
      if (lo <= hi) gaps.push_back({lo, hi, g.since});
    }
    if (b > top_) gaps.push_back({std::max(a, top_ + 1), b, now});
  };
  // The look read the ids above read_to_ and those in gaps_: below the first of these it read none.
  int64_t next = (gaps_.empty() ? read_to_ : std::min(read_to_, gaps_.front().first - 1)) + 1;
  for (int64_t id : ids) {
    if (id > next) missed(next, id - 1);
    next = id + 1;
  }
  if (cut && !ids.empty()) {
    // Nothing above the last id read was looked at: its gaps stay as they are.
    for (const auto& g : gaps_)
      if (g.last >= next) gaps.push_back({std::max(g.first, next), g.last, g.since});
  } else if (next <= top_) {
    missed(next, top_);
  }
  // A cut look read all it asks for up to its last id; below read_to_ it asks only for the gaps.
  const int64_t read_to = cut && !ids.empty() ? std::max(read_to_, ids.back()) : std::max(top_, next - 1);
  if (!ids.empty()) top_ = std::max(top_, ids.back());
  std::erase_if(gaps, [&](const Gap& g) { return now - g.since >= grace_; });
  gaps_ = std::move(gaps);
  read_to_ = read_to;
}

std::vector<DebtLookout::IdRange> DebtLookout::Also() const {
  std::vector<IdRange> out;
  for (const auto& g : gaps_) {
    if (g.first > read_to_) break;  // read as ids above read_to_
    const int64_t last = std::min(g.last, read_to_);
    if (out.size() < kMaxRanges) {
      out.push_back({g.first, last});
    } else {
      out.back().last = last;
    }
  }
  return out;
}

void DebtLookout::Again(int64_t id) { read_to_ = std::min(read_to_, id - 1); }

}  // namespace velk::framework::cache
