// The terminal list route next to the same unary call made directly with a gRPC stub, for wrk:
//  - in-process terminal and organization backends: ListTerminals answers a fixed page of <page>
//    terminals, BatchGetOrganizationByOrganizationIds the organizations of that page (their paths
//    included, so no second organization call is needed); the latest heartbeats come from memory;
//  - on <server port> the real server whose terminal and organization services reach those backends
//    through the server's own clients and connections, the organization lookup beside the heartbeats;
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

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/torv/svc/org/organization.grpc.pb.h"
#include "api/torv/svc/terminal/terminal.grpc.pb.h"
#include "bench/support/bench_support.h"
#include "bench/support/grpc_backend.h"
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/svc/organization_services.h"
#include "cmd/velkserver/internal/svc/runtime_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "cmd/velkserver/internal/svc/terminal_services.h"
#include "framework/httpserver/server.h"
#include "framework/pool/pool.h"
#include "framework/rpc/config.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/dependent_service/org/client.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/entity/error_code.h"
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

namespace t = zel::svc::terminal;
namespace o = zel::svc::org;
using velk::bench::Die;

// The page's terminals sit in the root and its five branches, so every organization on their paths
// is among those the page asks for.
std::string OrganizationOf(int i) { return i % 6 == 0 ? "root" : fmt::format("org{:02}", i % 6 - 1); }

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
    ++calls;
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
  std::atomic<int> calls{0};
};

// What the route sends for {"paging":{"offset":0,"limit":N}}.
t::ListTerminalsRequest RouteRequest(int limit) {
  t::ListTerminalsRequest req;
  req.mutable_paging_config()->set_offset(0);
  req.mutable_paging_config()->set_limit(static_cast<uint64_t>(limit));
  return req;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die(std::string("usage: ") + argv[0] + " <server port> <responder port> [page]");
  const int page = argc > 3 ? std::atoi(argv[3]) : 20;
  // The error line of each terminal without a group stays, as in service.
  velk::bench::PrepareProcess();

  TerminalBackend terminals(page);
  OrganizationBackend organizations;
  velk::bench::Backend backend_server = velk::bench::StartBackend({&terminals, &organizations});
  const std::string& target = backend_server.target;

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

    velk::framework::httpserver::Server server(velk::bench::ServerSettings(static_cast<uint16_t>(std::atoi(argv[1]))));
    if (auto st = velk::handler::RegisterHandlers(server, ctx); !st) Die(st.error().Text());
    if (auto st = server.Start(); !st) Die(st.error().Text());

    const std::string request = fmt::format(R"({{"paging":{{"offset":0,"limit":{}}}}})", page);
    const std::string body = velk::bench::Fetch(server.Port(), "POST", "/api/v2/terminal/list", request).body;
    if (body.find("\"code\":0") == std::string::npos) Die("the route failed: " + body);
    if (body.find("Head office") == std::string::npos || body.find("2024-01-02 03:04:05") == std::string::npos)
      Die("the route answered without details: " + body);
    if (organizations.calls != 1) Die("the route made " + std::to_string(organizations.calls) + " organization calls, not one");

    auto stub =
        t::TerminalManagementService::NewStub(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
    const t::ListTerminalsRequest call = RouteRequest(page);
    // The ListTerminals call the route makes, with a generated stub on a channel of its own.
    auto direct_call = [&] {
      grpc::ClientContext cctx;
      t::ListTerminalsResponse reply;
      return stub->ListTerminals(&cctx, call, &reply).ok() && reply.terminals_size() > 0;
    };
    if (!direct_call()) Die("the direct call failed");
    {
      velk::bench::DirectResponder direct(static_cast<uint16_t>(std::atoi(argv[2])), direct_call, body);
      std::printf("ready page=%d body_bytes=%zu\n", page, body.size());
      std::fflush(stdout);
      velk::bench::WaitForStop();
    }
    server.Stop();
  }
  backend_server.server->Shutdown();
  return 0;
}
