// The lazy connector: build on first use, shared clients, failure chain, retry, close.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include "framework/redis/connector.h"
#include "framework/redis/errors.h"
#include "framework/redis/registry.h"
#include "tests/support/redis/log_capture.h"
#include "tests/support/redis/redis_env.h"

namespace rd = velk::framework::redis;
namespace sf = velk::framework::singleflight;
namespace env = velk::testsupport::redis;
using velk::Context;
using velk::Status;
using namespace std::chrono_literals;

namespace {

// Calls with the same port give settings with the same dsn(), so a test can look up the registry
// entry of a connector it built from an earlier call.
rd::Config OnPort(int port) {
  auto cfg = env::SingleConfig();
  cfg.Host = "127.0.0.1:" + std::to_string(port);
  return cfg;
}

// Makes its own Context because the callback of Do receives the client alone.
Status Ping(rd::Client& c) { return c.Ping(Context()); }

// A listener that accepts connections (through the kernel's backlog) and never answers.
class SilentServer {
 public:
  // The call sits in the body, after both default initializers have run. As an initializer of fd_,
  // which is declared first, it would have its port overwritten by the 0 of port_.
  SilentServer() { fd_ = env::ListenOnLoopback(port_); }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace

TEST(Connector, BuildsOnFirstUseAndSharesOneClientPerSettings) {
  env::LogCapture log;
  auto cfg = env::SingleConfig();
  cfg.DB = 9;  // a registry key of this case alone
  // Each connector gets a single-flight factory of its own, so the client they share below can
  // come only from the registry, keyed by dsn().
  auto a = rd::NewConnector(cfg, sf::NewSingleFlightFactory());
  auto b = rd::NewConnector(cfg, sf::NewSingleFlightFactory());
  EXPECT_FALSE(rd::GetConnFromPool(cfg.dsn()).second);  // nothing built yet

  auto ca = a->GetClient(Context());
  ASSERT_TRUE(ca) << ca.error().Text();
  EXPECT_TRUE(rd::GetConnFromPool(cfg.dsn()).second);
  auto cb = b->GetClient(Context());
  ASSERT_TRUE(cb);
  EXPECT_EQ(ca->get(), cb->get());
  EXPECT_EQ(a->GetClient(Context())->get(), ca->get());
  // Three GetClient calls but two records: the second call on a logs nothing, while b logs its
  // first call even though it receives the client a already built.
  EXPECT_EQ(log.Count("the connector create redis client succeed"), 2u);
  EXPECT_EQ((*ca)->Config().DB, 9);

  bool ran = false;
  EXPECT_TRUE(a->Do(Context(), [&](rd::Client& c) {
    ran = true;
    return Ping(c);
  }));
  EXPECT_TRUE(ran);
  ASSERT_TRUE(a->Close());
}

TEST(Connector, UnreachableServerChainsTheErrorAndTheNextCallBuildsAgain) {
  env::LogCapture log;
  // The server is constructed here but started only further down, so until then its port refuses
  // connections.
  env::PrivateServer server(env::FreePort());
  auto conn = rd::NewConnector(OnPort(server.port()), sf::NewSingleFlightFactory());
  bool ran = false;
  auto exec = [&](rd::Client& c) {
    ran = true;
    return Ping(c);
  };

  auto st = conn->Do(Context(), exec);
  ASSERT_FALSE(st);
  EXPECT_FALSE(ran);
  const std::string addr = server.Addr();
  // The text runs from the outermost wrapper to the system's cause. The Is and As checks below
  // reach both ends of the same chain, the sentinel error outside and the NetError inside.
  EXPECT_EQ(st.error().Text(), "redis server unreachable: build redis client failed: ping of connection failed: "
                               "ping redis server " + addr + " failed: dial tcp " + addr + ": Connection refused");
  EXPECT_TRUE(st.error().Is(rd::ErrRedisServerUnreachable()));
  EXPECT_NE(st.error().As<rd::NetError>(), nullptr);
  auto lines = log.Lines("ping to the redis server failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"hosts\":\"" + addr + "\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"forceCluster\":false"), std::string::npos) << lines[0];
  // A failed build leaves no entry in the registry, so the next call cannot pick up a broken
  // client.
  EXPECT_FALSE(rd::GetConnFromPool(OnPort(server.port()).dsn()).second);

  auto again = conn->GetClient(Context());
  ASSERT_FALSE(again);
  EXPECT_EQ(log.Count("ping to the redis server failed"), 2u);  // one record per build attempt

  ASSERT_TRUE(server.Start());
  // The flag ran is still false here, since GetClient takes no executor; it turning true proves
  // that this call reached the command.
  st = conn->Do(Context(), exec);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(ran);

  // Once built, the client stays; a server that goes away fails the executor's own command.
  server.Stop();
  st = conn->Do(Context(), exec);
  ASSERT_FALSE(st);
  // The unreachable error belongs to the build. Here the client exists already, so the executor's
  // NetError comes back without that wrapper.
  EXPECT_FALSE(st.error().Is(rd::ErrRedisServerUnreachable()));
  EXPECT_NE(st.error().As<rd::NetError>(), nullptr) << st.error().Text();
  ASSERT_TRUE(conn->Close());
}

TEST(Connector, CloseRefusesWorkAndIsIdempotent) {
  auto cfg = env::SingleConfig();
  // The cases in this file that reach the shared server use different DB numbers, 9 and 10, so
  // their registry keys differ and neither finds the other's client.
  cfg.DB = 10;
  auto conn = rd::NewConnector(cfg, sf::NewSingleFlightFactory());
  auto client = conn->GetClient(Context());
  ASSERT_TRUE(client);
  ASSERT_TRUE(conn->Close());
  EXPECT_FALSE(rd::GetConnFromPool(cfg.dsn()).second);
  // The test's shared pointer keeps the client object alive after Close, but the client itself is
  // closed and refuses commands.
  EXPECT_TRUE(env::ErrorOf((*client)->Ping(Context())).Is(rd::ErrClientClosed()));

  bool ran = false;
  auto st = conn->Do(Context(), [&](rd::Client&) {
    ran = true;
    return Status();
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(rd::ErrRedisConnectorIsClosed()));
  EXPECT_EQ(st.error().Text(), "redis connector is closed");
  EXPECT_FALSE(ran);
  EXPECT_TRUE(conn->Close());

  // GetClient does not look at the closed flag: it builds a fresh client.
  auto fresh = conn->GetClient(Context());
  ASSERT_TRUE(fresh);
  // The old client is still held through client, so its address cannot have been reused and
  // different pointers really mean different objects.
  EXPECT_NE(fresh->get(), client->get());
  // The connector was closed before this client was built, so the test closes the client itself.
  EXPECT_TRUE((*fresh)->Close());

  // A null factory is enough because neither call gets as far as a build: Close has no client to
  // close, and Do stops at the closed flag.
  auto never = rd::NewConnector(OnPort(env::FreePort()), nullptr);
  EXPECT_TRUE(never->Close());
  EXPECT_TRUE(env::ErrorOf(never->Do(Context(), [](rd::Client&) { return Status(); })).Is(rd::ErrRedisConnectorIsClosed()));
}

TEST(Connector, ConcurrentFirstCallersShareOneBuild) {
  env::LogCapture log;
  SilentServer silent;  // the ping waits for the whole time-out, so both callers meet in the build
  auto cfg = OnPort(silent.port());
  cfg.Timeout = 300ms;
  auto conn = rd::NewConnector(cfg, sf::NewSingleFlightFactory(sf::Config{5s}));
  // Neither thread calls GetClient before both have arrived, which puts the two calls well inside
  // the 300 ms that the build takes to fail.
  std::latch start(2);
  velk::Error errs[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto c = conn->GetClient(Context());
      // Each thread writes only its own element and the test reads them after join, so the array
      // needs no lock.
      errs[i] = c ? velk::Error() : c.error();
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(errs[0] && errs[1]);
  // Equal identities show that both callers received one error, not two with the same text. Two
  // calls made one after the other would each build and leave two records, as in the unreachable
  // case above.
  EXPECT_EQ(errs[0].Identity(), errs[1].Identity());
  EXPECT_EQ(log.Count("ping to the redis server failed"), 1u);
  // The ping runs under a deadline of Timeout.
  EXPECT_TRUE(errs[0].Is(velk::framework::context::ErrDeadlineExceeded())) << errs[0].Text();
}

TEST(Connector, WithoutPingTheBuildSucceedsAndCommandsFailLater) {
  auto cfg = OnPort(env::FreePort());
  // Without the ping, GetClient has no reason to contact the server, so a port nobody listens on
  // goes unnoticed; the zero connection count below confirms that none was opened.
  cfg.DisablePingOnConnect = true;
  cfg.Retries = 0;
  auto conn = rd::NewConnector(cfg, sf::NewSingleFlightFactory());
  auto client = conn->GetClient(Context());
  ASSERT_TRUE(client) << client.error().Text();
  EXPECT_EQ((*client)->Stats().total, 0u);
  // Do gets its client without an error, so the NetError comes from the Ping it runs as executor.
  auto st = conn->Do(Context(), Ping);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().As<rd::NetError>(), nullptr);
  EXPECT_TRUE(conn->Close());
}
