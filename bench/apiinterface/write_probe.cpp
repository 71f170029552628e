// Creates whose write fails part-way, or whose COMMIT is answered near the request's limit, against
// a velkserver process of any build, its backends faked in this process; MariaDB's general log
// (switched on for the run: the MariaDB must be one of the run's own) tells what each server
// session sent. Prints what each create answered, what the tables and the backend hold afterwards:
//  - grants deadlock|timeout: an application create granting 6 interfaces; a session of the probe's,
//    heavier (200 rows inserted), holds the row of the fourth grant; with "deadlock" it then asks
//    for the create's claim row (a deadlock whose victim is the create's transaction), with
//    "timeout" the create's wait for the row runs out (innodb_lock_wait_timeout 1 s). Then the
//    statements the create's session sent after the fourth grant, and the grant rows kept.
//  - batch: a batch of 12 API interfaces; a session of the probe's holds the row of the sixth, whose
//    insert runs out of its wait (1 s). Then the rows and resources kept, the statements the
//    batch's session sent after that insert, and what the same batch answers once the row is free.
//  - commit <creates>: single API-interface creates, 20 a second, the backend answering each 2.8
//    to 3.2 s after the create was sent (the request limit 3 s), every round trip to the database 20 ms longer (a relay of
//    the probe's). Of the creates answered 503: those whose row was stored, and of them those whose
//    COMMIT reached the database before the request's limit (its answer came back in time: the
//    relay slows only what the server is sent), and 50 ms or more before it.
//
//   write_probe <velkserver> grants deadlock|timeout
//   write_probe <velkserver> batch
//   write_probe <velkserver> commit [creates]
// Needs MariaDB and Redis through VELK_TEST_MYSQL_* and VELK_TEST_REDIS_* (run_create_stall.sh
// starts a MariaDB of its own); sets the MariaDB's general log and its lock wait to 1 s.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/apiinterface/app_backend.h"
#include "bench/apiinterface/create_probe.h"
#include "bench/apiinterface/resource_backend.h"
#include "bench/apiinterface/server_process.h"
#include "bench/support/bench_support.h"
#include "framework/database/database.h"
#include "tests/support/mysql/tcp_relay.h"

namespace {

namespace db = velk::framework::database;
using Clock = std::chrono::steady_clock;
using namespace velk::bench;
using namespace velk::bench::probe;
using velk::test::mysql::TcpRelay;

const velk::Context kBackground = velk::Context::Background();

void Must(db::DB& d, const std::string& sql, db::Args args = {}) {
  if (auto r = d.ExecContext(kBackground, sql, std::move(args)); !r) Die(sql + ": " + r.error().Text());
}

// A session of the probe's that holds what it wrote until it rolls back.
struct Session {
  std::shared_ptr<db::DB> pool;
  std::unique_ptr<db::Tx> tx;
  explicit Session(const std::string& database) : pool(OpenSampler(database)) {
    auto begun = pool->Begin();
    if (!begun) Die("begin: " + begun.error().Text());
    tx = std::move(*begun);
  }
  void Exec(const std::string& sql, db::Args args = {}) {
    if (auto r = tx->ExecContext(kBackground, sql, std::move(args)); !r) Die(sql + ": " + r.error().Text());
  }
};

// The server session whose statement holding `text` has been running 200 ms or more (a lock
// wait); 0: none.
int64_t Stuck(db::DB& sampler, const std::string& text) {
  int64_t id = 0;
  (void)sampler
      .QueryRowxContext(kBackground,
                        "SELECT id FROM information_schema.PROCESSLIST WHERE db = DATABASE() AND info LIKE ? AND "
                        "time_ms > 200 LIMIT 1",
                        {"%" + text + "%"})
      .Scan({&id});
  return id;
}

// Stuck, asked until a session is or 20 s have passed.
int64_t Waiting(db::DB& sampler, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (const int64_t id = Stuck(sampler, text)) return id;
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

// What the session sent from its statement holding `from` on until the end of that transaction,
// as the general log has it: up to `most` lines of "command: statement" (statements cut at 110
// characters).
std::string SentFrom(db::DB& sampler, int64_t session, const std::string& from, int most) {
  auto rows = sampler.QueryContext(kBackground,
                                   "SELECT command_type, CONVERT(argument USING utf8mb4) FROM mysql.general_log "
                                   "WHERE thread_id = ? ORDER BY event_time",
                                   {session});
  if (!rows) Die("general log: " + rows.error().Text());
  std::string out;
  bool seen = false;
  int n = 0;
  while (rows->Next() && n < most) {
    std::string command, argument;
    (void)rows->Scan({&command, &argument});
    if (!seen && argument.find(from) == std::string::npos) continue;
    seen = true;
    if (argument.size() > 110) {
      argument.resize(110);
      argument.append("...");
    }
    out += fmt::format("    {}: {}\n", command, argument);
    ++n;
    if (command == "Query" && (argument == "COMMIT" || argument == "ROLLBACK")) break;
  }
  return out;
}

int64_t Logged(db::DB& sampler, const std::string& text) {
  // The probe's own look at the log is logged too.
  return Count(sampler, fmt::format("SELECT COUNT(*) FROM mysql.general_log WHERE command_type = 'Execute' AND "
                                    "CONVERT(argument USING utf8mb4) LIKE '%{}%' AND "
                                    "CONVERT(argument USING utf8mb4) NOT LIKE '%general_log%'",
                                    text));
}

void GrantFails(Applications& apps, db::DB& sampler, const std::string& database, ServerProcess& a, bool deadlock) {
  std::printf("grants %s: an application create granting 6 interfaces, the row of its fourth grant held by a session "
              "of the probe's, %s\n",
              deadlock ? "deadlock" : "timeout",
              deadlock ? "which then asks for the create's claim row" : "until the create's wait runs out (1 s)");
  Must(sampler, "CREATE TABLE IF NOT EXISTS probe_weight (v INT NOT NULL)");
  Session other(database);
  other.Exec("INSERT INTO probe_weight SELECT seq FROM seq_1_to_200");
  // The probe's application create is the backend's first: it is given "app-1".
  other.Exec("INSERT INTO api_interface_application_relation (id, application_id, api_interface_id) VALUES (?, ?, ?)",
             {std::string("app-1g4"), std::string("held"), std::string("g4")});
  const auto start = Clock::now();
  std::string answer;
  double answered = 0;
  std::thread create([&] {
    answer = Outcome(Post(a.port, "/api/v2/application/create",
                          R"({"name":"granted","authorization_expire_option":{"never_expire":true},)"
                          R"("create_by_user_id":7,"create_by_user_name":"probe",)"
                          R"("api_interface_ids":["g1","g2","g3","g4","g5","g6"]})"));
    answered = Since(start);
  });
  const int64_t session = Waiting(sampler, "INSERT INTO api_interface_application_relation");
  if (session == 0) Die("the fourth grant never waited");
  if (deadlock) {
    auto r = other.tx->QueryContext(kBackground, "SELECT name FROM create_claim FOR UPDATE");
    std::printf("  the probe's session asked for the claim row: %s\n", r ? "granted" : r.error().Text().c_str());
  } else {
    while (Stuck(sampler, "INSERT INTO api_interface_application_relation") != 0) std::this_thread::sleep_for(20ms);
  }
  (void)other.tx->Rollback();
  create.join();
  std::this_thread::sleep_for(1s);
  std::printf("  answered %s at %.2f s; grants 5 and 6 executed: %lld, %lld times\n", answer.c_str(), answered,
              static_cast<long long>(Logged(sampler, "app-1g5")), static_cast<long long>(Logged(sampler, "app-1g6")));
  std::printf("  rows: applications %lld, role relations %lld, grants %lld; backend applications %zu\n",
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM application_authorization")),
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM application_role_relation")),
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM api_interface_application_relation")),
              apps.Held().size());
  std::printf("  the create's session (%lld) from its fourth grant on:\n%s", static_cast<long long>(session),
              SentFrom(sampler, session, "app-1g4", 8).c_str());
}

void Batch(Resources& resources, db::DB& sampler, const std::string& database, ServerProcess& a) {
  std::printf("batch: 12 API interfaces, the row of the sixth held by a session of the probe's (lock wait 1 s)\n");
  std::string batch = R"({"api_interfaces":[)";
  for (int i = 1; i <= 12; ++i) batch += fmt::format("{}{}", i > 1 ? "," : "", CreateBody(fmt::format("item-{}", i)));
  batch += "]}";
  Session other(database);
  // The batch's resources are the backend's first: the sixth is "res-6".
  other.Exec("INSERT INTO api_interface (id, name) VALUES ('res-6', 'held')");
  std::thread watch;
  std::atomic<int64_t> session{0};
  watch = std::thread([&] { session = Waiting(sampler, "INSERT INTO api_interface"); });
  const auto start = Clock::now();
  const auto answer = Outcome(Post(a.port, "/api/v2/application/apiinterface/create/batch", batch));
  const double answered = Since(start);
  watch.join();
  (void)other.tx->Rollback();
  std::printf("  answered %s at %.2f s; rows %lld, resources %zu\n", answer.c_str(), answered,
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM api_interface")), resources.Ids().size());
  std::printf("  the batch's session (%lld) from the sixth insert on:\n%s", static_cast<long long>(session.load()),
              SentFrom(sampler, session, "'res-6'", 6).c_str());
  const auto again = Outcome(Post(a.port, "/api/v2/application/apiinterface/create/batch", batch));
  std::printf("  the same batch again: %s; rows %lld, resources %zu\n", again.c_str(),
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM api_interface")), resources.Ids().size());
}

void Commit(Resources& resources, db::DB& sampler, TcpRelay& relay, ServerProcess& a, int creates) {
  std::printf("commit: %d API-interface creates, 20 a second, the backend answering 2.8-3.2 s after the create was sent (limit 3 s), "
              "each round trip to the database 20 ms longer\n",
              creates);
  relay.Delay(20ms);
  std::mt19937 random(7);
  std::vector<int> answer_ms(static_cast<size_t>(creates));
  for (auto& ms : answer_ms) ms = std::uniform_int_distribution<int>(2800, 3200)(random);
  struct Sent {
    Clock::time_point steady;
    double at = 0;  // since the epoch, on the system clock (as the general log's times)
    std::string outcome;
  };
  std::vector<Sent> sent(static_cast<size_t>(creates));
  // Counted from when the create was sent, as its limit is.
  resources.on_create = [&](const Resources::Resource& r) {
    const auto i = static_cast<size_t>(std::atoi(r.name().c_str() + r.name().rfind('-') + 1));
    std::this_thread::sleep_until(sent[i].steady + std::chrono::milliseconds(answer_ms[i]));
  };
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int i = 0; i < creates; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(50 * i));
    threads.emplace_back([&, i] {
      auto& s = sent[static_cast<size_t>(i)];
      s.steady = Clock::now();
      s.at = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
      s.outcome = Outcome(Post(a.port, "/api/v2/application/apiinterface/create", CreateBody(fmt::format("late-{}", i))));
    });
  }
  for (auto& t : threads) t.join();
  // The claims of the creates go after their answers: how many are left then, and for how long.
  const auto last = Clock::now();
  const int64_t left = Count(sampler, "SELECT COUNT(*) FROM create_claim");
  while (Count(sampler, "SELECT COUNT(*) FROM create_claim") > 0 && Since(last) < 60) std::this_thread::sleep_for(20ms);
  std::printf("  claim rows at the last answer: %lld, all gone %.2f s later\n", static_cast<long long>(left),
              Since(last));
  resources.WaitAnswered(2s, 60s);
  std::vector<std::string> outcomes;
  int refused = 0, stored = 0, in_time = 0, well_in_time = 0;
  for (int i = 0; i < creates; ++i) {
    const auto& s = sent[static_cast<size_t>(i)];
    outcomes.push_back(s.outcome);
    if (s.outcome != "503") continue;
    ++refused;
    const std::string name = fmt::format("late-{}", i);
    if (Count(sampler, fmt::format("SELECT COUNT(*) FROM api_interface WHERE name = '{}'", name)) == 0) continue;
    ++stored;
    // The COMMIT the session of the row's insert sent next.
    double commit = 0;
    (void)sampler
        .QueryRowxContext(kBackground,
                          "SELECT UNIX_TIMESTAMP(MIN(c.event_time)) FROM mysql.general_log i JOIN mysql.general_log c "
                          "ON c.thread_id = i.thread_id AND c.event_time >= i.event_time AND c.command_type = 'Query' "
                          "AND CONVERT(c.argument USING utf8mb4) = 'COMMIT' WHERE i.command_type = 'Execute' AND "
                          "CONVERT(i.argument USING utf8mb4) LIKE ?",
                          {fmt::format("INSERT INTO api_interface(%'{}'%", name)})
        .Scan({&commit});
    // Its answer comes back at once (the relay slows only what the server is sent).
    if (commit > 0 && commit <= s.at + 3.0 - 0.005) ++in_time;
    if (commit > 0 && commit <= s.at + 3.0 - 0.05) ++well_in_time;
  }
  std::printf("  answered: %s\n", Counted(outcomes).c_str());
  std::printf("  of the %d answered 503: %d stored their row, of them %d had their COMMIT at the database before the "
              "limit (%d 50 ms or more before it); rows %lld, resources %zu\n",
              refused, stored, in_time, well_in_time,
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM api_interface")), resources.Ids().size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die("usage: write_probe <velkserver> grants|batch|commit [...]");
  const std::string binary = argv[1], mode = argv[2];
  velk::bench::RequireServices();
  velk::bench::PrepareProcess();
  // A deadlock is made while the create waits: its wait must not run out first.
  const bool short_waits = mode == "batch" || (mode == "grants" && !(argc > 3 && std::string(argv[3]) == "deadlock"));
  RunScript("", fmt::format("SET GLOBAL innodb_lock_wait_timeout = {}; SET GLOBAL log_output = 'TABLE'; "
                            "TRUNCATE TABLE mysql.general_log; SET GLOBAL general_log = ON",
                            short_waits ? 1 : 50));
  {
    ProbeSite site("write");
    auto& [database, dir, resources, applications, roles, relations, grants, backend] = site;
    TcpRelay relay(Env("VELK_TEST_MYSQL_HOST"), static_cast<uint16_t>(std::atoi(Env("VELK_TEST_MYSQL_PORT").c_str())));
    if (!relay.ok()) Die("relay");
    ServerProcess a = StartServer(binary, dir, "write-a", database, backend.target, relay.Port());
    std::shared_ptr<db::DB> sampler = OpenSampler(database);
    std::printf("velkserver: %s\n", binary.c_str());
    if (mode == "grants") {
      GrantFails(applications, *sampler, database, a, argc > 3 && std::string(argv[3]) == "deadlock");
    } else if (mode == "batch") {
      Batch(resources, *sampler, database, a);
    } else if (mode == "commit") {
      Commit(resources, *sampler, relay, a, argc > 3 ? std::atoi(argv[3]) : 120);
    } else {
      Die("unknown mode " + mode);
    }
    a.Stop();
  }
  RunScript("", "SET GLOBAL general_log = OFF; SET GLOBAL innodb_lock_wait_timeout = 50");
  return 0;
}
