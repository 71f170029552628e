// Heartbeat intake (UpdateTerminalHeartbeat) end to end: the upsert of the latest heartbeat and the
// timed online point in MariaDB, the online-status read from a terminal backend (an in-process gRPC
// server answering "online"), and the arming of the heartbeat check on the time wheel. Each thread
// reports for its own 1,000 terminals; items per second are intakes per second.
//
// Needs the MariaDB and Redis of scripts/services.sh (eval "$(bash scripts/services.sh env)"). It works
// in a database of its own, dropped at the end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <grpcpp/grpcpp.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "api/torv/svc/terminal/terminal.grpc.pb.h"
#include "framework/cache/cache.h"
#include "framework/database/database.h"
#include "framework/distributed/lock.h"
#include "framework/idgen/idgen.h"
#include "framework/logger/logger.h"
#include "framework/pool/pool.h"
#include "framework/redis/connector.h"
#include "framework/rpc/config.h"
#include "framework/singleflight/singleflight.h"
#include "framework/timewheel/timewheel.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/infra/runtime/terminal_runtime_repo.h"
#include "pkg/languages/languages.h"
#include "pkg/service/runtime/terminal_runtime_service.h"
#include "pkg/service/terminal/terminal_management_service_impl.h"

namespace {

namespace tpb = zel::svc::terminal;

// An unset variable gives the fallback, so no caller builds a string from a null pointer. With the
// default fallback, unset and empty look alike, which is what the `empty()` checks in `World` rely
// on.
std::string Env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// Being `[[noreturn]]`, it lets callers check a result once and dereference it on the next line
// without an else branch.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// An empty `database` connects with no default schema, which creating and dropping the bench's own
// database needs; the schema script names the new database instead.
void RunScript(const std::string& database, const std::string& sql) {
  MYSQL* m = mysql_init(nullptr);
  // For the host name "localhost" the client library would otherwise pick the Unix socket and
  // ignore the port, so TCP is forced.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  if (!mysql_real_connect(m, Env("VELK_TEST_MYSQL_HOST").c_str(), Env("VELK_TEST_MYSQL_USER").c_str(),
                          Env("VELK_TEST_MYSQL_PASSWORD").c_str(), database.empty() ? nullptr : database.c_str(),
                          static_cast<unsigned>(std::atoi(Env("VELK_TEST_MYSQL_PORT").c_str())), nullptr,
                          CLIENT_MULTI_STATEMENTS))
    Die(std::string("connect: ") + mysql_error(m));
  if (mysql_real_query(m, sql.data(), sql.size())) Die(std::string("script: ") + mysql_error(m));
  // With `CLIENT_MULTI_STATEMENTS` the server sends one result per statement, and each has to be
  // taken before the next can be fetched. Statements that return no rows, such as CREATE TABLE,
  // give a null result here.
  do {
    if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
  } while (mysql_next_result(m) == 0);
  mysql_close(m);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) Die("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The terminal backend: every terminal is online.
class Backend final : public tpb::TerminalManagementService::Service {
  // Ignores the request and touches no state, so gRPC may run it on several threads at once
  // without a lock.
  grpc::Status GetOnlineStatus(grpc::ServerContext*, const tpb::GetOnlineStatusRequest*,
                               tpb::GetOnlineStatusResponse* reply) override {
    reply->set_online_status(tpb::Online);
    return grpc::Status::OK;
  }
};

struct World {
  // The process id keeps runs side by side apart. The same name also goes into the cache and lock
  // prefixes below, so their Redis keys are separate too.
  std::string database = fmt::format("velk_heartbeat_bench_{}", ::getpid());
  // Declared before `server`, which holds only a plain pointer to it: members are destroyed in
  // reverse order, so the server goes first.
  Backend backend;
  std::unique_ptr<grpc::Server> server;
  // Shared with the service; this reference keeps the wheel alive past `service.reset()` in the
  // destructor.
  std::shared_ptr<velk::framework::timewheel::TimeWheel> wheel;
  std::shared_ptr<velk::service::TerminalRuntimeService> service;

  // The order matters: the database and its schema exist before the pool is opened on them, and
  // the backend is listening before the terminal client is given its address.
  World() {
    if (Env("VELK_TEST_MYSQL_HOST").empty() || Env("VELK_TEST_REDIS_HOST").empty())
      Die("run eval \"$(bash scripts/services.sh env)\" first");
    // The server's default level: the intake's own lines are debug lines.
    velk::framework::logger::SetDefault(
        velk::framework::logger::Logger(velk::framework::logger::StderrSink(), velk::framework::logger::Level::Info));
    if (!velk::languages::InitI18nAndCodes()) Die("init languages failed");
    RunScript("", fmt::format("CREATE DATABASE `{}`", database));
    RunScript(database, ReadFile(std::string(VELK_SOURCE_DIR) + "/db/schema.sql"));

    // Port 0 lets the system choose a free port. gRPC writes the chosen one here during
    // `BuildAndStart`, so it must not be read before that.
    int port = 0;
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    b.RegisterService(&backend);
    server = b.BuildAndStart();
    if (!server) Die("backend did not start");

    velk::framework::database::Config dc = velk::framework::database::DefaultConfig();
    dc.Host = Env("VELK_TEST_MYSQL_HOST");
    dc.Port = static_cast<uint16_t>(std::atoi(Env("VELK_TEST_MYSQL_PORT").c_str()));
    dc.Database = database;
    dc.Username = Env("VELK_TEST_MYSQL_USER");
    dc.Password = Env("VELK_TEST_MYSQL_PASSWORD");
    // Twice the eight threads of the largest run.
    dc.Conn.Idle = dc.Conn.Maximum = 16;
    auto db = velk::framework::database::NewDatabase(dc);
    if (!db) Die("database: " + db.error().Text());

    velk::framework::redis::Config rc = velk::framework::redis::DefaultConfig();
    rc.Host = Env("VELK_TEST_REDIS_HOST") + ":" + Env("VELK_TEST_REDIS_PORT");
    rc.PoolSize = 16;
    // The cache and the locks both go through this one connector.
    auto connector = velk::framework::redis::NewConnector(rc, velk::framework::singleflight::NewSingleFlightFactory());
    velk::framework::cache::Config cc;
    cc.Prefix = database + ":";
    auto cache = velk::framework::cache::NewRedisCache(cc, connector);
    auto lc = velk::framework::distributed::DefaultRedisLockerConfig();
    lc.RedisKeyPrefix = "TessalyLocker:" + database + ":";
    auto locker = velk::framework::distributed::NewRedisLockerFactory(lc, connector);

    auto pool = velk::framework::pool::NewCoroutinePool();
    velk::framework::timewheel::Config wc;
    auto w = velk::framework::timewheel::NewTimeWheel(&wc, *pool);
    if (!w) Die("time wheel: " + w.error().Text());
    wheel = *w;
    velk::framework::idgen::Config ic;
    ic.MachineID = 11;
    auto gen = velk::framework::idgen::NewIDGenerator(ic);
    if (!gen) Die("id generator: " + gen.error().Text());

    velk::framework::rpc::Config c;
    c.Name = "terminal";
    c.Target = "127.0.0.1:" + std::to_string(port);
    c.Insecure = true;
    c.LogEnabled = false;
    auto client = velk::dependent_service::terminal::NewTerminalClient(c);
    if (!client) Die("terminal client: " + client.error().Text());
    velk::service::TerminalManagementServiceDeps deps;
    deps.TerminalClient = *client;
    auto terminals = velk::service::NewTerminalManagementService(std::move(deps));

    // Sampling on (so the heartbeat check is armed) but never due within a run.
    auto cfg = std::make_shared<velk::service::RTServiceConfig>();
    cfg->EnableSampling = true;
    cfg->SamplingCycle = std::chrono::hours(1);
    cfg->DefaultCycle = std::chrono::hours(1);
    auto s = velk::service::NewTerminalRuntimeService(
        *db, *gen, locker, terminals, velk::infra::NewTerminalRuntimeRepo(*db, cache), wheel, *pool, cfg);
    if (!s) Die("runtime service: " + s.error().Text());
    service = *s;
  }
  // Runs at process exit, as `World` is a function-local static. The service is let go while its
  // backend still answers, `Shutdown` then waits for calls in progress, and the database is
  // dropped last.
  ~World() {
    service.reset();
    server->Shutdown();
    RunScript("", fmt::format("DROP DATABASE `{}`", database));
  }
};

World& TheWorld() {
  static World w;
  return w;
}

// Each thread has its own `n`, starting at 0 on every call of this function, so threads share no
// terminal.
void BM_HeartbeatIntake(benchmark::State& state) {
  auto& svc = *TheWorld().service;
  const velk::Context ctx;
  uint64_t n = 0;
  for (auto _ : state) {
    // On thread 3, n = 1005 reports terminal "t3-5" with 20240101001005. The same terminal comes
    // round every 1,000 intakes with a number higher by 1,000, so within one call its reports
    // always rise.
    velk::entity::TerminalHeartBeat hb{fmt::format("t{}-{}", state.thread_index(), n % 1000), "sn", 20240101000000 + n};
    if (auto st = svc.UpdateTerminalHeartbeat(ctx, &hb); !st) state.SkipWithError(st.error().Text().c_str());
    ++n;
  }
  // `iterations()` counts this thread's own loop; the library adds the threads' items together.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// An intake mostly waits on MariaDB, Redis and gRPC, which CPU time would leave out, so the rate
// is taken over wall time.
BENCHMARK(BM_HeartbeatIntake)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Builds the world on the main thread before any benchmark thread starts, so a failed setup ends
  // the process before anything is measured.
  TheWorld();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
