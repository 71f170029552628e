// What large request bodies cost a velkserver process of any build, and whether it serves them: the
// server runs on a database of the probe's own, every backend at the probe's generic backend, which
// answers every call with an empty message after a delay of its method's.
//
//   body_memory_probe <velkserver> flood <shape> <backend ms> <limit ms> <count>...
//     For each count, on a server started for it (request limit <limit ms>): its resident memory when
//     quiet (after a few small requests), then `count` requests of the shape at once, sampled every
//     5 ms until all are answered: the peak over the quiet baseline, what they were answered, and
//     how long the last one took.
//   body_memory_probe <velkserver> stream <seconds> <batch backend ms> <limit ms>
//     One client keeps a list body of empty texts in flight (its backend never answers within the
//     limit; each answer is followed by the next request at once) while another sends 10,000-group
//     batches one after another for <seconds>: what the batches were answered, and their times.
//   body_memory_probe count <shape>...
//     What the shape's body decodes into as a tree, and the parser's working memory (in process).
//
// Shapes, each a body of about 1 MiB: texts (a list filter of empty texts), numbers (a list filter
// of one-digit numbers), batch (10,000 groups), nested (groups each with a list of host names), and
// three the routes do not bind, which only build a tree: objects (one-member objects), deep (objects
// nested three deep) and bare-numbers. Needs eval "$(bash scripts/services.sh env)".
#include <fmt/format.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json/memory_resource.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "bench/support/bench_support.h"
#include "bench/support/server_process.h"
#include "framework/record/tree.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velk::bench::Die;

// Answers every unary call with an empty message after its method's delay, holding no thread
// meanwhile: the first entry whose text the method's name contains, else the default.
class SlowBackend : public grpc::CallbackGenericService {
 public:
  SlowBackend(std::chrono::milliseconds delay, std::map<std::string, std::chrono::milliseconds> by_method = {})
      : delay_(delay), by_method_(std::move(by_method)), timer_([this] { Run(); }) {}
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

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    class Reactor : public grpc::ServerGenericBidiReactor {
     public:
      Reactor(SlowBackend* b, std::chrono::milliseconds delay) : backend_(b), delay_(delay) { StartRead(&in_); }
      void OnReadDone(bool ok) override {
        if (!ok) return Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request"));
        in_.Clear();
        backend_->After(delay_, [this] {
          grpc::Slice empty("");
          out_ = grpc::ByteBuffer(&empty, 1);
          StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK);
        });
      }
      void OnDone() override { delete this; }

     private:
      SlowBackend* backend_;
      std::chrono::milliseconds delay_;
      grpc::ByteBuffer in_, out_;
    };
    auto delay = delay_;
    for (const auto& [part, d] : by_method_)
      if (ctx->method().find(part) != std::string::npos) delay = d;
    return new Reactor(this, delay);
  }

 private:
  void After(std::chrono::milliseconds delay, std::function<void()> f) {
    {
      std::lock_guard lk(mu_);
      due_.emplace(Clock::now() + delay, std::move(f));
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
  std::map<std::string, std::chrono::milliseconds> by_method_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::function<void()>> due_;
  bool quit_ = false;
  std::thread timer_;
  std::unique_ptr<grpc::Server> server_;
};

using velk::bench::ServerProcess;

ServerProcess StartServer(const std::string& binary, const std::string& dir, const std::string& database,
                          const std::string& backend, std::chrono::milliseconds timeout) {
  const uint16_t port = velk::bench::FreePort();
  std::string yaml = velk::bench::ServerYaml("bodies", database, 20);
  yaml.replace(yaml.find("Port: 0\n"), 8,
               fmt::format("Port: {}\nTimeout: {}\nLog:\n  Level: error\n", port, timeout.count()));
  for (size_t at; (at = yaml.find("target: 127.0.0.1:1\n")) != std::string::npos;)
    yaml.replace(at, 20, fmt::format("target: {}\n", backend));
  return velk::bench::LaunchServer(binary, port, yaml, dir + "/server.yaml", dir + "/server.log", "the server");
}

constexpr size_t kBodyBytes = 1 << 20;

// `head`, then items from `item(i)` joined by commas while the body stays within 1 MiB, then `tail`.
std::string Listed(const std::string& head, const std::function<std::string(int)>& item, const std::string& tail) {
  std::string body = head;
  for (int i = 0;; ++i) {
    const std::string next = item(i);
    const size_t comma = i ? 1 : 0;
    if (body.size() + comma + next.size() + tail.size() > kBodyBytes) break;
    if (comma) body += ',';
    body += next;
  }
  return body + tail;
}

std::string BatchItem(int i) {
  return fmt::format(
      R"({{"name":"group-{}","comment":"night shift","created_by_user_id":42,"created_by_user_name":"admin"}})",
      100000 + i);
}

struct Shape {
  const char* name;
  const char* target;
  // The backend method the requests wait on.
  const char* method;
  std::function<std::string()> body;
};

const std::string kPaging = R"({"paging":{"offset":0,"limit":10},)";

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"texts", "/api/v2/user/group/list", "GetGroupsByCondition",
       [] {
         return Listed(kPaging + R"("filter":{"datasource_id_filter":[],"name_filter":[)", [](int) { return R"("")"; },
                       "]}}");
       }},
      {"numbers", "/api/v2/users/list", "ListTerminalUserByFilter",
       [] { return Listed(kPaging + R"("filter":{"status_filter":[)", [](int) { return "1"; }, "]}}"); }},
      {"batch", "/api/v2/terminal/group/batch", "BatchCreateGroup",
       [] {
         std::string body = R"({"groups":[)";
         for (int i = 0; i < 10000; ++i) {
           if (i) body += ',';
           body += BatchItem(i);
         }
         return body + "]}";
       }},
      {"nested", "/api/v2/terminal/group/batch", "BatchCreateGroup",
       [] {
         return Listed(
             R"({"groups":[)",
             [](int i) {
               return fmt::format(
                   R"({{"name":"group-{}","created_by_user_id":42,"created_by_user_name":"admin","hostnames":["h-1","h-2","h-3","h-4","h-5","h-6","h-7","h-8"]}})",
                   100000 + i);
             },
             "]}");
       }},
      {"objects", "/api/v2/user/group/list", "GetGroupsByCondition",
       [] { return Listed(kPaging + R"("unused":[)", [](int) { return R"({"a":1})"; }, "]}"); }},
      {"deep", "/api/v2/user/group/list", "GetGroupsByCondition",
       [] { return Listed(kPaging + R"("unused":[)", [](int) { return R"({"a":{"b":{"c":1}}})"; }, "]}"); }},
      {"bare-numbers", "/api/v2/user/group/list", "GetGroupsByCondition",
       [] { return Listed(kPaging + R"("unused":[)", [](int) { return "1"; }, "]}"); }},
  };
  return shapes;
}

const Shape& FindShape(std::string_view name) {
  for (const auto& s : Shapes())
    if (name == s.name) return s;
  Die(fmt::format("no shape {}", name));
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

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A database and a folder of the probe's own for the servers it starts.
struct Setting {
  std::string database = fmt::format("velk_bench_bodies_{}", ::getpid());
  std::string dir;
  Setting() {
    velk::bench::RequireServices();
    velk::bench::RunScript("", fmt::format("CREATE DATABASE `{}`", database));
    velk::bench::RunScript(database, velk::bench::ReadFile(std::string(VELK_SOURCE_DIR) + "/db/schema.sql"));
    char dir_template[] = "/tmp/velk_bodies.XXXXXX";
    dir = ::mkdtemp(dir_template);
  }
  ~Setting() { velk::bench::RunScript("", fmt::format("DROP DATABASE `{}`", database)); }
};

void Flood(const std::string& binary, const Shape& shape, std::chrono::milliseconds delay,
           std::chrono::milliseconds limit, const std::vector<int>& counts) {
  Setting setting;
  SlowBackend backend(delay);
  const std::string target = backend.Start();
  const std::string body = shape.body();
  for (int count : counts) {
    ServerProcess server = StartServer(binary, setting.dir, setting.database, target, limit);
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
      sent.push_back(std::async(std::launch::async, [&] { return Send(server.port, shape.target, body); }));
    std::vector<std::string> outcomes;
    for (auto& f : sent) outcomes.push_back(f.get());
    const double took = Seconds(Clock::now() - start);
    done = true;
    sampler.join();
    std::this_thread::sleep_for(1s);
    std::printf("%s x%d at once (%zu bytes each, backend %lld ms, limit %lld ms): quiet %.1f MB, peak +%.1f MB "
                "(+%.2f MB each), after %.1f MB; %s; %.2f s\n",
                shape.name, count, body.size(), static_cast<long long>(delay.count()),
                static_cast<long long>(limit.count()), quiet / 1024.0, (peak - quiet) / 1024.0,
                (peak - quiet) / 1024.0 / count, server.RssKb() / 1024.0, Counted(outcomes).c_str(), took);
    std::fflush(stdout);
    server.Stop();
  }
}

void Stream(const std::string& binary, std::chrono::seconds length, std::chrono::milliseconds batch_delay,
            std::chrono::milliseconds limit) {
  Setting setting;
  const Shape& list = FindShape("texts");
  const Shape& batch = FindShape("batch");
  // The list's backend answers well after the request's limit.
  SlowBackend backend(batch_delay, {{list.method, limit * 10}});
  const std::string target = backend.Start();
  ServerProcess server = StartServer(binary, setting.dir, setting.database, target, limit);
  const std::string list_body = list.body(), batch_body = batch.body();
  std::atomic<bool> done{false};
  std::vector<std::string> list_outcomes;
  std::thread holder([&] {
    while (!done.load()) list_outcomes.push_back(Send(server.port, list.target, list_body));
  });
  // The list is in flight before the batches start.
  std::this_thread::sleep_for(500ms);
  std::vector<std::string> outcomes;
  double slowest = 0, total = 0;
  const auto end = Clock::now() + length;
  while (Clock::now() < end) {
    const auto start = Clock::now();
    outcomes.push_back(Send(server.port, batch.target, batch_body));
    const double took = Seconds(Clock::now() - start);
    slowest = std::max(slowest, took);
    total += took;
  }
  done = true;
  holder.join();
  std::printf("batches one after another for %lld s (backend %lld ms, limit %lld ms) beside a list held in flight: "
              "%s; %.2f s each on average, slowest %.2f s; the list: %s\n",
              static_cast<long long>(length.count()), static_cast<long long>(batch_delay.count()),
              static_cast<long long>(limit.count()), Counted(outcomes).c_str(), total / outcomes.size(), slowest,
              Counted(list_outcomes).c_str());
  std::fflush(stdout);
  server.Stop();
}

// Counts what is allocated through it: what is live, and the most that was.
class Counting final : public boost::json::memory_resource {
 public:
  int64_t most = 0;

 private:
  void* do_allocate(std::size_t n, std::size_t align) override {
    live_ += static_cast<int64_t>(n);
    most = std::max(most, live_);
    return upstream_->allocate(n, align);
  }
  void do_deallocate(void* p, std::size_t n, std::size_t align) override {
    live_ -= static_cast<int64_t>(n);
    upstream_->deallocate(p, n, align);
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  int64_t live_ = 0;
  boost::json::memory_resource* upstream_ = boost::json::storage_ptr().get();
};

void Count(const Shape& shape) {
  const std::string body = shape.body();
  Counting tree, work;
  auto parsed = velk::framework::record::ParseJson(body, tree, work);
  if (!parsed) Die(parsed.error().Text());
  std::printf("%s (%zu bytes): tree %.2f MB, parser's working memory %.2f MB\n", shape.name, body.size(),
              tree.most / 1e6, work.most / 1e6);
}

int Usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s <velkserver> flood <shape> <backend ms> <limit ms> <count>...\n"
               "       %s <velkserver> stream <seconds> <batch backend ms> <limit ms>\n"
               "       %s count <shape>...\n",
               self, self, self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "count") {
    for (size_t i = 1; i < args.size(); ++i) Count(FindShape(args[i]));
    return 0;
  }
  if (args.size() >= 6 && args[1] == "flood") {
    std::vector<int> counts;
    for (size_t i = 5; i < args.size(); ++i) counts.push_back(std::atoi(args[i].c_str()));
    Flood(args[0], FindShape(args[2]), std::chrono::milliseconds(std::atoi(args[3].c_str())),
          std::chrono::milliseconds(std::atoi(args[4].c_str())), counts);
    return 0;
  }
  if (args.size() == 5 && args[1] == "stream") {
    Stream(args[0], std::chrono::seconds(std::atoi(args[2].c_str())),
           std::chrono::milliseconds(std::atoi(args[3].c_str())), std::chrono::milliseconds(std::atoi(args[4].c_str())));
    return 0;
  }
  return Usage(argv[0]);
}
