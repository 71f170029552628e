#pragma once
// The rows of `create_claim` as a test sees them: a claim of a process that is not there (as one
// that died leaves it), and a wait until no create of a name runs any more.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "framework/database/database.h"

namespace velk::test::claims {

inline constexpr const char* kApplicationName = "velk.application.name.";
inline constexpr const char* kInterfaceName = "velk.api_interface.name.";

// The table's name of one value under a kind, as the server gives it.
inline constexpr const char* kNameSql =
    "CONCAT(?, MD5(CONCAT(MD5(WEIGHT_STRING(TRIM(TRAILING ' ' FROM CONVERT(? USING utf8mb4)) "
    "COLLATE utf8mb4_general_ci)))))";

// A claim of `value` that the process "gone" holds until `seconds` from now (negative: lapsed).
inline bool Hold(framework::database::DB& db, const std::string& kind, const std::string& value, int seconds) {
  return db
      .ExecContext(Context::Background(),
                   std::string("INSERT INTO create_claim (name, owner, process, expires_at) VALUES (") + kNameSql +
                       ", 'gone.1', 'gone', UTC_TIMESTAMP(3) + INTERVAL ? SECOND)",
                   {kind, value, seconds})
      .has_value();
}

inline int64_t Count(framework::database::DB& db, const std::string& kind, const std::string& value) {
  int64_t n = -1;
  (void)db.QueryRowxContext(Context::Background(),
                            std::string("SELECT COUNT(*) FROM create_claim WHERE name = ") + kNameSql, {kind, value})
      .Scan({&n});
  return n;
}

inline bool Drop(framework::database::DB& db, const std::string& kind, const std::string& value) {
  return db
      .ExecContext(Context::Background(), std::string("DELETE FROM create_claim WHERE name = ") + kNameSql,
                   {kind, value})
      .has_value();
}

// Whether no create holds `value` any more (its undo included), waiting up to `limit`.
inline bool WaitUntilFree(framework::database::DB& db, const std::string& kind, const std::string& value,
                          std::chrono::seconds limit = std::chrono::seconds(40)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (Count(db, kind, value) != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace velk::test::claims
