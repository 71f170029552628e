// The peripheral list route next to the same statements run directly through the pool, for wrk:
//  - on <server port> the real server over a full service context, its database holding <rows>
//    peripherals;
//  - on <responder port> a minimal Beast responder that runs, per request, the two statements of
//    that route (the page and the count) through the same pool, reads the rows into the same
//    typed destinations, and answers with the body the route gave for the same request.
// The ratio of the two shows what routing, binding, logic, service, mapping and JSON cost on top
// of the database round trips.
//
//   peripheral_list_bench <server port> <responder port> [rows] [page size]
// Needs the MariaDB and Redis of scripts/services.sh (eval "$(bash scripts/services.sh env)"). It
// works in a database of its own and drops it when stopped with SIGINT or SIGTERM.
// The server runs with its own defaults for io and handler threads unless VELK_BENCH_IO_THREADS or
// VELK_BENCH_HANDLER_THREADS say otherwise; the responder blocks one of its VELK_BENCH_RESPONDER_THREADS
// threads (default 64) per request in flight, and both share a pool of that many connections.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench/support/bench_support.h"
#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "framework/httpserver/server.h"
#include "framework/record/record.h"

namespace {

namespace db = velk::framework::database;
using velk::bench::Die;

// What the list route runs for {"paging":{"offset":0,"limit":N}}: the page, then the count.
struct RouteStatements {
  std::string page;
  std::string count = "SELECT COUNT(1) FROM terminal_peripheral AS t;";
  explicit RouteStatements(int limit)
      : page(fmt::format("SELECT t.id, t.pid, t.vid, t.brand, t.register_code, t.hostname, t.manufacturer, "
                         "t.comment, t.source_type, t.create_at FROM terminal_peripheral AS t ORDER BY "
                         "t.create_at ASC, t.id ASC LIMIT 0, {};",
                         limit)) {}

  // The page read into typed destinations and the total, through the pool.
  bool Run(db::DB& pool) const {
    const velk::Context ctx;
    auto rows = pool.QueryContext(ctx, page);
    if (!rows) return false;
    std::string id, pid, vid, brand, code, host, maker, comment;
    int64_t source = 0;
    db::Time at;
    size_t n = 0;
    while (rows->Next()) {
      if (!rows->Scan({&id, &pid, &vid, &brand, &code, &host, &maker, &comment, &source, &at})) return false;
      ++n;
    }
    std::optional<int64_t> total;
    return !rows->Err() && pool.QueryRowxContext(ctx, count).Scan({&total}).has_value() && n > 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die(std::string("usage: ") + argv[0] + " <server port> <responder port> [rows] [page size]");
  velk::bench::RequireServices();
  const int rows = argc > 3 ? std::atoi(argv[3]) : 1000;
  const int limit = argc > 4 ? std::atoi(argv[4]) : 20;
  const int workers = velk::bench::ResponderThreads();
  velk::bench::PrepareProcess();

  const std::string database = fmt::format("velk_bench_periph_{}", ::getpid());
  velk::bench::RunScript("", fmt::format("CREATE DATABASE `{}`", database));
  velk::bench::RunScript(database, velk::bench::ReadFile(std::string(VELK_SOURCE_DIR) + "/db/schema.sql"));
  std::string insert =
      "INSERT INTO terminal_peripheral (id, pid, vid, brand, register_code, hostname, manufacturer, comment, "
      "source_type, create_at) VALUES ";
  for (int i = 0; i < rows; ++i)
    insert += fmt::format(
        "{}('p{:06}', '{:04x}', '{:04x}', 'brand {}', 'rc-{}', '', 'maker', 'bench row', 1, "
        "NOW() - INTERVAL {} SECOND)",
        i ? "," : "", i, i, i * 7 + 1, i % 17, i, rows - i);
  velk::bench::RunScript(database, insert);

  {
    auto cfg = velk::config::LoadText(velk::bench::ServerYaml("peripheral-bench", database, workers), velk::framework::record::Format::kYaml);
    if (!cfg) Die("config: " + cfg.error().Text());
    auto ctx = velk::svc::NewServiceContext(std::move(*cfg));
    if (!ctx) Die("service context: " + ctx.error().Text());

    velk::framework::httpserver::Server server(velk::bench::ServerSettings(static_cast<uint16_t>(std::atoi(argv[1]))));
    if (auto st = velk::handler::RegisterHandlers(server, **ctx); !st) Die(st.error().Text());
    if (auto st = server.Start(); !st) Die(st.error().Text());

    const std::string request = fmt::format(R"({{"paging":{{"offset":0,"limit":{}}}}})", limit);
    const std::string body = velk::bench::Fetch(server.Port(), "POST", "/api/v2/terminal/peripheral/list", request).body;
    if (body.find("\"code\":0") == std::string::npos) Die("the route failed: " + body);
    const RouteStatements sql(limit);
    db::DB& pool = *(*ctx)->DB;
    if (!sql.Run(pool)) Die("the direct statements failed");
    {
      velk::bench::DirectResponder direct(static_cast<uint16_t>(std::atoi(argv[2])),
                                          [&] { return sql.Run(pool); }, body);
      std::printf("ready rows=%d page=%d body_bytes=%zu\n", rows, limit, body.size());
      std::fflush(stdout);
      velk::bench::WaitForStop();
    }
    server.Stop();
    (*ctx)->StopBackgroundTasks();
  }
  velk::bench::RunScript("", fmt::format("DROP DATABASE `{}`", database));
  return 0;
}
