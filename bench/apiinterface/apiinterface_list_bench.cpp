// The API-interface list route next to the same statements run directly through the pool, for wrk:
//  - on <server port> the real server over a full service context, its database holding <rows>
//    API interfaces;
//  - on <responder port> a minimal Beast responder that runs, per request, what that route runs
//    (a transaction holding the page and the count) through the same pool, reads the rows into
//    the same nullable destinations, and answers with the body the route gave for the same request.
// The ratio of the two shows what routing, binding, logic, service, mapping and JSON cost on top
// of the database round trips.
//
//   apiinterface_list_bench <server port> <responder port> [rows] [page size, 0: every row]
// Needs the MariaDB and Redis of scripts/services.sh (eval "$(bash scripts/services.sh env)"). It
// works in a database of its own and drops it when stopped with SIGINT or SIGTERM.
// The server runs with its own defaults for io and handler threads unless VELK_BENCH_IO_THREADS or
// VELK_BENCH_HANDLER_THREADS say otherwise; the responder blocks one of its VELK_BENCH_RESPONDER_THREADS
// threads (default 64) per request in flight, and both share a pool of that many connections.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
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

// What the list route runs for {} (every row) or {"paging":{"offset":0,"limit":N}}: in one
// transaction, the page, then the count.
struct RouteStatements {
  std::string page;
  db::Args page_args;
  std::string count = "SELECT COUNT(1) FROM api_interface ";
  explicit RouteStatements(int limit)
      : page(std::string("SELECT id,name,api_path,api_method,`comment`,group_id,editable,create_by_user_id,"
                         "create_by_user_name,create_at,update_at FROM api_interface ") +
             (limit > 0 ? " ORDER BY create_at ASC, id ASC LIMIT ?,?" : "")) {
    if (limit > 0) page_args = {uint64_t{0}, static_cast<uint64_t>(limit)};
  }

  // The page read into nullable destinations and the total, through the pool.
  bool Run(db::DB& pool) const {
    const velk::Context ctx;
    auto begun = pool.Begin();
    if (!begun) return false;
    auto& tx = **begun;
    size_t n = 0;
    {
      auto rows = tx.QueryContext(ctx, page, page_args);
      if (!rows) return false;
      std::string id;
      std::optional<std::string> name, path, method, comment, group, by_name, at, up;
      std::optional<bool> editable;
      std::optional<int64_t> by;
      while (rows->Next()) {
        if (!rows->Scan({&id, &name, &path, &method, &comment, &group, &editable, &by, &by_name, &at, &up}))
          return false;
        ++n;
      }
      if (rows->Err()) return false;
    }
    std::optional<int64_t> total;
    if (!tx.QueryRowxContext(ctx, count).Scan({&total})) return false;
    return tx.Commit().has_value() && n > 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die(std::string("usage: ") + argv[0] + " <server port> <responder port> [rows] [page size]");
  velk::bench::RequireServices();
  const int rows = argc > 3 ? std::atoi(argv[3]) : 1000;
  const int limit = argc > 4 ? std::atoi(argv[4]) : 0;
  const int workers = velk::bench::ResponderThreads();
  velk::bench::PrepareProcess();

  const std::string database = fmt::format("velk_bench_apiif_{}", ::getpid());
  velk::bench::RunScript("", fmt::format("CREATE DATABASE `{}`", database));
  velk::bench::RunScript(database, velk::bench::ReadFile(std::string(VELK_SOURCE_DIR) + "/db/schema.sql"));
  std::string insert =
      "INSERT INTO api_interface (id, name, api_path, api_method, `comment`, group_id, editable, create_by_user_id, "
      "create_by_user_name, create_at) VALUES ";
  static const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE"};
  for (int i = 0; i < rows; ++i)
    insert += fmt::format("{}('i{:06}', 'interface {}', '/api/v2/bench/{}', '{}', 'bench row', 'g{}', 1, 1, 'admin', "
                          "NOW() - INTERVAL {} SECOND)",
                          i ? "," : "", i, i, i, kMethods[i % 4], i % 10, rows - i);
  velk::bench::RunScript(database, insert);

  {
    auto cfg = velk::config::LoadText(velk::bench::ServerYaml("apiinterface-bench", database, workers),
                                      velk::framework::record::Format::kYaml);
    if (!cfg) Die("config: " + cfg.error().Text());
    auto ctx = velk::svc::NewServiceContext(std::move(*cfg));
    if (!ctx) Die("service context: " + ctx.error().Text());

    velk::framework::httpserver::Server server(velk::bench::ServerSettings(static_cast<uint16_t>(std::atoi(argv[1]))));
    if (auto st = velk::handler::RegisterHandlers(server, **ctx); !st) Die(st.error().Text());
    if (auto st = server.Start(); !st) Die(st.error().Text());

    const std::string request =
        limit > 0 ? fmt::format(R"({{"paging":{{"offset":0,"limit":{}}}}})", limit) : std::string("{}");
    const std::string body =
        velk::bench::Fetch(server.Port(), "POST", "/api/v2/application/apiinterface/list", request).body;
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
