#include "pkg/infra/schema/schema.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <fmt/format.h>

#include "framework/database/ext_context.h"
#include "framework/utils/text.h"

namespace velk::schema {

namespace db = framework::database;

namespace {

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

std::vector<std::string> KeyColumns(const Requirement& r) {
  std::vector<std::string> out;
  std::string_view rest = r.definition;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    out.push_back(Trim(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::string Quoted(std::string_view name) { return fmt::format("`{}`", name); }

std::string QuotedList(const std::vector<std::string>& cols) {
  std::string out;
  for (const auto& c : cols) out += (out.empty() ? "" : ", ") + Quoted(c);
  return out;
}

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
  bool HasIndexNamed(std::string_view table, std::string_view name) const {
    auto t = indexes.find(Lower(table));
    return t != indexes.end() && t->second.contains(Lower(name));
  }
  // A unique key (or the primary key) on exactly these columns, or for a plain key any index
  // that starts with them: whatever its name, it does the job.
  bool HasKey(const Requirement& r) const {
    auto t = indexes.find(Lower(r.table));
    if (t == indexes.end()) return false;
    std::vector<std::string> want;
    for (const auto& c : KeyColumns(r)) want.push_back(Lower(c));
    for (const auto& [name, index] : t->second) {
      if (r.kind == Requirement::Kind::kUniqueKey) {
        if (index.unique && index.columns == want) return true;
      } else if (index.columns.size() >= want.size() &&
                 std::equal(want.begin(), want.end(), index.columns.begin())) {
        return true;
      }
    }
    return false;
  }
  bool Has(const Requirement& r) const {
    return r.kind == Requirement::Kind::kColumn ? HasColumn(r.table, r.name) : HasKey(r);
  }
};

Result<Catalogue> ReadCatalogue(const Context& ctx, db::ExtContext& ext) {
  Catalogue c;
  auto cols = ReadAll(ctx, ext,
                      "SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE()");
  if (!cols) return Fail(Error::Wrap("read the column catalogue", cols.error()));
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
    auto& index = c.indexes[Lower(TextOf(row[0]))][Lower(TextOf(row[1]))];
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
  const std::string groups = fmt::format("SELECT {0}, COUNT(*) AS n FROM {1} WHERE {2} GROUP BY {0} HAVING COUNT(*) > 1",
                                         list, Quoted(r.table), not_null);
  auto totals = ReadAll(ctx, ext, fmt::format("SELECT COUNT(*), COALESCE(SUM(d.n), 0) FROM ({}) AS d", groups));
  if (!totals) return Fail(totals.error());
  if (totals->empty() || totals->front().size() < 2 || IntOf(totals->front()[0]) == 0) return std::string();
  const int64_t values = IntOf(totals->front()[0]), rows = IntOf(totals->front()[1]);
  auto sample = ReadAll(ctx, ext, groups + " ORDER BY n DESC LIMIT 5");
  if (!sample) return Fail(sample.error());
  std::string examples;
  for (const auto& row : *sample) {
    std::string tuple;
    for (size_t i = 0; i < cols.size() && i < row.size(); ++i)
      tuple += (i ? ", " : "") + cols[i] + "=" + ValueText(row[i]);
    examples += fmt::format("{}({}) in {} rows", examples.empty() ? "" : "; ", tuple,
                            row.size() > cols.size() ? IntOf(row[cols.size()]) : 0);
  }
  return fmt::format("{} values held by more than one row ({} rows in all), e.g. {}; remove or change the duplicate "
                     "rows and run the upgrade again",
                     values, rows, examples);
}

}  // namespace

std::string Requirement::Describe() const {
  switch (kind) {
    case Kind::kColumn: return fmt::format("column {}.{}", table, name);
    case Kind::kUniqueKey: return fmt::format("unique key {} on {} ({})", name, table, definition);
    case Kind::kKey: return fmt::format("key {} on {} ({})", name, table, definition);
  }
  return {};
}

std::string UpgradeCommand(std::string_view config_file) {
  return fmt::format("velkserver -f {} -upgrade-schema", config_file);
}

Result<std::vector<std::string>> MissingSchema(const Context& ctx, db::ExtContext& ext,
                                               std::span<const Requirement> required) {
  auto cat = ReadCatalogue(ctx, ext);
  if (!cat) return Fail(cat.error());
  std::vector<std::string> missing;
  std::set<std::string> missing_tables;
  for (const auto& r : required) {
    if (!cat->tables.contains(Lower(r.table))) {
      if (missing_tables.insert(Lower(r.table)).second) missing.push_back(fmt::format("table {}", r.table));
      continue;
    }
    if (!cat->Has(r)) missing.push_back(r.Describe());
  }
  return missing;
}

Status CheckSchema(const Context& ctx, db::ExtContext& ext, std::span<const Requirement> required,
                   std::string_view config_file) {
  auto missing = MissingSchema(ctx, ext, required);
  if (!missing) return Fail(Error::Wrap("check database schema failed", missing.error()));
  if (missing->empty()) return {};
  std::string list;
  for (const auto& m : *missing) list += (list.empty() ? "" : ", ") + m;
  return Fail(fmt::format("database schema is older than this server: missing {}; add them with: {}", list,
                          UpgradeCommand(config_file)));
}

Result<UpgradeReport> UpgradeSchema(const Context& ctx, db::ExtContext& ext, std::span<const Requirement> required) {
  UpgradeReport report;
  for (const auto& r : required) {
    // Read again each time: an earlier step may have added a column a later key needs.
    auto cat = ReadCatalogue(ctx, ext);
    if (!cat) return Fail(cat.error());
    if (!cat->tables.contains(Lower(r.table))) {
      report.failed.push_back(
          fmt::format("cannot add {}: table {} does not exist; load db/schema.sql first", r.Describe(), r.table));
      continue;
    }
    if (cat->Has(r)) continue;
    std::string alter;
    switch (r.kind) {
      case Requirement::Kind::kColumn:
        alter = fmt::format("ALTER TABLE {} ADD COLUMN {} {}", Quoted(r.table), Quoted(r.name), r.definition);
        break;
      case Requirement::Kind::kUniqueKey: {
        auto dups = Duplicates(ctx, ext, r);
        if (!dups) return Fail(Error::Wrap("look for duplicates in " + std::string(r.table), dups.error()));
        if (!dups->empty()) {
          report.failed.push_back(fmt::format("cannot add {}: {}", r.Describe(), *dups));
          continue;
        }
        alter = fmt::format("ALTER TABLE {} ADD UNIQUE KEY {} ({})", Quoted(r.table), Quoted(r.name),
                            QuotedList(KeyColumns(r)));
        if (!r.replaces.empty() && cat->HasIndexNamed(r.table, r.replaces))
          alter += ", DROP INDEX " + Quoted(r.replaces);
        break;
      }
      case Requirement::Kind::kKey:
        alter = fmt::format("ALTER TABLE {} ADD KEY {} ({})", Quoted(r.table), Quoted(r.name), QuotedList(KeyColumns(r)));
        break;
    }
    if (auto done = ext.ExecContext(ctx, alter); !done) {
      // A duplicate written since the look-up lands here too; the table is unchanged.
      report.failed.push_back(fmt::format("cannot add {}: {}", r.Describe(), done.error().Text()));
      continue;
    }
    report.added.push_back("added " + r.Describe());
  }
  return report;
}

}  // namespace velk::schema
