// Creates of API interfaces against a slow authorization backend, on two servers over one
// database (two full service contexts in this process, each with its own pool), printing what they
// answered and how many connections the database held:
//  - burst: <creates> creates of distinct names at once on the first server, the backend taking
//    <backend ms> per create, while the second server serves 40 peripheral-list reads and 14
//    interface-group creates at once (1.5 s into the burst); then, once every undo is done, the creates that were cut are
//    sent again (a resource that outlived its cut create blocks its name unless taken over);
//    Orphans are counted once the backend has answered every call (none in flight for 1 s): its
//    resources without their row, and rows without their resource;
//  - late: one create whose backend call answers 1 s after the request's time limit, the orphans
//    after that answer, then the same create again with a prompt backend.
//
//   create_burst_probe [creates] [backend ms]
// Needs MariaDB and Redis through VELK_TEST_MYSQL_* and VELK_TEST_REDIS_* (see run_create_burst.sh,
// which starts a MariaDB of its own with max_connections 151). Works in a database of its own and
// drops it at the end.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/apiinterface/create_probe.h"
#include "bench/apiinterface/resource_backend.h"
#include "bench/support/bench_support.h"
#include "bench/support/grpc_backend.h"
#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "framework/httpserver/server.h"
#include "framework/record/record.h"

namespace {

namespace db = velk::framework::database;
namespace pb = brel::svc::authorization;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using velk::bench::Die;

using velk::bench::Resources;
using namespace velk::bench::probe;

struct Server {
  std::shared_ptr<velk::svc::ServiceContext> ctx;
  std::unique_ptr<velk::framework::httpserver::Server> http;
};

Server StartServer(const std::string& name, const std::string& database, const std::string& backend) {
  std::string yaml = velk::bench::ServerYaml(name, database, 50);
  // The configuration's own pool settings: at most 50 connections, 10 of them kept idle.
  if (auto at = yaml.find("  idle: 50\n"); at != std::string::npos) yaml.replace(at, 11, "  idle: 10\n");
  for (const char* s : {"authorization-grpc", "application-grpc"}) {
    const std::string from = fmt::format("  {}:\n    name: {}\n    target: 127.0.0.1:1\n", s, s);
    if (auto at = yaml.find(from); at != std::string::npos)
      yaml.replace(at, from.size(), fmt::format("  {}:\n    name: {}\n    target: {}\n", s, s, backend));
  }
  auto cfg = velk::config::LoadText(yaml, velk::framework::record::Format::kYaml);
  if (!cfg) Die("config: " + cfg.error().Text());
  auto ctx = velk::svc::NewServiceContext(std::move(*cfg));
  if (!ctx) Die("service context: " + ctx.error().Text());
  Server s{*ctx, std::make_unique<velk::framework::httpserver::Server>(velk::bench::ServerSettings(0))};
  if (auto st = velk::handler::RegisterHandlers(*s.http, *s.ctx); !st) Die(st.error().Text());
  if (auto st = s.http->Start(); !st) Die(st.error().Text());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int creates = argc > 1 ? std::atoi(argv[1]) : 300;
  const int backend_ms = argc > 2 ? std::atoi(argv[2]) : 2000;
  velk::bench::RequireServices();
  velk::bench::PrepareProcess();

  const std::string database = MakeDatabase("burst");
  {
    Resources resources;
    velk::bench::Backend backend = velk::bench::StartBackend({&resources});
    Server a = StartServer("burst-a", database, backend.target);
    Server b = StartServer("burst-b", database, backend.target);
    std::shared_ptr<db::DB> sampler = OpenSampler(database);
    const int64_t max_connections = Count(*sampler, "SELECT @@GLOBAL.max_connections");
    const uint16_t pa = a.http->Port(), pb_port = b.http->Port();

    // ---- burst ----
    resources.delay_ms = backend_ms;
    std::printf("burst: %d creates of distinct names on server A, backend %d ms per create, request time limit "
                "3000 ms, pools of 50, MariaDB max_connections %lld, connected before: %lld\n",
                creates, backend_ms, static_cast<long long>(max_connections),
                static_cast<long long>(Connected(*sampler)));
    std::atomic<bool> done{false};
    std::atomic<int64_t> most{0};
    std::thread watch([&] {
      while (!done) {
        most = std::max(most.load(), Connected(*sampler));
        std::this_thread::sleep_for(20ms);
      }
    });
    const auto start = Clock::now();
    std::vector<std::string> reads, groups;
    std::thread other([&] {
      // Once the creates have taken what connections they take.
      std::this_thread::sleep_for(1500ms);
      std::thread g([&] {
        groups = AtOnce(14, [&](int i) {
          return Post(pb_port, "/api/v2/application/apiinterface/group/create",
                      fmt::format(R"({{"name":"g-{}","create_by_user_id":7,"create_by_user_name":"probe"}})", i));
        });
      });
      reads = AtOnce(40, [&](int) { return Post(pb_port, "/api/v2/terminal/peripheral/list", R"({"paging":{"offset":0,"limit":20}})"); });
      g.join();
    });
    auto answers = AtOnce(creates, [&](int i) {
      return Post(pa, "/api/v2/application/apiinterface/create", CreateBody(fmt::format("burst-{}", i)));
    });
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    other.join();
    // The creates and their undos run on after their answers: once the backend has answered every
    // call, what is left is left for good.
    resources.WaitAnswered(1s, 120s);
    const double answered_after = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string orphans = Orphans(resources, *sampler);
    int64_t rows = Count(*sampler, "SELECT COUNT(*) FROM api_interface");
    done = true;
    watch.join();
    std::printf("  creates answered (%.1f s): %s\n", took, Counted(answers).c_str());
    std::printf("  after the backend's last answer (%.1f s, then 1 s without a call): %s\n", answered_after - 1.0,
                orphans.c_str());
    std::printf("  rows stored: %lld; backend resources: %zu; resources deleted by undos: %d, updated: %d\n",
                static_cast<long long>(rows), resources.Ids().size(), resources.Deletes(), resources.Updates());
    std::printf("  most connections on MariaDB during the burst: %lld of %lld\n", static_cast<long long>(most.load()),
                static_cast<long long>(max_connections));
    std::printf("  server B meanwhile: peripheral-list reads %s; interface-group creates %s\n",
                Counted(reads).c_str(), Counted(groups).c_str());
    std::vector<int> cut;
    for (int i = 0; i < creates; ++i)
      if (answers[static_cast<size_t>(i)] != "0") cut.push_back(i);
    resources.delay_ms = 0;
    auto again = AtOnce(static_cast<int>(cut.size()), [&](int i) {
      return Post(pb_port, "/api/v2/application/apiinterface/create",
                  CreateBody(fmt::format("burst-{}", cut[static_cast<size_t>(i)])));
    });
    rows = Count(*sampler, "SELECT COUNT(*) FROM api_interface");
    resources.WaitAnswered(1s, 60s);
    std::printf("  the %zu names not stored, created again on server B: %s; rows now %lld, backend resources %zu; %s\n",
                cut.size(), Counted(again).c_str(), static_cast<long long>(rows), resources.Ids().size(),
                Orphans(resources, *sampler).c_str());

    // ---- late ----
    resources.delay_ms = 0;
    resources.late_next_ms = 4000;
    const auto late = Post(pa, "/api/v2/application/apiinterface/create", CreateBody("late"));
    resources.WaitAnswered(1s, 60s);
    std::printf("late: a create whose backend call answers 1 s after the time limit: %s; backend resources of "
                "its name: %zu; after the backend's last answer: %s\n",
                Outcome(late).c_str(), resources.Ids().size() - static_cast<size_t>(rows),
                Orphans(resources, *sampler).c_str());
    const auto next = Post(pa, "/api/v2/application/apiinterface/create", CreateBody("late"));
    std::printf("  the same create again: %s; rows of its name: %lld\n", Outcome(next).c_str(),
                static_cast<long long>(Count(*sampler, "SELECT COUNT(*) FROM api_interface WHERE name = 'late'")));

    a.http->Stop();
    b.http->Stop();
    a.ctx->StopBackgroundTasks();
    b.ctx->StopBackgroundTasks();
  }
  velk::bench::RunScript("", fmt::format("DROP DATABASE `{}`", database));
  return 0;
}
