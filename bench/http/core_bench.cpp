// The HTTP core under hostile or unlucky conditions, one scenario per run, each printing its
// figures on lines starting with "RESULT":
//
//   http_core_bench fields       server CPU per request: a usual head, and one of 10,000 "a: b" fields
//   http_core_bench heads [n] [line]  resident memory of n (2,000) connections each holding an
//                                unfinished 63 KB head, sent as 1 KB fields (or as one line)
//   http_core_bench threads [n]  a cheap route's latency while a slow route (5 s backend, 3 s time
//                                limit) holds requests, in a child process limited to n (45) threads
//   http_core_bench stop         a stop (10 s grace) while 20 handlers wait 25 s and 20 wait 4 s
//   http_core_bench timeout      time to a time-out answer while the log's reader has stopped
//   http_core_bench stalledlog   a cheap route that logs a line per request: its latency while the
//                                log's reader reads, after the reader has stopped, and whether
//                                the dropped lines are counted once it reads again
//   http_core_bench chunks [n] [trailer]  resident memory while n (1) connections each send a chunked
//                                body's chunk line ("1;a=" then "a" without end), or its trailer,
//                                that never ends; what they are answered, and a usual request with
//                                a 20 KB head meanwhile
//   http_core_bench serve [port] keeps serving, until SIGINT or SIGTERM, the envelope route POST
//                                /api/v2/config/authorization/role with a fixed envelope through the
//                                HTTP core alone (no route table, binding or logic), for wrk
//                                (run_core_wrk.sh); VELK_BENCH_IO_THREADS sets its loops (4)
//
// The threads scenario runs its server as another user (RLIMIT_NPROC does not bind root), so it
// needs root or an unprivileged user with few processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/httpserver/server.h"
#include "framework/logger/logger.h"

namespace {

namespace hs = velk::framework::httpserver;
namespace lg = velk::framework::logger;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int64_t CpuUs(int who) {
  struct rusage ru {};
  getrusage(who, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
}

int64_t RssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  return 0;
}

void RaiseFileLimit() {
  struct rlimit rl {};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
}

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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

// Reads one answer (Content-Length framed); its status, or 0 when the connection ended first or
// nothing came within `wait`.
int ReadAnswer(int fd, std::string& buf, std::chrono::milliseconds wait = 60s) {
  auto until = Clock::now() + wait;
  for (;;) {
    auto end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t len = 0;
      auto cl = buf.find("Content-Length: ");
      if (cl != std::string::npos && cl < end) len = std::strtoul(buf.c_str() + cl + 16, nullptr, 10);
      if (buf.size() >= end + 4 + len) {
        int status = buf.size() > 12 ? std::atoi(buf.c_str() + 9) : 0;
        buf.erase(0, end + 4 + len);
        return status;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return 0;
    char tmp[8192];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return 0;
    buf.append(tmp, static_cast<size_t>(n));
  }
}

struct Percentiles {
  double p50, p99, max;
};
Percentiles Of(std::vector<double> v) {
  if (v.empty()) return {0, 0, 0};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
  return {at(0.5), at(0.99), v.back()};
}

lg::Logger NullLogger() {
  static int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return lg::Logger(lg::FileDescriptorSink(fd), lg::Level::Info);
}

hs::ServerConfig BaseConfig() {
  hs::ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.IoThreads = 2;
  return cfg;
}

const std::string kUsualHead =
    "GET /api/v2/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
    "Accept: application/json, text/plain, */*\r\nAccept-Language: zh-CN,zh;q=0.9,en;q=0.8\r\n"
    "Accept-Encoding: gzip, deflate\r\nAuthorization: Bearer 0123456789abcdef0123456789abcdef\r\n"
    "Referer: http://127.0.0.1/terminal/list\r\nConnection: close\r\n\r\n";

// Server CPU per request: the process's CPU less the client thread's own.
int Fields() {
  hs::Server server(BaseConfig(), NullLogger());
  server.AddRoutes({{"GET", "/echo", [](const hs::Request&, hs::Response& w) { w.body = "ok"; }}}, "/api/v2");
  if (!server.Start()) return 1;
  std::string many = "GET /api/v2/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (int i = 0; i < 10000; ++i) many += "a: b\r\n";
  many += "\r\n";
  auto run = [&](const std::string& req, int n, int& status) {
    int64_t proc0 = 0, thr0 = 0, proc1 = 0, thr1 = 0;
    std::thread t([&] {
      proc0 = CpuUs(RUSAGE_SELF);
      thr0 = CpuUs(RUSAGE_THREAD);
      for (int i = 0; i < n; ++i) {
        int fd = Connect(server.Port());
        std::string buf;
        SendAll(fd, req);
        status = ReadAnswer(fd, buf);
        ::close(fd);
      }
      thr1 = CpuUs(RUSAGE_THREAD);
      std::this_thread::sleep_for(50ms);  // the server's last connection closes
      proc1 = CpuUs(RUSAGE_SELF);
    });
    t.join();
    return static_cast<double>((proc1 - proc0) - (thr1 - thr0)) / n;
  };
  int st_usual = 0, st_many = 0;
  run(kUsualHead, 2000, st_usual);  // warm-up
  double usual = run(kUsualHead, 5000, st_usual);
  double heavy = run(many, 2000, st_many);
  std::printf("RESULT fields usual_status=%d usual_server_cpu_us=%.1f fields10000_status=%d fields10000_server_cpu_us=%.1f ratio=%.2f\n",
              st_usual, usual, st_many, heavy, heavy / usual);
  server.Stop();
  return 0;
}

// Resident memory of connections holding unfinished 63 KB heads.
int Heads(int count, bool one_line) {
  RaiseFileLimit();
  hs::Server server(BaseConfig(), NullLogger());
  server.AddRoutes({{"GET", "/echo", [](const hs::Request&, hs::Response& w) { w.body = "ok"; }}}, "/api/v2");
  if (!server.Start()) return 1;
  std::string head = "GET /api/v2/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (one_line) {
    head += "X-Fill: " + std::string(63 * 1024 - head.size() - 10, 'a');
  } else {
    for (int i = 0; head.size() < 63 * 1024 - 1100; ++i) head += "X-Fill-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  }
  for (int i = 0; i < 50; ++i) {
    int fd = Connect(server.Port());
    std::string buf;
    SendAll(fd, kUsualHead);
    ReadAnswer(fd, buf);
    ::close(fd);
  }
  std::this_thread::sleep_for(500ms);
  int64_t before = RssKb();
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = Connect(server.Port());
    if (fd < 0) break;
    SendAll(fd, head);
    fds.push_back(fd);
  }
  // The server reads what it is sent; wait until its memory stops growing.
  int64_t rss = RssKb(), last = -1;
  for (int i = 0; i < 100 && rss != last; ++i) {
    std::this_thread::sleep_for(300ms);
    last = rss;
    rss = RssKb();
  }
  int answered = 0, open = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) ++answered;
    else ++open;
  }
  // A usual request meanwhile.
  auto start = Clock::now();
  int fd = Connect(server.Port());
  std::string buf;
  SendAll(fd, kUsualHead);
  int status = ReadAnswer(fd, buf, 10s);
  ::close(fd);
  double usual_ms = Ms(Clock::now() - start);
  std::printf("RESULT heads shape=%s connections=%zu rss_before_mb=%.1f rss_held_mb=%.1f growth_mb=%.1f "
              "refused=%d held=%d usual_status=%d usual_ms=%.1f\n",
              one_line ? "one_line" : "1KB_fields", fds.size(), before / 1024.0, rss / 1024.0,
              (rss - before) / 1024.0, answered, open, status, usual_ms);
  for (int f : fds) ::close(f);
  server.Stop();
  return 0;
}

// The server of the threads scenario, in the child: a cheap route and one whose backend takes 5 s.
int ThreadsServer(int port_fd) {
  auto cfg = BaseConfig();
  cfg.Timeout = 3s;
  cfg.MaxConns = 10000;
  hs::Server server(cfg, lg::Logger(lg::StderrSink(), lg::Level::Info));
  server.AddRoutes({{"GET", "/slow", [](const hs::Request&, hs::Response& w) {
                       std::this_thread::sleep_for(5s);
                       w.body = "slow";
                     }},
                    {"GET", "/cheap", [](const hs::Request&, hs::Response& w) { w.body = "cheap"; }}},
                   "/api/v2");
  if (!server.Start()) return 1;
  uint16_t port = server.Port();
  if (::write(port_fd, &port, sizeof port) != sizeof port) return 1;
  ::close(port_fd);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  server.Stop();
  return 0;
}

int Threads(const char* self, int limit) {
  int ports[2], ctl[2];
  if (pipe(ports) != 0 || pipe(ctl) != 0) return 1;
  std::string port_fd = std::to_string(ports[1]);
  pid_t pid = fork();
  if (pid == 0) {
    ::dup2(ctl[0], 0);
    ::close(ctl[1]);
    ::close(ports[0]);
    struct rlimit rl {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_NPROC, &rl);
    if (getuid() == 0) {
      uid_t uid = 61000 + static_cast<uid_t>(getpid() % 1000);
      if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(126);
    }
    execl(self, self, "threads-server", port_fd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(ports[1]);
  ::close(ctl[0]);
  uint16_t port = 0;
  if (::read(ports[0], &port, sizeof port) != sizeof port) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  std::atomic<bool> quit{false};
  std::mutex mu;
  std::vector<double> slow_ms;
  int slow_ok = 0, slow_503 = 0, slow_other = 0;
  std::vector<std::thread> slow;
  for (int i = 0; i < 100; ++i) {
    slow.emplace_back([&] {
      while (!quit.load()) {
        int fd = Connect(port);
        if (fd < 0) return;
        std::string buf;
        auto start = Clock::now();
        SendAll(fd, "GET /api/v2/slow HTTP/1.1\r\nHost: t\r\n\r\n");
        int st = ReadAnswer(fd, buf, 30s);
        double ms = Ms(Clock::now() - start);
        ::close(fd);
        std::lock_guard lk(mu);
        slow_ms.push_back(ms);
        (st == 200 ? slow_ok : st == 503 ? slow_503 : slow_other)++;
        if (st == 503 && ms < 100) std::this_thread::sleep_for(100ms);  // refused at once: do not spin
      }
    });
  }
  std::this_thread::sleep_for(2s);
  std::vector<double> cheap_ms;
  int cheap_bad = 0;
  auto until = Clock::now() + 10s;
  while (Clock::now() < until) {
    // A new connection each time, so that both loops are met.
    auto start = Clock::now();
    int fd = Connect(port);
    std::string buf;
    SendAll(fd, "GET /api/v2/cheap HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    int st = ReadAnswer(fd, buf, 30s);
    ::close(fd);
    cheap_ms.push_back(Ms(Clock::now() - start));
    if (st != 200) ++cheap_bad;
    std::this_thread::sleep_for(5ms);
  }
  quit.store(true);
  for (auto& t : slow) t.join();
  ::close(ctl[1]);
  int st = 0;
  waitpid(pid, &st, 0);
  auto c = Of(cheap_ms);
  auto s = Of(slow_ms);
  std::printf("RESULT threads limit=%d cheap_n=%zu cheap_not200=%d cheap_p50_ms=%.2f cheap_p99_ms=%.1f cheap_max_ms=%.1f "
              "slow_200=%d slow_503=%d slow_other=%d slow_p50_ms=%.0f slow_max_ms=%.0f\n",
              limit, cheap_ms.size(), cheap_bad, c.p50, c.p99, c.max, slow_ok, slow_503, slow_other, s.p50, s.max);
  return 0;
}

// A stop while handlers wait longer than the grace, and others finish within it.
int Stop() {
  auto cfg = BaseConfig();
  cfg.Timeout = 30s;
  cfg.ShutdownGrace = 10s;
  hs::Server server(cfg, NullLogger());
  server.AddRoutes({{"GET", "/long", [](const hs::Request&, hs::Response& w) {
                       std::this_thread::sleep_for(25s);
                       w.body = "long";
                     }},
                    {"GET", "/short", [](const hs::Request&, hs::Response& w) {
                       std::this_thread::sleep_for(4s);
                       w.body = "short";
                     }}},
                   "/api/v2");
  if (!server.Start()) return 1;
  struct Outcome {
    int status = 0;
    double ms = 0;
  };
  std::vector<Outcome> long_out(20), short_out(20);
  std::vector<std::thread> clients;
  auto t0 = Clock::now();
  for (int i = 0; i < 40; ++i) {
    clients.emplace_back([&, i] {
      bool is_long = i % 2 == 0;
      int fd = Connect(server.Port());
      std::string buf;
      SendAll(fd, is_long ? "GET /api/v2/long HTTP/1.1\r\nHost: t\r\n\r\n" : "GET /api/v2/short HTTP/1.1\r\nHost: t\r\n\r\n");
      int st = ReadAnswer(fd, buf, 60s);
      auto& o = (is_long ? long_out : short_out)[i / 2];
      o.status = st;
      o.ms = Ms(Clock::now() - t0);
      ::close(fd);
    });
  }
  std::this_thread::sleep_for(500ms);
  auto s0 = Clock::now();
  server.Stop();
  double stop_ms = Ms(Clock::now() - s0);
  for (auto& t : clients) t.join();
  auto count = [](const std::vector<Outcome>& v, int st) {
    return std::count_if(v.begin(), v.end(), [st](const Outcome& o) { return o.status == st; });
  };
  double long_last = 0;
  for (auto& o : long_out) long_last = std::max(long_last, o.ms);
  std::printf("RESULT stop grace_s=10 stop_s=%.1f short4s_200=%ld short4s_eof=%ld long25s_200=%ld long25s_503=%ld "
              "long25s_eof=%ld long25s_last_answer_s=%.1f\n",
              stop_ms / 1000, count(short_out, 200), count(short_out, 0), count(long_out, 200), count(long_out, 503),
              count(long_out, 0), long_last / 1000);
  // The handlers past the grace end with the process.
  std::fflush(stdout);
  _exit(0);
}

// Time to a time-out answer while the log goes to a pipe that nobody reads.
int Timeout() {
  int p[2];
  if (pipe(p) != 0) return 1;
  // Fill the pipe: its reader has stopped.
  fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
  std::string fill(4096, 'x');
  while (::write(p[1], fill.data(), fill.size()) > 0) {
  }
  fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) & ~O_NONBLOCK);
  auto cfg = BaseConfig();
  cfg.Timeout = 1s;
  hs::Server server(cfg, lg::Logger(lg::FileDescriptorSink(p[1]), lg::Level::Info));
  server.AddRoutes({{"GET", "/slow", [](const hs::Request&, hs::Response& w) {
                       std::this_thread::sleep_for(3s);
                       w.body = "slow";
                     }}},
                   "/api/v2");
  if (!server.Start()) return 1;
  int results[3];
  double ms[3];
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    int fd = Connect(server.Port());
    std::string buf;
    SendAll(fd, "GET /api/v2/slow HTTP/1.1\r\nHost: t\r\n\r\n");
    results[i] = ReadAnswer(fd, buf, 10s);
    ms[i] = Ms(Clock::now() - start);
    ::close(fd);
  }
  std::printf("RESULT timeout limit_ms=1000 stalled_log=1 answers=%d,%d,%d ms=%.0f,%.0f,%.0f (0: none within 10 s)\n",
              results[0], results[1], results[2], ms[0], ms[1], ms[2]);
  std::fflush(stdout);
  // Whatever still waits on the pipe ends with the process.
  _exit(0);
}

// A cheap route that logs one line per request, the log on a pipe: read, then with its reader
// stopped (the pipe full), then read again.
int StalledLog() {
  int p[2];
  if (pipe(p) != 0) return 1;
  std::atomic<bool> reading{true}, quit{false};
  std::mutex got_mu;
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    while (!quit.load()) {
      if (!reading.load()) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      pollfd pf{p[0], POLLIN, 0};
      if (::poll(&pf, 1, 10) <= 0) continue;
      ssize_t n = ::read(p[0], buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard lk(got_mu);
      got.append(buf, static_cast<size_t>(n));
    }
  });
  lg::Logger log(lg::FileDescriptorSink(p[1]), lg::Level::Info);
  lg::SetDefault(log);
  auto cfg = BaseConfig();
  cfg.Timeout = 3s;
  hs::Server server(cfg, log);
  server.AddRoutes({{"GET", "/cheap", [](const hs::Request&, hs::Response& w) {
                       lg::Default().Info("cheap route", {lg::String("fill", std::string(120, 'f'))});
                       w.body = "ok";
                     }}},
                   "/api/v2");
  if (!server.Start()) return 1;
  constexpr int kRequests = 2000;
  // Latencies of up to kRequests requests on one connection; stops at the first left unanswered.
  auto run = [&](int& answered) {
    std::vector<double> ms;
    answered = 0;
    int fd = Connect(server.Port());
    std::string buf;
    for (int i = 0; i < kRequests; ++i) {
      auto start = Clock::now();
      SendAll(fd, "GET /api/v2/cheap HTTP/1.1\r\nHost: t\r\n\r\n");
      if (ReadAnswer(fd, buf, 2s) != 200) break;
      ms.push_back(Ms(Clock::now() - start));
      ++answered;
    }
    ::close(fd);
    return Of(ms);
  };
  int read_ok = 0, stalled_ok = 0;
  const Percentiles read = run(read_ok);
  reading.store(false);
  std::this_thread::sleep_for(50ms);
  {
    // Fill the pipe: its reader has stopped.
    fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
    std::string fill(4096, 'x');
    fill.back() = '\n';
    while (::write(p[1], fill.data(), fill.size()) > 0) {
    }
    fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) & ~O_NONBLOCK);
  }
  const Percentiles stalled = run(stalled_ok);
  reading.store(true);
  std::this_thread::sleep_for(200ms);
  int fd = Connect(server.Port());
  std::string buf;
  SendAll(fd, "GET /api/v2/cheap HTTP/1.1\r\nHost: t\r\n\r\n");
  const int resumed = ReadAnswer(fd, buf, 5s);
  ::close(fd);
  std::this_thread::sleep_for(200ms);
  long long dropped = -1;
  {
    std::lock_guard lk(got_mu);
    const std::string notice = "\"msg\":\"log lines dropped\",\"count\":";
    auto at = got.find(notice);
    if (at != std::string::npos) dropped = std::atoll(got.c_str() + at + notice.size());
  }
  std::printf("RESULT stalledlog reading answered=%d/%d p50_ms=%.3f p99_ms=%.3f | stalled answered=%d/%d p50_ms=%.3f "
              "p99_ms=%.3f max_ms=%.1f | resumed status=%d dropped_counted=%lld (-1: no such line)\n",
              read_ok, kRequests, read.p50, read.p99, stalled_ok, kRequests, stalled.p50, stalled.p99, stalled.max,
              resumed, dropped);
  std::fflush(stdout);
  // Whatever still waits on the pipe ends with the process.
  _exit(0);
}

// Connections that each send a chunk line (or a trailer) without end, for up to 8 s: the server's
// resident memory meanwhile, how much each sent before it was answered, and a usual request.
int Chunks(int count, bool trailer) {
  RaiseFileLimit();
  hs::Server server(BaseConfig(), NullLogger());
  server.AddRoutes({{"POST", "/terminal/peripheral/list", [](const hs::Request& r, hs::Response& w) { w.body = r.body; }},
                    {"GET", "/echo", [](const hs::Request&, hs::Response& w) { w.body = "ok"; }}},
                   "/api/v2");
  if (!server.Start()) return 1;
  const std::string start = std::string("POST /api/v2/terminal/peripheral/list HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Transfer-Encoding: chunked\r\n\r\n") +
                            (trailer ? "2\r\n{}\r\n0\r\nX-T: " : "1;a=");
  const std::string fill(64 * 1024, 'a');
  std::string usual = "GET /api/v2/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; usual.size() < 20 * 1024; ++i) usual += "X-Usual-" + std::to_string(i) + ": " + std::string(1000, 'u') + "\r\n";
  usual += "\r\n";
  std::this_thread::sleep_for(300ms);
  const int64_t before = RssKb();
  std::atomic<bool> quit{false};
  struct Sender {
    int64_t sent = 0;
    int status = 0;  // 0: no answer
    double answered_ms = 0;
  };
  std::vector<Sender> senders(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  const auto t0 = Clock::now();
  for (auto& s : senders) {
    threads.emplace_back([&, &s = s] {
      int fd = Connect(server.Port());
      if (fd < 0) return;
      SendAll(fd, start);
      s.sent = static_cast<int64_t>(start.size());
      while (!quit.load()) {
        pollfd p{fd, POLLIN | POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) break;
        ssize_t n = ::send(fd, fill.data(), fill.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN) break;
        if (n > 0) s.sent += n;
      }
      std::string buf;
      s.status = ReadAnswer(fd, buf, 100ms);
      s.answered_ms = Ms(Clock::now() - t0);
      ::close(fd);
    });
  }
  int64_t peak = RssKb();
  int usual_status = -1;
  double usual_ms = 0;
  while (Clock::now() - t0 < 8s && peak - before < (2LL << 20)) {
    std::this_thread::sleep_for(100ms);
    peak = std::max(peak, RssKb());
    if (usual_status < 0 && Clock::now() - t0 >= 2s) {
      auto u0 = Clock::now();
      int fd = Connect(server.Port());
      std::string buf;
      SendAll(fd, usual);
      usual_status = ReadAnswer(fd, buf, 10s);
      usual_ms = Ms(Clock::now() - u0);
      ::close(fd);
    }
  }
  const double ran_s = Ms(Clock::now() - t0) / 1000;
  quit.store(true);
  for (auto& t : threads) t.join();
  std::string statuses, sent;
  double last_answer_ms = 0;
  for (const auto& s : senders) {
    // Appended piecewise: "," + std::to_string(...) trips g++ 12's -Wstringop-overflow at -O3.
    if (!statuses.empty()) statuses += ',', sent += ',';
    statuses += std::to_string(s.status);
    sent += std::to_string(s.sent / 1024);
    if (s.status != 0) last_answer_ms = std::max(last_answer_ms, s.answered_ms);
  }
  std::printf("RESULT chunks form=%s connections=%d ran_s=%.1f rss_before_mb=%.1f peak_growth_mb=%.1f sent_kb=%s "
              "answers=%s (0: none) last_answer_ms=%.0f usual20k_status=%d usual20k_ms=%.1f\n",
              trailer ? "trailer" : "chunk_line", count, ran_s, before / 1024.0, (peak - before) / 1024.0,
              sent.c_str(), statuses.c_str(), last_answer_ms, usual_status, usual_ms);
  std::fflush(stdout);
  // Connections the server still reads end with the process.
  _exit(0);
}

// The HTTP core serving the envelope route until a termination signal.
int Serve(int port) {
  hs::BlockTerminationSignals();
  auto cfg = BaseConfig();
  cfg.Port = static_cast<uint16_t>(port);
  const char* loops = std::getenv("VELK_BENCH_IO_THREADS");
  cfg.IoThreads = loops && *loops ? std::atoi(loops) : 4;
  hs::Server server(cfg, NullLogger());
  server.AddRoutes({{"POST", "/config/authorization/role", [](const hs::Request&, hs::Response& w) {
                       w.SetHeader("Content-Type", "application/json; charset=utf-8");
                       w.body = R"({"code":0,"message":"success","friendly_message":"成功"})";
                     }}},
                   "/api/v2");
  if (auto st = server.Start(); !st) {
    std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }
  std::printf("ready port=%d\n", server.Port());
  std::fflush(stdout);
  hs::WaitForTerminationSignal();
  server.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "fields") return Fields();
  if (what == "heads") {
    int n = argc > 2 ? std::atoi(argv[2]) : 2000;
    return Heads(n, argc > 3 && std::string(argv[3]) == "line");
  }
  if (what == "threads") return Threads("/proc/self/exe", argc > 2 ? std::atoi(argv[2]) : 45);
  if (what == "threads-server") return ThreadsServer(std::atoi(argv[2]));
  if (what == "stop") return Stop();
  if (what == "timeout") return Timeout();
  if (what == "stalledlog") return StalledLog();
  if (what == "chunks") return Chunks(argc > 2 ? std::atoi(argv[2]) : 1, argc > 3 && std::string(argv[3]) == "trailer");
  if (what == "serve") return Serve(argc > 2 ? std::atoi(argv[2]) : 0);
  std::fprintf(stderr,
               "usage: http_core_bench fields|heads [n]|threads [n]|stop|timeout|stalledlog|chunks [n] [trailer]|serve [port]\n");
  return 2;
}
