// The channel a backend connection is built on, against default gRPC servers: gRPC's own log
// lines reach the structured logger, the configured keepalive does not get the connection
// closed, and a backend that comes back after a long outage is reached again at once.
#include <arpa/inet.h>
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "framework/logger/logger.h"
#include "framework/rpc/call.h"
#include "framework/rpc/conn.h"
#include "framework/rpc/grpc_log.h"
#include "tests/support/grpc/fake_backend.h"
#include "tests/support/net/ports.h"
#include "tests/support/net/tcp_relay.h"
#include "velk/test/echo.grpc.pb.h"

namespace rpc = velk::framework::rpc;
namespace lg = velk::framework::logger;
using velk::Context;
using velk::test_support::Answer;
using velk::test_support::FakeBackend;
using velk::testing::TcpRelay;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::string kEcho = "/velk.test.EchoService/Echo";

// Standard error, captured into a file while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = dup(2);
    file_ = std::tmpfile();
    dup2(fileno(file_), 2);
  }
  ~StderrCapture() { Restore(); }
  std::string Restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
      std::rewind(file_);
      std::ostringstream s;
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) s.write(buf, static_cast<std::streamsize>(n));
      std::fclose(file_);
      text_ = s.str();
    }
    return text_;
  }

 private:
  int saved_ = -1;
  FILE* file_ = nullptr;
  std::string text_;
};

class RpcChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = lg::Default();
    lg::SetDefault(lg::Logger(sink_, lg::Level::Debug));
    backend_.Serve<velk::test::EchoService>();
    // A reserved port: some cases stop the backend and start it again on the same one.
    ASSERT_TRUE(backend_.Start(velk::testing::ReservePort()).has_value());
    velk::test::EchoReply reply;
    reply.set_text("pong");
    backend_.SetAnswer(kEcho, Answer::Reply(reply));
  }
  void TearDown() override { lg::SetDefault(previous_); }

  rpc::Config Settings() const {
    rpc::Config c;
    c.Name = "echo";
    c.Target = backend_.Target();
    c.Insecure = true;
    c.LogEnabled = false;
    c.Retry.Retries = 1;
    return c;
  }

  static bool EchoOk(const rpc::Conn& conn, std::chrono::milliseconds timeout = 2s) {
    velk::test::Sample req;
    req.set_name("ping");
    auto ctx = Context().WithTimeout(timeout);
    return rpc::Call<velk::test::EchoReply>(ctx, conn, kEcho, req).has_value();
  }

  // A connection to the backend through `relay`, after one call that went through.
  rpc::ConnPtr ConnectedThrough(const TcpRelay& relay) const {
    auto settings = Settings();
    settings.Target = relay.Target();
    auto conn = rpc::NewConnByConfig({}, settings);
    if (!conn) {
      ADD_FAILURE() << conn.error().Text();
      return nullptr;
    }
    EXPECT_TRUE(EchoOk(**conn));
    return *conn;
  }

  // How long until a call succeeds, calling every 50 ms for up to 12 s.
  static std::chrono::milliseconds UntilReached(const rpc::Conn& conn) {
    const auto since = Clock::now();
    while (!EchoOk(conn, 1s) && Clock::now() - since < 12s) std::this_thread::sleep_for(50ms);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
    std::printf("reached again %lld ms after the backend answered again\n", static_cast<long long>(took.count()));
    return took;
  }

  bool Logged(std::string_view text) const {
    for (const auto& l : sink_->Lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<lg::MemorySink> sink_ = std::make_shared<lg::MemorySink>();
  lg::Logger previous_;
  FakeBackend backend_;
};

}  // namespace

// A channel pinging every second against a default server makes gRPC log the server's
// "too_many_pings" GOAWAY: that line is one JSON record of the logger, not text on stderr.
TEST_F(RpcChannel, GrpcsOwnLinesReachTheStructuredLogger) {
  rpc::RouteGrpcLog();
  StderrCapture err;
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 1000);
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  auto channel = grpc::CreateCustomChannel(backend_.Target(), grpc::InsecureChannelCredentials(), args);
  ASSERT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + 10s));
  const auto deadline = Clock::now() + 60s;
  while (!Logged("too_many_pings") && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
  const std::string stderr_text = err.Restore();

  bool found = false;
  for (const auto& l : sink_->Lines()) {
    if (l.find("too_many_pings") == std::string::npos) continue;
    auto o = boost::json::parse(l).as_object();
    EXPECT_EQ(o["level"].as_string(), "ERROR") << l;
    EXPECT_EQ(o["component"].as_string(), "grpc") << l;
    EXPECT_NE(std::string(o["caller"].as_string()).find(".cc:"), std::string::npos) << l;
    found = true;
  }
  EXPECT_TRUE(found) << "gRPC logged no GOAWAY line through the logger";
  EXPECT_EQ(stderr_text.find("too_many_pings"), std::string::npos) << stderr_text;
}

// The configured keepalive (here an idle time of one second, pings without calls) against a
// default server: the connection stays up while idle.
TEST_F(RpcChannel, KeepaliveDoesNotGetTheConnectionClosed) {
  auto settings = Settings();
  settings.CheckConn.Enable = true;
  settings.CheckConn.Time = 1s;
  settings.CheckConn.Timeout = 5s;
  settings.CheckConn.PermitWithoutStream = true;
  auto conn = rpc::NewConnByConfig({}, settings);
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  ASSERT_TRUE(EchoOk(**conn));
  ASSERT_EQ((*conn)->Channel()->GetState(false), GRPC_CHANNEL_READY);

  // Pinging every second, a default server would have closed the connection after the fourth.
  const auto idle_until = std::chrono::system_clock::now() + 10s;
  bool changed = false;
  while (!changed && std::chrono::system_clock::now() < idle_until) {
    changed = (*conn)->Channel()->WaitForStateChange(GRPC_CHANNEL_READY, idle_until);
  }
  EXPECT_FALSE(changed) << "the channel left READY: " << rpc::StateName((*conn)->Channel()->GetState(false));
  EXPECT_FALSE(Logged("too_many_pings"));
  EXPECT_TRUE(EchoOk(**conn));
}

// A backend down for 20 s (long enough for gRPC's default backoff to grow past 10 s) and then
// back on the same port is reached again within a few seconds, while calls keep coming.
TEST_F(RpcChannel, ABackendBackAfterAnOutageIsReachedAgainAtOnce) {
  auto conn = rpc::NewConnByConfig({}, Settings());
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  ASSERT_TRUE(EchoOk(**conn));

  const int port = backend_.Port();
  backend_.Stop();
  const auto down_until = Clock::now() + 20s;
  while (Clock::now() < down_until) {
    EXPECT_FALSE(EchoOk(**conn));
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(backend_.Start(port).has_value());
  const auto back = Clock::now();
  while (!EchoOk(**conn) && Clock::now() - back < 30s) std::this_thread::sleep_for(50ms);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back);
  std::printf("reached again %lld ms after the backend was back\n", static_cast<long long>(took.count()));
  EXPECT_LT(took, 4s) << "the first call succeeded " << took.count() << " ms after the backend was back";
}

// A backend whose connections hang (accepted and never answered, as toward a black-holed
// address) is reached again within a few seconds of answering, not only when the connection
// attempt that was hanging meanwhile gives up.
TEST_F(RpcChannel, ABackendWhoseConnectionsHungIsReachedAgainSoonAfterItAnswers) {
  TcpRelay relay(backend_.Port());
  auto conn = ConnectedThrough(relay);
  ASSERT_TRUE(conn);

  // The outage: calls keep coming, and the channel's attempt to connect again hangs.
  relay.Hold();
  const auto attempted_by = Clock::now() + 10s;
  while (relay.Held() == 0 && Clock::now() < attempted_by) {
    EXPECT_FALSE(EchoOk(*conn, 200ms));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GT(relay.Held(), 0u) << "the channel made no attempt to connect again";
  const auto down_until = Clock::now() + 3s;
  while (Clock::now() < down_until) {
    EXPECT_FALSE(EchoOk(*conn, 200ms));
    std::this_thread::sleep_for(50ms);
  }

  relay.Relay();
  const auto took = UntilReached(*conn);
  EXPECT_LT(took, 8s) << "the first call succeeded " << took.count() << " ms after the backend answered again";
}

// A relay whose backend is down accepts each attempt and closes it at once. Such an attempt fails
// only when its time is up, so that time decides how often the backend is tried: about every
// second, and the backend is called again within about a second of answering.
TEST_F(RpcChannel, ABackendBehindARelayIsTriedAboutEverySecondWhileDown) {
  TcpRelay relay(backend_.Port());
  auto conn = ConnectedThrough(relay);
  ASSERT_TRUE(conn);

  const int port = backend_.Port();
  backend_.Stop();
  const auto down_from = Clock::now();
  while (Clock::now() - down_from < 7s) {
    EXPECT_FALSE(EchoOk(*conn, 200ms));
    std::this_thread::sleep_for(50ms);
  }
  std::vector<double> gaps;
  Clock::time_point last{};
  for (auto at : relay.Accepted()) {
    if (at > down_from + 500ms && last != Clock::time_point{}) gaps.push_back(std::chrono::duration<double>(at - last).count());
    last = at;
  }
  ASSERT_GE(gaps.size(), 3u) << "the channel did not keep trying";
  std::sort(gaps.begin(), gaps.end());
  const double median = gaps[gaps.size() / 2];
  std::printf("tries every %.2f s (median of %zu)\n", median, gaps.size());
  EXPECT_LT(median, 1.5) << "tries should start about every second";

  ASSERT_TRUE(backend_.Start(port).has_value());
  EXPECT_LT(UntilReached(*conn), 3s);
}
