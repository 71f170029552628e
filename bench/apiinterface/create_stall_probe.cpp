// Creates while the authorization backend is slow, against two velkserver processes of any build
// sharing one database, their backends faked in this process; prints what the servers answered,
// their threads and the database's connections meanwhile, and what the backend holds once it has
// answered every call:
//  - stall: every CreateResource that comes within <hang s> of the start is held until then (a
//    backend that hangs); <creates> API-interface creates of distinct names at once, half on each
//    server, while one application create on server A and one interface-group create on server B
//    start every second for <others> s (from 0.5 s on). Then the resources without their row and
//    the rows without their resource. With "drop", a call whose caller gave up makes nothing when
//    its hang ends; with "make" (the default) it makes its resource all the same.
//  - batch: every BatchCreateResource makes its resources at once and answers <answer ms> after
//    it came; <batches> batches of 10 distinct names at once, half on each server; then the
//    orphans, and how many batches were stored whole, in part or not at all; then the batches not
//    answered 0 are sent again with a prompt backend.
//
//   create_stall_probe <velkserver> stall [creates] [hang s] [others] [make|drop]
//   create_stall_probe <velkserver> batch [answer ms] [batches]
// Needs MariaDB and Redis through VELK_TEST_MYSQL_* and VELK_TEST_REDIS_* (run_create_stall.sh
// starts a MariaDB of its own with max_connections 151). Works in a database of its own and drops
// it at the end. The servers have the configuration's defaults: a request limit of 3000 ms and
// pools of at most 50 connections, 10 kept idle.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "api/torv/svc/application/application.grpc.pb.h"
#include "api/torv/svc/authorization/resource_permission.grpc.pb.h"
#include "api/torv/svc/authorization/role.grpc.pb.h"
#include "api/torv/svc/authorization/role_entity_rel.grpc.pb.h"
#include "bench/apiinterface/create_probe.h"
#include "bench/apiinterface/resource_backend.h"
#include "bench/support/bench_support.h"
#include "bench/support/grpc_backend.h"
#include "framework/database/database.h"

namespace {

namespace db = velk::framework::database;
namespace apb = zel::svc::application;
namespace pb = brel::svc::authorization;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using velk::bench::Die;
using velk::bench::Resources;
using namespace velk::bench::probe;

// The application backend and the authorization backend's roles, role relations and grants, each
// record kept by name and answered at once.
class Applications final : public apb::ApplicationService::Service {
 public:
  grpc::Status CreateApplication(grpc::ServerContext*, const apb::CreateApplicationRequest* req,
                                 apb::CreateApplicationResponse* out) override {
    std::lock_guard lk(mu_);
    apb::Application a;
    a.set_id(fmt::format("app-{}", ++next_));
    a.set_name(req->name());
    a.set_display_name(req->display_name());
    a.set_description(req->description());
    a.set_type(req->type());
    a.set_create_by(req->create_by());
    by_name_[a.name()] = a;
    *out->mutable_application() = a;
    return grpc::Status::OK;
  }
  grpc::Status GetApplicationByAppName(grpc::ServerContext*, const apb::GetApplicationByAppNameRequest* req,
                                       apb::GetApplicationByAppNameResponse* out) override {
    std::lock_guard lk(mu_);
    if (auto it = by_name_.find(req->app_name()); it != by_name_.end()) *out->mutable_application() = it->second;
    return grpc::Status::OK;
  }
  grpc::Status RemoveApplication(grpc::ServerContext*, const apb::RemoveApplicationRequest* req,
                                 apb::RemoveApplicationResponse*) override {
    std::lock_guard lk(mu_);
    std::erase_if(by_name_, [&](const auto& kv) { return kv.second.id() == req->id(); });
    return grpc::Status::OK;
  }

 private:
  std::mutex mu_;
  std::map<std::string, apb::Application> by_name_;
  int next_ = 0;
};

class Roles final : public pb::RoleService::Service {
 public:
  grpc::Status CreateRole(grpc::ServerContext*, const pb::CreateRoleRequest* req, pb::CreateRoleResponse* out) override {
    std::lock_guard lk(mu_);
    pb::Role r;
    r.set_id(fmt::format("role-{}", ++next_));
    r.set_name(req->name());
    r.set_code(req->code());
    r.set_auth_space_id(req->auth_space_id());
    r.set_description(req->description());
    r.set_create_by(req->create_by());
    by_name_[r.name()] = r;
    *out->mutable_role() = r;
    return grpc::Status::OK;
  }
  grpc::Status GetRole(grpc::ServerContext*, const pb::GetRoleRequest* req, pb::GetRoleResponse* out) override {
    std::lock_guard lk(mu_);
    if (auto it = by_name_.find(req->name()); it != by_name_.end()) *out->mutable_role() = it->second;
    return grpc::Status::OK;
  }
  grpc::Status DeleteRole(grpc::ServerContext*, const pb::DeleteRoleRequest* req, pb::DeleteRoleResponse*) override {
    std::lock_guard lk(mu_);
    std::erase_if(by_name_, [&](const auto& kv) { return kv.second.id() == req->id(); });
    return grpc::Status::OK;
  }

 private:
  std::mutex mu_;
  std::map<std::string, pb::Role> by_name_;
  int next_ = 0;
};

class RoleRelations final : public pb::RoleEntityRelationService::Service {
 public:
  grpc::Status CreateRoleAppRel(grpc::ServerContext*, const pb::CreateRoleAppRelRequest*,
                                google::protobuf::Empty*) override {
    return grpc::Status::OK;
  }
  grpc::Status DeleteRoleAppRel(grpc::ServerContext*, const pb::DeleteRoleAppRelRequest*,
                                google::protobuf::Empty*) override {
    return grpc::Status::OK;
  }
};

class Grants final : public pb::ResourcePermissionService::Service {
 public:
  grpc::Status BatchCreateResourcePermission(grpc::ServerContext*, const pb::BatchCreateResourcePermissionRequest*,
                                             pb::BatchCreateResourcePermissionResponse*) override {
    return grpc::Status::OK;
  }
  grpc::Status BatchRemoveResourcePermission(grpc::ServerContext*, const pb::BatchRemoveResourcePermissionRequest*,
                                             google::protobuf::Empty*) override {
    return grpc::Status::OK;
  }
};

uint16_t FreePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// A velkserver process on a port of its own, its output in a file beside its configuration.
struct ServerProcess {
  pid_t pid = -1;
  uint16_t port = 0;

  // Threads of the process now.
  int Threads() const {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
    return -1;
  }
  void Stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
};

ServerProcess StartServer(const std::string& binary, const std::string& dir, const std::string& name,
                          const std::string& database, const std::string& backend) {
  ServerProcess s;
  s.port = FreePort();
  std::string yaml = velk::bench::ServerYaml(name, database, 50);
  yaml.replace(yaml.find("Port: 0\n"), 8, fmt::format("Port: {}\nTimeout: 3000\nLog:\n  Level: error\n", s.port));
  if (auto at = yaml.find("  idle: 50\n"); at != std::string::npos) yaml.replace(at, 11, "  idle: 10\n");
  for (const char* svc : {"authorization-grpc", "application-grpc"}) {
    const std::string from = fmt::format("  {}:\n    name: {}\n    target: 127.0.0.1:1\n", svc, svc);
    if (auto at = yaml.find(from); at != std::string::npos)
      yaml.replace(at, from.size(), fmt::format("  {}:\n    name: {}\n    target: {}\n", svc, svc, backend));
  }
  const std::string cfg = fmt::format("{}/{}.yaml", dir, name), log = fmt::format("{}/{}.log", dir, name);
  std::ofstream(cfg) << yaml;
  const std::string flag = "-f";
  std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>(flag.c_str()),
                             const_cast<char*>(cfg.c_str()), nullptr};
  s.pid = ::fork();
  if (s.pid < 0) Die("fork failed");
  if (s.pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  for (int i = 0; i < 600; ++i) {
    try {
      (void)velk::bench::Fetch(s.port, "GET", "/", "");
      return s;
    } catch (const std::exception&) {
      int status = 0;
      if (::waitpid(s.pid, &status, WNOHANG) == s.pid) Die(fmt::format("{} stopped; see {}", name, log));
      std::this_thread::sleep_for(100ms);
    }
  }
  Die(fmt::format("{} does not listen; see {}", name, log));
}

// The servers' threads and the database's connections, sampled until stopped: the most seen, and
// the values at the given seconds from the start.
class Sampler {
 public:
  Sampler(db::DB& database, const ServerProcess& a, const ServerProcess& b, std::vector<int> at_s)
      : db_(database), a_(a), b_(b), at_s_(std::move(at_s)), start_(Clock::now()) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Sampler() { Stop(); }
  void Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string Report() const {
    std::string out = fmt::format("most threads A/B {}/{}, most database connections {} (the probe's own aside)",
                                  most_a_, most_b_, most_conns_);
    for (const auto& [s, v] : points_) out += fmt::format("; {} s: {}", s, v);
    return out;
  }
  int ThreadsAtStart() const { return start_a_; }

 private:
  void Run() {
    start_a_ = a_.Threads();
    size_t next = 0;
    while (!done_) {
      const int ta = a_.Threads(), tb = b_.Threads();
      const int64_t conns = Connected(db_) - 1;
      most_a_ = std::max(most_a_, ta);
      most_b_ = std::max(most_b_, tb);
      most_conns_ = std::max(most_conns_, conns);
      const double t = std::chrono::duration<double>(Clock::now() - start_).count();
      if (next < at_s_.size() && t >= at_s_[next]) {
        points_.emplace_back(at_s_[next], fmt::format("threads {}/{}, connections {}", ta, tb, conns));
        ++next;
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  db::DB& db_;
  const ServerProcess &a_, &b_;
  std::vector<int> at_s_;
  Clock::time_point start_;
  std::atomic<bool> done_{false};
  std::thread thread_;
  int most_a_ = 0, most_b_ = 0, start_a_ = 0;
  int64_t most_conns_ = 0;
  std::vector<std::pair<int, std::string>> points_;
};

std::string AppBody(int i) {
  return fmt::format(R"({{"name":"app-{}","authorization_expire_option":{{"never_expire":true}},)"
                     R"("create_by_user_id":7,"create_by_user_name":"probe","api_interface_ids":["i1"]}})",
                     i);
}

std::string GroupBody(int i) {
  return fmt::format(R"({{"name":"group-{}","create_by_user_id":7,"create_by_user_name":"probe"}})", i);
}

std::string BatchBody(int batch) {
  std::string out = R"({"api_interfaces":[)";
  for (int i = 0; i < 10; ++i) {
    const std::string name = fmt::format("batch-{}-{}", batch, i);
    out += fmt::format(R"({}{{"name":"{}","api_path":"/{}","api_method":"GET","create_by_user_id":7,)"
                       R"("create_by_user_name":"probe"}})",
                       i > 0 ? "," : "", name, name);
  }
  return out + "]}";
}

// Outcomes with the seconds each request was sent at, for those not answered 0.
std::string NotZero(const std::vector<std::string>& outcomes, const std::vector<double>& sent) {
  std::string out;
  for (size_t i = 0; i < outcomes.size(); ++i)
    if (outcomes[i] != "0") out += fmt::format("{}{} at {:.1f} s", out.empty() ? "" : ", ", outcomes[i], sent[i]);
  return out.empty() ? "none" : out;
}

void Stall(Resources& resources, db::DB& sampler, ServerProcess& a, ServerProcess& b, int creates, int hang_s,
           int others) {
  std::printf("stall: CreateResource held %d s from the start (a call given up %s); %d API-interface creates at "
              "once, half on each server; one application create on A and one group create on B every second "
              "for %d s\n",
              hang_s, resources.drop_cut_calls ? "makes nothing" : "makes its resource all the same", creates,
              others);
  Sampler watch(sampler, a, b, {1, 2, 3, 4, 5, 10, 20, 29, 31, 40, hang_s - 1, hang_s + 1, hang_s + 5});
  const auto start = Clock::now();
  resources.HangCreatesUntil(start + std::chrono::seconds(hang_s));
  std::vector<std::string> apps(static_cast<size_t>(others)), groups(static_cast<size_t>(others));
  std::vector<double> sent(static_cast<size_t>(others));
  std::thread stream([&] {
    std::vector<std::thread> calls;
    for (int i = 0; i < others; ++i) {
      std::this_thread::sleep_until(start + 500ms + std::chrono::seconds(i));
      sent[static_cast<size_t>(i)] = std::chrono::duration<double>(Clock::now() - start).count();
      calls.emplace_back([&, i] {
        apps[static_cast<size_t>(i)] = Outcome(Post(a.port, "/api/v2/application/create", AppBody(i)));
      });
      calls.emplace_back([&, i] {
        groups[static_cast<size_t>(i)] =
            Outcome(Post(b.port, "/api/v2/application/apiinterface/group/create", GroupBody(i)));
      });
    }
    for (auto& t : calls) t.join();
  });
  auto answers = AtOnce(creates, [&](int i) {
    return Post(i % 2 == 0 ? a.port : b.port, "/api/v2/application/apiinterface/create",
                CreateBody(fmt::format("stall-{}", i)));
  });
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  stream.join();
  // The creates and their undos run on after their answers: once the backend has answered every
  // call, what is left is left for good.
  std::this_thread::sleep_until(start + std::chrono::seconds(hang_s));
  resources.WaitAnswered(2s, 180s);
  const double quiet = std::chrono::duration<double>(Clock::now() - start).count() - 2.0;
  watch.Stop();
  std::printf("  API-interface creates answered (%.1f s): %s; calls that reached the backend: %d\n", took,
              Counted(answers).c_str(), resources.Creates());
  std::printf("  application creates on A: %s; not 0: %s\n", Counted(apps).c_str(), NotZero(apps, sent).c_str());
  std::printf("  group creates on B: %s; not 0: %s\n", Counted(groups).c_str(), NotZero(groups, sent).c_str());
  std::printf("  threads of A before: %d; %s\n", watch.ThreadsAtStart(), watch.Report().c_str());
  std::printf("  once the backend had answered every call (%.1f s): %s; rows %lld, backend resources %zu, "
              "resources deleted by undos %d, calls given up that made nothing %d\n",
              quiet, Orphans(resources, sampler).c_str(),
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM api_interface")), resources.Ids().size(),
              resources.Deletes(), resources.Dropped());
}

void Batch(Resources& resources, db::DB& sampler, ServerProcess& a, ServerProcess& b, int answer_ms, int batches) {
  std::printf("batch: BatchCreateResource answering %d ms after it came (request limit 3000 ms); %d batches of 10 "
              "at once, half on each server\n",
              answer_ms, batches);
  Sampler watch(sampler, a, b, {});
  resources.batch_ms = answer_ms;
  const auto start = Clock::now();
  auto answers = AtOnce(batches, [&](int i) {
    return Post(i % 2 == 0 ? a.port : b.port, "/api/v2/application/apiinterface/create/batch", BatchBody(i));
  });
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  resources.WaitAnswered(2s, 120s);
  watch.Stop();
  int whole = 0, part = 0, none = 0;
  for (int i = 0; i < batches; ++i) {
    const int64_t rows = Count(sampler, fmt::format("SELECT COUNT(*) FROM api_interface WHERE name LIKE 'batch-{}-%'", i));
    (rows == 10 ? whole : rows == 0 ? none : part) += 1;
  }
  std::printf("  batches answered (%.1f s): %s; %s\n", took, Counted(answers).c_str(), watch.Report().c_str());
  std::printf("  once the backend had answered every call: %s; rows %lld, backend resources %zu, resources deleted "
              "by undos %d; batches stored whole %d, in part %d, not at all %d\n",
              Orphans(resources, sampler).c_str(),
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM api_interface")), resources.Ids().size(),
              resources.Deletes(), whole, part, none);
  std::vector<int> again;
  for (int i = 0; i < batches; ++i)
    if (answers[static_cast<size_t>(i)] != "0") again.push_back(i);
  resources.batch_ms = 0;
  auto resent = AtOnce(static_cast<int>(again.size()), [&](int i) {
    const int batch = again[static_cast<size_t>(i)];
    return Post(batch % 2 == 0 ? a.port : b.port, "/api/v2/application/apiinterface/create/batch", BatchBody(batch));
  });
  resources.WaitAnswered(1s, 60s);
  std::printf("  the %zu batches not answered 0, sent again with a prompt backend: %s; rows %lld, backend resources "
              "%zu; %s\n",
              again.size(), Counted(resent).c_str(),
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM api_interface")), resources.Ids().size(),
              Orphans(resources, sampler).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die("usage: create_stall_probe <velkserver> stall|batch [...]");
  const std::string binary = argv[1], mode = argv[2];
  auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  velk::bench::RequireServices();
  velk::bench::PrepareProcess();

  const std::string database = MakeDatabase("stall");
  char dir_template[] = "/tmp/velk_stall.XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  if (dir == nullptr) Die("mkdtemp failed");
  {
    Resources resources;
    Applications applications;
    Roles roles;
    RoleRelations relations;
    Grants grants;
    velk::bench::Backend backend =
        velk::bench::StartBackend({&resources, &applications, &roles, &relations, &grants});
    ServerProcess a = StartServer(binary, dir, "stall-a", database, backend.target);
    ServerProcess b = StartServer(binary, dir, "stall-b", database, backend.target);
    std::shared_ptr<db::DB> sampler = OpenSampler(database);
    std::printf("velkserver: %s; database connections with both servers idle: %lld\n", binary.c_str(),
                static_cast<long long>(Connected(*sampler) - 1));
    if (mode == "stall") {
      resources.drop_cut_calls = argc > 6 && std::string(argv[6]) == "drop";
      Stall(resources, *sampler, a, b, arg(3, 300), arg(4, 60), arg(5, 36));
    } else if (mode == "batch") {
      Batch(resources, *sampler, a, b, arg(3, 4000), arg(4, 20));
    } else {
      Die("unknown mode " + mode);
    }
    a.Stop();
    b.Stop();
  }
  velk::bench::RunScript("", fmt::format("DROP DATABASE `{}`", database));
  (void)std::system(fmt::format("rm -rf '{}'", dir).c_str());
  return 0;
}
