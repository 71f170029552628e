// What large request bodies cost a velkserver process of any build, and whether it serves them: the
// server runs on a database of the probe's own, every backend at the probe's generic backend, which
// answers every call with an empty message after a delay of its method's.
//
//   body_memory_probe <velkserver> flood <shape> <backend ms> <limit ms> <count>...
//     For each count, on a server started for it (request limit <limit ms>): its resident memory when
//     quiet (after a few small requests), then `count` requests of the shape at once, sampled every
//     5 ms until all are answered: the peak over the quiet baseline, what they were answered, and
//     how long the last one took. VELK_BODY_MEMORY sets the servers' MaxBodyMemory.
//   body_memory_probe <velkserver> stream <seconds> <batch backend ms> <limit ms>
//     One client keeps a list body of empty texts in flight (its backend never answers within the
//     limit; each answer is followed by the next request at once) while another sends 10,000-group
//     batches one after another for <seconds>: what the batches were answered, and their times.
//   body_memory_probe <velkserver> slow <seconds> <senders> <new a second> <posts a second> <gets a second>
//                     [<declared bytes> <bytes at once> <bytes a second>]
//     Request limit 3 s, backend answering at once. `senders` connections at once, then <new a
//     second> more for <seconds>, each declaring a list body (of about 1 MiB unless given), sending
//     a little over half of it at once, then 1 KiB a second (or as given), never finishing it;
//     beside them the envelope route's
//     POST and a GET whose query is bound, each on a connection of its own at a steady rate: what
//     they were answered, their median and p99 times, the server's threads (idle, least and most
//     meanwhile, at the end), the connections open at most, and how the slow senders ended.
//     VELK_SLOW_LARGE ("<a second> <a second>") adds 1 MiB role creates and 10,000-group batches
//     at those rates; VELK_SLOW_RECONNECT=1 makes each slow sender the server ended connect again;
//     VELK_SLOW_DEAF=1 makes them never read, sending on after their answer (a refusal, with a
//     declared size over MaxBytes) until the server ends the connection.
//   body_memory_probe <velkserver> waiting <n>:<shape> <n>:<shape> <n>:<shape> <free after ms> <rounds>
//     Request limit 3 s. A 10,000-group batch that has to wait for room: first, one every 100 ms,
//     n holders keeping lists of the first shape in flight (their backend answers after the limit;
//     each answer is followed by the next request at once) and n lists of the second shape (their
//     backend answers after <free after ms>, giving back their room while the batch waits); then
//     the batch, and 0.5 s after it n uploads of the third shape: what the batch, the uploads and
//     the others were answered, on a server started for each round.
//   body_memory_probe <velkserver> pauses [<slow senders>]
//     Request limit 3 s. Honest uploads over slow links, all at once, each on a connection of its
//     own: bodies of 300 KB to 1 MiB sent with pauses of 4.5 to 20 s, or steadily at 6 to 8 KB/s,
//     or in 64 KiB bursts (one after a first request on its connection); beside that many slow
//     senders holding the budget (1 MiB bodies, half sent, then 1 KiB a second), or on an idle
//     server: how each was answered, and when.
//   body_memory_probe <velkserver> pressure <what> ...
//     The budget under pressure on a small budget (8 MiB): silent holders and an upload a second,
//     waiters behind holders that keep their pace, one waiter among small silent holders, a body
//     left silent past the read limit, refused uploads whose clients still send (see Pressure).
//   body_memory_probe <velkserver> envelope <seconds> <connections>
//     wrk on the envelope route (envelope_route.lua), keep-alive and with a connection per
//     request, its backend answering at once: the rate and the server's CPU time per request.
//   body_memory_probe count <shape>...
//     What the shape's body decodes into as a tree, and the parser's working memory (in process).
//
// Shapes, each a body of about 1 MiB: texts (a list filter of empty texts), numbers (a list filter
// of one-digit numbers), batch (10,000 groups), nested (groups each with a list of host names), role
// (a role create whose comment is long), and
// three the routes do not bind, which only build a tree: objects (one-member objects), deep (objects
// nested three deep) and bare-numbers. Needs eval "$(bash scripts/services.sh env)".
#include <fmt/format.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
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

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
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
        if (delay_.count() == 0) return Answer();
        backend_->After(delay_, [this] { Answer(); });
      }
      void Answer() {
        grpc::Slice empty("");
        out_ = grpc::ByteBuffer(&empty, 1);
        StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK);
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
  // The budget for bodies, when given (the server's default otherwise).
  if (const char* budget = std::getenv("VELK_BODY_MEMORY"); budget && *budget)
    yaml += fmt::format("MaxBodyMemory: {}\n", budget);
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
      {"role", "/api/v2/config/authorization/role", "CreateRole",
       [] {
         const std::string head = R"({"name":"long","comment":")", tail = R"(","create_by_user_id":1042,"create_by_user_name":"admin","permission_ids":["p-1"]})";
         return head + std::string(kBodyBytes - head.size() - tail.size(), 'c') + tail;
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

// The envelope route's body (envelope_route.lua's), and the backend method it calls, which every
// backend here answers at once.
const std::string kRoleBody =
    R"({"name":"auditors","comment":"read-only access to the audit tools","create_by_user_id":1042,)"
    R"("create_by_user_name":"admin","permission_ids":["p-1","p-2","p-3","p-4"]})";
constexpr const char* kRoleMethod = "CreateRole";

// A few small requests, so that the server's memory is measured after what its first requests set up.
void WarmUp(uint16_t port) {
  for (int j = 0; j < 20; ++j) Send(port, "/api/v2/config/authorization/role", kRoleBody);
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
  SlowBackend backend(delay, {{kRoleMethod, 0ms}});
  const std::string target = backend.Start();
  const std::string body = shape.body();
  for (int count : counts) {
    ServerProcess server = StartServer(binary, setting.dir, setting.database, target, limit);
    WarmUp(server.port);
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

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

struct Timed {
  std::string outcome;
  double seconds = 0;
};

// One request on a connection of its own, as Send makes it, given up after `within` ("no answer").
Timed SendWithin(uint16_t port, const std::string& method, const std::string& target, const std::string& body,
                 Clock::duration within, const char* type = "application/json") {
  const auto start = Clock::now();
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set("Accept-Language", "en");
  if (!body.empty()) req.set(http::field::content_type, type);
  req.body() = body;
  req.prepare_payload();
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  bool answered = false;
  stream.expires_after(within);
  stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](beast::error_code ec) {
    if (ec) return;
    http::async_write(stream, req, [&](beast::error_code ec, size_t) {
      if (ec) return;
      http::async_read(stream, buf, res, [&](beast::error_code ec, size_t) { answered = !ec; });
    });
  });
  ioc.run();
  return {answered ? Outcome(static_cast<int>(res.result_int()), res.body()) : "no answer",
          Seconds(Clock::now() - start)};
}

// Calls `send` `rate` times a second for `length`, each call on a thread of its own so that a slow
// answer delays no later request; returns once every call has returned.
std::vector<Timed> Paced(double rate, std::chrono::seconds length, const std::function<Timed()>& send) {
  const int n = static_cast<int>(rate * static_cast<double>(length.count()));
  std::vector<Timed> out(static_cast<size_t>(n));
  std::vector<std::thread> calls;
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / rate)));
    calls.emplace_back([&, i] { out[static_cast<size_t>(i)] = send(); });
  }
  for (auto& t : calls) t.join();
  return out;
}

// "refused (503) r of n, median m s, p99 p s" and what else they were answered.
std::string Summarized(const std::vector<Timed>& calls) {
  std::vector<double> times;
  std::vector<std::string> outcomes;
  int refused = 0;
  for (const auto& c : calls) {
    times.push_back(c.seconds);
    outcomes.push_back(c.outcome);
    refused += c.outcome == "503";
  }
  if (times.empty()) return "none sent";
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) {
    return times[std::min(times.size() - 1, static_cast<size_t>(std::ceil(q * static_cast<double>(times.size()))) - 1)];
  };
  return fmt::format("refused (503) {} of {}, median {:.3f} s, p99 {:.3f} s ({})", refused, calls.size(), at(0.5),
                     at(0.99), Counted(outcomes));
}

// A role create whose comment makes up `size` bytes.
std::string RoleBody(size_t size) {
  const std::string head = R"({"name":"paced","comment":")", tail = R"(","create_by_user_id":1042,"create_by_user_name":"admin","permission_ids":["p-1"]})";
  return head + std::string(size - head.size() - tail.size(), 'c') + tail;
}

const std::string kRoleTarget = "/api/v2/config/authorization/role";

// A body of another type than JSON is not decoded: it holds only its own bytes.
constexpr const char* kJson = "application/json";
constexpr const char* kPlain = "text/plain";

std::string RoleHead(size_t length, const char* type = kJson) {
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: {}\r\nAccept-Language: en\r\n"
      "Content-Length: {}\r\n\r\n",
      kRoleTarget, type, length);
}

int ConnectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads an answer's head and body: its outcome, or how the connection ended without one.
std::string ReadAnswer(int fd) {
  std::string answer;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == ECONNRESET) return answer.empty() ? "reset" : "reset mid-answer";
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
    const auto end = answer.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    const auto cl = answer.find("Content-Length: ");
    const size_t length = cl == std::string::npos ? 0 : std::strtoul(answer.c_str() + cl + 16, nullptr, 10);
    if (answer.size() >= end + 4 + length) return Outcome(std::atoi(answer.c_str() + 9), answer.substr(end + 4));
  }
  return answer.empty() ? "closed without an answer" : "cut mid-answer";
}

// A role create of `body` as a client on a slow link sends it: `first` bytes at once (when given)
// and a pause, then `step` bytes at a time with `gap` between, reading the answer only once all is
// sent (or the server ended the connection), optionally after a first request on the connection.
Timed Upload(uint16_t port, const std::string& body, size_t first, size_t step, std::chrono::milliseconds gap,
             bool after_request = false, const char* type = kJson) {
  const int fd = ConnectTo(port);
  if (fd < 0) return {"not connected", 0};
  timeval limit{90, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (after_request) {
    SendAll(fd, RoleHead(kRoleBody.size()) + kRoleBody);
    ReadAnswer(fd);
  }
  const auto start = Clock::now();
  bool sent = SendAll(fd, RoleHead(body.size(), type));
  size_t at_byte = 0;
  if (first > 0 && sent) {
    sent = SendAll(fd, std::string_view(body).substr(0, first));
    at_byte = first;
    if (sent) std::this_thread::sleep_for(gap);
  }
  while (sent && at_byte < body.size()) {
    const size_t n = std::min(step, body.size() - at_byte);
    sent = SendAll(fd, std::string_view(body).substr(at_byte, n));
    at_byte += n;
    if (at_byte < body.size() && sent) std::this_thread::sleep_for(gap);
  }
  Timed t{ReadAnswer(fd), Seconds(Clock::now() - start)};
  if (!sent) t.outcome += fmt::format(" (send failed at {} of {} bytes)", at_byte, body.size());
  ::close(fd);
  return t;
}

// Connections that each declare a body of `declared` bytes, send `first` of them at once, then
// `trickle` bytes a second, and never finish it: `initial` opened at once, then `per_second` more a
// second for `opening`. Run keeps them until `stop`; each ends when the server answers or closes.
class SlowSenders {
 public:
  SlowSenders(uint16_t port, const std::string& target, std::string body, size_t first, size_t trickle, bool chunked,
              bool reconnect = false, bool deaf = false)
      : port_(port), body_(std::move(body)), first_(first), trickle_(trickle), chunked_(chunked), reconnect_(reconnect),
        deaf_(deaf) {
    head_ = fmt::format(
        "POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAccept-Language: en\r\n{}\r\n",
        target, chunked ? "Transfer-Encoding: chunked\r\n" : fmt::format("Content-Length: {}\r\n", body_.size()));
  }
  ~SlowSenders() {
    for (auto& s : senders_)
      if (s.fd >= 0) ::close(s.fd);
  }

  void Run(int initial, double per_second, std::chrono::seconds opening, const std::atomic<bool>& stop) {
    const auto start = Clock::now();
    const int all = initial + static_cast<int>(per_second * static_cast<double>(opening.count()));
    std::vector<pollfd> polled;
    std::vector<size_t> which;
    while (!stop.load()) {
      const auto now = Clock::now();
      const int due = std::min(all, initial + static_cast<int>(per_second * Seconds(now - start)));
      while (static_cast<int>(senders_.size()) < due + reopened_) Open();
      // One ended: its sender connects again at once.
      for (; reopen_ > 0; --reopen_, ++reopened_) Open();
      polled.clear();
      which.clear();
      for (size_t i = 0; i < senders_.size(); ++i) {
        Sender& s = senders_[i];
        if (s.fd < 0) continue;
        // Never the body's last byte: the request is never complete.
        if (s.pending.empty() && now >= s.next_trickle && s.sent + trickle_ < body_.size()) {
          s.pending = Framed(body_.substr(s.sent, trickle_));
          s.sent += trickle_;
          s.next_trickle += 1s;
        }
        polled.push_back({s.fd, static_cast<short>((deaf_ ? 0 : POLLIN) | (s.pending.empty() ? 0 : POLLOUT)), 0});
        which.push_back(i);
      }
      open_now_ = static_cast<int>(polled.size());
      most_open_ = std::max(most_open_.load(), open_now_.load());
      ::poll(polled.data(), polled.size(), 20);
      for (size_t k = 0; k < polled.size(); ++k) {
        Sender& s = senders_[which[k]];
        if (polled[k].revents & POLLOUT) Write(s);
        if (s.fd >= 0 && (polled[k].revents & (POLLIN | POLLHUP | POLLERR))) Read(s);
      }
    }
    open_now_ = 0;
    for (auto& s : senders_)
      if (s.fd >= 0) ++left_open_;
  }

  int OpenNow() const { return open_now_.load(); }

  std::string Summary() const {
    std::vector<std::string> ends;
    std::vector<double> lasted;
    for (const auto& s : senders_)
      if (s.fd < 0) {
        ends.push_back(s.end);
        lasted.push_back(s.lasted);
      }
    std::sort(lasted.begin(), lasted.end());
    return fmt::format(
        "{} slow senders ({} bytes declared, {} sent at once, then {} a second), {:.0f} MB sent; {} open at the "
        "end, at most {} at once; ended by the server: {}{}",
        senders_.size(), body_.size(), first_, trickle_, static_cast<double>(sent_) / 1e6, left_open_,
        most_open_.load(), ends.empty() ? "none" : Counted(ends),
        lasted.empty() ? "" : fmt::format(", after a median of {:.1f} s", lasted[lasted.size() / 2]));
  }

 private:
  struct Sender {
    int fd = -1;
    size_t sent = 0;  // of the body
    std::string pending;
    Clock::time_point opened, next_trickle;
    std::string answer;
    std::string end;
    double lasted = 0;
  };

  void Open() {
    Sender s;
    s.opened = Clock::now();
    s.next_trickle = s.opened + 1s;
    s.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port_);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s.fd < 0 || ::connect(s.fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      if (s.fd >= 0) ::close(s.fd);
      s.fd = -1;
      s.end = "not connected";
    } else {
      ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);
      s.pending = head_ + Framed(body_.substr(0, first_));
      s.sent = first_;
    }
    senders_.push_back(std::move(s));
  }

  // Bytes of the body as sent: a chunk of them when the body is chunked.
  std::string Framed(const std::string& bytes) const {
    return chunked_ ? fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes) : bytes;
  }

  void Write(Sender& s) {
    const ssize_t n = ::send(s.fd, s.pending.data(), s.pending.size(), MSG_NOSIGNAL);
    if (n > 0) {
      s.pending.erase(0, static_cast<size_t>(n));
      sent_ += n;
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      End(s);
    }
  }

  void Read(Sender& s) {
    char buf[4096];
    const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n > 0) {
      s.answer.append(buf, static_cast<size_t>(n));
      // An answer's head ends it: the server closes the connection after a refusal anyway.
      if (s.answer.find("\r\n\r\n") != std::string::npos) End(s);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      End(s);
    }
  }

  void End(Sender& s) {
    // A sender that does not read finds its answer, if any, once the server ended the connection.
    char buf[4096];
    for (ssize_t n; s.answer.find("\r\n\r\n") == std::string::npos &&
                    (n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
      s.answer.append(buf, static_cast<size_t>(n));
    s.end = s.answer.starts_with("HTTP/1.1 ") ? s.answer.substr(9, 3) : "closed without an answer";
    s.lasted = Seconds(Clock::now() - s.opened);
    ::close(s.fd);
    s.fd = -1;
    if (reconnect_) ++reopen_;
  }

  uint16_t port_;
  std::string body_, head_;
  size_t first_, trickle_;
  bool chunked_;
  bool reconnect_;
  bool deaf_;  // never reads: sends on after its answer until the server ends the connection
  int reopen_ = 0, reopened_ = 0;
  std::vector<Sender> senders_;
  int64_t sent_ = 0;
  int left_open_ = 0;
  std::atomic<int> open_now_{0}, most_open_{0};
};

// Slow senders hold the budget for bodies while small requests come at a steady rate: the
// envelope route's POST and a GET whose query is bound.
void Slow(const std::string& binary, std::chrono::seconds length, int initial, double per_second, double posts,
          double gets, size_t declared, size_t at_once, size_t trickle) {
  Setting setting;
  SlowBackend backend(0ms);
  const std::string target = backend.Start();
  ServerProcess server = StartServer(binary, setting.dir, setting.database, target, 3000ms);
  WarmUp(server.port);
  std::this_thread::sleep_for(1s);
  const int idle_threads = server.Threads();

  // The list body the slow senders declare; a little over half of it makes its room reach the whole.
  std::string body = FindShape("texts").body();
  if (declared > 0) body.resize(declared, ' ');
  const char* chunked = std::getenv("VELK_SLOW_CHUNKED");
  const char* reconnect = std::getenv("VELK_SLOW_RECONNECT");
  const char* deaf = std::getenv("VELK_SLOW_DEAF");
  SlowSenders slow(server.port, FindShape("texts").target, body,
                   declared > 0 ? at_once : body.size() / 2 + body.size() / 32, declared > 0 ? trickle : 1024,
                   chunked && *chunked && std::string(chunked) != "0", reconnect && *reconnect && std::string(reconnect) != "0",
                   deaf && *deaf && std::string(deaf) != "0");
  // Large requests beside them: "<1 MiB uploads a second> <10,000-group batches a second>".
  double large_uploads = 0, batches = 0;
  if (const char* large = std::getenv("VELK_SLOW_LARGE"); large && *large)
    std::sscanf(large, "%lf %lf", &large_uploads, &batches);
  const std::string upload_body = RoleBody(kBodyBytes), batch_body = FindShape("batch").body();
  const int64_t quiet = server.RssKb();
  int64_t peak = quiet;
  std::atomic<bool> stop{false}, done{false};
  std::atomic<int> in_flight{0};
  int least_threads = idle_threads, most_threads = idle_threads, most_connections = 0;
  std::thread sampler([&] {
    while (!done.load()) {
      const int t = server.Threads();
      least_threads = std::min(least_threads, t);
      most_threads = std::max(most_threads, t);
      peak = std::max(peak, server.RssKb());
      most_connections = std::max(most_connections, slow.OpenNow() + in_flight.load());
      std::this_thread::sleep_for(100ms);
    }
  });
  std::thread senders([&] { slow.Run(initial, per_second, length, stop); });
  const std::string& role_body = kRoleBody;
  const auto counted = [&](const std::string& method, const std::string& path, const std::string& b) {
    ++in_flight;
    Timed t = SendWithin(server.port, method, path, b, 30s);
    --in_flight;
    return t;
  };
  // The small requests start once the first slow senders hold their room.
  std::this_thread::sleep_for(1s);
  auto post_calls = std::async(std::launch::async, [&] {
    return Paced(posts, length, [&] { return counted("POST", "/api/v2/config/authorization/role", role_body); });
  });
  auto get_calls = std::async(std::launch::async, [&] {
    return Paced(gets, length, [&] { return counted("GET", "/api/v2/users?user_id=u-42", ""); });
  });
  auto upload_calls = std::async(std::launch::async, [&] {
    return Paced(large_uploads, length, [&] { return counted("POST", kRoleTarget, upload_body); });
  });
  auto batch_calls = std::async(std::launch::async, [&] {
    return Paced(batches, length, [&] { return counted("POST", FindShape("batch").target, batch_body); });
  });
  const auto posted = post_calls.get();
  const auto got = get_calls.get();
  const auto uploaded = upload_calls.get();
  const auto batched = batch_calls.get();
  const int end_threads = server.Threads();
  stop = true;
  senders.join();
  done = true;
  sampler.join();
  if (large_uploads > 0 || batches > 0)
    std::printf("beside the slow senders%s: 1 MiB role creates (%.1f a second): %s\n"
                "  10,000-group batches (%.1f a second): %s\n",
                reconnect && *reconnect && std::string(reconnect) != "0" ? " (which connect again once ended)" : "",
                large_uploads, Summarized(uploaded).c_str(), batches, Summarized(batched).c_str());
  std::printf("slow senders%s for %lld s (%d at once, then %.0f a second; limit 3000 ms):\n"
              "  POST envelope route (%zu bytes, %.0f a second): %s\n"
              "  GET with a query (%.0f a second): %s\n"
              "  server threads: %d idle, %d to %d during, %d at the end; connections at most %d\n"
              "  resident memory: %.1f MB quiet, peak +%.1f MB\n"
              "  %s\n",
              chunked && *chunked && std::string(chunked) != "0" ? " (chunked)" : "",
              static_cast<long long>(length.count()), initial, per_second, role_body.size(), posts,
              Summarized(posted).c_str(), gets, Summarized(got).c_str(), idle_threads, least_threads, most_threads,
              end_threads, most_connections, quiet / 1024.0, (peak - quiet) / 1024.0, slow.Summary().c_str());
  std::fflush(stdout);
  server.Stop();
}

// Honest uploads over slow links with pauses, each on a connection of its own at once, beside
// `attackers` slow senders holding the budget (none: an idle server): how each was answered, and when.
void Pauses(const std::string& binary, int attackers) {
  Setting setting;
  SlowBackend backend(0ms);
  const std::string target = backend.Start();
  ServerProcess server = StartServer(binary, setting.dir, setting.database, target, 3000ms);
  WarmUp(server.port);
  struct Pattern {
    std::string name;
    size_t size;
    size_t step;  // bytes sent at once
    std::chrono::milliseconds gap;  // between steps
    size_t first = 0;  // when given: sent at once before the steps
    bool after_request = false;  // on a connection that has served a request first
  };
  const std::vector<Pattern> patterns = {
      {"1 MiB: 400 KiB, 4.5 s pause, the rest", 1 << 20, (1 << 20) - 400 * 1024, 4500ms, 400 * 1024},
      {"1 MiB: 400 KiB, 8 s pause, the rest", 1 << 20, (1 << 20) - 400 * 1024, 8000ms, 400 * 1024},
      {"1 MiB: 400 KiB, 20 s pause, the rest", 1 << 20, (1 << 20) - 400 * 1024, 20000ms, 400 * 1024},
      {"1 MiB: 100 KiB every 5 s", 1 << 20, 100 * 1024, 5000ms},
      {"400 KB at 8 KB/s", 400000, 8000, 1000ms},
      {"300 KB at 6 KB/s", 300000, 6000, 1000ms},
      {"512 KB in 64 KiB bursts 4.5 s apart", 512000, 64 * 1024, 4500ms},
      {"900 KB in 64 KiB bursts 4.5 s apart, keep-alive after a request", 900000, 64 * 1024, 4500ms, 0, true},
  };
  std::vector<std::unique_ptr<SlowSenders>> attack;
  std::atomic<bool> stop{false};
  std::thread attacking;
  if (attackers > 0) {
    std::string body = FindShape("texts").body();
    attack.push_back(std::make_unique<SlowSenders>(server.port, FindShape("texts").target, body,
                                                   body.size() / 2 + body.size() / 32, 1024, false));
    attacking = std::thread([&] { attack.back()->Run(attackers, 0, 1s, stop); });
    std::this_thread::sleep_for(2s);
  }
  std::vector<std::future<Timed>> runs;
  for (const auto& p : patterns)
    runs.push_back(std::async(std::launch::async, [&server, p] {
      return Upload(server.port, RoleBody(p.size), p.first, p.step, p.gap, p.after_request);
    }));
  std::printf("honest uploads with pauses%s:\n",
              attackers > 0 ? fmt::format(" beside {} slow senders holding the budget", attackers).c_str() : " on an idle server");
  for (size_t i = 0; i < patterns.size(); ++i) {
    const Timed t = runs[i].get();
    std::printf("  %-66s %s after %.1f s\n", patterns[i].name.c_str(), t.outcome.c_str(), t.seconds);
  }
  stop = true;
  if (attacking.joinable()) attacking.join();
  std::fflush(stdout);
  server.Stop();
}

// A role create holding room: it declares `size` bytes, sends `first` of them at once, then `rate`
// bytes a second in steps of a tenth (none: silent), never its last byte unless told to finish;
// notes how the server ended it and when. Chunked (`piece` > 0), it declares no length and sends
// its first bytes in 64 KiB chunks, then each step in chunks of `piece` bytes.
class Holder {
 public:
  Holder(uint16_t port, size_t size, size_t first, size_t rate, size_t piece = 0)
      : body_(RoleBody(size)), piece_(piece), start_(Clock::now()),
        thread_([this, port, first, rate] { Run(port, first, rate); }) {}
  ~Holder() {
    stop_ = true;
    thread_.join();
  }
  // Closes its connection: the room it held comes back.
  void GiveUp() { give_up_ = true; }
  // "<outcome> at <s> s" (since it began), or "open".
  std::string End() {
    std::lock_guard lk(mu_);
    return end_.empty() ? "open" : fmt::format("{} at {:.1f} s", end_, ended_);
  }
  bool Ended() {
    std::lock_guard lk(mu_);
    return !end_.empty();
  }

 private:
  void Run(uint16_t port, size_t first, size_t rate) {
    const int fd = ConnectTo(port);
    if (fd < 0) return Note("not connected");
    const std::string head =
        piece_ == 0 ? RoleHead(body_.size(), kPlain)
                    : fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: {}\r\nAccept-Language: en\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n",
                                  kRoleTarget, kPlain);
    bool sending = SendAll(fd, head + Framed(body_.substr(0, first), 64 * 1024));
    size_t at = first;
    auto next = Clock::now() + 100ms;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        Note(ReadAnswer(fd));
        break;
      }
      if (give_up_) {
        Note("gave up");
        break;
      }
      if (rate > 0 && sending && Clock::now() >= next && at + 1 < body_.size()) {
        const size_t n = std::min(rate / 10, body_.size() - 1 - at);
        sending = SendAll(fd, Framed(body_.substr(at, n), piece_));
        at += n;
        next += 100ms;
      }
    }
    ::close(fd);
  }
  void Note(std::string end) {
    std::lock_guard lk(mu_);
    end_ = std::move(end);
    ended_ = Seconds(Clock::now() - start_);
  }
  // Bytes of the body as sent: in chunks of `piece` when chunked.
  std::string Framed(const std::string& bytes, size_t piece) const {
    if (piece_ == 0) return bytes;
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const size_t n = std::min(piece, bytes.size() - at);
      out += fmt::format("{:x}\r\n", n) + bytes.substr(at, n) + "\r\n";
    }
    return out;
  }

  std::string body_;
  size_t piece_;
  Clock::time_point start_;
  std::atomic<bool> stop_{false}, give_up_{false};
  std::mutex mu_;
  std::string end_;
  double ended_ = 0;
  std::thread thread_;
};

std::string Ends(std::vector<std::unique_ptr<Holder>>& holders) {
  std::string out;
  for (size_t i = 0; i < holders.size(); ++i) out += fmt::format("{}{}", i ? "; " : "", holders[i]->End());
  return out;
}

// The budget under pressure, on a server whose MaxBodyMemory is 8 MiB (6 MiB for large holds)
// unless VELK_BODY_MEMORY says otherwise, bodies of 1 MiB role creates sent as plain text (not
// decoded, so that each holds only its bytes; the route refuses them once read):
//   silent <seconds> <limit ms>: six holders send 1,000,000 B of their 1 MiB and go silent; 1 s
//     later, one 1 MiB upload a second for <seconds>.
//   turn <waiters> <free at ms> <limit ms>: six holders send 600,000 B, then keep 20 KiB/s; holder
//     0 gives up (closes its connection) at <free at ms>; the waiters upload 1 MiB from +1.0 s to
//     +1.5 s.
//   few <small holders> <waiter KiB> <limit ms>: six holders keep 20 KiB/s as above, beside them
//     small holders send 150 KiB of 200 KiB and go silent; one upload at +1 s.
//   readlimit: a body that sends 300 KiB of 1 MiB, then nothing.
//   refused <uploads> <limit ms>: six holders keep 20 KiB/s as above; uploads, one a second, each
//     sending 300 KiB at once and the rest over 8 s before it reads the answer.
//   most <chunked|declared> <limit ms>: six holders keep 20 KiB/s as above; at +0.3 s a body (in
//     64 KiB chunks, or declared) sends 600,000 B and waits for room; holder 0 gives up at +1 s,
//     so the body gets its room and grows to 1 MiB (MaxBytes), keeping 20 KiB/s; holder 1 gives
//     up at +2 s; from +2.5 s five 1 MiB uploads, one after another.
//   ones <seconds> <limit ms>: as `most`, but the chunked body sends 300,000 B and, once given
//     room, 2,816 B a second in one-byte chunks (16.5 KiB/s on the wire); holder 1 stays; from +4 s
//     an upload every 3 s for <seconds>.
// Each: how the uploads were answered and when, and how the holders ended.
void Pressure(const std::string& binary, const std::vector<std::string>& args) {
  if (args.empty()) Die("pressure: which?");
  const auto arg = [&](size_t i) { return i < args.size() ? std::atoi(args[i].c_str()) : 0; };
  const std::string& what = args[0];
  const int limit_ms = what == "readlimit" ? 3000 : arg(args.size() - 1);
  if (!std::getenv("VELK_BODY_MEMORY")) ::setenv("VELK_BODY_MEMORY", "8388608", 1);
  Setting setting;
  SlowBackend backend(0ms);
  const std::string target = backend.Start();
  ServerProcess server = StartServer(binary, setting.dir, setting.database, target, std::chrono::milliseconds(limit_ms));
  WarmUp(server.port);
  const std::string upload = RoleBody(kBodyBytes);
  const auto began = Clock::now();
  const auto at = [&](double seconds) {
    return std::chrono::time_point_cast<Clock::duration>(began + std::chrono::duration<double>(seconds));
  };
  const auto upload_at = [&](double seconds, size_t size) {
    return std::async(std::launch::async, [&, seconds, size] {
      std::this_thread::sleep_until(at(seconds));
      return SendWithin(server.port, "POST", kRoleTarget, RoleBody(size), 90s, kPlain);
    });
  };
  std::vector<std::unique_ptr<Holder>> holders, small;
  const auto keeping_pace = [&] {
    for (int i = 0; i < 6; ++i) holders.push_back(std::make_unique<Holder>(server.port, kBodyBytes, 600'000, 20 * 1024));
  };
  std::vector<std::future<Timed>> uploads;
  std::vector<double> sent_at;
  if (what == "silent") {
    for (int i = 0; i < 6; ++i) holders.push_back(std::make_unique<Holder>(server.port, kBodyBytes, 1'000'000, 0));
    for (int i = 0; i < arg(1); ++i) {
      sent_at.push_back(1.0 + i);
      uploads.push_back(upload_at(sent_at.back(), kBodyBytes));
    }
  } else if (what == "turn") {
    keeping_pace();
    const int n = arg(1);
    for (int i = 0; i < n; ++i) {
      sent_at.push_back(1.0 + (n > 1 ? 0.5 * i / (n - 1) : 0));
      uploads.push_back(upload_at(sent_at.back(), kBodyBytes));
    }
    std::this_thread::sleep_until(at(arg(2) / 1000.0));
    holders[0]->GiveUp();
  } else if (what == "few") {
    keeping_pace();
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < arg(1); ++i) small.push_back(std::make_unique<Holder>(server.port, 200 * 1024, 150 * 1024, 0));
    sent_at.push_back(1.0);
    uploads.push_back(upload_at(1.0, static_cast<size_t>(arg(2)) * 1024));
  } else if (what == "most" || what == "ones") {
    keeping_pace();
    const bool ones = what == "ones", chunked = ones || args.size() < 2 || args[1] != "declared";
    std::this_thread::sleep_until(at(0.3));
    holders.push_back(std::make_unique<Holder>(server.port, kBodyBytes, ones ? 300'000 : 600'000,
                                               ones ? 2816 : 20 * 1024, chunked ? (ones ? 1 : 2048) : 0));
    std::this_thread::sleep_until(at(1.0));
    holders[0]->GiveUp();
    if (!ones) {
      std::this_thread::sleep_until(at(2.0));
      holders[1]->GiveUp();
      std::this_thread::sleep_until(at(2.5));
      for (int i = 0; i < 5; ++i) {
        const auto sent = Clock::now();
        sent_at.push_back(Seconds(sent - began));
        std::promise<Timed> done;
        done.set_value(SendWithin(server.port, "POST", kRoleTarget, upload, 90s, kPlain));
        uploads.push_back(done.get_future());
      }
    } else {
      for (int i = 0; i < arg(1) / 3; ++i) {
        sent_at.push_back(4.0 + 3 * i);
        uploads.push_back(upload_at(sent_at.back(), kBodyBytes));
      }
    }
  } else if (what == "readlimit") {
    holders.push_back(std::make_unique<Holder>(server.port, kBodyBytes, 300 * 1024, 0));
    std::this_thread::sleep_for(65s);
  } else if (what == "refused") {
    keeping_pace();
    for (int i = 0; i < arg(1); ++i) {
      sent_at.push_back(1.0 + i);
      uploads.push_back(std::async(std::launch::async, [&, i] {
        std::this_thread::sleep_until(at(1.0 + i));
        return Upload(server.port, upload, 300 * 1024, (upload.size() - 300 * 1024) / 16 + 1, 500ms, false, kPlain);
      }));
    }
  } else {
    Die(fmt::format("pressure: no {}", what));
  }
  std::string answered;
  std::vector<std::string> outcomes;
  for (size_t i = 0; i < uploads.size(); ++i) {
    const Timed t = uploads[i].get();
    outcomes.push_back(t.outcome);
    answered += fmt::format("{}{} at {:.1f} s", i ? "; " : "", t.outcome, sent_at[i] + t.seconds);
  }
  // What else ends within a sweep.
  std::this_thread::sleep_for(1500ms);
  std::printf("pressure %s (limit %d ms):\n  uploads: %s\n  %s\n  holders: %s\n", what.c_str(), limit_ms,
              outcomes.empty() ? "none" : Counted(outcomes).c_str(), answered.c_str(), Ends(holders).c_str());
  if (!small.empty()) {
    int cut = 0;
    for (auto& h : small) cut += h->Ended();
    std::printf("  small holders ended: %d of %zu: %s\n", cut, small.size(), Ends(small).c_str());
  }
  std::fflush(stdout);
  holders.clear();
  small.clear();
  server.Stop();
}

// A batch that has to wait for room: `holders` clients keep lists in flight whose backend answers
// after their limit (each answer followed by the next request at once), and `freed` lists whose
// backend answers after `free_after` give back their room once the batch waits; `uploads` follow
// the batch 0.5 s later. Each is "<count>:<shape>".
void Waiting(const std::string& binary, const std::string& holders_at, const std::string& freed_at,
             const std::string& uploads_at, std::chrono::milliseconds free_after, int rounds) {
  struct Part {
    int count;
    const Shape* shape;
  };
  const auto part = [](const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) Die(fmt::format("not <count>:<shape>: {}", text));
    return Part{std::atoi(text.c_str()), &FindShape(text.substr(colon + 1))};
  };
  const Part holders = part(holders_at), freed = part(freed_at), uploads = part(uploads_at);
  const Shape& batch = FindShape("batch");
  const std::string_view held_method = holders.shape->method;
  if (held_method == freed.shape->method || held_method == uploads.shape->method || held_method == batch.method)
    Die("the holders' lists need a backend method of their own");
  Setting setting;
  SlowBackend backend(100ms, {{holders.shape->method, 60s}, {freed.shape->method, free_after}, {kRoleMethod, 0ms}});
  const std::string target = backend.Start();
  const std::string held_body = holders.shape->body(), freed_body = freed.shape->body(),
                    upload_body = uploads.shape->body(), batch_body = batch.body();
  const auto post = [](uint16_t port, const Shape& shape, const std::string& body) {
    return std::async(std::launch::async, [port, &shape, &body] { return SendWithin(port, "POST", shape.target, body, 30s); });
  };
  for (int round = 1; round <= rounds; ++round) {
    ServerProcess server = StartServer(binary, setting.dir, setting.database, target, 3000ms);
    WarmUp(server.port);
    std::atomic<bool> done{false};
    std::vector<std::vector<std::string>> held(static_cast<size_t>(holders.count));
    std::vector<std::thread> holding;
    // One list every 100 ms, so that what fills the budget does not depend on how their decodings
    // overlap: the holders', then the ones to be freed; the batch comes once they hold their room.
    const auto start = Clock::now();
    const auto nth = [&](int i) { return start + i * 100ms; };
    for (int i = 0; i < holders.count; ++i)
      holding.emplace_back([&, i] {
        std::this_thread::sleep_until(nth(i));
        while (!done.load()) held[static_cast<size_t>(i)].push_back(Send(server.port, holders.shape->target, held_body));
      });
    std::vector<std::future<Timed>> freeing, uploaded;
    for (int i = 0; i < freed.count; ++i) {
      std::this_thread::sleep_until(nth(holders.count + i));
      freeing.push_back(post(server.port, *freed.shape, freed_body));
    }
    const auto batch_at = nth(holders.count + freed.count) + 200ms;
    std::this_thread::sleep_until(batch_at);
    auto batched = post(server.port, batch, batch_body);
    std::this_thread::sleep_until(batch_at + 500ms);
    for (int i = 0; i < uploads.count; ++i) uploaded.push_back(post(server.port, *uploads.shape, upload_body));
    const Timed answer = batched.get();
    std::vector<std::string> freed_outcomes, upload_outcomes, held_outcomes;
    double slowest_upload = 0;
    for (auto& f : freeing) freed_outcomes.push_back(f.get().outcome);
    for (auto& f : uploaded) {
      const Timed t = f.get();
      upload_outcomes.push_back(t.outcome);
      slowest_upload = std::max(slowest_upload, t.seconds);
    }
    done = true;
    for (auto& t : holding) t.join();
    for (const auto& h : held) held_outcomes.insert(held_outcomes.end(), h.begin(), h.end());
    std::printf("waiting batch, round %d (limit 3000 ms): the batch %s after %.2f s; %d %s uploads 0.5 s after it: "
                "%s, slowest %.2f s; %d %s lists freed after %lld ms: %s; %d holders' %s lists: %s\n",
                round, answer.outcome.c_str(), answer.seconds, uploads.count, uploads.shape->name,
                Counted(upload_outcomes).c_str(), slowest_upload, freed.count, freed.shape->name,
                static_cast<long long>(free_after.count()), Counted(freed_outcomes).c_str(), holders.count,
                holders.shape->name, Counted(held_outcomes).c_str());
    std::fflush(stdout);
    server.Stop();
  }
}

// The envelope route's throughput under wrk (envelope_route.lua), keep-alive and with a connection
// per request ("Connection: close"), its backend answering at once.
void Envelope(const std::string& binary, std::chrono::seconds length, int connections) {
  Setting setting;
  SlowBackend backend(0ms);
  const std::string target = backend.Start();
  ServerProcess server = StartServer(binary, setting.dir, setting.database, target, 3000ms);
  WarmUp(server.port);
  for (const bool close : {false, true}) {
    const std::string command = fmt::format(
        "wrk -t2 -c{} -d{}s --latency {}-s {}/bench/http/envelope_route.lua http://127.0.0.1:{} 2>&1", connections,
        length.count(), close ? "-H 'Connection: close' " : "", VELK_SOURCE_DIR, server.port);
    const double cpu = server.CpuSeconds();
    FILE* wrk = ::popen(command.c_str(), "r");
    if (!wrk) Die("wrk did not start");
    std::string result;
    char line[512];
    while (std::fgets(line, sizeof line, wrk))
      if (std::string_view(line).starts_with("RESULT ")) result = std::string(line + 7, std::strcspn(line + 7, "\n"));
    ::pclose(wrk);
    const auto requests = result.find("requests=");
    const double n = requests == std::string::npos ? 0 : std::atof(result.c_str() + requests + 9);
    std::printf("envelope route, %s, wrk -t2 -c%d -d%llds: %s cpu_us_per_req=%.1f\n",
                close ? "connection per request" : "keep-alive", connections, static_cast<long long>(length.count()),
                result.empty() ? "no result" : result.c_str(), n > 0 ? (server.CpuSeconds() - cpu) * 1e6 / n : 0.0);
    std::fflush(stdout);
  }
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
               "       %s <velkserver> slow <seconds> <senders> <new a second> <posts a second> <gets a second> "
               "[<declared bytes> <bytes at once> <bytes a second>]\n"
               "       %s <velkserver> waiting <n>:<holders' shape> <n>:<freed shape> <n>:<uploads' shape> <free after ms> <rounds>\n"
               "       %s <velkserver> pauses [<slow senders>]\n"
               "       %s <velkserver> pressure silent <seconds> <limit ms> | turn <waiters> <free at ms> <limit ms> |\n"
               "           few <small holders> <waiter KiB> <limit ms> | readlimit | refused <uploads> <limit ms> |\n"
               "           most <chunked|declared> <limit ms> | ones <seconds> <limit ms>\n"
               "       %s <velkserver> envelope <seconds> <connections>\n"
               "       %s count <shape>...\n",
               self, self, self, self, self, self, self, self);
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
  if ((args.size() == 7 || args.size() == 10) && args[1] == "slow") {
    const auto size = [&](size_t i) { return args.size() > i ? static_cast<size_t>(std::atoll(args[i].c_str())) : 0; };
    Slow(args[0], std::chrono::seconds(std::atoi(args[2].c_str())), std::atoi(args[3].c_str()),
         std::atof(args[4].c_str()), std::atof(args[5].c_str()), std::atof(args[6].c_str()), size(7), size(8), size(9));
    return 0;
  }
  if (args.size() == 7 && args[1] == "waiting") {
    Waiting(args[0], args[2], args[3], args[4], std::chrono::milliseconds(std::atoi(args[5].c_str())),
            std::atoi(args[6].c_str()));
    return 0;
  }
  if ((args.size() == 2 || args.size() == 3) && args[1] == "pauses") {
    Pauses(args[0], args.size() == 3 ? std::atoi(args[2].c_str()) : 0);
    return 0;
  }
  if (args.size() >= 3 && args[1] == "pressure") {
    Pressure(args[0], std::vector<std::string>(args.begin() + 2, args.end()));
    return 0;
  }
  if (args.size() == 4 && args[1] == "envelope") {
    Envelope(args[0], std::chrono::seconds(std::atoi(args[2].c_str())), std::atoi(args[3].c_str()));
    return 0;
  }
  if (args.size() == 5 && args[1] == "stream") {
    Stream(args[0], std::chrono::seconds(std::atoi(args[2].c_str())),
           std::chrono::milliseconds(std::atoi(args[3].c_str())), std::chrono::milliseconds(std::atoi(args[4].c_str())));
    return 0;
  }
  return Usage(argv[0]);
}
