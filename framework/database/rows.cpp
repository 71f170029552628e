/*
 * Implements the cursor and single-row reads on top of a driver's Cursor. Next fetches into a
 * buffer held by Rows, and the scan methods copy from it after Ready has confirmed a current row.
 * Row runs that same sequence once: it advances, scans and closes. A failure to fetch is kept in
 * Rows and told apart from a plain end of rows through Err.
 */
#include "framework/database/rows.h"

#include <fmt/format.h>

namespace velk::framework::database {

const Error& ErrNoRows() {
  static const Error e = Error::New("sql: no rows in result set");
  return e;
}

const Error& ErrTxDone() {
  static const Error e = Error::New("sql: transaction has already been committed or rolled back");
  return e;
}

const Error& ErrTxEnded() {
  static const Error e = Error::New("sql: the server ended the transaction when a statement of it failed");
  return e;
}

std::string MySQLError::Text() const {
  // Numbers 2000-2999 belong to the connector itself.
  if (Number >= 2000 && Number < 3000) return Message;
  if (SqlState.empty()) return fmt::format("Error {}: {}", Number, Message);
  return fmt::format("Error {} ({}): {}", Number, SqlState, Message);
}

// A moved-from Rows holds a null cursor, so its destructor releases nothing.
Rows::~Rows() { (void)Close(); }

bool Rows::Next() {
  has_row_ = false;
  if (closed_ || !cursor_) return false;
  if (cursor_->Fetch(row_)) {
    has_row_ = true;
    return true;
  }
  // Close drops the current row but not the cursor object, so Columns still answers after the last
  // row.
  err_ = cursor_->Err();
  (void)Close();
  return false;
}

const std::vector<std::string>& Rows::Columns() const {
  static const std::vector<std::string> kNone;
  return cursor_ ? cursor_->Columns() : kNone;
}

Status Rows::Ready(size_t want) const {
  if (closed_ && !has_row_) return Fail("sql: Rows are closed");
  if (!has_row_) return Fail("sql: Scan called without calling Next");
  // The largest size_t stands for "no fixed count", which ScanByName and SliceScan pass.
  if (want != static_cast<size_t>(-1) && want != row_.size())
    return Fail(fmt::format("sql: expected {} destination arguments in Scan, not {}", row_.size(), want));
  return {};
}

Status Rows::Scan(std::span<const Dest> dests) {
  if (auto r = Ready(dests.size()); !r) return r;
  const auto& cols = Columns();
  for (size_t i = 0; i < dests.size(); ++i) {
    // Destinations before the failing one have already been written by then.
    if (auto s = dests[i].Assign(row_[i]); !s) {
      return Fail(Error::Wrap(fmt::format("sql: Scan error on column index {}, name \"{}\"", i,
                                          i < cols.size() ? cols[i] : std::string()),
                              s.error()));
    }
  }
  return {};
}

Status Rows::ScanByName(std::span<const NamedDest> dests) {
  if (auto r = Ready(static_cast<size_t>(-1)); !r) return r;
  const auto& cols = Columns();
  for (const auto& d : dests) {
    for (size_t i = 0; i < cols.size() && i < row_.size(); ++i) {
      // With duplicate column names the first match wins. A destination whose name matches no
      // column is left untouched, without an error.
      if (cols[i] != d.column) continue;
      if (auto s = d.dest.Assign(row_[i]); !s) {
        return Fail(Error::Wrap(fmt::format("sql: Scan error on column index {}, name \"{}\"", i, cols[i]), s.error()));
      }
      break;
    }
  }
  return {};
}

Result<std::vector<Value>> Rows::SliceScan() const {
  if (auto r = Ready(static_cast<size_t>(-1)); !r) return Fail(r.error());
  return row_;
}

Status Rows::Close() {
  has_row_ = false;
  // A repeated call succeeds without reaching the cursor again.
  if (closed_) return {};
  closed_ = true;
  if (!cursor_) return {};
  return cursor_->Close();
}

Status Row::First() {
  if (err_) return Fail(err_);
  if (!rows_.Next()) {
    // Checked first, so that a failed fetch is not reported as a missing row.
    if (auto e = rows_.Err()) return Fail(e);
    return Fail(ErrNoRows());
  }
  return {};
}

Status Row::Scan(std::span<const Dest> dests) {
  if (auto f = First(); !f) return f;
  auto s = rows_.Scan(dests);
  // Closes even after a failed scan, whose error takes precedence over one from closing. A second
  // scan of the same Row then finds no row.
  auto c = rows_.Close();
  if (!s) return s;
  return c;
}

Status Row::ScanByName(std::span<const NamedDest> dests) {
  if (auto f = First(); !f) return f;
  auto s = rows_.ScanByName(dests);
  auto c = rows_.Close();
  if (!s) return s;
  return c;
}

Result<std::vector<Value>> Row::SliceScan() {
  if (auto f = First(); !f) return Fail(f.error());
  // The values are taken before Close, which clears the current row.
  auto v = rows_.SliceScan();
  (void)rows_.Close();
  return v;
}

}  // namespace velk::framework::database
