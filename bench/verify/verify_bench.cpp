// The verify route (the reverse proxy's sub-request) next to the same unary call made directly
// with a gRPC stub, for wrk:
//  - an in-process authorization backend whose AppResourceAuthorize answers "authorized";
//  - on <server port> the real server whose application service reaches that backend through the
//    server's own client and connection;
//  - on <responder port> a minimal Beast responder that, per request, makes the same
//    AppResourceAuthorize call with a generated stub on a channel of its own and answers 200 with
//    an empty body.
// The ratio of the two shows what routing, header reading, logic, service and error translation
// cost on top of HTTP and the backend round trip.
//
//   verify_bench <server port> <responder port>
// Needs neither database nor Redis. Runs until SIGINT or SIGTERM. The server runs with its own
// defaults for io and handler threads unless VELK_BENCH_IO_THREADS or VELK_BENCH_HANDLER_THREADS say
// otherwise; the responder blocks one of its VELK_BENCH_RESPONDER_THREADS threads (default 64) per
// request in flight.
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/torv/svc/authorization/resource_permission.grpc.pb.h"
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/svc/application_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/httpserver/server.h"
#include "framework/logger/logger.h"
#include "framework/rpc/config.h"
#include "pkg/dependent_service/authorization/clients.h"
#include "pkg/languages/languages.h"
#include "pkg/service/application/application_authorization_service.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace pb = brel::svc::authorization;
using tcp = asio::ip::tcp;

const char* kPath = "/api/v2/application/authorization/verify";

std::string Env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The authorization backend: every application may make every call.
class Backend final : public pb::ResourcePermissionService::Service {
 public:
  grpc::Status AppResourceAuthorize(grpc::ServerContext*, const pb::AppResourceAuthorizeRequest*,
                                    pb::AppResourceAuthorizeResponse* reply) override {
    reply->set_is_authorized(true);
    return grpc::Status::OK;
  }
};

// What the route sends for the request wrk makes.
pb::AppResourceAuthorizeRequest RouteRequest() {
  pb::AppResourceAuthorizeRequest req;
  req.set_app_key("bench-app");
  req.set_app_secret("bench-secret");
  req.set_api_identifier("/api/v2/terminal/list");
  req.set_action("POST");
  req.set_auth_space_id("1");
  return req;
}

class Responder : public std::enable_shared_from_this<Responder> {
 public:
  Responder(tcp::socket s, pb::ResourcePermissionService::Stub& stub, const pb::AppResourceAuthorizeRequest& call)
      : stream_(std::move(s)), stub_(stub), call_(call) {}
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
    pb::AppResourceAuthorizeResponse reply;
    const bool ok = stub_.AppResourceAuthorize(&cctx, call_, &reply).ok() && reply.is_authorized();
    auto res = std::make_shared<http::response<http::string_body>>(ok ? http::status::ok : http::status::forbidden,
                                                                   req_.version());
    res->keep_alive(req_.keep_alive());
    res->prepare_payload();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (!ec && res->keep_alive()) self->Read();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
  pb::ResourcePermissionService::Stub& stub_;
  const pb::AppResourceAuthorizeRequest& call_;
};

void Accept(tcp::acceptor& acceptor, pb::ResourcePermissionService::Stub& stub,
            const pb::AppResourceAuthorizeRequest& call) {
  acceptor.async_accept([&](beast::error_code ec, tcp::socket s) {
    if (ec) return;
    std::make_shared<Responder>(std::move(s), stub, call)->Read();
    Accept(acceptor, stub, call);
  });
}

int Probe(uint16_t port) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req{http::verb::get, kPath, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set("X-Brel-App-Id", "bench-app");
  req.set("X-Brel-App-SecretKey", "bench-secret");
  req.set("X-Original-URI", "/api/v2/terminal/list");
  req.set("X-Original-Method", "POST");
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(stream, buf, res);
  return static_cast<int>(res.result_int());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die(std::string("usage: ") + argv[0] + " <server port> <responder port>");
  const int workers = std::atoi(Env("VELK_BENCH_RESPONDER_THREADS", "64").c_str());
  velk::framework::httpserver::BlockTerminationSignals();
  if (!velk::languages::InitI18nAndCodes()) Die("catalogs");
  // Request logs would measure the terminal, not the server.
  velk::framework::logger::SetDefault(
      velk::framework::logger::Logger(velk::framework::logger::StderrSink(), velk::framework::logger::Level::Error));

  Backend backend;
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
    rpc.Name = "application-grpc";
    rpc.Target = target;
    rpc.Insecure = true;
    auto authz = velk::dependent_service::authorization::NewAuthorizationClients(rpc);
    if (!authz) Die("clients: " + authz.error().Text());
    auto svc = velk::service::NewApplicationAuthorizationService(
        nullptr, nullptr, nullptr, nullptr, nullptr, velk::service::AuthorizationErrorParser(), authz->role,
        authz->role_entity_relation, authz->resource_permission, nullptr, velk::service::QuillServerErrorParser(),
        nullptr, velk::service::Krb5ErrorParser(), nullptr, nullptr, nullptr, "1", 1, "admin", std::nullopt);
    if (!svc) Die("service: " + svc.error().Text());
    ctx.Applications->ApplicationAuthorizationService = *svc;

    velk::framework::httpserver::ServerConfig scfg;
    scfg.Host = "127.0.0.1";
    scfg.Port = static_cast<uint16_t>(std::atoi(argv[1]));
    scfg.IoThreads = std::atoi(Env("VELK_BENCH_IO_THREADS", "0").c_str());
    scfg.HandlerThreads = std::atoi(Env("VELK_BENCH_HANDLER_THREADS", "0").c_str());
    velk::framework::httpserver::Server server(scfg);
    if (auto st = velk::handler::RegisterHandlers(server, ctx); !st) Die(st.error().Text());
    if (auto st = server.Start(); !st) Die(st.error().Text());
    if (int status = Probe(server.Port()); status != 200) Die(fmt::format("the route answered {}", status));

    auto stub = pb::ResourcePermissionService::NewStub(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
    const pb::AppResourceAuthorizeRequest call = RouteRequest();
    {
      grpc::ClientContext cctx;
      pb::AppResourceAuthorizeResponse reply;
      if (!stub->AppResourceAuthorize(&cctx, call, &reply).ok()) Die("the direct call failed");
    }

    asio::io_context ioc;
    tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(std::atoi(argv[2]))});
    Accept(acceptor, *stub, call);
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) threads.emplace_back([&ioc] { ioc.run(); });

    std::printf("ready\n");
    std::fflush(stdout);
    velk::framework::httpserver::WaitForTerminationSignal();
    ioc.stop();
    for (auto& th : threads) th.join();
    server.Stop();
  }
  backend_server->Shutdown();
  return 0;
}
