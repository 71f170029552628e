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
#include <mysql.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "framework/httpserver/server.h"
#include "framework/logger/logger.h"
#include "framework/record/record.h"
#include "pkg/languages/languages.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace db = velk::framework::database;
using tcp = asio::ip::tcp;

std::string Env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Multi-statement text on a connection of its own.
void RunScript(const std::string& database, const std::string& sql) {
  MYSQL* m = mysql_init(nullptr);
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  if (!mysql_real_connect(m, Env("VELK_TEST_MYSQL_HOST").c_str(), Env("VELK_TEST_MYSQL_USER").c_str(),
                          Env("VELK_TEST_MYSQL_PASSWORD").c_str(), database.empty() ? nullptr : database.c_str(),
                          static_cast<unsigned>(std::atoi(Env("VELK_TEST_MYSQL_PORT").c_str())), nullptr,
                          CLIENT_MULTI_STATEMENTS))
    Die(std::string("connect: ") + mysql_error(m));
  if (mysql_real_query(m, sql.data(), sql.size())) Die(std::string("script: ") + mysql_error(m));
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

std::string Yaml(const std::string& database, int pool) {
  std::string y = "Name: apiinterface-bench\nHost: 127.0.0.1\nPort: 0\n";
  y += fmt::format(
      "database-config:\n  host: {}\n  port: {}\n  database: {}\n  username: {}\n  password: \"{}\"\n"
      "  timeout: 5s\n  idle: {}\n  maximum: {}\n",
      Env("VELK_TEST_MYSQL_HOST"), Env("VELK_TEST_MYSQL_PORT"), database, Env("VELK_TEST_MYSQL_USER"),
      Env("VELK_TEST_MYSQL_PASSWORD"), pool, pool);
  y += fmt::format("redis-config:\n  host: {}:{}\n  password: \"\"\n  timeout: 2s\n", Env("VELK_TEST_REDIS_HOST"),
                   Env("VELK_TEST_REDIS_PORT"));
  y += "heartbeat-regulate:\n  Enable: false\nuuid:\n  machineId: 9\napplication:\n  auth-space-id: \"1\"\n";
  y += "dependent-service:\n";
  for (const char* s : {"terminal-grpc", "terminal-user-grpc", "organization-grpc", "usergroup-grpc",
                        "authorization-grpc", "quillserver-grpc", "application-grpc", "krb5-grpc", "quilluser-grpc"})
    y += fmt::format("  {}:\n    name: {}\n    target: 127.0.0.1:1\n", s, s);
  return y;
}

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

class Responder : public std::enable_shared_from_this<Responder> {
 public:
  Responder(tcp::socket s, db::DB& pool, const RouteStatements& sql, const std::string& body)
      : stream_(std::move(s)), pool_(pool), sql_(sql), body_(body) {}
  void Read() {
    req_ = {};
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec) self->Answer();
    });
  }

 private:
  // Blocks this io thread on the database, as a handler thread of the server does.
  void Answer() {
    const bool ok = sql_.Run(pool_);
    auto res = std::make_shared<http::response<http::string_body>>(
        ok ? http::status::ok : http::status::internal_server_error, req_.version());
    res->set(http::field::content_type, "application/json; charset=utf-8");
    res->body() = body_;
    res->keep_alive(req_.keep_alive());
    res->prepare_payload();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (!ec && res->keep_alive()) self->Read();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
  db::DB& pool_;
  const RouteStatements& sql_;
  const std::string& body_;
};

void Accept(tcp::acceptor& acceptor, db::DB& pool, const RouteStatements& sql, const std::string& body) {
  acceptor.async_accept([&](beast::error_code ec, tcp::socket s) {
    if (ec) return;
    std::make_shared<Responder>(std::move(s), pool, sql, body)->Read();
    Accept(acceptor, pool, sql, body);
  });
}

std::string Fetch(uint16_t port, const std::string& body) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::verb::post, "/api/v2/application/apiinterface/list", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  req.body() = body;
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(stream, buf, res);
  return res.body();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die(std::string("usage: ") + argv[0] + " <server port> <responder port> [rows] [page size]");
  if (Env("VELK_TEST_MYSQL_HOST").empty() || Env("VELK_TEST_REDIS_HOST").empty())
    Die("VELK_TEST_MYSQL_* / VELK_TEST_REDIS_* not set; run: eval \"$(bash scripts/services.sh env)\"");
  const int rows = argc > 3 ? std::atoi(argv[3]) : 1000;
  const int limit = argc > 4 ? std::atoi(argv[4]) : 0;
  const int workers = std::atoi(Env("VELK_BENCH_RESPONDER_THREADS", "64").c_str());
  velk::framework::httpserver::BlockTerminationSignals();
  if (!velk::languages::InitI18nAndCodes()) Die("catalogs");
  // Request logs would measure the terminal, not the server.
  velk::framework::logger::SetDefault(
      velk::framework::logger::Logger(velk::framework::logger::StderrSink(), velk::framework::logger::Level::Error));

  const std::string database = fmt::format("velk_bench_apiif_{}", ::getpid());
  RunScript("", fmt::format("CREATE DATABASE `{}`", database));
  RunScript(database, ReadFile(std::string(VELK_SOURCE_DIR) + "/db/schema.sql"));
  std::string insert =
      "INSERT INTO api_interface (id, name, api_path, api_method, `comment`, group_id, editable, create_by_user_id, "
      "create_by_user_name, create_at) VALUES ";
  static const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE"};
  for (int i = 0; i < rows; ++i)
    insert += fmt::format("{}('i{:06}', 'interface {}', '/api/v2/bench/{}', '{}', 'bench row', 'g{}', 1, 1, 'admin', "
                          "NOW() - INTERVAL {} SECOND)",
                          i ? "," : "", i, i, i, kMethods[i % 4], i % 10, rows - i);
  RunScript(database, insert);

  int status = 0;
  {
    auto cfg = velk::config::LoadText(Yaml(database, workers), velk::framework::record::Format::kYaml);
    if (!cfg) Die("config: " + cfg.error().Text());
    auto ctx = velk::svc::NewServiceContext(std::move(*cfg));
    if (!ctx) Die("service context: " + ctx.error().Text());

    velk::framework::httpserver::ServerConfig scfg;
    scfg.Host = "127.0.0.1";
    scfg.Port = static_cast<uint16_t>(std::atoi(argv[1]));
    scfg.IoThreads = std::atoi(Env("VELK_BENCH_IO_THREADS", "0").c_str());
    scfg.HandlerThreads = std::atoi(Env("VELK_BENCH_HANDLER_THREADS", "0").c_str());
    velk::framework::httpserver::Server server(scfg);
    if (auto st = velk::handler::RegisterHandlers(server, **ctx); !st) Die(st.error().Text());
    if (auto st = server.Start(); !st) Die(st.error().Text());

    const std::string request =
        limit > 0 ? fmt::format(R"({{"paging":{{"offset":0,"limit":{}}}}})", limit) : std::string("{}");
    const std::string body = Fetch(server.Port(), request);
    if (body.find("\"code\":0") == std::string::npos) Die("the route failed: " + body);
    const RouteStatements sql(limit);
    if (!sql.Run(*(*ctx)->DB)) Die("the direct statements failed");

    asio::io_context ioc;
    tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(std::atoi(argv[2]))});
    Accept(acceptor, *(*ctx)->DB, sql, body);
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) threads.emplace_back([&ioc] { ioc.run(); });

    std::printf("ready rows=%d page=%d body_bytes=%zu\n", rows, limit, body.size());
    std::fflush(stdout);
    velk::framework::httpserver::WaitForTerminationSignal();
    ioc.stop();
    for (auto& t : threads) t.join();
    server.Stop();
    (*ctx)->StopBackgroundTasks();
  }
  RunScript("", fmt::format("DROP DATABASE `{}`", database));
  return status;
}
