// The mapping work of a terminal list request: the API filter down to the backend request, and each
// backend terminal up to its API record and JSON; plus a batch answer with many failures.
#include <benchmark/benchmark.h>

#include <string>

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/convert/terminal.h"
#include "framework/i18n/language.h"
#include "framework/record/record.h"
#include "pkg/convert/batch.h"
#include "pkg/convert/terminal.h"
#include "pkg/entity/error_code.h"
#include "pkg/languages/languages.h"

namespace {

namespace tpb = zel::svc::terminal;
using namespace velk;

// Builds one terminal with the same fixed values on every call, so runs stay comparable. The
// status fields are enums, hence the casts from plain numbers.
tpb::Terminal BackendTerminal() {
  tpb::Terminal t;
  t.set_id("5f0c1d2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f");
  t.set_quill_fqdn("host-0001.example.local");
  t.set_alias("reception desk");
  t.set_devsn("DEV-000123456789");
  t.set_quill_host_serial("SN-987654321");
  t.set_quill_registry_status(static_cast<tpb::RegistryStatus>(1));
  t.set_terminal_status(static_cast<tpb::TerminalStatus>(1));
  t.set_ip("10.0.12.34");
  t.set_kernel("5.10.0-28-amd64");
  t.set_client_version("3.2.1");
  t.set_operating_system("Debian GNU/Linux 12");
  t.set_online_status(static_cast<tpb::OnlineStatus>(1));
  t.set_login_user("alice");
  t.set_cpuframework("x86_64");
  t.set_pc_model("ThinkCentre M720");
  t.set_velk_version("2.4.0");
  t.set_organization_id("org-1");
  t.set_login_user_name("Alice");
  t.set_comment("second floor");
  t.mutable_create_time()->set_seconds(1709622489);
  t.mutable_last_login_time()->set_seconds(1709700000);
  return t;
}

// Times the way down: API filter to entity, entity to protobuf request, request to bytes. The
// filter is filled once before the loop, so only the two conversions and the serialization are
// measured.
void BM_TerminalFilterToBackend(benchmark::State& state) {
  types::TerminalFilter api;
  api.hostname_filter = "host";
  api.kernel_filter = "5.10";
  api.online_status_filter = 1;
  api.time_filter = types::TimeFilterOption{};
  api.time_filter->start = 20240101000000;
  api.time_filter->end = 20240201000000;
  api.organization_filter = types::TerminalOrganizationRelationFilter{};
  api.organization_filter->organization_ids = std::vector<std::string>{"org-1", "org-2", "org-3"};
  std::string wire;
  for (auto _ : state) {
    auto entity = apiconvert::ApiTerminalFilter2Entity(&api);
    auto request = convert::EntityTerminalFilter2Proto(&*entity);
    // Clearing a string that lives outside the loop normally keeps its capacity, so later
    // iterations measure serialization rather than buffer growth.
    wire.clear();
    request->SerializeToString(&wire);
    // Nothing reads the bytes, so without this the compiler could drop work whose result is
    // unused.
    benchmark::DoNotOptimize(wire.data());
  }
}
BENCHMARK(BM_TerminalFilterToBackend);

// Times the way up for a single record: protobuf to entity, entity to API record, record to JSON
// text. The source terminal is built outside the timed loop.
void BM_BackendTerminalToJson(benchmark::State& state) {
  const tpb::Terminal backend = BackendTerminal();
  std::string json;
  for (auto _ : state) {
    auto entity = convert::ProtoTerminal2Entity(&backend);
    auto api = apiconvert::EntityTerminal2Api(&*entity);
    json.clear();
    framework::record::AppendJson(json, *api);
    benchmark::DoNotOptimize(json.data());
  }
}
BENCHMARK(BM_BackendTerminalToJson);

void BM_BatchAnswerWithFailures(benchmark::State& state) {
  // The library may call this function several times, for each argument and while it settles the
  // iteration count; a function-local static runs the setup only once.
  static const bool ready = languages::InitI18nAndCodes().has_value();
  benchmark::DoNotOptimize(ready);
  tpb::CommonBatchResponse resp;
  for (int i = 0; i < state.range(0); ++i) {
    // The index makes each key distinct, so the map holds exactly range(0) entries.
    auto& m = (*resp.mutable_error_messages())["group-" + std::to_string(i)];
    // Codes alternate by index: with 100 entries, 50 get 11 and 50 get 0; with one entry, index 0
    // gets 0.
    m.set_sub_code(i % 2 ? 11 : 0);
  }
  const Context ctx = framework::i18n::LanguageContext(Context{}, "zh-CN");
  std::string json;
  for (auto _ : state) {
    auto batch = convert::ProtoMapPbErrorMessage2MapError(&resp);
    auto api = apiconvert::EntityBatchError2API(ctx, batch.get());
    json.clear();
    framework::record::AppendJson(json, *api);
    benchmark::DoNotOptimize(json.data());
  }
  // Counts map entries rather than batches: 1000 iterations at 100 entries report 100000 items, so
  // the rates of the two sizes compare per entry.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BatchAnswerWithFailures)->Arg(1)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
