#include "framework/httpserver/server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/http/http_client.h"

namespace hs = velk::framework::httpserver;
using velk::testing::HttpClient;
using namespace std::chrono_literals;

TEST(HttpPaths, CleanAndJoin) {
  EXPECT_EQ(hs::CleanPath("/a//b/../c/"), "/a/c");
  EXPECT_EQ(hs::CleanPath(""), "/");
  EXPECT_EQ(hs::JoinPath("/api/v2", "/statisticinfo"), "/api/v2/statisticinfo");
  EXPECT_EQ(hs::JoinPath("/api/v2/", "user/group/"), "/api/v2/user/group");
}

namespace {
class HttpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    hs::ServerConfig cfg;
    cfg.Host = "127.0.0.1";
    cfg.MaxBytes = 1024;
    cfg.Timeout = 60s;  // the time limit has its own test; a loaded machine must not trip it here
    server_ = std::make_unique<hs::Server>(cfg);
    ASSERT_TRUE(server_->AddRoutes(
        {{"POST", "/echo", [](const hs::Request& r, hs::Response& w) { w.body = r.body + "|" + r.query + "|" + r.Header("x-k"); }},
         {"GET", "/boom", [](const hs::Request&, hs::Response&) { throw std::runtime_error("boom"); }},
         {"GET", "/slow",
          [this](const hs::Request& r, hs::Response& w) {
            started_.set_value();
            release_.get_future().wait();
            w.body = "done";
          }}},
        "/api/v2"));
    ASSERT_FALSE(server_->AddRoutes({{"POST", "echo", nullptr}}, "/api/v2/"));  // same method and path
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override { server_->Stop(); }
  std::unique_ptr<hs::Server> server_;
  std::promise<void> started_, release_;
};
}  // namespace

TEST_F(HttpServer, RoutesMethodsAndFrameworkAnswers) {
  HttpClient c(server_->Port());
  auto r = c.Do("POST", "/api/v2//echo/?a=1", "hi", {{"X-K", "v"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hi|a=1|v");
  EXPECT_TRUE(r.keep_alive);
  EXPECT_EQ(c.Do("GET", "/api/v2/echo").status, 405);
  EXPECT_EQ(c.Do("GET", "/api/v2/nothing").status, 404);
  auto boom = c.Do("GET", "/api/v2/boom");
  EXPECT_EQ(boom.status, 500);
  EXPECT_EQ(boom.body, "");
  // The server keeps serving after a handler crash, on the same connection.
  EXPECT_EQ(c.Do("POST", "/api/v2/echo", "again").status, 200);
}

// Paths too long for a string's inline buffer are matched as well.
TEST(HttpServerPaths, LongAndEncodedPathsMatch) {
  hs::ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  hs::Server s(cfg);
  ASSERT_TRUE(s.AddRoutes({{"GET", "/config/authorization/permission/list",
                            [](const hs::Request& r, hs::Response& w) { w.body = r.path; }}},
                          "/api/v2"));
  ASSERT_TRUE(s.Start());
  HttpClient c(s.Port());
  auto r = c.Do("GET", "/api/v2/config/authorization/permission/list?x=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "/api/v2/config/authorization/permission/list");
  EXPECT_EQ(c.Do("GET", "/api/v2/config/authorization/permission/%6Cist").status, 200);
  s.Stop();
}

TEST_F(HttpServer, BodyOverTheLimitIsRefused) {
  HttpClient c(server_->Port());
  EXPECT_EQ(c.Do("POST", "/api/v2/echo", std::string(2048, 'x')).status, 413);
  HttpClient c2(server_->Port());
  EXPECT_EQ(c2.Do("POST", "/api/v2/echo", std::string(1024, 'x')).status, 200);
}

TEST_F(HttpServer, StopLetsARequestInFlightFinish) {
  auto pending = std::async(std::launch::async, [this] {
    HttpClient c(server_->Port());
    return c.Do("GET", "/api/v2/slow");
  });
  started_.get_future().wait();
  auto stopping = std::async(std::launch::async, [this] { server_->Stop(); });
  std::this_thread::sleep_for(50ms);
  release_.set_value();
  auto r = pending.get();
  stopping.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "done");
}

TEST(HttpServerLimits, TimeoutAndConcurrencyLimitAnswer503) {
  hs::ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.Timeout = 100ms;
  cfg.MaxConns = 1;
  hs::Server s(cfg);
  std::promise<void> started, release;
  auto release_f = release.get_future().share();
  ASSERT_TRUE(s.AddRoutes({{"GET", "/slow", [&](const hs::Request& r, hs::Response& w) {
                              started.set_value();
                              // The request's context carries the server's time limit.
                              EXPECT_TRUE(r.ctx.Deadline().has_value());
                              release_f.wait();
                            }}}));
  ASSERT_TRUE(s.Start());
  auto first = std::async(std::launch::async, [&] { return HttpClient(s.Port()).Do("GET", "/slow"); });
  started.get_future().wait();
  EXPECT_EQ(HttpClient(s.Port()).Do("GET", "/slow").status, 503);  // over the concurrency limit
  EXPECT_EQ(first.get().status, 503);                               // the time limit passed
  release.set_value();
  s.Stop();
}

// A handler that gives up when its request's time limit passes and returns what it has (a batch
// that stopped part way) is answered 503 like any request past its limit, never with its own
// answer, whichever of it and the time-out comes first; on the loop and run aside alike.
TEST(HttpServerLimits, AnAnswerGivenAtTheTimeLimitIs503) {
  hs::ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.Timeout = 150ms;
  hs::Server s(cfg);
  ASSERT_TRUE(s.AddRoutes({{"GET", "/partial", [](const hs::Request& r, hs::Response& w) {
                              r.ctx.WaitFor(10s);
                              w.body = "partial";
                            }}}));
  ASSERT_TRUE(s.Start());
  // The first requests run on the loop; once the route is seen to wait, the next ones run aside.
  for (int i = 0; i < 12; ++i) {
    auto r = HttpClient(s.Port()).Do("GET", "/partial");
    EXPECT_EQ(r.status, 503) << "request " << i << ": " << r.body;
    EXPECT_EQ(r.body, "Service Unavailable\n") << i;
  }
  s.Stop();
}

namespace {

// A socket listening on `port` of `host` (0: a free one), bound with SO_REUSEPORT as servers that
// share their port with others bind it, or without; -errno when it cannot be bound.
int Listen(const char* host, uint16_t port, bool reuseport) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (reuseport) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    int err = errno;
    ::close(fd);
    return -err;
  }
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

hs::ServerConfig OnPort(uint16_t port) {
  hs::ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.Port = port;
  cfg.IoThreads = 2;
  cfg.Timeout = 60s;
  return cfg;
}

}  // namespace

// A port serves one server: a second server does not start where one listens already, nor where
// anything else listens, and says where; a program that does not ask to share the port cannot
// listen beside it. The running server's loops each take connections of their own.
TEST(HttpServerPort, APortInUseIsNotShared) {
  std::mutex mu;
  std::set<std::thread::id> threads;
  hs::Server running(OnPort(0));
  ASSERT_TRUE(running.AddRoutes({{"GET", "/who", [&](const hs::Request&, hs::Response& w) {
                                    std::lock_guard lk(mu);
                                    threads.insert(std::this_thread::get_id());
                                    w.body = "running";
                                  }}}));
  ASSERT_TRUE(running.Start());
  const uint16_t port = running.Port();
  const std::string in_use = "listen on 127.0.0.1:" + std::to_string(port) + " failed: Address already in use";

  hs::Server second(OnPort(port));
  auto st = second.Start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), in_use);
  for (const char* host : {"127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(host);
    int fd = Listen(host, port, false);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(fd, -EADDRINUSE);
  }
  // Every connection is the running server's, and the kernel spreads them over both loops (all
  // 64 on one loop would come once in 2^63 runs).
  for (int i = 0; i < 64; ++i) {
    auto r = HttpClient(port).Do("GET", "/who");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "running");
  }
  EXPECT_GE(threads.size(), 2u);
  running.Stop();

  // Started on a port where another program listens, a server fails the same way.
  for (bool reuseport : {true, false}) {
    SCOPED_TRACE(reuseport ? "held with SO_REUSEPORT" : "held without SO_REUSEPORT");
    int held = Listen("127.0.0.1", 0, reuseport);
    ASSERT_GE(held, 0);
    hs::Server late(OnPort(PortOf(held)));
    auto late_st = late.Start();
    ASSERT_FALSE(late_st);
    EXPECT_EQ(late_st.error().Text(), "listen on 127.0.0.1:" + std::to_string(PortOf(held)) +
                                          " failed: Address already in use");
    ::close(held);
  }
}

// An IPv6 address is named in brackets, so that its port stands apart.
TEST(HttpServerPort, AnIPv6AddressInUseIsNamedInBrackets) {
  for (const char* host : {"::", "::1"}) {
    SCOPED_TRACE(host);
    auto cfg = OnPort(0);
    cfg.Host = host;
    hs::Server running(cfg);
    if (!running.Start()) GTEST_SKIP() << "no IPv6 here";
    cfg.Port = running.Port();
    hs::Server second(cfg);
    auto st = second.Start();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(),
              "listen on [" + std::string(host) + "]:" + std::to_string(cfg.Port) + " failed: Address already in use");
    running.Stop();
  }
}
