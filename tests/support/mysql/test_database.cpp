/*
 * Gives the test process a MariaDB database of its own and removes it at exit. The constructor
 * takes the server from the environment, creates a database under a fresh name and loads the
 * schema into it; a failure at one of these steps lands in error_, which ok() tests. Creation,
 * schema loading, Exec and the final drop go through RunScript, which opens a separate connection
 * per call, while Handle opens a pool on first use and keeps it.
 */
#include "tests/support/mysql/test_database.h"

#include <mysql.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

namespace velk::test::mysql {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// "velk_test_<program>_<pid>_<random>", within the 64 characters a database name may have.
std::string UniqueName() {
  std::string program = "test";
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    std::string path(buf, static_cast<size_t>(n));
    // With no slash in the path, find_last_of gives npos, and npos + 1 wraps to 0, so the whole
    // string is kept.
    program = path.substr(path.find_last_of('/') + 1);
  }
  std::string clean;
  for (char c : program) clean += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
  // Keeps the total under 64: 10 for the prefix, 32 here, two underscores, 4 hex digits and a pid
  // of at most 7 digits make 55.
  if (clean.size() > 32) clean.resize(32);
  std::random_device rd;
  return fmt::format("velk_test_{}_{}_{:04x}", clean, ::getpid(), rd() & 0xFFFF);
}

// Runs a multi-statement text on a fresh connection, reading every result.
Status RunScript(const Server& s, const std::string& database, std::string_view sql) {
  MYSQL* m = mysql_init(nullptr);
  if (!m) return Fail("mysql_init failed");
  // For the host "localhost" the client library would otherwise pick the Unix socket and ignore
  // the port.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  Status out;
  if (!mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                          database.empty() ? nullptr : database.c_str(), s.port, nullptr, CLIENT_MULTI_STATEMENTS)) {
    out = Fail(fmt::format("connect to {}:{} failed: {}", s.host, s.port, mysql_error(m)));
  } else if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size()))) {
    out = Fail(mysql_error(m));
  } else {
    // The query call reports just the first statement's failure; errors of later ones surface
    // through mysql_next_result, which returns 0 for another result, -1 at the end and a positive
    // number on error. Statements that ran before the failing one keep their effect.
    for (;;) {
      if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
      int next = mysql_next_result(m);
      if (next > 0) {
        out = Fail(mysql_error(m));
        break;
      }
      if (next < 0) break;
    }
  }
  mysql_close(m);
  return out;
}

}  // namespace

Result<Server> ServerFromEnv() {
  Server s;
  s.host = Env("VELK_TEST_MYSQL_HOST");
  const std::string port = Env("VELK_TEST_MYSQL_PORT");
  s.user = Env("VELK_TEST_MYSQL_USER");
  s.password = Env("VELK_TEST_MYSQL_PASSWORD");
  if (s.host.empty() || port.empty() || s.user.empty())
    return Fail("VELK_TEST_MYSQL_HOST/PORT/USER are not set; run: eval \"$(bash scripts/services.sh env)\"");
  s.port = static_cast<uint16_t>(std::atoi(port.c_str()));
  return s;
}

TestDatabase& TestDatabase::Shared() {
  static TestDatabase db;
  return db;
}

TestDatabase::TestDatabase() {
  auto server = ServerFromEnv();
  if (!server) {
    error_ = server.error().Text();
    return;
  }
  server_ = *server;
  // Set before anything is created, so the destructor also drops a database whose schema failed to
  // load.
  name_ = UniqueName();
  std::ifstream in(std::string(VELK_SOURCE_DIR) + "/db/schema.sql");
  if (!in) {
    error_ = "cannot read db/schema.sql";
    return;
  }
  std::stringstream schema;
  schema << in.rdbuf();
  if (auto s = RunScript(server_, "", fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4", name_)); !s) {
    error_ = "create test database: " + s.error().Text();
    return;
  }
  if (auto s = RunScript(server_, name_, schema.str()); !s) error_ = "load db/schema.sql: " + s.error().Text();
}

TestDatabase::~TestDatabase() {
  // Lets go of this object's share of the pool before the database under it is dropped.
  handle_.reset();
  if (!name_.empty() && !server_.host.empty()) (void)RunScript(server_, "", fmt::format("DROP DATABASE IF EXISTS `{}`", name_));
}

framework::database::Config TestDatabase::Config() const {
  framework::database::Config c = framework::database::DefaultConfig();
  c.Host = server_.host;
  c.Port = server_.port;
  c.Username = server_.user;
  c.Password = server_.password;
  c.Database = name_;
  c.Conn.Idle = 4;
  c.Conn.Maximum = 8;
  return c;
}

std::shared_ptr<framework::database::DB> TestDatabase::Handle() {
  // A failed open is stored in error_, so ok() turns false: later calls return null without
  // another attempt, and Exec refuses too.
  if (!handle_ && ok()) {
    auto db = framework::database::NewDatabase(Config());
    if (db) handle_ = *db;
    else error_ = db.error().Text();
  }
  return handle_;
}

Status TestDatabase::Exec(std::string_view sql) const {
  if (!ok()) return Fail(error_);
  return RunScript(server_, name_, sql);
}

}  // namespace velk::test::mysql
