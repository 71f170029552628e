#pragma once
// Row scanning and small SQL helpers shared by every repository: rows into records, one row into
// a record, the placeholder list of an IN condition and the affected-row check.
#include <concepts>
#include <type_traits>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "framework/database/rows.h"
#include "framework/database/value.h"
#include "framework/errors/error.h"

namespace velk::framework::database {

// "sql execute but no rows affected": a write that changed no row. Callers compare by identity.
const Error& ErrSqlExecuteButNoRowsAffected();

// True when the error is, or wraps, the no-rows condition of a single-row read.
bool IsNotExistsRowError(const Error& e);

// A row cursor the scanning functions read: the framework's Rows and the SQL builder's row set.
template <class C>
concept NextScanner = requires(C& c, std::span<const Dest> d) {
  { c.Next() } -> std::convertible_to<bool>;
  { c.Scan(d) } -> std::same_as<Status>;
  { c.Err() } -> std::convertible_to<Error>;
  c.Close();
};

// A single row: the framework's Row.
template <class S>
concept Scanner = requires(S& s, std::span<const Dest> d) {
  { s.Scan(d) } -> std::same_as<Status>;
};

// What a multi-row read hands back: the records read, and the failure that stopped it (if any).
// A failure part-way keeps the records read before it.
template <class T>
struct ScannedRows {
  std::vector<T> records;
  Error error;
  explicit operator bool() const { return !error; }
};

// The placeholder text of an IN list and its values.
struct InCondition {
  std::string text;
  Args values;
};

namespace detail {
// The readable name of a type, for error texts ("velk::infra::TerminalAlarm").
std::string TypeName(const std::type_info& t);

template <class T, class Fields>
std::vector<Dest> DestsOf(Fields& fields, T& record) {
  return std::vector<Dest>(fields(record));
}

// Reads every row of `rows` into records made by `make`; closes the cursor on every way out.
template <class Rec, class Out, NextScanner C, class Make, class Fields, class Keep>
ScannedRows<Out> ScanAll(C* rows, Make&& make, Fields&& fields, Keep&& keep, std::string_view type) {
  ScannedRows<Out> out;
  if (rows == nullptr) {
    out.error = Error::New("next scanner is nil");
    return out;
  }
  struct Closer {
    C* c;
    ~Closer() { (void)c->Close(); }
  } closer{rows};
  out.records.reserve(64);
  while (rows->Next()) {
    auto rec = make();
    Rec& r = *rec;
    std::vector<Dest> dests = fields(r);
    if (auto s = rows->Scan(std::span<const Dest>(dests)); !s) {
      out.error = Error::Wrap(fmt::format("scan rows to {} failed", type), s.error());
      return out;
    }
    out.records.push_back(keep(std::move(rec)));
  }
  // A cursor that stopped on a transport or conversion failure is no shorter success.
  if (Error e = rows->Err()) out.error = Error::Wrap(fmt::format("scan rows to {} failed", type), e);
  return out;
}
}  // namespace detail

// Every row into a new record made by `make` (returning std::unique_ptr<T>), its destinations
// given by `fields(T&)` in column order. The cursor is closed on every way out.
template <class T, NextScanner C, class Make, class Fields>
ScannedRows<std::unique_ptr<T>> ScanRowsToPointer(C* rows, Make&& make, Fields&& fields) {
  // GCC 12 at -O2 and above sees the literal's insertion into the moved string as a memcpy that may
  // overlap itself (-Wrestrict) or, where the string's code comes from a precompiled header, one of
  // an impossible size (-Wstringop-overflow); it is neither.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  return detail::ScanAll<T, std::unique_ptr<T>>(
      rows, std::forward<Make>(make), std::forward<Fields>(fields), [](std::unique_ptr<T> p) { return p; },
      "*" + detail::TypeName(typeid(T)));
#pragma GCC diagnostic pop
}
template <class T, class C, class Make, class Fields>
  requires NextScanner<std::remove_cvref_t<C>>
ScannedRows<std::unique_ptr<T>> ScanRowsToPointer(C&& rows, Make&& make, Fields&& fields) {
  return ScanRowsToPointer<T>(&rows, std::forward<Make>(make), std::forward<Fields>(fields));
}

// Every row into a fresh value-initialised record, collected by value. One scratch record and
// its destinations serve every row: a record moved out is reset in place, so the destinations
// keep pointing at it.
template <class T, NextScanner C, class Fields>
ScannedRows<T> ScanRowsToStruct(C* rows, Fields&& fields) {
  ScannedRows<T> out;
  if (rows == nullptr) {
    out.error = Error::New("next scanner is nil");
    return out;
  }
  struct Closer {
    C* c;
    ~Closer() { (void)c->Close(); }
  } closer{rows};
  out.records.reserve(64);
  T scratch{};
  const std::vector<Dest> dests = fields(scratch);
  while (rows->Next()) {
    if (auto s = rows->Scan(std::span<const Dest>(dests)); !s) {
      out.error = Error::Wrap(fmt::format("scan rows to {} failed", detail::TypeName(typeid(T))), s.error());
      return out;
    }
    out.records.push_back(std::move(scratch));
    scratch = T{};
  }
  if (Error e = rows->Err()) out.error = Error::Wrap(fmt::format("scan rows to {} failed", detail::TypeName(typeid(T))), e);
  return out;
}
template <class T, class C, class Fields>
  requires NextScanner<std::remove_cvref_t<C>>
ScannedRows<T> ScanRowsToStruct(C&& rows, Fields&& fields) {
  return ScanRowsToStruct<T>(&rows, std::forward<Fields>(fields));
}

// One row into a new record; no row gives a null record and no error.
template <class T, Scanner S, class Make, class Fields>
Result<std::unique_ptr<T>> ScanRowToPointer(S* row, Make&& make, Fields&& fields) {
  if (row == nullptr) return Fail("scanner is nil");
  std::unique_ptr<T> rec = make();
  std::vector<Dest> dests = fields(*rec);
  if (auto s = row->Scan(std::span<const Dest>(dests)); !s) {
    if (IsNotExistsRowError(s.error())) return std::unique_ptr<T>();
    return Fail(Error::Wrap(fmt::format("scan row to *{} failed", detail::TypeName(typeid(T))), s.error()));
  }
  return rec;
}
template <class T, class S, class Make, class Fields>
  requires Scanner<std::remove_cvref_t<S>>
Result<std::unique_ptr<T>> ScanRowToPointer(S&& row, Make&& make, Fields&& fields) {
  return ScanRowToPointer<T>(&row, std::forward<Make>(make), std::forward<Fields>(fields));
}

// "(?,?,?)" with the values in order; an empty list gives the empty text and no values.
template <class V>
InCondition BuildInArrayCondition(const std::vector<V>& values) {
  InCondition out;
  if (values.empty()) return out;
  out.text.reserve(values.size() * 2 + 1);
  out.text += '(';
  out.values.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.text += ',';
    out.text += '?';
    out.values.emplace_back(values[i]);
  }
  out.text += ')';
  return out;
}

// The result's own error when its count cannot be read; ErrSqlExecuteButNoRowsAffected for 0.
Status VerifySqlExecuteResultAffected(const ExecResult& result);

}  // namespace velk::framework::database
