#pragma once
// Telling which unique key a duplicate-entry error (1062) met, by the key's columns rather than
// its name: an operator may have added a key of any name, and the servers word the key
// differently (MariaDB 'key', MySQL 8 'table.key').
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "framework/context/context.h"
#include "framework/errors/error.h"

namespace velk::framework::database {

class ExtContext;

// The key a duplicate-entry error on `table` names, without MySQL 8's "table." prefix; empty
// when `e` holds no such error.
std::string DuplicateKeyName(const Error& e, std::string_view table);

// Whether `e` is a duplicate entry on a unique key (or the primary key) of `table` whose columns
// include every one of `columns`: a row with those values exists already. The key's columns are
// read from the catalogue through `ext`; a catalogue that cannot be read answers false.
bool IsDuplicateOn(const Context& ctx, ExtContext& ext, const Error& e, std::string_view table,
                   std::span<const std::string_view> columns);
inline bool IsDuplicateOn(const Context& ctx, ExtContext& ext, const Error& e, std::string_view table,
                          std::initializer_list<std::string_view> columns) {
  return IsDuplicateOn(ctx, ext, e, table, std::span<const std::string_view>(columns.begin(), columns.size()));
}

}  // namespace velk::framework::database
