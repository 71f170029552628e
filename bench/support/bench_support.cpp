/*
 * Runs a small asynchronous HTTP responder and the set-up steps around it. Accept hands each
 * connection to a Session, which reads a request, runs the caller's function, writes the reply and
 * reads again while the connection is kept alive. The sessions share one Answer, which refers to
 * data held in DirectResponder::Impl, so that data has to outlive them. PrepareProcess,
 * RequireServices, RunScript and ReadFile end the process through Die on failure, while Fetch
 * throws.
 */
#include "bench/support/bench_support.h"

#include <fmt/format.h>
#include <mysql.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "framework/logger/logger.h"
#include "pkg/languages/languages.h"

namespace velk::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset, so the numeric settings below get their
  // default text.
  return v && *v ? v : fallback;
}

void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void PrepareProcess() {
  // Comes before any thread is started here: a new thread inherits its creator's signal mask, and
  // one that left SIGINT unblocked could take it in place of WaitForStop.
  framework::httpserver::BlockTerminationSignals();
  if (!languages::InitI18nAndCodes()) Die("catalogs");
  framework::logger::SetDefault(
      framework::logger::Logger(framework::logger::StderrSink(), framework::logger::Level::Error));
}

void WaitForStop() { framework::httpserver::WaitForTerminationSignal(); }

framework::httpserver::ServerConfig ServerSettings(uint16_t port) {
  framework::httpserver::ServerConfig c;
  c.Host = "127.0.0.1";
  c.Port = port;
  // 0, also what atoi gives for text that is not a number, leaves the thread count to the server's
  // own default.
  c.IoThreads = std::atoi(Env("VELK_BENCH_IO_THREADS", "0").c_str());
  c.HandlerThreads = std::atoi(Env("VELK_BENCH_HANDLER_THREADS", "0").c_str());
  return c;
}

int ResponderThreads() { return std::atoi(Env("VELK_BENCH_RESPONDER_THREADS", "64").c_str()); }

// Opens a connection for this one request and blocks until the reply is read. Connect, write and
// read throw on failure, which LaunchServer relies on to tell that a server is not listening yet.
Reply Fetch(uint16_t port, std::string_view method, std::string_view target, std::string_view body,
            const Headers& headers) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1");
  if (!body.empty()) req.set(http::field::content_type, "application/json");
  // set replaces a field of the same name, so a caller's header overrides the Host and
  // Content-Type above, and the last of two equal names wins.
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = std::string(body);
  // Derives Content-Length from the body, so it has to follow the body's assignment.
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(stream, buf, res);
  return {static_cast<int>(res.result_int()), std::move(res.body())};
}

namespace {

// Holds references, not copies: the function and the body must live as long as any session that
// uses them.
struct Answer {
  const std::function<bool()>& call;
  const std::string& body;
  int failure_status;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, const Answer& answer) : stream_(std::move(s)), answer_(answer) {}
  void Read() {
    // Clears the previous request's fields and body before the next read; buffer_ is kept, since
    // it may already hold the start of a following request.
    req_ = {};
    // The captured self keeps the session alive while the operation is pending. When a handler
    // starts no further one, the last reference goes and the socket closes.
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec) self->Respond();
    });
  }

 private:
  void Respond() {
    // Blocks the io thread that runs this handler, so at most ResponderThreads() calls are in
    // progress at once.
    const bool ok = answer_.call();
    // Shared with the write handler because async_write needs the message to stay alive until it
    // completes.
    auto res = std::make_shared<http::response<http::string_body>>(
        ok ? http::status::ok : static_cast<http::status>(answer_.failure_status), req_.version());
    if (!answer_.body.empty()) {
      res->set(http::field::content_type, "application/json; charset=utf-8");
      res->body() = answer_.body;
    }
    res->keep_alive(req_.keep_alive());
    res->prepare_payload();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (!ec && res->keep_alive()) self->Read();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
  const Answer& answer_;
};

void Accept(tcp::acceptor& acceptor, const Answer& answer) {
  acceptor.async_accept([&acceptor, &answer](beast::error_code ec, tcp::socket s) {
    if (ec) return;
    std::make_shared<Session>(std::move(s), answer)->Read();
    Accept(acceptor, answer);
  });
}

}  // namespace

struct DirectResponder::Impl {
  std::function<bool()> call;
  std::string body;
  // Bound to the two members above, which must therefore be declared first; the constructor fills
  // them later through the same references.
  Answer answer{call, body, 500};
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::vector<std::thread> threads;
};

DirectResponder::DirectResponder(uint16_t port, std::function<bool()> call, std::string body, int failure_status)
    : impl_(std::make_unique<Impl>()) {
  impl_->call = std::move(call);
  impl_->body = std::move(body);
  impl_->answer.failure_status = failure_status;
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  // Queued before the threads start, because run() returns at once when the context has no work.
  Accept(impl_->acceptor, impl_->answer);
  const int n = ResponderThreads();
  for (int i = 0; i < n; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
}

// stop() does not interrupt a handler, so the joins wait for calls still in progress before Impl
// and the data behind Answer are destroyed.
DirectResponder::~DirectResponder() {
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
}

void RequireServices() {
  if (Env("VELK_TEST_MYSQL_HOST").empty() || Env("VELK_TEST_REDIS_HOST").empty())
    Die("VELK_TEST_MYSQL_* / VELK_TEST_REDIS_* not set; run: eval \"$(bash scripts/services.sh env)\"");
}

void RunScript(const std::string& database, const std::string& sql) {
  MYSQL* m = mysql_init(nullptr);
  // Without this the client library would take the host name "localhost" to mean the Unix socket
  // and ignore the port.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  if (!mysql_real_connect(m, Env("VELK_TEST_MYSQL_HOST").c_str(), Env("VELK_TEST_MYSQL_USER").c_str(),
                          Env("VELK_TEST_MYSQL_PASSWORD").c_str(), database.empty() ? nullptr : database.c_str(),
                          static_cast<unsigned>(std::atoi(Env("VELK_TEST_MYSQL_PORT").c_str())), nullptr,
                          CLIENT_MULTI_STATEMENTS))
    Die(std::string("connect: ") + mysql_error(m));
  if (mysql_real_query(m, sql.data(), sql.size())) Die(std::string("script: ") + mysql_error(m));
  // Each statement has its own result to take before the next; one without rows yields null here.
  // mysql_next_result returns 0 while another result follows.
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

std::string ServerYaml(const std::string& name, const std::string& database, int pool) {
  std::string y = fmt::format("Name: {}\nHost: 127.0.0.1\nPort: 0\n", name);
  // The pool size goes in twice: 64 gives idle 64 and maximum 64. The quotes keep a password of
  // digits a YAML string.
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

}  // namespace velk::bench
