#pragma once
// The statement builder of the repositories: conditions, order, limit and alias, then one of
// Count, Once, Find, Create, Update or Delete, assembled as MySQL-dialect text with "?"
// placeholders and run on an ExtContext (the pool or an open transaction).
//
// Persistence records declare their table and columns once:
//
//   struct terminalOnlineSampling {
//     std::string Id;
//     uint64_t Total = 0, Online = 0, CreateAt = 0;
//     static constexpr std::string_view TableName() { return "terminal_online_sampling"; }
//     static constexpr auto sql_columns = sqlbuilder::Columns(
//         sqlbuilder::Column("id", &terminalOnlineSampling::Id),
//         sqlbuilder::Column("total", &terminalOnlineSampling::Total).AllowZero(), ...);
//   };
//
// Every identifier that reaches a statement (table, column, alias, ordering) is a literal of
// the program: Ident only accepts compile-time text, so request data can only ever be a bound
// value.
//
// Optional filters and keys. Where drops a condition whose value is zero (empty text, 0, an
// absent optional, an empty list), and a record condition leaves out its zero fields: that is
// what lets a listing pass every filter of a request, set or not. A lookup by key must never go
// through that rule: with an empty key the condition would vanish and the statement would read,
// count, update or delete whatever rows it then matches. Every read or write of rows by their key
// (get-by-id, exists-by-id, update-by-id, delete-by-id, by-ids) therefore names the key with
// WhereKey, which keeps an empty key and answers as for a key that is not there:
//
//   auto row = sqlbuilder::Exec(ctx, db).WhereKey("id", id).Once(terminalPeripheralGroup{});
//   if (auto s = sqlbuilder::StructScan(row, rec); !s && db::IsNotExistsRowError(s.error())) ...
#include <concepts>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/database/ext_context.h"
#include "framework/database/scan.h"
#include "framework/errors/error.h"
#include "framework/logger/logger.h"

namespace velk::infra::sqlbuilder {

namespace db = velk::framework::database;
namespace logger = velk::framework::logger;

// "statement without a condition would touch every row": an UPDATE or DELETE whose conditions
// all fell away is refused instead of run.
const Error& ErrNoCondition();

// SQL text fixed at compile time: a table, a column (possibly "t.col"), an alias, or a whole
// raw condition such as "a.editable = 1".
class Ident {
 public:
  template <std::size_t N>
  consteval Ident(const char (&text)[N]) : text_(text, N - 1) {}
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

template <class R, class M>
struct ColumnDef {
  std::string_view name;
  M R::*member;
  bool allow_zero = false;
  // An update assigns this column even when its value is zero.
  consteval ColumnDef AllowZero() const { return ColumnDef{name, member, true}; }
};

template <class R, class M, std::size_t N>
consteval ColumnDef<R, M> Column(const char (&name)[N], M R::*member) {
  return ColumnDef<R, M>{std::string_view(name, N - 1), member, false};
}

template <class... C>
consteval std::tuple<C...> Columns(C... columns) {
  return std::tuple<C...>(columns...);
}

// A persistence record: its columns in declaration order.
template <class R>
concept Record = requires { std::tuple_size<std::remove_cvref_t<decltype(R::sql_columns)>>::value; };

// A statement and its values in placeholder order.
struct Statement {
  std::string text;
  db::Args values;
};

namespace detail {
std::string TypeName(const std::type_info& t);

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The zero test of a record field: an absent optional or an empty list is zero; a present
// optional is not, whatever it holds.
template <class M>
bool FieldIsZero(const M& v) {
  if constexpr (std::is_same_v<M, std::string>) return v.empty();
  else if constexpr (std::is_same_v<M, db::Time>) return v.IsZero();
  else if constexpr (std::is_arithmetic_v<M> || std::is_enum_v<M>) return v == M{};
  else if constexpr (IsOptional<M>::value) return !v.has_value();
  else if constexpr (IsVector<M>::value) return v.empty();
  else static_assert(sizeof(M) == 0, "unsupported column type");
}

// The zero test of a single condition value (references are followed first).
template <class V>
bool ValueIsZero(const V& v) {
  if constexpr (std::is_same_v<V, std::string_view>) return v.empty();
  else return FieldIsZero(v);
}

template <class R, class F>
void ForEachColumn(F&& f) {
  std::apply([&](const auto&... col) { (f(col), ...); }, R::sql_columns);
}

template <class R>
std::string_view TableOf() {
  if constexpr (requires {
                  { R::TableName() } -> std::convertible_to<std::string_view>;
                }) {
    return R::TableName();
  } else {
    static const std::string name = [] {
      std::string n = TypeName(typeid(R));
      auto pos = n.rfind("::");
      return pos == std::string::npos ? n : n.substr(pos + 2);
    }();
    return name;
  }
}
}  // namespace detail

// The destinations of a record's columns in declaration order (for rows read by position).
template <Record R>
std::vector<db::Dest> Fields(R& rec) {
  std::vector<db::Dest> out;
  out.reserve(std::tuple_size_v<std::remove_cvref_t<decltype(R::sql_columns)>>);
  detail::ForEachColumn<R>([&](const auto& col) { out.emplace_back(&(rec.*(col.member))); });
  return out;
}

// The destinations of a record's columns by column name (for rows read by name).
template <Record R>
std::vector<db::NamedDest> NamedFields(R& rec) {
  std::vector<db::NamedDest> out;
  out.reserve(std::tuple_size_v<std::remove_cvref_t<decltype(R::sql_columns)>>);
  detail::ForEachColumn<R>([&](const auto& col) { out.push_back(db::NamedDest{col.name, db::Dest(&(rec.*(col.member)))}); });
  return out;
}

// Fills a record from the current row by column name; columns the record lacks are skipped.
template <Record R>
Status StructScan(db::Rows& rows, R& rec) {
  auto named = NamedFields(rec);
  return rows.ScanByName(std::span<const db::NamedDest>(named));
}
template <Record R>
Status StructScan(db::Row& row, R& rec) {
  auto named = NamedFields(rec);
  return row.ScanByName(std::span<const db::NamedDest>(named));
}

class Executor {
 public:
  // An executor bound to nothing: Where, Between, Like, Order and Limit work as usual and Build
  // gives the tail of a hand-written statement.
  Executor() = default;
  Executor(const Context& ctx, db::ExtContext& ext, logger::Logger log)
      : ctx_(ctx), ext_(&ext), log_(std::move(log)) {}

  // A copy with one more condition, or an unchanged copy when none results:
  //  - no value: the key itself when it holds "=" or "IN", else nothing;
  //  - one value: references and optionals are followed, a zero value adds nothing, a list is
  //    expanded (empty: nothing; one element: this rule again; more: an IN list); otherwise
  //    "key = ?";
  //  - several values: "key IN (?,...)" with every value, zero or not.
  template <class... Vs>
  Executor Where(Ident key, const Vs&... values) const {
    if constexpr (sizeof...(Vs) == 0) {
      return WhereRaw(key);
    } else if constexpr (sizeof...(Vs) == 1) {
      return WhereOne(key, Norm(values)...);
    } else {
      return WhereIn(key, db::Args{db::Value(Norm(values))...});
    }
  }
  // The condition of a key: "key = ?", or for a list of keys what Where makes of it (one
  // element: "key = ?"; more: an IN list over all of them). References and optionals are
  // followed. An empty key (zero value, absent reference, empty list, or a one-element list
  // holding a zero value) is not dropped: the executor then matches no row, and no statement
  // runs. Count gives 0, Once a row that scans as the no-rows error, Find an empty row set,
  // Update and Delete ErrSqlExecuteButNoRowsAffected; Build writes the condition as "FALSE".
  template <class V>
  Executor WhereKey(Ident key, const V& value) const {
    return KeyOne(key, Norm(value));
  }

  // One parenthesised condition over the record's non-zero columns, in declaration order.
  template <Record R>
  Executor Where(const R& rec) const {
    std::string text;
    db::Args vals;
    detail::ForEachColumn<R>([&](const auto& col) {
      const auto& v = rec.*(col.member);
      if (detail::FieldIsZero(v)) return;
      if (!text.empty()) text += " AND ";
      text += col.name;
      text += " = ?";
      vals.emplace_back(v);
    });
    Executor out = *this;
    if (!text.empty()) out.conds_.push_back(Cond{"(" + text + ")", std::move(vals)});
    return out;
  }

  Executor& Between(Ident column, db::Value low, db::Value high);
  // "column LIKE ?" bound to the text wrapped in percent signs.
  Executor& Like(Ident column, std::string_view text);
  Executor& Order(Ident column, bool ascending);
  Executor& Limit(uint64_t offset, uint64_t count);
  Executor& Alias(Ident name);

  // The number of matching rows (0 when the count row is missing); the query's error as is.
  Result<int64_t> Count(Ident table, std::source_location loc = std::source_location::current());
  template <Record R>
  Result<int64_t> Count(const R& rec, std::source_location loc = std::source_location::current()) {
    return Where(rec).CountFrom(TableName<R>(), loc);
  }

  // At most one row; a missing row or a failed query surfaces when the row is scanned.
  db::Row Once(Ident table, std::source_location loc = std::source_location::current());
  template <Record R>
  db::Row Once(const R& rec, std::source_location loc = std::source_location::current()) {
    limit_ = " LIMIT 1";
    return Where(rec).OnceFrom(TableName<R>(), loc);
  }

  // Every row the executor's own conditions match; a record only names the table.
  Result<db::Rows> Find(Ident table, std::source_location loc = std::source_location::current());
  template <Record R>
  Result<db::Rows> Find(const R&, std::source_location loc = std::source_location::current()) {
    return FindFrom(TableName<R>(), loc);
  }

  // Inserts every column, zero or not.
  template <Record R>
  Status Create(const R& rec, std::source_location loc = std::source_location::current()) {
    std::string text = "INSERT INTO ";
    text += TableName<R>();
    std::string cols, marks;
    db::Args vals;
    detail::ForEachColumn<R>([&](const auto& col) {
      if (!cols.empty()) {
        cols += ',';
        marks += ',';
      }
      cols += col.name;
      marks += '?';
      vals.emplace_back(rec.*(col.member));
    });
    text += " (" + cols + ") VALUES (" + marks + ")";
    return Write(Build(std::move(text), std::move(vals)), "", loc);
  }

  // Assigns the non-zero columns and those marked AllowZero, on the rows the executor's
  // conditions match. No condition: refused. Nothing to assign: nothing runs, and the result
  // reads as a write that changed no row.
  template <Record R>
  Status Update(const R& rec, std::source_location loc = std::source_location::current()) {
    std::string sets;
    db::Args vals;
    detail::ForEachColumn<R>([&](const auto& col) {
      const auto& v = rec.*(col.member);
      if (!col.allow_zero && detail::FieldIsZero(v)) return;
      if (!sets.empty()) sets += ',';
      sets += col.name;
      sets += " = ?";
      vals.emplace_back(v);
    });
    return UpdateTable(TableName<R>(), std::move(sets), std::move(vals), loc);
  }

  Status Delete(Ident table, std::source_location loc = std::source_location::current());
  template <Record R>
  Status Delete(const R& rec, std::source_location loc = std::source_location::current()) {
    return Where(rec).DeleteFrom(TableName<R>(), loc);
  }

  // The head, then " WHERE " and the conditions joined by " AND ", the order, the limit and
  // ";". Values: the initial ones first, then the conditions' in order.
  Statement Build(std::string head = {}, db::Args initial = {}) const;

 private:
  struct Cond {
    std::string text;
    db::Args values;
  };

  template <class V>
  static decltype(auto) Norm(const V& v) {
    if constexpr (std::is_array_v<V>) return std::string_view(v);
    else if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, char*>) return std::string_view(v);
    else return (v);
  }

  template <class V>
  Executor WhereOne(Ident key, const V& v) const {
    if constexpr (detail::IsVector<V>::value) {
      if (v.empty()) return *this;
      if (v.size() == 1) return WhereOne(key, Norm(v.front()));
      db::Args vals;
      vals.reserve(v.size());
      for (const auto& x : v) vals.emplace_back(Norm(x));
      return WhereIn(key, std::move(vals));
    } else if constexpr (std::is_pointer_v<V> || detail::IsOptional<V>::value) {
      if (!v) return *this;
      return WhereOne(key, Norm(*v));
    } else {
      if (detail::ValueIsZero(v)) return *this;
      return WhereEq(key, db::Value(v));
    }
  }

  template <class V>
  Executor KeyOne(Ident key, const V& v) const {
    if constexpr (detail::IsVector<V>::value) {
      if (v.empty()) return MatchNothing(key);
      if (v.size() == 1) return KeyOne(key, Norm(v.front()));
      db::Args vals;
      vals.reserve(v.size());
      for (const auto& x : v) vals.emplace_back(Norm(x));
      return WhereIn(key, std::move(vals));
    } else if constexpr (std::is_pointer_v<V> || detail::IsOptional<V>::value) {
      if (!v) return MatchNothing(key);
      return KeyOne(key, Norm(*v));
    } else {
      if (detail::ValueIsZero(v)) return MatchNothing(key);
      return WhereEq(key, db::Value(v));
    }
  }

  template <Record R>
  std::string TableName() const {
    std::string t(detail::TableOf<R>());
    if (!alias_.empty()) {
      t += " AS ";
      t += alias_;
    }
    return t;
  }

  Executor WhereRaw(Ident key) const;
  Executor WhereEq(Ident key, db::Value v) const;
  Executor WhereIn(Ident key, db::Args vals) const;
  Executor MatchNothing(Ident key) const;
  // True when an empty key leaves nothing to match: the statement is logged as skipped and the
  // caller answers without running it.
  bool SkipEmptyKey(std::string_view statement, const std::source_location& loc) const;
  // What a write answers when its key was empty: no row changed.
  Status NoRowForEmptyKey(std::string_view statement) const;
  Result<int64_t> CountFrom(const std::string& table, const std::source_location& loc);
  db::Row OnceFrom(const std::string& table, const std::source_location& loc);
  Result<db::Rows> FindFrom(const std::string& table, const std::source_location& loc);
  Status UpdateTable(const std::string& table, std::string sets, db::Args vals, const std::source_location& loc);
  Status DeleteFrom(const std::string& table, const std::source_location& loc);
  // Runs a write; `verb` names it in the no-rows debug line ("update", "delete"; empty: none).
  Status Write(const Statement& st, std::string_view verb, const std::source_location& loc);
  Status Refuse(std::string_view statement, const std::source_location& loc);
  void LogQuery(const Statement& st, const std::source_location& loc) const;

  Context ctx_;
  db::ExtContext* ext_ = nullptr;
  logger::Logger log_;
  std::vector<Cond> conds_;
  std::string alias_;
  std::string order_;
  std::string limit_;
  std::string empty_key_;  // the first key given empty to WhereKey; set: nothing matches
};

// A new executor for one repository call; statements log through `log` (the process's
// default logger unless given).
inline Executor Exec(const Context& ctx, db::ExtContext& ext, logger::Logger log = logger::Default()) {
  return Executor(ctx, ext, std::move(log));
}

}  // namespace velk::infra::sqlbuilder
