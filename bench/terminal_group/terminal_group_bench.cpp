// The terminal group list route next to the same unary call made directly with a gRPC stub, for wrk:
//  - an in-process terminal backend whose ListGroupByFilter answers a fixed page of <page> groups;
//  - on <server port> the real server whose group service reaches that backend through the
//    server's own client and connection;
//  - on <responder port> a minimal Beast responder that, per request, makes the same
//    ListGroupByFilter call (the request the route sends) with a generated stub on a channel of its
//    own, and answers with the body the route gave for the same request.
// The ratio of the two shows what routing, binding, logic, service, mapping, error handling and JSON
// cost on top of HTTP and the backend round trip.
//
//   terminal_group_bench <server port> <responder port> [page]
// Needs neither database nor Redis: the server's context holds only the group service. Runs until
// SIGINT or SIGTERM. The server runs with its own defaults for io and handler threads unless
// VELK_BENCH_IO_THREADS or VELK_BENCH_HANDLER_THREADS say otherwise; the responder blocks one of its
// VELK_BENCH_RESPONDER_THREADS threads (default 64) per request in flight.
#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/torv/svc/terminal/terminal.pb.h"
#include "api/torv/svc/terminal/terminal_group.grpc.pb.h"
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/svc/group_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/httpserver/server.h"
#include "framework/logger/logger.h"
#include "framework/rpc/config.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/languages/languages.h"
#include "pkg/service/group/terminal_group_service.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace t = zel::svc::terminal;
using tcp = asio::ip::tcp;

std::string Env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The terminal backend: one fixed page for every list call.
class Backend final : public t::TerminalGroupService::Service {
 public:
  explicit Backend(int page) {
    reply_.set_total(1000);
    reply_.set_count(page);
    for (int i = 0; i < page; ++i) {
      auto* g = reply_.add_groups();
      g->set_id(fmt::format("g{:06}", i));
      g->set_name(fmt::format("group {}", i));
      g->set_pid("root");
      g->set_order(i);
      g->set_comment("terminals of one floor");
      g->mutable_create_time()->set_seconds(1700000000 + i);
    }
  }
  grpc::Status ListGroupByFilter(grpc::ServerContext*, const t::ListGroupByFilterRequest*,
                                 t::ListGroupByFilterResponse* reply) override {
    *reply = reply_;
    return grpc::Status::OK;
  }

 private:
  t::ListGroupByFilterResponse reply_;
};

// What the route sends for {"paging":{"offset":0,"limit":N}}.
t::ListGroupByFilterRequest RouteRequest(int limit) {
  t::ListGroupByFilterRequest req;
  req.mutable_paging_config()->set_offset(0);
  req.mutable_paging_config()->set_limit(static_cast<uint64_t>(limit));
  return req;
}

class Responder : public std::enable_shared_from_this<Responder> {
 public:
  Responder(tcp::socket s, t::TerminalGroupService::Stub& stub, const t::ListGroupByFilterRequest& call,
            const std::string& body)
      : stream_(std::move(s)), stub_(stub), call_(call), body_(body) {}
  void Read() {
    req_ = {};
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec) self->Answer();
    });
  }

 private:
  // Blocks this io thread on the backend, as a handler of the server does.
  void Answer() {
    grpc::ClientContext cctx;
    t::ListGroupByFilterResponse reply;
    const bool ok = stub_.ListGroupByFilter(&cctx, call_, &reply).ok() && reply.groups_size() > 0;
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
  t::TerminalGroupService::Stub& stub_;
  const t::ListGroupByFilterRequest& call_;
  const std::string& body_;
};

void Accept(tcp::acceptor& acceptor, t::TerminalGroupService::Stub& stub, const t::ListGroupByFilterRequest& call,
            const std::string& body) {
  acceptor.async_accept([&](beast::error_code ec, tcp::socket s) {
    if (ec) return;
    std::make_shared<Responder>(std::move(s), stub, call, body)->Read();
    Accept(acceptor, stub, call, body);
  });
}

std::string Fetch(uint16_t port, const std::string& body) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::verb::post, "/api/v2/terminal/group/list", 11};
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
  if (argc < 3) Die(std::string("usage: ") + argv[0] + " <server port> <responder port> [page]");
  const int page = argc > 3 ? std::atoi(argv[3]) : 20;
  const int workers = std::atoi(Env("VELK_BENCH_RESPONDER_THREADS", "64").c_str());
  velk::framework::httpserver::BlockTerminationSignals();
  if (!velk::languages::InitI18nAndCodes()) Die("catalogs");
  // Request logs would measure the terminal, not the server.
  velk::framework::logger::SetDefault(
      velk::framework::logger::Logger(velk::framework::logger::StderrSink(), velk::framework::logger::Level::Error));

  Backend backend(page);
  int backend_port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &backend_port);
  builder.RegisterService(&backend);
  std::unique_ptr<grpc::Server> backend_server = builder.BuildAndStart();
  if (!backend_server || backend_port == 0) Die("backend did not start");
  const std::string target = fmt::format("127.0.0.1:{}", backend_port);

  {
    velk::svc::ServiceContext ctx;
    velk::framework::rpc::Config rpc;
    rpc.Name = "terminal-grpc";
    rpc.Target = target;
    rpc.Insecure = true;
    auto client = velk::dependent_service::terminal::NewTerminalGroupClient(rpc);
    if (!client) Die("client: " + client.error().Text());
    ctx.Clients.TerminalGroup = *client;
    ctx.Groups->TerminalGroupService = velk::service::NewTerminalGroupService(
        *client, velk::framework::rpc::NewErrorParser<t::ErrorCode>());

    velk::framework::httpserver::ServerConfig scfg;
    scfg.Host = "127.0.0.1";
    scfg.Port = static_cast<uint16_t>(std::atoi(argv[1]));
    scfg.IoThreads = std::atoi(Env("VELK_BENCH_IO_THREADS", "0").c_str());
    scfg.HandlerThreads = std::atoi(Env("VELK_BENCH_HANDLER_THREADS", "0").c_str());
    velk::framework::httpserver::Server server(scfg);
    if (auto st = velk::handler::RegisterHandlers(server, ctx); !st) Die(st.error().Text());
    if (auto st = server.Start(); !st) Die(st.error().Text());

    const std::string request = fmt::format(R"({{"paging":{{"offset":0,"limit":{}}}}})", page);
    const std::string body = Fetch(server.Port(), request);
    if (body.find("\"code\":0") == std::string::npos) Die("the route failed: " + body);

    auto stub = t::TerminalGroupService::NewStub(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
    const t::ListGroupByFilterRequest call = RouteRequest(page);
    {
      grpc::ClientContext cctx;
      t::ListGroupByFilterResponse reply;
      if (!stub->ListGroupByFilter(&cctx, call, &reply).ok()) Die("the direct call failed");
    }

    asio::io_context ioc;
    tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(std::atoi(argv[2]))});
    Accept(acceptor, *stub, call, body);
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) threads.emplace_back([&ioc] { ioc.run(); });

    std::printf("ready page=%d body_bytes=%zu\n", page, body.size());
    std::fflush(stdout);
    velk::framework::httpserver::WaitForTerminationSignal();
    ioc.stop();
    for (auto& th : threads) th.join();
    server.Stop();
  }
  backend_server->Shutdown();
  return 0;
}
