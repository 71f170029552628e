/*
 * Compares the connected database with a list of required tables, columns and keys, and changes it
 * to fit. Each call that takes a connection reads information_schema into a Catalogue and decides
 * from that snapshot, with names in lower case. MissingSchema and CheckSchema only read,
 * MakeOwnTables creates the tables flagged for start-up, and UpgradeSchema works through the
 * requirements in list order, then drops obsolete indexes, then fills in terminal ids of old
 * heartbeat points. A failed catalogue read ends a call with an error, whereas a refused CREATE,
 * ALTER or DROP INDEX becomes a line in the report and the run goes on.
 */
#include "pkg/infra/schema/schema.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <fmt/format.h>

#include "framework/database/database.h"
#include "framework/database/ext_context.h"
#include "framework/utils/text.h"

namespace velk::schema {

namespace db = framework::database;

namespace {

// tolower is undefined for negative values other than EOF, which a signed char gives for bytes
// above 127, hence the cast to unsigned char.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Splits a key's definition at its commas and keeps the order: "terminal_id, heartbeat_at" gives
// terminal_id, then heartbeat_at. It expects plain column names; a prefix length as in name(10)
// would stay part of the name. An empty definition gives an empty list.
std::vector<std::string> KeyColumns(const Requirement& r) {
  std::vector<std::string> out;
  std::string_view rest = r.definition;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    // For the last name comma is npos, and substr then takes the rest of the text.
    out.push_back(Trim(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// The name goes in unchanged, so it must not contain a backtick itself.
std::string Quoted(std::string_view name) { return fmt::format("`{}`", name); }

std::string QuotedList(const std::vector<std::string>& cols) {
  std::string out;
  for (const auto& c : cols) out += (out.empty() ? "" : ", ") + Quoted(c);
  return out;
}

// Writes a value for a person to read in the examples of a duplicates message. TextOf below is for
// names that get compared, and turns NULL into an empty string instead.
std::string ValueText(const db::Value& v) {
  switch (v.kind()) {
    case db::Value::Kind::Null: return "NULL";
    case db::Value::Kind::Int: return std::to_string(v.AsInt());
    case db::Value::Kind::Uint: return std::to_string(v.AsUint());
    case db::Value::Kind::String: return framework::utils::JsonString(v.AsString(), false);
    default: return v.DebugText();
  }
}

std::string TextOf(const db::Value& v) {
  switch (v.kind()) {
    case db::Value::Kind::String: return v.AsString();
    case db::Value::Kind::Int: return std::to_string(v.AsInt());
    case db::Value::Kind::Uint: return std::to_string(v.AsUint());
    default: return {};
  }
}

// Counts and sums may arrive as text, since MySQL's SUM over integers is a DECIMAL; "12" then
// gives 12. NULL and text without a leading number give 0.
int64_t IntOf(const db::Value& v) {
  switch (v.kind()) {
    case db::Value::Kind::Int: return v.AsInt();
    case db::Value::Kind::Uint: return static_cast<int64_t>(v.AsUint());
    case db::Value::Kind::String: return std::atoll(v.AsString().c_str());
    default: return 0;
  }
}

// Reads every row of a query as value lists.
Result<std::vector<std::vector<db::Value>>> ReadAll(const Context& ctx, db::ExtContext& ext, std::string_view query) {
  auto rows = ext.QueryxContext(ctx, query);
  if (!rows) return Fail(rows.error());
  std::vector<std::vector<db::Value>> out;
  while (rows->Next()) {
    auto row = rows->SliceScan();
    if (!row) return Fail(row.error());
    out.push_back(std::move(*row));
  }
  // The loop also ends when reading breaks off. Without this check a partial catalogue would pass
  // for a complete one, and columns that exist would be reported as missing.
  if (auto e = rows->Err()) return Fail(e);
  return out;
}

// What the connected database holds, read from its catalogue.
struct Catalogue {
  std::set<std::string> tables;
  std::set<std::pair<std::string, std::string>> columns;  // (table, column), lower case
  struct Index {
    bool unique = false;
    std::vector<std::string> columns;  // lower case, in key order
  };
  std::map<std::string, std::map<std::string, Index>> indexes;  // table -> index name -> index

  bool HasColumn(std::string_view table, std::string_view column) const {
    return columns.contains({Lower(table), Lower(column)});
  }
  // The pointer leads into this catalogue and is valid only as long as the catalogue lives. Null
  // means that the table or the index is not there.
  const Index* FindIndex(std::string_view table, std::string_view name) const {
    auto t = indexes.find(Lower(table));
    if (t == indexes.end()) return nullptr;
    auto i = t->second.find(Lower(name));
    return i == t->second.end() ? nullptr : &i->second;
  }
  // A unique key (or the primary key) on exactly these columns, or for a plain key any index
  // that starts with them: whatever its name, it does the job, unless it is about to be dropped.
  bool HasKey(const Requirement& r, std::span<const Obsolete> obsolete) const {
    auto t = indexes.find(Lower(r.table));
    if (t == indexes.end()) return false;
    std::vector<std::string> want;
    // The order of the definition is kept, because an index on the same columns in another order
    // serves other look-ups.
    for (const auto& c : KeyColumns(r)) want.push_back(Lower(c));
    for (const auto& [name, index] : t->second) {
      // An index about to be dropped must not satisfy a requirement. If uk_api_interface_name
      // counted as the plain key on name, idx_api_interface_name would not be added, and the later
      // drop would leave look-ups by name without an index.
      if (std::ranges::any_of(obsolete, [&](const Obsolete& o) {
            return Lower(o.table) == Lower(r.table) && Lower(o.name) == name;
          }))
        continue;
      // A unique key has to match exactly: with a further column it would let duplicates of the
      // wanted columns through, and with fewer it would refuse rows that are allowed.
      if (r.kind == Requirement::Kind::kUniqueKey) {
        if (index.unique && index.columns == want) return true;
      } else if (index.columns.size() >= want.size() &&
                 std::equal(want.begin(), want.end(), index.columns.begin())) {
        // For a plain key a longer index will do: one on (terminal_id, heartbeat_at, id) serves a
        // wanted (terminal_id, heartbeat_at), one on (heartbeat_at, terminal_id) does not. The
        // size test comes first because std::equal would read past the end of a shorter index.
        return true;
      }
    }
    return false;
  }
  bool Has(const Requirement& r, std::span<const Obsolete> obsolete) const {
    switch (r.kind) {
      case Requirement::Kind::kColumn: return HasColumn(r.table, r.name);
      // A table counts as present by its name alone; its columns are not compared with the
      // definition.
      case Requirement::Kind::kTable: return tables.contains(Lower(r.table));
      default: return HasKey(r, obsolete);
    }
  }
};

Result<Catalogue> ReadCatalogue(const Context& ctx, db::ExtContext& ext) {
  Catalogue c;
  auto cols = ReadAll(ctx, ext,
                      "SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE()");
  if (!cols) return Fail(Error::Wrap("read the column catalogue", cols.error()));
  // Tables are learned from their column rows, so one query fills both sets.
  for (const auto& row : *cols) {
    if (row.size() < 2) continue;
    c.tables.insert(Lower(TextOf(row[0])));
    c.columns.insert({Lower(TextOf(row[0])), Lower(TextOf(row[1]))});
  }
  auto idx = ReadAll(ctx, ext,
                     "SELECT TABLE_NAME, INDEX_NAME, NON_UNIQUE, COLUMN_NAME FROM information_schema.STATISTICS "
                     "WHERE TABLE_SCHEMA = DATABASE() ORDER BY TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX");
  if (!idx) return Fail(Error::Wrap("read the index catalogue", idx.error()));
  for (const auto& row : *idx) {
    if (row.size() < 4) continue;
    // The first row of an index creates its entry and later rows append to it. The columns end up
    // in key order only because the query sorts by SEQ_IN_INDEX; HasKey relies on that order.
    auto& index = c.indexes[Lower(TextOf(row[0]))][Lower(TextOf(row[1]))];
    // NON_UNIQUE is 0 for unique indexes and for the primary key, so the primary key can satisfy a
    // unique requirement too.
    index.unique = IntOf(row[2]) == 0;
    index.columns.push_back(Lower(TextOf(row[3])));
  }
  return c;
}

// Why a unique key cannot be added, or empty when its columns hold no duplicate. Rows with a NULL
// in a key column never collide, and GROUP BY compares with the columns' own collation, as the
// key will.
Result<std::string> Duplicates(const Context& ctx, db::ExtContext& ext, const Requirement& r) {
  auto cols = KeyColumns(r);
  std::string list = QuotedList(cols), not_null;
  for (const auto& c : cols) not_null += (not_null.empty() ? "" : " AND ") + Quoted(c) + " IS NOT NULL";
  // One row per duplicated value: the key columns first, then the number of rows holding it. The
  // query serves twice, inside the totals and for the examples.
  const std::string groups = fmt::format("SELECT {0}, COUNT(*) AS n FROM {1} WHERE {2} GROUP BY {0} HAVING COUNT(*) > 1",
                                         list, Quoted(r.table), not_null);
  // Groups of 3 and 2 rows give 2 values and 5 rows. SUM over no groups is NULL, which COALESCE
  // turns into 0.
  auto totals = ReadAll(ctx, ext, fmt::format("SELECT COUNT(*), COALESCE(SUM(d.n), 0) FROM ({}) AS d", groups));
  if (!totals) return Fail(totals.error());
  if (totals->empty() || totals->front().size() < 2 || IntOf(totals->front()[0]) == 0) return std::string();
  const int64_t values = IntOf(totals->front()[0]), rows = IntOf(totals->front()[1]);
  // The five values with the most rows are enough for examples and keep the message short.
  auto sample = ReadAll(ctx, ext, groups + " ORDER BY n DESC LIMIT 5");
  if (!sample) return Fail(sample.error());
  std::string examples;
  for (const auto& row : *sample) {
    std::string tuple;
    for (size_t i = 0; i < cols.size() && i < row.size(); ++i)
      tuple += (i ? ", " : "") + cols[i] + "=" + ValueText(row[i]);
    // The count sits just after the key columns, at index cols.size(). A vid and pid pair stored
    // three times reads "(vid=..., pid=...) in 3 rows".
    examples += fmt::format("{}({}) in {} rows", examples.empty() ? "" : "; ", tuple,
                            row.size() > cols.size() ? IntOf(row[cols.size()]) : 0);
  }
  return fmt::format("{} values held by more than one row ({} rows in all), e.g. {}; remove or change the duplicate "
                     "rows and run the upgrade again",
                     values, rows, examples);
}

// Heartbeat points stored before they carried their terminal's id get it from the latest-heartbeat
// rows, where exactly one terminal reported the point's serial number.
constexpr std::string_view kPointsTable = "terminal_heartbeat_serial";
constexpr std::string_view kLatestTable = "terminal_heartbeat_single";

// The serial numbers that name one terminal go into a keyed table of the connection first: joined
// to the points straight from a grouped query, the servers read every point once per serial.
Status FillPointTerminals(const Context& ctx, db::DB& database, const Catalogue& cat, UpgradeReport& report) {
  // The column is still absent if adding it failed earlier in the upgrade. There is nothing to
  // fill then, and that failure is already in the report, so this is no error.
  if (!cat.HasColumn(kPointsTable, "terminal_id") || !cat.HasColumn(kLatestTable, "devsn")) return {};
  // A temporary table exists only on the connection that created it. The transaction keeps the
  // steps on one connection, and creating or dropping a temporary table does not commit it.
  auto tx = database.Begin();
  if (!tx) return Fail(Error::Wrap("fill terminal_heartbeat_serial.terminal_id", tx.error()));
  db::Tx& conn = **tx;
  // The leading DROP clears a table left on this connection by an earlier run. In the INSERT,
  // HAVING admits serials with a single distinct terminal, so MIN merely picks that one id: a
  // serial reported by T1 alone maps to T1, one reported by T1 and T2 is left out.
  for (const char* step :
       {"DROP TEMPORARY TABLE IF EXISTS velk_upgrade_point_terminal",
        "CREATE TEMPORARY TABLE velk_upgrade_point_terminal (devsn VARCHAR(255) NOT NULL PRIMARY KEY,"
        " terminal_id VARCHAR(64) NOT NULL) DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci",
        "INSERT INTO velk_upgrade_point_terminal (devsn, terminal_id)"
        " SELECT devsn, MIN(terminal_id) FROM terminal_heartbeat_single"
        " WHERE devsn <> '' AND terminal_id <> '' GROUP BY devsn HAVING COUNT(DISTINCT terminal_id) = 1"}) {
    if (auto done = conn.ExecContext(ctx, step); !done)
      return Fail(Error::Wrap("fill terminal_heartbeat_serial.terminal_id", done.error()));
  }
  // Only points with an empty terminal id are touched, so ids already stored stay as they are and
  // the step can be repeated.
  auto filled = conn.ExecContext(ctx,
                                 "UPDATE terminal_heartbeat_serial AS p JOIN velk_upgrade_point_terminal AS s"
                                 " ON s.devsn = p.devsn SET p.terminal_id = s.terminal_id WHERE p.terminal_id = ''");
  if (!filled) return Fail(Error::Wrap("fill terminal_heartbeat_serial.terminal_id", filled.error()));
  (void)conn.ExecContext(ctx, "DROP TEMPORARY TABLE velk_upgrade_point_terminal");
  if (auto st = conn.Commit(); !st) return Fail(Error::Wrap("fill terminal_heartbeat_serial.terminal_id", st.error()));
  const int64_t n = filled->RowsAffected().value_or(0);
  // With nothing filled, or no row count available, no line is reported; a repeated upgrade stays
  // quiet here.
  if (n == 0) return {};
  auto left = ReadAll(ctx, database, "SELECT COUNT(*) FROM terminal_heartbeat_serial WHERE terminal_id = ''");
  if (!left) return Fail(Error::Wrap("count heartbeat points without a terminal", left.error()));
  const int64_t rest = left->empty() || left->front().empty() ? 0 : IntOf(left->front()[0]);
  std::string line = fmt::format("filled terminal_heartbeat_serial.terminal_id of {} heartbeat points", n);
  if (rest > 0)
    line += fmt::format("; {} keep it empty: no single terminal reported their serial number", rest);
  report.added.push_back(std::move(line));
  return {};
}

std::string Listed(const std::vector<std::string>& items) {
  std::string list;
  for (const auto& m : items) list += (list.empty() ? "" : ", ") + m;
  return list;
}

}  // namespace

std::string Requirement::Describe() const {
  switch (kind) {
    case Kind::kColumn: return fmt::format("column {}.{}", table, name);
    case Kind::kUniqueKey: return fmt::format("unique key {} on {} ({})", name, table, definition);
    case Kind::kKey: return fmt::format("key {} on {} ({})", name, table, definition);
    case Kind::kTable: return fmt::format("table {}", table);
  }
  return {};
}

// Whether the index is unique comes from the caller, who reads it from the catalogue; the list
// entry does not say.
std::string Obsolete::Describe(bool unique) const {
  return fmt::format("{} {} on {}", unique ? "unique key" : "index", name, table);
}

std::string UpgradeCommand(std::string_view config_file) {
  return fmt::format("velkserver -f {} -upgrade-schema", config_file);
}

namespace {

// The missing requirements as Describe() texts, each with whether serving needs it.
Result<std::vector<std::pair<std::string, bool>>> Missing(const Catalogue& cat, std::span<const Requirement> required,
                                                          std::span<const Obsolete> obsolete) {
  std::vector<std::pair<std::string, bool>> missing;
  // All requirements on an absent table collapse into one entry. Without
  // terminal_heartbeat_serial, its column and its key give the single text "table
  // terminal_heartbeat_serial".
  std::map<std::string, size_t> missing_tables;  // table -> its entry in `missing`
  for (const auto& r : required) {
    if (!cat.tables.contains(Lower(r.table))) {
      // missing.size() is the position the new entry is about to take. A position stays valid
      // while the vector grows, which a pointer or reference would not.
      auto [at, fresh] = missing_tables.emplace(Lower(r.table), missing.size());
      if (fresh) {
        missing.emplace_back(fmt::format("table {}", r.table), r.required_to_serve);
      } else {
        // The table is needed to serve as soon as one of its requirements is: for
        // terminal_heartbeat_serial the column is and the key is not, so the entry says yes.
        missing[at->second].second = missing[at->second].second || r.required_to_serve;
      }
      continue;
    }
    if (!cat.Has(r, obsolete)) missing.emplace_back(r.Describe(), r.required_to_serve);
  }
  return missing;
}

}  // namespace

// Gives the bare list, without telling what stops the server from what it can serve without.
// Obsolete indexes are not listed, they just don't count as satisfying a key.
Result<std::vector<std::string>> MissingSchema(const Context& ctx, db::ExtContext& ext,
                                               std::span<const Requirement> required,
                                               std::span<const Obsolete> obsolete) {
  auto cat = ReadCatalogue(ctx, ext);
  if (!cat) return Fail(cat.error());
  auto missing = Missing(*cat, required, obsolete);
  if (!missing) return Fail(missing.error());
  std::vector<std::string> out;
  for (auto& [what, needed] : *missing) out.push_back(std::move(what));
  return out;
}

// Sorts what is missing into stops and warnings and changes nothing in the database.
Result<SchemaCheck> CheckSchema(const Context& ctx, db::ExtContext& ext, std::span<const Requirement> required,
                                std::span<const Obsolete> obsolete) {
  auto cat = ReadCatalogue(ctx, ext);
  if (!cat) return Fail(Error::Wrap("check database schema failed", cat.error()));
  auto missing = Missing(*cat, required, obsolete);
  if (!missing) return Fail(Error::Wrap("check database schema failed", missing.error()));
  SchemaCheck check;
  for (auto& [what, needed] : *missing) (needed ? check.stops : check.warnings).push_back("missing " + what);
  // A unique key it no longer wants refuses rows the server means to store.
  for (const auto& o : obsolete) {
    const auto* index = cat->FindIndex(o.table, o.name);
    // Obsolete plain indexes go unmentioned, since they refuse no rows; UpgradeSchema still drops
    // them.
    if (index != nullptr && index->unique) check.warnings.push_back("unwanted " + o.Describe(true));
  }
  return check;
}

// An empty text means that nothing missing prevents serving; there may still be warnings.
std::string SchemaCheck::StopText(std::string_view config_file) const {
  if (stops.empty()) return {};
  return fmt::format("database schema is older than this server: {}; add them with: {}", Listed(stops),
                     UpgradeCommand(config_file));
}

std::string SchemaCheck::WarningText(std::string_view config_file) const {
  if (warnings.empty()) return {};
  return fmt::format("database schema is older than this server: {}; serving without them; bring it in line with: {}",
                     Listed(warnings), UpgradeCommand(config_file));
}

namespace {

// IF NOT EXISTS lets two servers that start together both succeed, even if the other creates the
// table after this one read the catalogue.
Status CreateTable(const Context& ctx, db::DB& ext, const Requirement& r) {
  auto done = ext.ExecContext(
      ctx, fmt::format("CREATE TABLE IF NOT EXISTS {} ({}) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4", Quoted(r.table),
                       r.definition));
  if (!done) return Fail(done.error());
  return {};
}

}  // namespace

// A table that cannot be created is recorded in the report's failed list and the result still
// counts as a success, so the caller has to look there too.
Result<UpgradeReport> MakeOwnTables(const Context& ctx, db::DB& ext, std::span<const Requirement> required) {
  UpgradeReport report;
  auto cat = ReadCatalogue(ctx, ext);
  if (!cat) return Fail(cat.error());
  for (const auto& r : required) {
    if (r.kind != Requirement::Kind::kTable || !r.made_at_start || cat->tables.contains(Lower(r.table))) continue;
    if (auto st = CreateTable(ctx, ext, r); !st) {
      report.failed.push_back(fmt::format("cannot add {}: {}", r.Describe(), st.error().Text()));
    } else {
      report.added.push_back("added " + r.Describe());
    }
  }
  return report;
}

// Can be run again: requirements already met are skipped. MySQL commits each ALTER by itself, so
// changes made before an error remain and the next run continues from them.
Result<UpgradeReport> UpgradeSchema(const Context& ctx, db::DB& ext, std::span<const Requirement> required,
                                    std::span<const Obsolete> obsolete) {
  UpgradeReport report;
  for (const auto& r : required) {
    // Read again each time: an earlier step may have added a column a later key needs.
    auto cat = ReadCatalogue(ctx, ext);
    if (!cat) return Fail(cat.error());
    // Tables are handled before the existence check below, which would otherwise refuse to create
    // the very table that is missing.
    if (r.kind == Requirement::Kind::kTable && !cat->Has(r, obsolete)) {
      if (auto done = CreateTable(ctx, ext, r); !done) {
        report.failed.push_back(fmt::format("cannot add {}: {}", r.Describe(), done.error().Text()));
      } else {
        report.added.push_back("added " + r.Describe());
      }
      continue;
    }
    if (!cat->tables.contains(Lower(r.table))) {
      report.failed.push_back(
          fmt::format("cannot add {}: table {} does not exist; load db/schema.sql first", r.Describe(), r.table));
      continue;
    }
    if (cat->Has(r, obsolete)) continue;
    std::string alter;
    switch (r.kind) {
      case Requirement::Kind::kColumn:
        alter = fmt::format("ALTER TABLE {} ADD COLUMN {} {}", Quoted(r.table), Quoted(r.name), r.definition);
        break;
      case Requirement::Kind::kUniqueKey: {
        // Looking before the ALTER lets the report name the duplicated values and their row
        // counts. Found duplicates fail just this key; a look-up that itself fails ends the
        // upgrade.
        auto dups = Duplicates(ctx, ext, r);
        if (!dups) return Fail(Error::Wrap("look for duplicates in " + std::string(r.table), dups.error()));
        if (!dups->empty()) {
          report.failed.push_back(fmt::format("cannot add {}: {}", r.Describe(), *dups));
          // Inside the switch this continues the loop over the requirements, so the ALTER below is
          // not run with an empty statement.
          continue;
        }
        alter = fmt::format("ALTER TABLE {} ADD UNIQUE KEY {} ({})", Quoted(r.table), Quoted(r.name),
                            QuotedList(KeyColumns(r)));
        break;
      }
      case Requirement::Kind::kKey:
        alter = fmt::format("ALTER TABLE {} ADD KEY {} ({})", Quoted(r.table), Quoted(r.name), QuotedList(KeyColumns(r)));
        break;
      case Requirement::Kind::kTable: continue;  // there: created above otherwise
    }
    if (auto done = ext.ExecContext(ctx, alter); !done) {
      // A duplicate written since the look-up lands here too; the table is unchanged.
      report.failed.push_back(fmt::format("cannot add {}: {}", r.Describe(), done.error().Text()));
      continue;
    }
    report.added.push_back("added " + r.Describe());
  }
  // Dropped after the additions: the requirements above never count on these indexes, so every
  // read they served has its own index by now.
  for (const auto& o : obsolete) {
    // Read after the additions, so that a covering key added above is seen.
    auto cat = ReadCatalogue(ctx, ext);
    if (!cat) return Fail(cat.error());
    const auto* index = cat->FindIndex(o.table, o.name);
    if (index == nullptr) continue;
    // The old index stays while its replacement is absent: if duplicates kept
    // uk_terminal_peripheral_vid_pid from being added, idx_terminal_peripheral_vid_pid goes on
    // serving the look-ups. The replacement is sought by name here, not by its columns. An empty
    // covered_by means the index is dropped unconditionally.
    if (!o.covered_by.empty() && cat->FindIndex(o.table, o.covered_by) == nullptr) continue;
    const bool unique = index->unique;
    if (auto done = ext.ExecContext(ctx, fmt::format("ALTER TABLE {} DROP INDEX {}", Quoted(o.table), Quoted(o.name)));
        !done) {
      report.failed.push_back(fmt::format("cannot drop {}: {}", o.Describe(unique), done.error().Text()));
      continue;
    }
    report.added.push_back("dropped " + o.Describe(unique));
  }
  // A fresh catalogue again, because terminal_id may have been added to the points table during
  // this run and the fill is skipped without it.
  auto cat = ReadCatalogue(ctx, ext);
  if (!cat) return Fail(cat.error());
  if (auto st = FillPointTerminals(ctx, ext, *cat, report); !st) return Fail(st.error());
  return report;
}

}  // namespace velk::schema
