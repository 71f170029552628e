// Duplicate-key errors told apart by the key's columns, whatever the server calls the key.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "framework/database/database.h"
#include "framework/database/duplicate_key.h"
#include "tests/framework/database/db_test_support.h"

namespace velk::dbtest {
namespace {

// Fixes the code at 1062 and the SQLSTATE at 23000, so the cases built with it differ only in
// message text.
Error DupError(std::string message) { return Error::Of(db::MySQLError{1062, "23000", std::move(message)}); }

TEST(DuplicateKeyName, ReadsBothServersWordings) {
  struct Case {
    Error e;
    std::string key;
  };
  // The table prefix goes whatever its case, so 'API_INTERFACE.PRIMARY' gives PRIMARY, while
  // 'other.k' names another table and stays whole. The last "for key" counts, since the duplicate
  // value may hold those words itself. Another code, or an error without a MySQLError, gives an
  // empty name.
  for (const auto& c : std::vector<Case>{
           {DupError("Duplicate entry 'a' for key 'uk_name'"), "uk_name"},
           {DupError("Duplicate entry 'a' for key 'api_interface.uk_name'"), "uk_name"},
           {DupError("Duplicate entry 'a' for key 'API_INTERFACE.PRIMARY'"), "PRIMARY"},
           {DupError("Duplicate entry 'x' for key 'y' for key 'z'"), "z"},
           {DupError("Duplicate entry 'a-b' for key 'other.k'"), "other.k"},
           {Error::Of(db::MySQLError{1364, "HY000", "Field 'x' doesn't have a default value"}), ""},
           {Error::New("Duplicate entry 'a' for key 'k'"), ""},
       }) {
    // Wrapping makes the lookup find the MySQLError beneath an added layer of context.
    EXPECT_EQ(db::DuplicateKeyName(Error::Wrap("insert", c.e), "api_interface"), c.key) << c.e.Text();
  }
}

TEST_F(DatabaseTest, ADuplicateIsKnownByItsKeysColumnsWhateverItsName) {
  // An ASSERT that fails below returns before the final drop, hence the drop first. Key pm lists
  // method before path, the reverse of the order asked for below.
  Exec("DROP TABLE IF EXISTS dup_probe;"
       "CREATE TABLE dup_probe (id VARCHAR(8) PRIMARY KEY, name VARCHAR(16), path VARCHAR(16), method VARCHAR(8),"
       " UNIQUE KEY `operators own` (name), UNIQUE KEY pm (method, path)) DEFAULT CHARSET=utf8mb4;"
       "INSERT INTO dup_probe VALUES ('1', 'n', '/p', 'GET')");
  struct Case {
    const char* row;
    std::vector<std::string_view> columns;
    bool duplicate;
  };
  // Each row collides with the stored one on a single key: 'N ' matches 'n' only under a collation
  // that ignores case and trailing spaces. The column api_path is not in the table, and the
  // expected answer is still false.
  for (const auto& c : std::vector<Case>{{"('2', 'N ', '/q', 'GET')", {"name"}, true},
                                         {"('2', 'N ', '/q', 'GET')", {"api_path"}, false},
                                         {"('3', 'm', '/P', 'get')", {"path", "method"}, true},
                                         {"('3', 'm', '/P', 'get')", {"name"}, false},
                                         {"('1', 'o', '/o', 'PUT')", {"id"}, true},
                                         {"('1', 'o', '/o', 'PUT')", {"name"}, false}}) {
    auto res = db_->ExecContext(ctx_, std::string("INSERT INTO dup_probe VALUES ") + c.row);
    // A row that went in would leave no error to examine and would change what later cases collide
    // with.
    ASSERT_FALSE(res) << c.row;
    EXPECT_EQ(db::IsDuplicateOn(ctx_, *db_, res.error(), "dup_probe", c.columns), c.duplicate) << res.error().Text();
  }
  Exec("DROP TABLE dup_probe");
}

}  // namespace
}  // namespace velk::dbtest
