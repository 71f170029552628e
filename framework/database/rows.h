#pragma once
// Row cursors, single rows and execution results of the SQL client.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/database/value.h"
#include "framework/errors/error.h"

namespace velk::framework::database {

// "sql: no rows in result set": what a single-row read reports when the query found nothing.
const Error& ErrNoRows();
// "sql: transaction has already been committed or rolled back".
const Error& ErrTxDone();
// The server ended the transaction when a statement of it failed (a deadlock, a rollback of its
// own, a lost connection): it stored nothing, and no later statement of it runs.
const Error& ErrTxEnded();

// An error reported by the server or the connector: its number, SQL state and message.
struct MySQLError {
  unsigned int Number = 0;
  std::string SqlState;
  std::string Message;
  // Server errors read "Error 1062 (23000): Duplicate entry ..."; connector errors are the
  // connector's message alone.
  std::string Text() const;
  friend bool operator==(const MySQLError&, const MySQLError&) = default;
};

// The outcome of an executed statement.
class ExecResult {
 public:
  ExecResult() = default;
  ExecResult(int64_t rows_affected, int64_t last_insert_id)
      : rows_affected_(rows_affected), last_insert_id_(last_insert_id) {}
  // A result whose affected-row count cannot be read.
  static ExecResult WithoutRowCount(Error why) {
    ExecResult r;
    r.count_error_ = std::move(why);
    return r;
  }

  Result<int64_t> RowsAffected() const {
    if (count_error_) return Fail(count_error_);
    return rows_affected_;
  }
  Result<int64_t> LastInsertId() const { return last_insert_id_; }

 private:
  int64_t rows_affected_ = 0;
  int64_t last_insert_id_ = 0;
  Error count_error_;
};

namespace detail {
// What a driver supplies behind Rows.
class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual const std::vector<std::string>& Columns() const = 0;
  // Reads the next row into `row`; false at the end or on a failure (then Err is set).
  virtual bool Fetch(std::vector<Value>& row) = 0;
  virtual Error Err() const = 0;
  // Releases the result and the connection; idempotent.
  virtual Status Close() = 0;
};
}  // namespace detail

// A forward-only row cursor. It closes itself when Next runs past the last row or fails, and
// on destruction. After Next returned false, Err tells an end of rows from a failure.
class Rows {
 public:
  Rows() = default;
  explicit Rows(std::unique_ptr<detail::Cursor> cursor) : cursor_(std::move(cursor)) {}
  Rows(Rows&&) noexcept = default;
  Rows& operator=(Rows&&) noexcept = default;
  ~Rows();

  bool Next();
  Status Scan(std::span<const Dest> dests);
  Status Scan(std::initializer_list<Dest> dests) { return Scan(std::span<const Dest>(dests.begin(), dests.size())); }
  // Fills the destinations whose column name appears in the row; other columns are skipped.
  Status ScanByName(std::span<const NamedDest> dests);
  Status ScanByName(std::initializer_list<NamedDest> dests) {
    return ScanByName(std::span<const NamedDest>(dests.begin(), dests.size()));
  }
  // The current row's values in column order.
  Result<std::vector<Value>> SliceScan() const;
  const std::vector<std::string>& Columns() const;
  // The failure that ended the iteration, if any.
  Error Err() const { return err_; }
  Status Close();

 private:
  Status Ready(size_t want) const;

  std::unique_ptr<detail::Cursor> cursor_;
  std::vector<Value> row_;
  bool has_row_ = false;
  bool closed_ = false;
  Error err_;
};

// The single-row result: the query's error, the no-rows condition or a scan error all surface
// when the row is scanned. With several rows the first is taken.
class Row {
 public:
  explicit Row(Error err) : err_(std::move(err)) {}
  explicit Row(Rows rows) : rows_(std::move(rows)) {}

  Status Scan(std::span<const Dest> dests);
  Status Scan(std::initializer_list<Dest> dests) { return Scan(std::span<const Dest>(dests.begin(), dests.size())); }
  Status ScanByName(std::span<const NamedDest> dests);
  Status ScanByName(std::initializer_list<NamedDest> dests) {
    return ScanByName(std::span<const NamedDest>(dests.begin(), dests.size()));
  }
  Result<std::vector<Value>> SliceScan();
  // The query's own error (not the no-rows condition).
  Error Err() const { return err_; }

 private:
  Status First();

  Error err_;
  Rows rows_;
};

}  // namespace velk::framework::database
