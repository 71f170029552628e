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

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "api/torv/svc/authorization/resource_permission.grpc.pb.h"
#include "bench/support/bench_support.h"
#include "bench/support/grpc_backend.h"
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/svc/application_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/httpserver/server.h"
#include "framework/rpc/config.h"
#include "pkg/dependent_service/authorization/clients.h"
#include "pkg/service/application/application_authorization_service.h"

namespace {

namespace pb = brel::svc::authorization;
using velk::bench::Die;

const char* kPath = "/api/v2/application/authorization/verify";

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

// The route's answer to the sub-request wrk makes.
int Probe(uint16_t port) {
  return velk::bench::Fetch(port, "GET", kPath, "",
                            {{"X-Brel-App-Id", "bench-app"},
                             {"X-Brel-App-SecretKey", "bench-secret"},
                             {"X-Original-URI", "/api/v2/terminal/list"},
                             {"X-Original-Method", "POST"}})
      .status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die(std::string("usage: ") + argv[0] + " <server port> <responder port>");
  velk::bench::PrepareProcess();

  Backend backend;
  velk::bench::Backend backend_server = velk::bench::StartBackend({&backend});
  const std::string& target = backend_server.target;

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
        nullptr, velk::service::Krb5ErrorParser(), nullptr, nullptr, nullptr, "1", 1, "admin", std::nullopt, nullptr);
    if (!svc) Die("service: " + svc.error().Text());
    ctx.Applications->ApplicationAuthorizationService = *svc;

    velk::framework::httpserver::Server server(velk::bench::ServerSettings(static_cast<uint16_t>(std::atoi(argv[1]))));
    if (auto st = velk::handler::RegisterHandlers(server, ctx); !st) Die(st.error().Text());
    if (auto st = server.Start(); !st) Die(st.error().Text());
    if (int status = Probe(server.Port()); status != 200) Die(fmt::format("the route answered {}", status));

    auto stub = pb::ResourcePermissionService::NewStub(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
    const pb::AppResourceAuthorizeRequest call = RouteRequest();
    // The same call with a generated stub on a channel of its own; 200 with an empty body.
    auto direct_call = [&] {
      grpc::ClientContext cctx;
      pb::AppResourceAuthorizeResponse reply;
      return stub->AppResourceAuthorize(&cctx, call, &reply).ok() && reply.is_authorized();
    };
    if (!direct_call()) Die("the direct call failed");
    {
      velk::bench::DirectResponder direct(static_cast<uint16_t>(std::atoi(argv[2])), direct_call, "", 403);
      std::printf("ready\n");
      std::fflush(stdout);
      velk::bench::WaitForStop();
    }
    server.Stop();
  }
  backend_server.server->Shutdown();
  return 0;
}
