// What large decoded bodies cost a velkserver process of any build while their requests wait on a
// backend: the server runs on a database of the probe's own, every backend at the probe's generic
// backend, which answers every call with an empty message after a delay.
//
//   body_memory_probe <velkserver> <backend ms> <count>...
//
// For each count, on a server started for it: its resident memory when quiet (after a few small
// requests), then `count` requests at once, each a 1 MiB body whose list filter holds about
// 350,000 empty texts (POST /api/v2/user/group/list), sampled every 5 ms until all are answered:
// the peak over the quiet baseline and what they were answered. Then, on a server of its own, one
// batch create of 10,000 groups (POST /api/v2/terminal/group/batch) and what it was answered.
// Needs eval "$(bash scripts/services.sh env)" for MariaDB and Redis.
#include <fcntl.h>
#include <fmt/format.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "bench/support/bench_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velk::bench::Die;

// Answers every unary call with an empty message after a delay, holding no thread meanwhile.
class SlowBackend : public grpc::CallbackGenericService {
 public:
  explicit SlowBackend(std::chrono::milliseconds delay) : delay_(delay), timer_([this] { Run(); }) {}
  ~SlowBackend() override {
    {
      std::lock_guard lk(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    timer_.join();
    if (server_) server_->Shutdown(std::chrono::system_clock::now() + 1s);
  }
  std::string Start() {
    int port = 0;
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    b.SetMaxReceiveMessageSize(64 << 20);
    b.RegisterCallbackGenericService(this);
    server_ = b.BuildAndStart();
    if (!server_ || port == 0) Die("the backend did not start");
    return fmt::format("127.0.0.1:{}", port);
  }

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
    class Reactor : public grpc::ServerGenericBidiReactor {
     public:
      explicit Reactor(SlowBackend* b) : backend_(b) { StartRead(&in_); }
      void OnReadDone(bool ok) override {
        if (!ok) return Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request"));
        backend_->After([this] {
          grpc::Slice empty("");
          out_ = grpc::ByteBuffer(&empty, 1);
          StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK);
        });
      }
      void OnDone() override { delete this; }

     private:
      SlowBackend* backend_;
      grpc::ByteBuffer in_, out_;
    };
    return new Reactor(this);
  }

 private:
  void After(std::function<void()> f) {
    {
      std::lock_guard lk(mu_);
      due_.emplace(Clock::now() + delay_, std::move(f));
    }
    cv_.notify_all();
  }
  void Run() {
    std::unique_lock lk(mu_);
    while (!quit_ || !due_.empty()) {
      if (due_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = due_.begin();
      if (!quit_ && first->first > Clock::now()) {
        cv_.wait_until(lk, first->first);
        continue;
      }
      auto f = std::move(first->second);
      due_.erase(first);
      lk.unlock();
      f();
      lk.lock();
    }
  }

  std::chrono::milliseconds delay_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::function<void()>> due_;
  bool quit_ = false;
  std::thread timer_;
  std::unique_ptr<grpc::Server> server_;
};

uint16_t FreePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

struct ServerProcess {
  pid_t pid = -1;
  uint16_t port = 0;
  int64_t RssKb() const { return Status("VmRSS:"); }
  int64_t Status(const char* field) const {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with(field)) return std::atoll(line.c_str() + std::strlen(field));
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

ServerProcess StartServer(const std::string& binary, const std::string& dir, const std::string& database,
                          const std::string& backend, std::chrono::milliseconds timeout) {
  ServerProcess s;
  s.port = FreePort();
  std::string yaml = velk::bench::ServerYaml("bodies", database, 20);
  yaml.replace(yaml.find("Port: 0\n"), 8,
               fmt::format("Port: {}\nTimeout: {}\nLog:\n  Level: error\n", s.port, timeout.count()));
  for (size_t at; (at = yaml.find("target: 127.0.0.1:1\n")) != std::string::npos;)
    yaml.replace(at, 20, fmt::format("target: {}\n", backend));
  const std::string cfg = dir + "/server.yaml", log = dir + "/server.log";
  std::ofstream(cfg) << yaml;
  const std::string flag = "-f";
  std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>(flag.c_str()),
                             const_cast<char*>(cfg.c_str()), nullptr};
  s.pid = ::fork();
  if (s.pid < 0) Die("fork failed");
  if (s.pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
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
      if (::waitpid(s.pid, &status, WNOHANG) == s.pid) Die("the server stopped; see " + log);
      std::this_thread::sleep_for(100ms);
    }
  }
  Die("the server does not listen; see " + log);
}

std::string ListBody() {
  std::string body = R"({"paging":{"offset":0,"limit":10},"filter":{"datasource_id_filter":[],"name_filter":[)";
  for (int i = 0; body.size() + 8 < (1 << 20); ++i) body += i == 0 ? R"("")" : R"(,"")";
  return body + "]}}";
}

std::string BatchBody() {
  std::string body = R"({"groups":[)";
  for (int i = 0; i < 10000; ++i) {
    if (i) body += ",";
    body += fmt::format(
        R"({{"name":"group-{}","comment":"night shift","created_by_user_id":42,"created_by_user_name":"admin"}})",
        100000 + i);
  }
  return body + "]}";
}

// "200 code 0" for an envelope, or the HTTP status, or "no answer".
std::string Outcome(int status, const std::string& body) {
  if (status <= 0) return "no answer";
  if (status == 200) {
    auto at = body.find(R"("code":)");
    return at == std::string::npos ? "200" : "200 code " + body.substr(at + 7, body.find_first_of(",}", at) - at - 7);
  }
  return std::to_string(status);
}

std::string Counted(const std::vector<std::string>& outcomes) {
  std::map<std::string, int> n;
  for (const auto& o : outcomes) ++n[o];
  std::string out;
  for (const auto& [o, c] : n) out += fmt::format("{}{} x{}", out.empty() ? "" : ", ", o, c);
  return out;
}

std::string Send(uint16_t port, const std::string& target, const std::string& body) {
  try {
    auto r = velk::bench::Fetch(port, "POST", target, body, {{"Accept-Language", "en"}});
    return Outcome(r.status, r.body);
  } catch (const std::exception&) {
    return "no answer";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <velkserver> <backend ms> <count>...\n", argv[0]);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  velk::bench::RequireServices();
  const std::string binary = argv[1];
  const auto delay = std::chrono::milliseconds(std::atoi(argv[2]));
  const std::string database = fmt::format("velk_bench_bodies_{}", ::getpid());
  velk::bench::RunScript("", fmt::format("CREATE DATABASE `{}`", database));
  velk::bench::RunScript(database, velk::bench::ReadFile(std::string(VELK_SOURCE_DIR) + "/db/schema.sql"));
  char dir_template[] = "/tmp/velk_bodies.XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  SlowBackend backend(delay);
  const std::string target = backend.Start();
  // Answered by the backend, not cut by the server's time limit.
  const auto timeout = delay * 2 + 5s;
  const std::string list = ListBody();

  for (int i = 3; i < argc; ++i) {
    const int count = std::atoi(argv[i]);
    ServerProcess server = StartServer(binary, dir, database, target, timeout);
    for (int j = 0; j < 20; ++j) Send(server.port, "/api/v2/user/group/list", R"({"paging":{"offset":0,"limit":10}})");
    std::this_thread::sleep_for(1s);
    const int64_t quiet = server.RssKb();
    std::atomic<bool> done{false};
    int64_t peak = quiet;
    std::thread sampler([&] {
      while (!done.load()) {
        peak = std::max(peak, server.RssKb());
        std::this_thread::sleep_for(5ms);
      }
    });
    const auto start = Clock::now();
    std::vector<std::future<std::string>> sent;
    for (int j = 0; j < count; ++j)
      sent.push_back(std::async(std::launch::async, [&] { return Send(server.port, "/api/v2/user/group/list", list); }));
    std::vector<std::string> outcomes;
    for (auto& f : sent) outcomes.push_back(f.get());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    done = true;
    sampler.join();
    std::this_thread::sleep_for(1s);
    std::printf("%d at once (%zu bytes, list of empty texts): quiet %.1f MB, peak +%.1f MB, after %.1f MB; %s; %.1f s\n",
                count, list.size(), quiet / 1024.0, (peak - quiet) / 1024.0, server.RssKb() / 1024.0,
                Counted(outcomes).c_str(), took.count() / 1000.0);
    std::fflush(stdout);
    server.Stop();
  }

  ServerProcess server = StartServer(binary, dir, database, target, timeout);
  const std::string batch = BatchBody();
  const auto start = Clock::now();
  const std::string outcome = Send(server.port, "/api/v2/terminal/group/batch", batch);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::printf("batch create of 10000 groups (%zu bytes): %s in %.1f s\n", batch.size(), outcome.c_str(),
              took.count() / 1000.0);
  server.Stop();
  velk::bench::RunScript("", fmt::format("DROP DATABASE `{}`", database));
  return 0;
}
