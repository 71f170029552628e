// The terminal list route next to the same unary call made directly with a gRPC stub, for wrk:
//  - in-process terminal and organization backends: ListTerminals answers a fixed page of <page>
//    terminals, BatchGetOrganizationByOrganizationIds the organizations of that page (their paths
//    included, so no second organization call is needed); the latest heartbeats come from memory;
//  - on <server port> the real server whose terminal and organization services reach those backends
//    through the server's own clients and connections, the three detail lookups on the pool;
//  - on <responder port> a minimal Beast responder that, per request, makes the ListTerminals call
//    (the request the route sends) with a generated stub on a channel of its own, and answers with
//    the body the route gave for the same request.
// The ratio of the two shows what routing, binding, logic, the detail lookups, mapping and JSON cost
// on top of HTTP and the terminal backend round trip.
//
//   terminal_list_bench <server port> <responder port> [page]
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
#include <string>
#include <thread>
#include <vector>

#include "api/torv/svc/org/organization.grpc.pb.h"
#include "api/torv/svc/terminal/terminal.grpc.pb.h"
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/svc/organization_services.h"
#include "cmd/velkserver/internal/svc/runtime_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "cmd/velkserver/internal/svc/terminal_services.h"
#include "framework/httpserver/server.h"
#include "framework/logger/logger.h"
#include "framework/pool/pool.h"
#include "framework/rpc/config.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/dependent_service/org/client.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/entity/error_code.h"
#include "pkg/languages/languages.h"
#include "pkg/service/organization/organization_service.h"
#include "pkg/service/runtime/terminal_runtime_service.h"
#include "pkg/service/terminal/terminal_management_service_impl.h"

namespace velk::service {
namespace {

// The latest heartbeat of every terminal, from memory; nothing else is offered.
class HeartbeatsInMemory final : public TerminalRuntimeService {
 public:
  Result<std::vector<entity::TerminalHeartBeat>> BatchGetTerminalLatestHeartbeat(
      const Context&, const std::vector<std::string>& terminal_ids) override {
    std::vector<entity::TerminalHeartBeat> out;
    out.reserve(terminal_ids.size());
    for (const auto& id : terminal_ids) out.push_back({id, "sn-" + id, 20240102030405ULL});
    return out;
  }
  Result<std::shared_ptr<entity::BatchResp>> BatchCreateAlarm(const Context& ctx, std::vector<entity::TerminalAlarm>& alarms) override { return velk::Fail(velk::entity::ServerInternalError); }
  Result<entity::TerminalAlarm*> CreateAlarm(const Context& ctx, entity::TerminalAlarm* alarm) override { return velk::Fail(velk::entity::ServerInternalError); }
  Status CreateLoginTerminalInfo(const Context& ctx, entity::TerminalLoginInfo& info) override { return velk::Fail(velk::entity::ServerInternalError); }
  Status CreateTerminalLoginLogoutRecord(const Context& ctx, entity::TerminalLoginLogoutRecord& record) override { return velk::Fail(velk::entity::ServerInternalError); }
  Result<entity::TerminalLoginInfo> GetLoginTerminalInfo(const Context& ctx, const entity::TerminalLoginInfo& probe) override { return velk::Fail(velk::entity::ServerInternalError); }
  Result<entity::TerminalHardwareMeta> GetTerminalHardwareMetaById(const Context& ctx, const std::string& terminal_id) override { return velk::Fail(velk::entity::ServerInternalError); }
  Result<entity::TerminalHeartBeat> GetTerminalLatestHeartbeat(const Context& ctx, const std::string& terminal_id) override { return velk::Fail(velk::entity::ServerInternalError); }
  Result<std::pair<std::vector<entity::TerminalAlarm>, int64_t>> ListAlarmByFilter( const Context& ctx, const entity::TerminalAlarmFilter* filter, const entity::Paging* paging) override { return velk::Fail(velk::entity::ServerInternalError); }
  Result<std::pair<std::vector<entity::TerminalHardwareRuntime>, int64_t>> ListTerminalHardwareRuntimeByFilter( const Context& ctx, const entity::TerminalHardwareRuntimeFilter* filter, const entity::Paging* paging) override { return velk::Fail(velk::entity::ServerInternalError); }
  Result<std::pair<std::vector<entity::TerminalLoginLogoutRecord>, int64_t>> ListTerminalLoginLogoutRecordByFilter(const Context& ctx, const entity::LoginTerminalFilter* filter, const entity::Paging* paging) override { return velk::Fail(velk::entity::ServerInternalError); }
  Result<std::pair<std::vector<entity::TerminalOnlineSampling>, int64_t>> ListTerminalOnlineSamplingByFilter( const Context& ctx, const entity::TerminalOnlineSamplingFilter* filter, const entity::Paging* paging) override { return velk::Fail(velk::entity::ServerInternalError); }
  Result<std::pair<std::vector<entity::TerminalSoftwareRuntime>, int64_t>> ListTerminalSoftwareRuntimeByFilter( const Context& ctx, const entity::TerminalSoftwareRuntitmeFilter* filter, const entity::Paging* paging) override { return velk::Fail(velk::entity::ServerInternalError); }
  Result<std::vector<entity::TerminalLoginInfo>> RevRangeLoginTerminalInfoByFilter( const Context& ctx, const entity::UserLoginTerminalInfoFilter& filter) override { return velk::Fail(velk::entity::ServerInternalError); }
  std::shared_ptr<repository::TerminalRuntimeRepository> TerminalRuntimeRepository() override { return nullptr; }
  Status Transaction(const Context& ctx, const TerminalRuntimeServiceTransactionHandler& handler) override { return velk::Fail(velk::entity::ServerInternalError); }
  Status UpdateTerminalHardwareMeta(const Context& ctx, const entity::TerminalHardwareMeta* meta) override { return velk::Fail(velk::entity::ServerInternalError); }
  Status UpdateTerminalHardwareRuntime(const Context& ctx, const entity::TerminalHardwareRuntime* sample) override { return velk::Fail(velk::entity::ServerInternalError); }
  Status UpdateTerminalHeartbeat(const Context& ctx, const entity::TerminalHeartBeat* heartbeat) override { return velk::Fail(velk::entity::ServerInternalError); }
  Status UpdateTerminalSoftwareRuntime(const Context& ctx, const entity::TerminalSoftwareRuntime* sample) override { return velk::Fail(velk::entity::ServerInternalError); }
};

}  // namespace
}  // namespace velk::service

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace t = zel::svc::terminal;
namespace o = zel::svc::org;
using tcp = asio::ip::tcp;

std::string Env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::string OrganizationOf(int i) { return fmt::format("org{:02}", i % 5); }

// The terminal backend: one fixed page for every list call.
class TerminalBackend final : public t::TerminalManagementService::Service {
 public:
  explicit TerminalBackend(int page) {
    reply_.set_total(1000);
    reply_.set_count(page);
    for (int i = 0; i < page; ++i) {
      auto* m = reply_.add_terminals();
      m->set_id(fmt::format("t{:06}", i));
      m->set_quill_fqdn(fmt::format("host-{}.example.net", i));
      m->set_devsn(fmt::format("SN{:08}", i));
      m->set_ip(fmt::format("10.0.{}.{}", i / 250, i % 250 + 1));
      m->set_mac("52:54:00:12:34:56");
      m->set_kernel("6.1.0");
      m->set_environment("PC");
      m->set_client_version("3.2.1");
      m->set_operating_system("velk os 5");
      m->set_organization_id(OrganizationOf(i));
      m->mutable_create_time()->set_seconds(1700000000 + i);
    }
  }
  grpc::Status ListTerminals(grpc::ServerContext*, const t::ListTerminalsRequest*,
                             t::ListTerminalsResponse* reply) override {
    *reply = reply_;
    return grpc::Status::OK;
  }

 private:
  t::ListTerminalsResponse reply_;
};

// The organization backend: five organizations under one root, each answered with its path.
class OrganizationBackend final : public o::OrganizationService::Service {
 public:
  grpc::Status BatchGetOrganizationByOrganizationIds(grpc::ServerContext*,
                                                     const o::BatchGetOrganizationByOrganizationIdsRequest* req,
                                                     o::BatchGetOrganizationByOrganizationIdsResponse* reply) override {
    for (const auto& id : req->organization_ids()) {
      o::Organization org;
      org.set_id(id);
      org.set_name(id == "root" ? "Head office" : "Branch " + id);
      org.set_level(id == "root" ? 1 : 2);
      org.add_organization_path("root");
      if (id != "root") org.add_organization_path(id);
      org.mutable_create_time()->set_seconds(1700000000);
      (*reply->mutable_organizations())[id] = org;
    }
    return grpc::Status::OK;
  }
};

// What the route sends for {"paging":{"offset":0,"limit":N}}.
t::ListTerminalsRequest RouteRequest(int limit) {
  t::ListTerminalsRequest req;
  req.mutable_paging_config()->set_offset(0);
  req.mutable_paging_config()->set_limit(static_cast<uint64_t>(limit));
  return req;
}

class Responder : public std::enable_shared_from_this<Responder> {
 public:
  Responder(tcp::socket s, t::TerminalManagementService::Stub& stub, const t::ListTerminalsRequest& call,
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
    t::ListTerminalsResponse reply;
    const bool ok = stub_.ListTerminals(&cctx, call_, &reply).ok() && reply.terminals_size() > 0;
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
  t::TerminalManagementService::Stub& stub_;
  const t::ListTerminalsRequest& call_;
  const std::string& body_;
};

void Accept(tcp::acceptor& acceptor, t::TerminalManagementService::Stub& stub, const t::ListTerminalsRequest& call,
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
  http::request<http::string_body> req{http::verb::post, "/api/v2/terminal/list", 11};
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
  // Request logs would measure the terminal, not the server; the error line of each
  // terminal without a group stays, as in service.
  velk::framework::logger::SetDefault(
      velk::framework::logger::Logger(velk::framework::logger::StderrSink(), velk::framework::logger::Level::Error));

  TerminalBackend terminals(page);
  OrganizationBackend organizations;
  int backend_port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &backend_port);
  builder.RegisterService(&terminals);
  builder.RegisterService(&organizations);
  std::unique_ptr<grpc::Server> backend_server = builder.BuildAndStart();
  if (!backend_server || backend_port == 0) Die("backend did not start");
  const std::string target = fmt::format("127.0.0.1:{}", backend_port);

  {
    velk::svc::ServiceContext ctx;
    auto pool = velk::framework::pool::NewCoroutinePool();
    if (!pool) Die("pool: " + pool.error().Text());
    ctx.CoroutinePool = *pool;

    velk::framework::rpc::Config rpc;
    rpc.Name = "terminal-grpc";
    rpc.Target = target;
    rpc.Insecure = true;
    auto terminal_client = velk::dependent_service::terminal::NewTerminalClient(rpc);
    if (!terminal_client) Die("terminal client: " + terminal_client.error().Text());
    velk::service::TerminalManagementServiceDeps deps;
    deps.TerminalClient = *terminal_client;
    ctx.Terminal->TerminalManagementService = velk::service::NewTerminalManagementService(std::move(deps));

    rpc.Name = "organization-grpc";
    auto org_client = velk::dependent_service::org::NewOrganizationClient(rpc);
    if (!org_client) Die("organization client: " + org_client.error().Text());
    ctx.Organizations->OrganizationService = velk::service::NewOrganizationService(
        *org_client, velk::framework::rpc::NewErrorParser<o::OrganizationSubErrorCode>(), nullptr, nullptr, nullptr);
    ctx.Runtime->TerminalRuntimeService = std::make_shared<velk::service::HeartbeatsInMemory>();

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
    if (body.find("Head office") == std::string::npos || body.find("2024-01-02 03:04:05") == std::string::npos)
      Die("the route answered without details: " + body);

    auto stub =
        t::TerminalManagementService::NewStub(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
    const t::ListTerminalsRequest call = RouteRequest(page);
    {
      grpc::ClientContext cctx;
      t::ListTerminalsResponse reply;
      if (!stub->ListTerminals(&cctx, call, &reply).ok()) Die("the direct call failed");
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
