// The cost of the SQL layer on a point SELECT: through the pool (lease, cached prepared
// statement, binding, scanning into typed destinations) next to the same query on the bare
// connector, plus the builder's statement assembly alone; and of a point UPDATE through the pool,
// with the statements the server counts for each (bench/database/run_write_cost.sh compares builds).
//
// Needs the MariaDB of scripts/services.sh: eval "$(bash scripts/services.sh env)". It works in a
// database of its own and drops it at the end.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "framework/database/database.h"
#include "pkg/infra/sqlbuilder/sqlbuilder.h"

namespace db = velk::framework::database;
namespace sb = velk::infra::sqlbuilder;

namespace {

constexpr int kRows = 1000;
constexpr const char* kPointSelect = "SELECT id, name, create_at FROM bench_points WHERE id = ?";

db::Config g_cfg;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

MYSQL* Connect(const char* database) {
  MYSQL* m = mysql_init(nullptr);
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  if (!mysql_real_connect(m, g_cfg.Host.c_str(), g_cfg.Username.c_str(), g_cfg.Password.c_str(), database, g_cfg.Port,
                          nullptr, CLIENT_MULTI_STATEMENTS)) {
    std::fprintf(stderr, "connect: %s\n", mysql_error(m));
    std::exit(1);
  }
  return m;
}

void Run(MYSQL* m, const std::string& sql) {
  if (mysql_real_query(m, sql.data(), sql.size())) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), mysql_error(m));
    std::exit(1);
  }
  do {
    if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
  } while (mysql_next_result(m) == 0);
}

void PoolPointSelect(benchmark::State& state) {
  static std::shared_ptr<db::DB> pool = [] {
    auto r = db::NewDatabase(g_cfg);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().Text().c_str());
      std::exit(1);
    }
    return *r;
  }();
  const velk::Context ctx;
  int64_t key = 0;
  for (auto _ : state) {
    int64_t id = 0;
    std::string name;
    db::Time at;
    auto s = pool->QueryRowxContext(ctx, kPointSelect, {key % kRows + 1}).Scan({&id, &name, &at});
    if (!s) state.SkipWithError(s.error().Text().c_str());
    benchmark::DoNotOptimize(id);
    ++key;
  }
}
BENCHMARK(PoolPointSelect)->UseRealTime();
BENCHMARK(PoolPointSelect)->UseRealTime()->Threads(4);

// The statements the server has counted for the session (its Questions), read on the pool's one
// connection; the read itself counts one.
int64_t SessionStatements(db::DB& pool) {
  std::string name, n;
  auto s = pool.QueryRowxContext(velk::Context(), "SHOW SESSION STATUS LIKE 'Questions'").Scan({&name, &n});
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().Text().c_str());
    std::exit(1);
  }
  return std::stoll(n);
}

// An autocommitted change through a pool of one connection; argument 1: under a deadline, as a
// request's changes run.
void PoolPointUpdate(benchmark::State& state) {
  static std::shared_ptr<db::DB> pool = [] {
    db::Config c = g_cfg;
    c.Conn.Maximum = 1;
    c.Conn.Idle = 1;
    auto r = db::NewDatabase(c);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().Text().c_str());
      std::exit(1);
    }
    return *r;
  }();
  const velk::Context ctx =
      state.range(0) == 0 ? velk::Context() : velk::Context::Background().WithTimeout(std::chrono::hours(1));
  int64_t key = 0;
  const int64_t before = SessionStatements(*pool);
  for (auto _ : state) {
    auto r = pool->ExecContext(ctx, "UPDATE bench_points SET name = ? WHERE id = ?",
                               {fmt::format("name-{}", key), key % kRows + 1});
    if (!r) state.SkipWithError(r.error().Text().c_str());
    ++key;
  }
  const int64_t after = SessionStatements(*pool);
  state.counters["statements/write"] =
      static_cast<double>(after - before - 1) / static_cast<double>(std::max<int64_t>(key, 1));
}
BENCHMARK(PoolPointUpdate)->UseRealTime()->Arg(0)->Arg(1);

// Parameter and result buffers of the point query on the bare connector.
struct PointBinds {
  long long param = 0, id = 0;
  char name[65];
  unsigned long name_len = 0;
  MYSQL_TIME at{};
  MYSQL_BIND in{};
  MYSQL_BIND out[3]{};

  PointBinds() {
    in.buffer_type = MYSQL_TYPE_LONGLONG;
    in.buffer = &param;
    out[0].buffer_type = MYSQL_TYPE_LONGLONG;
    out[0].buffer = &id;
    out[1].buffer_type = MYSQL_TYPE_STRING;
    out[1].buffer = name;
    out[1].buffer_length = sizeof name;
    out[1].length = &name_len;
    out[2].buffer_type = MYSQL_TYPE_DATETIME;
    out[2].buffer = &at;
  }
  // Binds the key, executes and fetches the one row.
  void Execute(MYSQL_STMT* stmt, long long key, benchmark::State& state) {
    param = key;
    mysql_stmt_bind_param(stmt, &in);
    if (mysql_stmt_execute(stmt)) state.SkipWithError(mysql_stmt_error(stmt));
    mysql_stmt_bind_result(stmt, out);
    if (mysql_stmt_fetch(stmt) != 0) state.SkipWithError("no row");
    benchmark::DoNotOptimize(id);
  }
};

// One connection, one statement prepared once: the least a client of the connector can do.
void BareConnectorPreparedOnce(benchmark::State& state) {
  MYSQL* m = Connect(g_cfg.Database.c_str());
  MYSQL_STMT* stmt = mysql_stmt_init(m);
  mysql_stmt_prepare(stmt, kPointSelect, std::strlen(kPointSelect));
  PointBinds b;
  int64_t key = 0;
  for (auto _ : state) {
    b.Execute(stmt, key % kRows + 1, state);
    mysql_stmt_free_result(stmt);
    ++key;
  }
  mysql_stmt_close(stmt);
  mysql_close(m);
}
BENCHMARK(BareConnectorPreparedOnce)->UseRealTime();

// Prepare, execute and close per query: what a client without a statement cache pays.
void BareConnectorPrepareEach(benchmark::State& state) {
  MYSQL* m = Connect(g_cfg.Database.c_str());
  PointBinds b;
  int64_t key = 0;
  for (auto _ : state) {
    MYSQL_STMT* stmt = mysql_stmt_init(m);
    mysql_stmt_prepare(stmt, kPointSelect, std::strlen(kPointSelect));
    b.Execute(stmt, key % kRows + 1, state);
    mysql_stmt_close(stmt);
    ++key;
  }
  mysql_close(m);
}
BENCHMARK(BareConnectorPrepareEach)->UseRealTime();

// Statement assembly alone, no database.
void BuilderAssembly(benchmark::State& state) {
  const std::vector<std::string> serials = {"sn-1", "sn-2", "sn-3"};
  for (auto _ : state) {
    auto st = sb::Executor()
                  .Where("devsn", serials)
                  .Where("hostname", "host-1")
                  .Between("create_at", 20240101000000ull, 20241231235959ull)
                  .Order("create_at", true)
                  .Limit(0, 20)
                  .Build("SELECT * FROM terminal_alarm");
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BuilderAssembly);

}  // namespace

int main(int argc, char** argv) {
  g_cfg = db::DefaultConfig();
  g_cfg.Host = Env("VELK_TEST_MYSQL_HOST");
  g_cfg.Port = static_cast<uint16_t>(std::atoi(Env("VELK_TEST_MYSQL_PORT").c_str()));
  g_cfg.Username = Env("VELK_TEST_MYSQL_USER");
  g_cfg.Password = Env("VELK_TEST_MYSQL_PASSWORD");
  if (g_cfg.Host.empty() || g_cfg.Username.empty()) {
    std::fprintf(stderr, "VELK_TEST_MYSQL_* not set; run: eval \"$(bash scripts/services.sh env)\"\n");
    return 1;
  }
  g_cfg.Database = fmt::format("velk_bench_{}", ::getpid());
  MYSQL* admin = Connect(nullptr);
  Run(admin, fmt::format("CREATE DATABASE `{}`", g_cfg.Database));
  Run(admin, fmt::format("USE `{}`; CREATE TABLE bench_points (id BIGINT PRIMARY KEY, name VARCHAR(64), create_at DATETIME)",
                         g_cfg.Database));
  std::string insert = "INSERT INTO bench_points VALUES ";
  for (int i = 1; i <= kRows; ++i) insert += fmt::format("{}({}, 'name-{}', NOW())", i > 1 ? "," : "", i, i);
  Run(admin, insert);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  Run(admin, fmt::format("DROP DATABASE `{}`", g_cfg.Database));
  mysql_close(admin);
  return 0;
}
