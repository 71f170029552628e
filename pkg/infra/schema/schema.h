#pragma once
// The columns and keys of our own tables that the server relies on beyond what a table created
// by an older db/schema.sql holds, the start-up check that they exist and the upgrade that adds
// them to an existing database.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"

namespace velk::framework::database {
class ExtContext;
}

namespace velk::schema {

struct Requirement {
  enum class Kind { kColumn, kUniqueKey, kKey };
  Kind kind = Kind::kColumn;
  std::string_view table;
  // The column's or the key's name.
  std::string_view name;
  // kColumn: the column definition as in db/schema.sql ("VARCHAR(64) NOT NULL DEFAULT ''").
  // kUniqueKey, kKey: the key's columns, comma-separated ("terminal_id, devsn").
  std::string_view definition;
  // kUniqueKey: the plain index the older definition had on the same columns; dropped in the
  // statement that adds the key, since the key serves every read the index served.
  std::string_view replaces = {};

  // "column t.c", "unique key k on t (a, b)", "key k on t (a, b)".
  std::string Describe() const;
};

// Every column and key the server relies on (required.cpp). A table that is missing as a whole
// is db/schema.sql's business, not this list's.
std::span<const Requirement> RequiredSchema();

// The command that adds what is missing, named by the start-up check.
std::string UpgradeCommand(std::string_view config_file);

// Which of `required` the connected database lacks, as Describe() texts in list order ("table t"
// when the table itself is missing). Fails only when the catalogue cannot be read.
Result<std::vector<std::string>> MissingSchema(const Context& ctx, framework::database::ExtContext& db,
                                               std::span<const Requirement> required);

// Start-up: fails naming every missing item and the command that adds them.
Status CheckSchema(const Context& ctx, framework::database::ExtContext& db, std::span<const Requirement> required,
                   std::string_view config_file);

struct UpgradeReport {
  std::vector<std::string> added;   // "added column t.c"
  std::vector<std::string> failed;  // what could not be added, and why
  bool Complete() const { return failed.empty(); }
};

// Adds every missing item of `required`, in list order. Nothing is removed and no row is
// changed: a unique key whose columns hold duplicate values is left out and reported with the
// number of duplicated values and a few of them. Running it again adds what is still missing.
Result<UpgradeReport> UpgradeSchema(const Context& ctx, framework::database::ExtContext& db,
                                    std::span<const Requirement> required);

}  // namespace velk::schema
