#pragma once
// The columns and keys of our own tables that the server relies on beyond what a table created
// by an older db/schema.sql holds, the keys it added once and no longer wants, the start-up check
// and the upgrade that brings an existing database in line.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"

namespace velk::framework::database {
class DB;
class ExtContext;
}

namespace velk::schema {

struct Requirement {
  enum class Kind { kColumn, kUniqueKey, kKey, kTable };
  Kind kind = Kind::kColumn;
  std::string_view table;
  // The column's or the key's name.
  std::string_view name;
  // kColumn: the column definition as in db/schema.sql ("VARCHAR(64) NOT NULL DEFAULT ''").
  // kUniqueKey, kKey: the key's columns, comma-separated ("terminal_id, devsn").
  // kTable: its columns and keys as inside CREATE TABLE (...); `name` repeats the table's.
  std::string_view definition;
  // Serving without it would write wrong rows or let a table grow without bound: start-up stops.
  // Without the others the server serves, slower or without a safeguard, and says so.
  bool required_to_serve = false;
  // kTable only: a table the server keeps for itself alone, which start-up creates when it is
  // missing (new, it is empty, so nothing stored changes) instead of serving without it.
  bool made_at_start = false;

  // "column t.c", "unique key k on t (a, b)", "key k on t (a, b)", "table t".
  std::string Describe() const;
};

// An index the upgrade drops: a unique key this server added once and no longer wants, or a plain
// index that a newer key makes redundant (dropped only once `covered_by` exists).
struct Obsolete {
  std::string_view table;
  std::string_view name;
  std::string_view covered_by = {};

  // "unique key k on t" or "index k on t", as the catalogue shows it.
  std::string Describe(bool unique) const;
};

// Every column and key the server relies on, the tables it added since the oldest definitions, and
// the indexes it drops (required.cpp). Another table that is missing as a whole is db/schema.sql's
// business, not these lists'.
std::span<const Requirement> RequiredSchema();
std::span<const Obsolete> ObsoleteSchema();

// The command that brings the database in line, named by the start-up check.
std::string UpgradeCommand(std::string_view config_file);

// Which of `required` the connected database lacks, as Describe() texts in list order ("table t"
// when the table itself is missing). An index that `obsolete` drops serves no requirement. Fails
// only when the catalogue cannot be read.
Result<std::vector<std::string>> MissingSchema(const Context& ctx, framework::database::ExtContext& db,
                                               std::span<const Requirement> required,
                                               std::span<const Obsolete> obsolete = {});

// What start-up found.
struct SchemaCheck {
  // Missing items the server cannot serve without.
  std::vector<std::string> stops;
  // Missing items it serves without, and unique keys it no longer wants.
  std::vector<std::string> warnings;

  // The line start-up stops with, or empty.
  std::string StopText(std::string_view config_file) const;
  // The one warning line, or empty.
  std::string WarningText(std::string_view config_file) const;
};

Result<SchemaCheck> CheckSchema(const Context& ctx, framework::database::ExtContext& db,
                                std::span<const Requirement> required, std::span<const Obsolete> obsolete);

struct UpgradeReport {
  std::vector<std::string> added;   // what was changed: "added column t.c", "dropped ...", "filled ..."
  std::vector<std::string> failed;  // what could not be added, and why
  bool Complete() const { return failed.empty(); }
};

// Creates the tables of `required` marked made_at_start that the database lacks, as the upgrade
// would: what it made in `added`, what it could not (no right to create tables, say) in `failed`,
// for the start-up check to warn about as before.
Result<UpgradeReport> MakeOwnTables(const Context& ctx, framework::database::DB& db,
                                    std::span<const Requirement> required);

// Adds every missing item of `required`, in list order, drops what `obsolete` names and fills
// the heartbeat points' terminal id where the tables tell it. No row is removed: a unique key
// whose columns hold duplicate values is left out and reported with the number of duplicated
// values and a few of them. Running it again does what is still to do.
Result<UpgradeReport> UpgradeSchema(const Context& ctx, framework::database::DB& db,
                                    std::span<const Requirement> required, std::span<const Obsolete> obsolete);

}  // namespace velk::schema
