// The server at its limits, over real sockets: held request heads against their memory budget, a
// process out of threads, a stop whose handlers outlast its grace, and a log whose reader has
// stopped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/httpserver/descriptors.h"
#include "framework/httpserver/server.h"
#include "framework/logger/logger.h"
#include "tests/framework/httpserver/raw_conn.h"

namespace {

namespace hs = velk::framework::httpserver;
namespace lg = velk::framework::logger;
using namespace velk::testing::raw;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

hs::Route Echo() {
  return {"GET", "/echo", [](const hs::Request& r, hs::Response& w) { w.body = "echo:" + r.path; }};
}

// A plain socket: the budget test holds thousands, more than io contexts of their own would allow.
int ConnectTo(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ReadableNow(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// What came on the socket within `wait`, up to its end or a whole answer's head.
std::string Received(int fd, std::chrono::milliseconds wait) {
  std::string got;
  auto until = Clock::now() + wait;
  while (got.find("\r\n\r\n") == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Plain sockets to `port` that have each sent `bytes`; fewer when the connections ran out.
std::vector<int> HeldConnections(uint16_t port, int count, std::string_view bytes) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = ConnectTo(port);
    if (fd < 0) break;
    SendAll(fd, bytes);
    fds.push_back(fd);
  }
  return fds;
}

// How many of the connections have an answer (or their end) to read.
int Answered(const std::vector<int>& fds) {
  int n = 0;
  for (int fd : fds) n += ReadableNow(fd) ? 1 : 0;
  return n;
}

// What the first connection without an answer is answered once it sends `end`.
std::string EndFirstHeld(const std::vector<int>& fds, std::string_view end) {
  for (int fd : fds) {
    if (ReadableNow(fd)) continue;
    SendAll(fd, end);
    return Received(fd, 10s);
  }
  return "";
}

// An unfinished head of about 63 KB in 1 KB fields: the blank line that would end it never comes.
std::string UnfinishedHead() {
  std::string head = "GET /api/v2/echo HTTP/1.1\r\nHost: t\r\n";
  for (int i = 0; head.size() < 62 * 1024; ++i) head += "X-Fill-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  return head;
}

// Connections each holding an unfinished 63 KB head are held only as far as the budget for heads
// goes; beyond it they are answered 503 and closed, while usual requests go on being served and a
// held head that ends is answered as usual.
TEST(HttpLimits, UnfinishedHeadsAreHeldWithinTheirBudget) {
  constexpr int kConns = 2000;
  struct rlimit rl {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_cur < 2 * kConns + 512) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 2 * kConns + 1024);
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  if (rl.rlim_cur < 2 * kConns + 512) GTEST_SKIP() << "needs " << 2 * kConns + 512 << " descriptors";

  Log log;
  auto cfg = LocalConfig();
  cfg.MaxHeadMemory = 16 << 20;
  hs::Server server(cfg, log.logger);
  ASSERT_TRUE(server.AddRoutes({Echo()}, "/api/v2"));
  ASSERT_TRUE(server.Start());

  const std::vector<int> fds = HeldConnections(server.Port(), kConns, UnfinishedHead());
  ASSERT_EQ(fds.size(), static_cast<size_t>(kConns));
  // Each head held counts its 62 KB of fields at least; the budget holds no more than this many.
  const int max_held = (16 << 20) / (62 * 1024 - 8 * 1024) + 1;
  auto refused = [&] { return Answered(fds); };
  int n = refused();
  for (int i = 0; i < 600 && n < kConns - max_held; ++i) {
    std::this_thread::sleep_for(100ms);
    n = refused();
  }
  EXPECT_GE(n, kConns - max_held);
  EXPECT_LT(n, kConns);  // heads are held up to the budget

  // The refused are answered, not cut.
  int checked = 0;
  for (int fd : fds) {
    if (!ReadableNow(fd) || checked == 20) continue;
    std::string got = Received(fd, 5s);
    EXPECT_EQ(got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos);
    ++checked;
  }
  EXPECT_EQ(Raw(server.Port()).Do(Get("/api/v2/echo")).status, 200);
  // Every refusal is counted in the lines logged, those after the first within the log's interval
  // and the monitor's sweep.
  const char* over = "request heads over 16777216 bytes in memory, rejected with code 503";
  for (int i = 0; i < 50 && log.Counted(over) != refused(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log.Counted(over), refused());
  const std::string ended = EndFirstHeld(fds, "\r\n");
  EXPECT_EQ(ended.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << ended;
  EXPECT_GE(log.With(over).size(), 1u);
  for (int fd : fds) ::close(fd);
  server.Stop();
}

// Trailers still arriving are held within the budget for heads, as heads are: beyond it they are
// answered 503 and closed, and what they held is given back once they end.
TEST(HttpLimits, UnfinishedTrailersAreHeldWithinTheBudgetForHeads) {
  constexpr int kConns = 16;
  Log log;
  auto cfg = LocalConfig();
  cfg.MaxHeadMemory = 256 * 1024;
  hs::Server server(cfg, log.logger);
  ASSERT_TRUE(server.AddRoutes({{"POST", "/echo", [](const hs::Request& r, hs::Response& w) { w.body = r.body; }},
                                Echo()},
                               "/api/v2"));
  ASSERT_TRUE(server.Start());
  // A trailer of 50 KB in 1 KB fields, whose blank line never comes.
  std::string request = "POST /api/v2/echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n";
  for (int i = 0; i < 50; ++i) request += "X-T-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  const std::vector<int> fds = HeldConnections(server.Port(), kConns, request);
  ASSERT_EQ(fds.size(), static_cast<size_t>(kConns));
  // Each trailer held counts its 50 KB less the allowance at least.
  const int max_held = (256 * 1024) / (50 * 1024 - 8 * 1024) + 1;
  for (int i = 0; i < 100 && Answered(fds) < kConns - max_held; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_GE(Answered(fds), kConns - max_held);
  EXPECT_LT(Answered(fds), kConns);
  for (int fd : fds) {
    if (!ReadableNow(fd)) continue;
    std::string got = Received(fd, 5s);
    EXPECT_EQ(got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << got;
    break;
  }
  // A held trailer that ends is answered as usual.
  const std::string ended = EndFirstHeld(fds, "\r\n");
  EXPECT_EQ(ended.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << ended;
  for (int fd : fds) ::close(fd);
  // What they held is back: a request with a 60 KB head fits again.
  std::string fields;
  for (int i = 0; i < 60; ++i) fields += "X-F-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
  Reply r;
  for (int i = 0; i < 100 && r.status != 200; ++i) {
    if (i > 0) std::this_thread::sleep_for(50ms);
    r = Raw(server.Port()).Do(Get("/api/v2/echo", fields));
  }
  EXPECT_EQ(r.status, 200);
  server.Stop();
}

// Clients refused (413) that keep sending after their answer hold connections only until the
// cap on open connections is reached: then those connections are the first to go, and new
// connections with small requests are served, not turned away.
TEST(HttpLimits, RefusedClientsStillSendingGiveTheirPlacesToNewConnections) {
  constexpr int kCap = 100, kRefused = 150, kSmall = 40;
  Log log;
  auto cfg = LocalConfig();
  cfg.MaxOpenConns = kCap;
  hs::Server server(cfg, log.logger);
  ASSERT_TRUE(server.AddRoutes({Echo()}, "/api/v2"));
  ASSERT_TRUE(server.Start());
  ASSERT_EQ(server.OpenLimit(), kCap);
  // Each declares a body over MaxBytes, is answered 413 at once, and goes on sending 1 KiB every
  // 300 ms, so that the server keeps reading and dropping its bytes.
  const std::string part(1024, 'r');
  const std::vector<int> refused =
      HeldConnections(server.Port(), kRefused,
                      "POST /api/v2/echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1048576\r\n\r\n" + part);
  ASSERT_EQ(static_cast<int>(refused.size()), kRefused);
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop.load()) {
      for (int fd : refused) ::send(fd, part.data(), part.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(300ms);
    }
  });
  std::this_thread::sleep_for(1s);
  int served = 0;
  std::vector<int> statuses;
  for (int i = 0; i < kSmall; ++i) {
    Reply r = Raw(server.Port()).Do(Get("/api/v2/echo"));
    served += r.status == 200;
    statuses.push_back(r.status);
  }
  stop.store(true);
  sender.join();
  EXPECT_EQ(served, kSmall) << ::testing::PrintToString(statuses);
  // The refused ones were answered before they gave their places.
  int answered = 0;
  for (int fd : refused) {
    const std::string got = Received(fd, 2s);
    answered += got.rfind("HTTP/1.1 413 ", 0) == 0;
    ::close(fd);
  }
  EXPECT_GE(answered, kCap - kSmall);
  server.Stop();
}

// At start the soft limit on descriptors is raised to the hard limit, and the cap on open
// connections is taken from the limit in force.
TEST(HttpLimits, TheDescriptorLimitIsRaisedAndBoundsOpenConnections) {
  struct rlimit was {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  if (was.rlim_max != RLIM_INFINITY && was.rlim_max <= 1024) GTEST_SKIP() << "hard limit " << was.rlim_max;
  struct rlimit low = was;
  low.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // 1024 less a reserve of 256.
  EXPECT_EQ(hs::Server(LocalConfig()).OpenLimit(), 768);
  auto capped = LocalConfig();
  capped.MaxOpenConns = 500;
  EXPECT_EQ(hs::Server(capped).OpenLimit(), 500);
  const int64_t raised = hs::RaiseDescriptorLimit();
  struct rlimit now {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_GT(now.rlim_cur, 1024u);
  if (was.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(now.rlim_cur, was.rlim_max);
  }
  EXPECT_EQ(raised, static_cast<int64_t>(now.rlim_cur));
  EXPECT_EQ(hs::Server(LocalConfig()).OpenLimit(),
            std::min<int64_t>(100000, static_cast<int64_t>(now.rlim_cur) - 256));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
}

// The server run by framework_httpserver_child in a process of its own, as a user of its own whose
// limit on processes and threads is `threads`: RLIMIT_NPROC does not bind root.
class ChildServer {
 public:
  ChildServer(int threads, int timeout_ms, int slow_ms) {
    log_ = std::filesystem::temp_directory_path() / ("httpserver_child_" + std::to_string(getpid()) + ".log");
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    int err = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string bin = HTTPSERVER_CHILD_BIN, timeout = std::to_string(timeout_ms), slow = std::to_string(slow_ms);
    std::string limit = std::to_string(threads), uid = std::to_string(61000 + getpid() % 4000);
    std::vector<char*> argv{bin.data(), timeout.data(), slow.data(), limit.data(), uid.data(), nullptr};
    // The sanitizer's leak check starts a thread at exit, which the child's limit may not allow.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("ASAN_OPTIONS=", 0) != 0) env.emplace_back(*e);
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // Only calls that are safe after a fork, up to the exec.
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    ::close(err);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    port_ = static_cast<uint16_t>(std::atoi(line.c_str()));
  }
  ~ChildServer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(log_);
  }
  uint16_t Port() const { return port_; }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  uint16_t port_ = 0;
};

// Out of threads, a route that runs aside refuses its requests at once instead of running them on
// its loop: the loop's other connections go on, each request of the slow route is answered by its
// time limit, and the refusals are logged.
TEST(HttpLimits, RouteRunAsideUnderAThreadLimitLeavesItsLoopServed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the server as a user of its own";
  constexpr int kTimeoutMs = 1000;
  ChildServer child(24, kTimeoutMs, 8000);
  ASSERT_NE(child.Port(), 0) << child.Log();

  struct Timed {
    int status;
    Clock::duration took;
  };
  std::vector<std::future<Timed>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::async(std::launch::async, [&child] {
      auto start = Clock::now();
      Raw conn(child.Port());
      conn.Send(Get("/slow"));
      int status = conn.ReadWithin(20s).status;
      return Timed{status, Clock::now() - start};
    }));
    std::this_thread::sleep_for(20ms);
  }
  for (int i = 0; i < 40; ++i) {
    // A connection of its own each time, so that both loops are met.
    auto start = Clock::now();
    Raw conn(child.Port());
    conn.Send(Get("/cheap"));
    Reply r = conn.ReadWithin(20s);
    EXPECT_EQ(r.status, 200);
    EXPECT_LT(Clock::now() - start, 2s) << i;
    std::this_thread::sleep_for(50ms);
  }
  for (auto& f : slow) {
    Timed t = f.get();
    EXPECT_EQ(t.status, 503);
    EXPECT_LT(t.took, std::chrono::milliseconds(kTimeoutMs) + 3s);
  }
  EXPECT_NE(child.Log().find("no thread could be started for a handler, rejected with code 503"), std::string::npos)
      << child.Log();
  // Each slow request answered 503 was refused for want of a thread, or answered at its time limit
  // with a line of its own; the refusals are all counted, those after the first within the log's
  // interval and the monitor's sweep.
  auto time_outs = [&child] {
    const std::string log = child.Log();
    int64_t n = 0;
    for (size_t at = log.find("request timed out"); at != std::string::npos; at = log.find("request timed out", at + 1)) ++n;
    return n;
  };
  const char* no_thread = "no thread could be started for a handler, rejected with code 503";
  const auto answered_503 = static_cast<int64_t>(slow.size());
  for (int i = 0; i < 50 && Counted(child.Log(), no_thread) + time_outs() != answered_503; ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Counted(child.Log(), no_thread) + time_outs(), answered_503) << child.Log();
}

// A stop whose handlers outlast its grace period returns within it: the requests that finished meanwhile
// get their answers, and those still in handlers get 503, not a closed connection.
TEST(HttpLimits, StopEndsWithinItsGraceAndAnswersEveryRequest) {
  auto cfg = LocalConfig();
  cfg.ShutdownGrace = 3s;
  hs::Server server(cfg);
  std::atomic<int> long_running{0}, short_running{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(server.AddRoutes({{"GET", "/long",
                                 [&long_running, released](const hs::Request&, hs::Response& w) {
                                   ++long_running;
                                   released.wait_for(30s);
                                   w.body = "long";
                                   --long_running;
                                 }},
                                {"GET", "/short",
                                 [&short_running](const hs::Request&, hs::Response& w) {
                                   ++short_running;
                                   std::this_thread::sleep_for(1s);
                                   w.body = "short";
                                 }}}));
  ASSERT_TRUE(server.Start());
  std::vector<std::future<Reply>> longs, shorts;
  for (int i = 0; i < 8; ++i) {
    longs.push_back(std::async(std::launch::async, [&server] { return Raw(server.Port()).Do(Get("/long")); }));
    shorts.push_back(std::async(std::launch::async, [&server] { return Raw(server.Port()).Do(Get("/short")); }));
  }
  for (int i = 0; i < 1000 && (long_running.load() < 8 || short_running.load() < 8); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(long_running.load(), 8);
  ASSERT_EQ(short_running.load(), 8);

  auto start = Clock::now();
  server.Stop();
  EXPECT_LT(Clock::now() - start, cfg.ShutdownGrace + 1s);
  for (auto& f : shorts) {
    Reply r = f.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "short");
  }
  for (auto& f : longs) {
    Reply r = f.get();
    EXPECT_EQ(r.status, 503);
    EXPECT_TRUE(r.close);
  }
  // The handlers left running end after the stop, before what they use goes.
  release.set_value();
  for (int i = 0; i < 1000 && long_running.load() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(long_running.load(), 0);
}

// A sink that holds every line while it is blocked, as a pipe whose reader has stopped does.
class StalledSink : public lg::Sink {
 public:
  void Write(lg::Level, std::string_view line) override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return !blocked_; });
    lines_.emplace_back(line);
  }
  void Block(bool on) {
    {
      std::lock_guard lk(mu_);
      blocked_ = on;
    }
    cv_.notify_all();
  }
  size_t With(std::string_view text) {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool blocked_ = false;
  std::vector<std::string> lines_;
};

// The time-out answer goes out before its line is logged, so a log that cannot be written does
// not hold it back.
TEST(HttpLimits, TimeOutAnswerGoesOutBeforeItsLogLine) {
  auto sink = std::make_shared<StalledSink>();
  auto cfg = LocalConfig();
  cfg.Timeout = 300ms;
  hs::Server server(cfg, lg::Logger(sink, lg::Level::Debug));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(server.AddRoutes({{"GET", "/slow", [released](const hs::Request&, hs::Response& w) {
                                   released.wait_for(30s);
                                   w.body = "slow";
                                 }}}));
  ASSERT_TRUE(server.Start());
  sink->Block(true);
  Raw conn(server.Port());
  conn.Send(Get("/slow"));
  Reply r = conn.ReadWithin(10s);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "Service Unavailable\n");
  EXPECT_EQ(sink->With("request timed out"), 0u);
  sink->Block(false);
  for (int i = 0; i < 500 && sink->With("request timed out") == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sink->With("request timed out"), 1u);
  release.set_value();
  server.Stop();
}

}  // namespace
