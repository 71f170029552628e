// Two servers side by side for the load bench: the real route table on one port, and a minimal
// Beast responder that answers every request with a fixed envelope on another, so that the ratio
// of the two shows what the route table, binding, logic and writing cost on top of HTTP itself.
//
//   http_bench_server <server port> <responder port>      (a port of 0 leaves that one out)
// Runs until SIGINT or SIGTERM. VELK_BENCH_IO_THREADS and VELK_BENCH_HANDLER_THREADS set the
// server's thread counts (default: the server's own, from the core count); VELK_BENCH_RESPONDER_THREADS
// the responder's (default 4, as many as the nginx workers of the comparison).
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/velkserver/internal/handler/routes.h"
#include "framework/httpserver/server.h"
#include "framework/logger/logger.h"
#include "pkg/languages/languages.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

class Responder : public std::enable_shared_from_this<Responder> {
 public:
  explicit Responder(tcp::socket s) : stream_(std::move(s)) {}
  void Read() {
    req_ = {};
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      self->Write();
    });
  }

 private:
  void Write() {
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req_.version());
    res->set(http::field::content_type, "application/json; charset=utf-8");
    res->body() = R"({"code":0,"message":"success","friendly_message":"成功"})";
    res->keep_alive(req_.keep_alive());
    res->prepare_payload();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec || !res->keep_alive()) return;
      self->Read();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
};

void Accept(tcp::acceptor& acceptor) {
  acceptor.async_accept(asio::make_strand(acceptor.get_executor()), [&acceptor](beast::error_code ec, tcp::socket s) {
    if (ec) return;
    std::make_shared<Responder>(std::move(s))->Read();
    Accept(acceptor);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <server port> <responder port>\n", argv[0]);
    return 2;
  }
  velk::framework::httpserver::BlockTerminationSignals();
  if (!velk::languages::InitI18nAndCodes()) return 1;
  // Request logs would measure the terminal, not the server.
  velk::framework::logger::SetDefault(
      velk::framework::logger::Logger(velk::framework::logger::StderrSink(), velk::framework::logger::Level::Error));

  const auto server_port = static_cast<uint16_t>(std::atoi(argv[1]));
  const auto responder_port = static_cast<uint16_t>(std::atoi(argv[2]));
  velk::framework::httpserver::ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.Port = server_port;
  cfg.IoThreads = EnvInt("VELK_BENCH_IO_THREADS", 0);
  cfg.HandlerThreads = EnvInt("VELK_BENCH_HANDLER_THREADS", 0);
  velk::svc::ServiceContext svc;
  velk::framework::httpserver::Server server(cfg);
  if (server_port != 0) {
    if (auto st = velk::handler::RegisterHandlers(server, svc); !st) return 1;
    if (auto st = server.Start(); !st) {
      std::fprintf(stderr, "%s\n", st.error().Text().c_str());
      return 1;
    }
  }

  asio::io_context ioc;
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  if (responder_port != 0) {
    acceptor.emplace(ioc, tcp::endpoint{asio::ip::make_address("127.0.0.1"), responder_port});
    Accept(*acceptor);
    for (int i = 0; i < EnvInt("VELK_BENCH_RESPONDER_THREADS", 4); ++i) threads.emplace_back([&ioc] { ioc.run(); });
  }

  std::printf("ready\n");
  std::fflush(stdout);
  velk::framework::httpserver::WaitForTerminationSignal();
  ioc.stop();
  for (auto& t : threads) t.join();
  server.Stop();
  return 0;
}
