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
#include <google/protobuf/any.pb.h>
#include <grpcpp/server_context.h>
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

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/authorization/resource.grpc.pb.h"
#include "bench/support/bench_support.h"
#include "bench/support/grpc_backend.h"
#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "framework/httpserver/server.h"
#include "framework/record/record.h"
#include "google/rpc/status.pb.h"

namespace {

namespace db = velk::framework::database;
namespace pb = brel::svc::authorization;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using velk::bench::Die;

// The backend's resources: one per code; a second create of a code is refused as the backend
// refuses it (status UNKNOWN with its error record, sub-code 29).
class Resources final : public pb::ResourceService::Service {
 public:
  std::atomic<int> delay_ms{0};
  // When set, the next create is answered only after this many ms.
  std::atomic<int> late_next_ms{0};

  // Calls being served, and when the last one was answered.
  struct InFlight {
    Resources& r;
    explicit InFlight(Resources& res) : r(res) { ++r.in_flight_; }
    ~InFlight() {
      r.last_answer_ns_ = Clock::now().time_since_epoch().count();
      --r.in_flight_;
    }
  };
  // Waits until no call has been in flight for `quiet` (at most `limit`).
  void WaitAnswered(std::chrono::milliseconds quiet, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      const auto last = Clock::time_point(Clock::duration(last_answer_ns_.load()));
      if (in_flight_.load() == 0 && Clock::now() - last >= quiet) return;
      std::this_thread::sleep_for(20ms);
    }
  }

  grpc::Status CreateResource(grpc::ServerContext*, const pb::CreateResourceRequest* req,
                              pb::CreateResourceResponse* out) override {
    InFlight f(*this);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
    if (const int late = late_next_ms.exchange(0); late > 0) std::this_thread::sleep_for(std::chrono::milliseconds(late));
    std::lock_guard lk(mu_);
    const std::string& code = req->resource().code();
    if (by_code_.contains(code)) {
      zel::common::ErrorMessage m;
      m.set_code(zel::common::ErrorCode(1));
      m.set_sub_code(29);
      m.set_message("resource already exists");
      google::rpc::Status st;
      st.set_code(grpc::StatusCode::UNKNOWN);
      st.set_message("resource already exists");
      st.add_details()->PackFrom(m);
      return grpc::Status(grpc::StatusCode::UNKNOWN, "resource already exists", st.SerializeAsString());
    }
    pb::Resource r = req->resource();
    r.set_id(fmt::format("res-{}", ++next_));
    by_code_[code] = r;
    *out->mutable_resource() = r;
    return grpc::Status::OK;
  }
  grpc::Status BatchGetResourceByCode(grpc::ServerContext*, const pb::BatchGetResourceByCodeRequest* req,
                                      pb::BatchGetResourceByCodeResponse* out) override {
    InFlight f(*this);
    std::lock_guard lk(mu_);
    for (const auto& code : req->code())
      if (auto it = by_code_.find(code); it != by_code_.end()) (*out->mutable_resource_map())[code] = it->second;
    ++lookups_;
    return grpc::Status::OK;
  }
  grpc::Status UpdateResource(grpc::ServerContext*, const pb::UpdateResourceRequest* req,
                              pb::UpdateResourceResponse*) override {
    InFlight f(*this);
    ++updates_;
    std::lock_guard lk(mu_);
    for (auto& [code, r] : by_code_)
      if (r.id() == req->id()) {
        if (!req->api_identifier().empty()) r.set_api_identifier(req->api_identifier());
        if (req->actions_size() > 0) *r.mutable_actions() = req->actions();
      }
    return grpc::Status::OK;
  }
  grpc::Status DeleteResource(grpc::ServerContext*, const pb::DeleteResourceRequest* req,
                              pb::DeleteResourceResponse*) override {
    InFlight f(*this);
    std::lock_guard lk(mu_);
    std::erase_if(by_code_, [&](const auto& kv) { return kv.second.id() == req->id(); });
    ++deletes_;
    return grpc::Status::OK;
  }
  std::vector<std::string> Ids() {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& [code, r] : by_code_) out.push_back(r.id());
    return out;
  }
  int Deletes() const { return deletes_.load(); }
  int Updates() const { return updates_.load(); }

 private:
  std::mutex mu_;
  std::map<std::string, pb::Resource> by_code_;
  int next_ = 0;
  std::atomic<int> lookups_{0}, deletes_{0}, updates_{0}, in_flight_{0};
  std::atomic<Clock::rep> last_answer_ns_{0};
};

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

// "0" for code 0 in an envelope, the HTTP status otherwise ("503"), or "code N".
std::string Outcome(const velk::bench::Reply& r) {
  if (r.status != 200) return std::to_string(r.status);
  const auto at = r.body.find("\"code\":");
  if (at == std::string::npos) return "200 without a code";
  const long code = std::atol(r.body.c_str() + at + 7);
  return code == 0 ? "0" : fmt::format("code {}", code);
}

std::string Counted(const std::vector<std::string>& outcomes) {
  std::map<std::string, int> n;
  for (const auto& o : outcomes) ++n[o];
  std::string out;
  for (const auto& [o, c] : n) out += fmt::format("{}{}: {}", out.empty() ? "" : ", ", o, c);
  return out;
}

velk::bench::Reply Post(uint16_t port, const std::string& target, const std::string& body) {
  try {
    return velk::bench::Fetch(port, "POST", target, body);
  } catch (const std::exception& e) {
    return {0, e.what()};
  }
}

// Runs n requests at once, one thread and connection each; returns their outcomes in order.
std::vector<std::string> AtOnce(int n, const std::function<velk::bench::Reply(int)>& send) {
  std::vector<std::string> out(static_cast<size_t>(n));
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { out[static_cast<size_t>(i)] = Outcome(send(i)); });
  for (auto& t : threads) t.join();
  return out;
}

std::string CreateBody(const std::string& name) {
  return fmt::format(R"({{"name":"{}","api_path":"/{}","api_method":"GET","create_by_user_id":7,)"
                     R"("create_by_user_name":"probe"}})",
                     name, name);
}

std::set<std::string> RowIds(db::DB& sampler) {
  std::set<std::string> out;
  auto rows = sampler.QueryContext(velk::Context::Background(), "SELECT id FROM api_interface");
  if (!rows) Die("rows: " + rows.error().Text());
  while (rows->Next()) {
    std::string id;
    (void)rows->Scan({&id});
    out.insert(id);
  }
  return out;
}

// "N resources without their row, M rows without their resource".
std::string Orphans(Resources& resources, db::DB& sampler) {
  const auto rows = RowIds(sampler);
  size_t lone_resources = 0, lone_rows = 0;
  std::set<std::string> ids;
  for (const auto& id : resources.Ids()) {
    ids.insert(id);
    if (!rows.contains(id)) ++lone_resources;
  }
  for (const auto& id : rows)
    if (!ids.contains(id)) ++lone_rows;
  return fmt::format("{} resources without their row, {} rows without their resource", lone_resources, lone_rows);
}

int64_t Count(db::DB& sampler, const std::string& sql) {
  int64_t n = -1;
  (void)sampler.QueryRowxContext(velk::Context::Background(), sql).Scan({&n});
  return n;
}

// Connections the database holds now (every client's, this probe's sampler included).
int64_t Connected(db::DB& sampler) {
  std::string name;
  int64_t n = -1;
  (void)sampler.QueryRowxContext(velk::Context::Background(), "SHOW GLOBAL STATUS LIKE 'Threads_connected'")
      .Scan({&name, &n});
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int creates = argc > 1 ? std::atoi(argv[1]) : 300;
  const int backend_ms = argc > 2 ? std::atoi(argv[2]) : 2000;
  velk::bench::RequireServices();
  velk::bench::PrepareProcess();

  const std::string database = fmt::format("velk_bench_burst_{}", ::getpid());
  velk::bench::RunScript("", fmt::format("CREATE DATABASE `{}`", database));
  velk::bench::RunScript(database, velk::bench::ReadFile(std::string(VELK_SOURCE_DIR) + "/db/schema.sql"));
  {
    Resources resources;
    velk::bench::Backend backend = velk::bench::StartBackend({&resources});
    Server a = StartServer("burst-a", database, backend.target);
    Server b = StartServer("burst-b", database, backend.target);
    db::Config scfg;
    scfg.Host = velk::bench::Env("VELK_TEST_MYSQL_HOST");
    scfg.Port = static_cast<uint16_t>(std::atoi(velk::bench::Env("VELK_TEST_MYSQL_PORT").c_str()));
    scfg.Username = velk::bench::Env("VELK_TEST_MYSQL_USER");
    scfg.Password = velk::bench::Env("VELK_TEST_MYSQL_PASSWORD");
    scfg.Database = database;
    scfg.Conn.Maximum = 1;
    scfg.Conn.Idle = 1;
    auto opened = db::NewDatabase(scfg);
    if (!opened) Die("sampler: " + opened.error().Text());
    std::shared_ptr<db::DB> sampler = *opened;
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
