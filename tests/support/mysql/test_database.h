#pragma once
// A database of the test process's own on the MariaDB of scripts/services.sh: created under a
// unique name from the VELK_TEST_MYSQL_* variables, loaded with db/schema.sql, dropped at exit.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/database/database.h"

namespace velk::test::mysql {

struct Server {
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
};

// VELK_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD; an error names what is missing.
Result<Server> ServerFromEnv();

class TestDatabase {
 public:
  // The process's one test database, made on first use.
  static TestDatabase& Shared();

  bool ok() const { return error_.empty(); }
  // Why the database could not be made (empty when ok).
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }
  const Server& server() const { return server_; }

  // Settings that reach this database, with a small pool.
  framework::database::Config Config() const;
  // A pool opened once on Config().
  std::shared_ptr<framework::database::DB> Handle();
  // Runs one or more statements outside the pool (set-up and clean-up of tests).
  Status Exec(std::string_view sql) const;

  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

 private:
  TestDatabase();

  Server server_;
  std::string name_;
  std::string error_;
  std::shared_ptr<framework::database::DB> handle_;
};

}  // namespace velk::test::mysql
