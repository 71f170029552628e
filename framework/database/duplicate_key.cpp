/*
 * Turns a duplicate-entry error into the key it names, then into that key's columns. The key name
 * is parsed out of the server's message, looked up in information_schema through the caller's
 * ExtContext, and its columns are compared without regard to ASCII case. An unparsable message
 * gives an empty name, which ends the check before a query is sent.
 */
#include "framework/database/duplicate_key.h"

#include <mysqld_error.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "framework/database/ext_context.h"
#include "framework/database/rows.h"

namespace velk::framework::database {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string DuplicateKeyName(const Error& e, std::string_view table) {
  const auto* m = e.As<MySQLError>();
  if (m == nullptr || m->Number != ER_DUP_ENTRY) return {};
  // "Duplicate entry '<value>' for key '<key>'": the key is the last quoted part, and the value
  // may hold anything, quotes included.
  const std::string& text = m->Message;
  constexpr std::string_view kFor = " for key '";
  const auto at = text.rfind(kFor);
  // The final 1 is the closing quote. The tail " for key 'users.email'" has 22 characters, so 22 -
  // 10 - 1 leaves the 11 of users.email.
  if (at == std::string::npos || text.size() < at + kFor.size() + 1 || text.back() != '\'') return {};
  std::string key = text.substr(at + kFor.size(), text.size() - at - kFor.size() - 1);
  if (key.size() > table.size() && key[table.size()] == '.' && Lower(key.substr(0, table.size())) == Lower(table))
    key.erase(0, table.size() + 1);
  return key;
}

bool IsDuplicateOn(const Context& ctx, ExtContext& ext, const Error& e, std::string_view table,
                   std::span<const std::string_view> columns) {
  const std::string key = DuplicateKeyName(e, table);
  if (key.empty()) return false;
  auto rows = ext.QueryContext(ctx,
                               "SELECT COLUMN_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
                               "AND TABLE_NAME = ? AND INDEX_NAME = ? AND NON_UNIQUE = 0",
                               {std::string(table), key});
  if (!rows) return false;
  std::set<std::string> have;
  while (rows->Next()) {
    std::string column;
    if (!rows->Scan({&column})) return false;
    have.insert(Lower(column));
  }
  // Next also returns false on a failure, so a partly read column set must not be compared.
  if (rows->Err() || have.empty()) return false;
  return std::all_of(columns.begin(), columns.end(), [&](std::string_view c) { return have.contains(Lower(c)); });
}

}  // namespace velk::framework::database
