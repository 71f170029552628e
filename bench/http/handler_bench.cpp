// One envelope route's own work without sockets: binding the request record, running the (stub)
// logic and writing the envelope; and writing a list answer of the same area.
#include <benchmark/benchmark.h>

#include <string>

#include "cmd/velkserver/internal/handler/binding.h"
#include "cmd/velkserver/internal/handler/shapes.h"
#include "cmd/velkserver/internal/logic/v2/config/authorization/create_role_logic.h"
#include "cmd/velkserver/internal/types/config_authorization.h"
#include "framework/record/write.h"
#include "pkg/languages/languages.h"

namespace {

namespace hs = velk::framework::httpserver;
namespace types = velk::types;

const std::string kBody =
    R"({"name":"auditors","comment":"read-only access to the audit tools","create_by_user_id":1042,)"
    R"("create_by_user_name":"admin","permission_ids":["p-1","p-2","p-3","p-4"]})";

hs::Request RoleRequest() {
  hs::Request r;
  r.method = "POST";
  r.path = "/api/v2/config/authorization/role";
  r.headers.emplace("content-type", "application/json");
  r.headers.emplace("content-length", std::to_string(kBody.size()));
  r.headers.emplace("accept-language", "zh-CN,zh;q=0.9");
  r.body = kBody;
  return r;
}

void BM_BindCreateRole(benchmark::State& state) {
  hs::Request r = RoleRequest();
  for (auto _ : state) {
    types::CreateRoleRequest req;
    auto st = velk::handler::Parse(r, req);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_BindCreateRole);

void BM_EnvelopeHandlerCreateRole(benchmark::State& state) {
  velk::svc::ServiceContext svc;
  hs::Handler h = velk::handler::Envelope(&velk::logic::config::authorization::CreateRoleLogic::CreateRole)(svc);
  hs::Request r = RoleRequest();
  for (auto _ : state) {
    hs::Response w;
    h(r, w);
    benchmark::DoNotOptimize(w.body);
  }
}
BENCHMARK(BM_EnvelopeHandlerCreateRole);

void BM_WriteRoleList(benchmark::State& state) {
  types::ListRoleByFilterResponse resp;
  for (int i = 0; i < 20; ++i) {
    types::Role role;
    role.id = "r-" + std::to_string(i);
    role.name = "role " + std::to_string(i);
    role.comment = "a role with two permissions";
    role.create_time = "2024-06-11 10:00:00";
    for (int p = 0; p < 2; ++p) {
      types::Permission perm;
      perm.id = role.id + "-p" + std::to_string(p);
      perm.name = "permission";
      role.permissions.push_back(perm);
    }
    resp.roles.push_back(role);
  }
  resp.count = resp.total = 20;
  for (auto _ : state) {
    std::string out;
    velk::framework::record::AppendJson(out, resp);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WriteRoleList);

}  // namespace

int main(int argc, char** argv) {
  if (!velk::languages::InitI18nAndCodes()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
