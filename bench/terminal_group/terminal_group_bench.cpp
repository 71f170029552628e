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

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "api/torv/svc/terminal/terminal.pb.h"
#include "api/torv/svc/terminal/terminal_group.grpc.pb.h"
#include "bench/support/bench_support.h"
#include "bench/support/grpc_backend.h"
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/svc/group_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/httpserver/server.h"
#include "framework/rpc/config.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/service/group/terminal_group_service.h"

namespace {

namespace t = zel::svc::terminal;
using velk::bench::Die;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die(std::string("usage: ") + argv[0] + " <server port> <responder port> [page]");
  const int page = argc > 3 ? std::atoi(argv[3]) : 20;
  velk::bench::PrepareProcess();

  Backend backend(page);
  velk::bench::Backend backend_server = velk::bench::StartBackend({&backend});
  const std::string& target = backend_server.target;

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

    velk::framework::httpserver::Server server(velk::bench::ServerSettings(static_cast<uint16_t>(std::atoi(argv[1]))));
    if (auto st = velk::handler::RegisterHandlers(server, ctx); !st) Die(st.error().Text());
    if (auto st = server.Start(); !st) Die(st.error().Text());

    const std::string request = fmt::format(R"({{"paging":{{"offset":0,"limit":{}}}}})", page);
    const std::string body = velk::bench::Fetch(server.Port(), "POST", "/api/v2/terminal/group/list", request).body;
    if (body.find("\"code\":0") == std::string::npos) Die("the route failed: " + body);

    auto stub = t::TerminalGroupService::NewStub(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
    const t::ListGroupByFilterRequest call = RouteRequest(page);
    // The same call the route makes, with a generated stub on a channel of its own.
    auto direct_call = [&] {
      grpc::ClientContext cctx;
      t::ListGroupByFilterResponse reply;
      return stub->ListGroupByFilter(&cctx, call, &reply).ok() && reply.groups_size() > 0;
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
