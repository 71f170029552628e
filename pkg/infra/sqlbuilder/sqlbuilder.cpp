/*
 * Collects conditions, order and limit, assembles them into SQL text with "?" placeholders and
 * runs it on the bound ExtContext. Build is the one place where the parts are joined and the
 * values lined up with their placeholders. Reads and writes both stop early on an empty key, and
 * updates and deletes are also refused when no condition is left. The Where family returns a
 * changed copy, while Between, Like, Order, Limit and Alias change the executor itself, so the
 * result of a Where call must be kept or chained.
 */
#include "pkg/infra/sqlbuilder/sqlbuilder.h"

#include <fmt/format.h>

namespace velk::infra::sqlbuilder {

const Error& ErrNoCondition() {
  static const Error e = Error::New("statement without a condition would touch every row");
  return e;
}

namespace {
// An executor made without a SQL handle only assembles text.
Error Unbound() { return Error::New("sql builder: executor has no SQL handle"); }
}  // namespace

// Wraps the same error as a write that ran and changed nothing, so callers testing for it need no
// extra case for an empty key.
Status Executor::NoRowForEmptyKey(std::string_view statement) const {
  return Fail(Error::Wrap(fmt::format("{} with empty key {}", statement, empty_key_),
                          db::ErrSqlExecuteButNoRowsAffected()));
}

namespace detail {
std::string TypeName(const std::type_info& t) { return db::detail::TypeName(t); }
}  // namespace detail

// Keeps "a.editable = 1" but silently drops text holding neither "=" nor an upper-case "IN", such
// as "a.x IS NULL".
Executor Executor::WhereRaw(Ident key) const {
  Executor out = *this;
  const std::string_view k = key.text();
  if (k.find('=') != std::string_view::npos || k.find("IN") != std::string_view::npos)
    out.conds_.push_back(Cond{std::string(k), {}});
  return out;
}

Executor Executor::WhereEq(Ident key, db::Value v) const {
  Executor out = *this;
  out.conds_.push_back(Cond{std::string(key.text()) + " = ?", db::Args{std::move(v)}});
  return out;
}

// Three values for "id" give "id IN (?,?,?)". Callers pass at least two values; none would give
// "IN ()", which MySQL rejects.
Executor Executor::WhereIn(Ident key, db::Args vals) const {
  Executor out = *this;
  std::string text(key.text());
  text += " IN (";
  for (size_t i = 0; i < vals.size(); ++i) {
    if (i > 0) text += ',';
    text += '?';
  }
  text += ')';
  out.conds_.push_back(Cond{std::move(text), std::move(vals)});
  return out;
}

Executor Executor::MatchNothing(Ident key) const {
  Executor out = *this;
  // The first empty key is the one named in logs and errors. Nothing clears it, so conditions
  // added later cannot make the executor match again.
  if (out.empty_key_.empty()) out.empty_key_ = std::string(key.text());
  // Only a hand-written statement built from the tail ever runs with it.
  out.conds_.push_back(Cond{"FALSE", {}});
  return out;
}

bool Executor::SkipEmptyKey(std::string_view statement, const std::source_location& loc) const {
  if (empty_key_.empty()) return false;
  log_.Log(ctx_, logger::Level::Debug, fmt::format("skip sql with empty key {}:{}", empty_key_, statement),
           {logger::Caller(loc)});
  return true;
}

Executor& Executor::Between(Ident column, db::Value low, db::Value high) {
  conds_.push_back(Cond{std::string(column.text()) + " BETWEEN ? AND ?", db::Args{std::move(low), std::move(high)}});
  return *this;
}

// "ab" is bound as "%ab%". Empty text is not dropped as in Where: it becomes "%%", which matches
// any non-NULL value.
Executor& Executor::Like(Ident column, std::string_view text) {
  std::string pattern;
  pattern.reserve(text.size() + 2);
  pattern.append(1, '%').append(text).append(1, '%');
  conds_.push_back(Cond{std::string(column.text()) + " LIKE ?", db::Args{db::Value(std::move(pattern))}});
  return *this;
}

Executor& Executor::Order(Ident column, bool ascending) {
  order_ = fmt::format(" ORDER BY {} {}", column.text(), ascending ? "ASC" : "DESC");
  return *this;
}

// Offset comes first: Limit(20, 10) skips 20 rows and returns up to 10. A second call replaces the
// first.
Executor& Executor::Limit(uint64_t offset, uint64_t count) {
  limit_ = fmt::format(" LIMIT {}, {}", offset, count);
  return *this;
}

// Takes effect only in the overloads that get a record; those given a table name use that text as
// it stands.
Executor& Executor::Alias(Ident name) {
  alias_ = std::string(name.text());
  return *this;
}

// `initial` holds the values of placeholders in the head. For "UPDATE t SET a = ?" with the
// condition "id = ?", the values are a's, then id's; swapping them would bind each to the wrong
// column.
Statement Executor::Build(std::string head, db::Args initial) const {
  Statement st{std::move(head), std::move(initial)};
  if (!conds_.empty()) {
    st.text += " WHERE ";
    for (size_t i = 0; i < conds_.size(); ++i) {
      if (i > 0) st.text += " AND ";
      st.text += conds_[i].text;
      st.values.insert(st.values.end(), conds_[i].values.begin(), conds_[i].values.end());
    }
  }
  st.text += order_;
  st.text += limit_;
  st.text += ';';
  return st;
}

void Executor::LogQuery(const Statement& st, const std::source_location& loc) const {
  log_.Log(ctx_, logger::Level::Debug, "query sql:" + st.text, {logger::Caller(loc)});
}

Result<int64_t> Executor::Count(Ident table, std::source_location loc) {
  return CountFrom(std::string(table.text()), loc);
}

Result<int64_t> Executor::CountFrom(const std::string& table, const std::source_location& loc) {
  if (!ext_) return Fail(Unbound());
  if (SkipEmptyKey("SELECT COUNT(1) FROM " + table, loc)) return 0;
  // Order and limit are appended here too. COUNT yields a single row, so after Limit(20, 10) that
  // row is skipped and the result is 0; count before setting a limit.
  const Statement st = Build("SELECT COUNT(1) FROM " + table);
  LogQuery(st, loc);
  std::optional<int64_t> n;
  auto s = ext_->QueryRowxContext(ctx_, st.text, st.values).Scan({&n});
  if (!s) {
    if (db::IsNotExistsRowError(s.error())) return 0;
    return Fail(s.error());
  }
  return n.value_or(0);
}

db::Row Executor::Once(Ident table, std::source_location loc) {
  // Overwrites an earlier Limit and stays set on this executor for later calls.
  limit_ = " LIMIT 1";
  return OnceFrom(std::string(table.text()), loc);
}

db::Row Executor::OnceFrom(const std::string& table, const std::source_location& loc) {
  // There is no Result to carry the error, so it travels in the row and shows when that is
  // scanned.
  if (!ext_) return db::Row(Unbound());
  // A row read from an empty result: it scans as the no-rows error, as a missing key does.
  if (SkipEmptyKey("SELECT * FROM " + table, loc)) return db::Row(db::Rows());
  const Statement st = Build("SELECT * FROM " + table);
  LogQuery(st, loc);
  return ext_->QueryRowxContext(ctx_, st.text, st.values);
}

Result<db::Rows> Executor::Find(Ident table, std::source_location loc) {
  return FindFrom(std::string(table.text()), loc);
}

Result<db::Rows> Executor::FindFrom(const std::string& table, const std::source_location& loc) {
  if (!ext_) return Fail(Unbound());
  if (SkipEmptyKey("SELECT * FROM " + table, loc)) return db::Rows();
  const Statement st = Build("SELECT * FROM " + table);
  LogQuery(st, loc);
  return ext_->QueryContext(ctx_, st.text, st.values);
}

Status Executor::Refuse(std::string_view statement, const std::source_location& loc) {
  log_.Log(ctx_, logger::Level::Error, "refuse sql without condition:" + std::string(statement),
           {logger::Caller(loc)});
  return Fail(Error::Wrap(fmt::format("refuse {}", statement), ErrNoCondition()));
}

Status Executor::UpdateTable(const std::string& table, std::string sets, db::Args vals,
                             const std::source_location& loc) {
  // Must come before the other checks: an empty key leaves the condition "FALSE", so conds_ is not
  // empty and the statement would otherwise run.
  if (SkipEmptyKey("UPDATE " + table, loc)) return NoRowForEmptyKey("UPDATE " + table);
  if (conds_.empty()) return Refuse("UPDATE " + table, loc);
  if (sets.empty()) {
    log_.Log(ctx_, logger::Level::Debug, "sql update has nothing to assign, table:" + table, {logger::Caller(loc)});
    return Fail(Error::Wrap(fmt::format("UPDATE {} has nothing to assign", table), db::ErrSqlExecuteButNoRowsAffected()));
  }
  return Write(Build("UPDATE " + table + " SET " + sets + " ", std::move(vals)), "update", loc);
}

Status Executor::Delete(Ident table, std::source_location loc) {
  return DeleteFrom(std::string(table.text()), loc);
}

Status Executor::DeleteFrom(const std::string& table, const std::source_location& loc) {
  if (SkipEmptyKey("DELETE FROM " + table, loc)) return NoRowForEmptyKey("DELETE FROM " + table);
  // Also catches a record whose fields are all zero, since it adds no condition.
  if (conds_.empty()) return Refuse("DELETE FROM " + table, loc);
  return Write(Build("DELETE FROM " + table), "delete", loc);
}

Status Executor::Write(const Statement& st, std::string_view verb, const std::source_location& loc) {
  if (!ext_) return Fail(Unbound());
  // Writes are logged at info level, reads at debug; the bound values are left out of both.
  log_.Log(ctx_, logger::Level::Info, "execute sql:" + st.text, {logger::Caller(loc)});
  auto res = ext_->ExecContext(ctx_, st.text, st.values);
  if (!res) return Fail(res.error());
  auto checked = db::VerifySqlExecuteResultAffected(*res);
  // Only "no row changed" is reported; a count that cannot be read counts as success.
  if (checked || !checked.error().Is(db::ErrSqlExecuteButNoRowsAffected())) return {};
  // Create passes an empty verb: it logs no line here, but its caller still gets the error.
  if (!verb.empty())
    log_.Log(ctx_, logger::Level::Debug, fmt::format("sql {} succeed, but no rows affected", verb), {logger::Caller(loc)});
  return checked;
}

}  // namespace velk::infra::sqlbuilder
