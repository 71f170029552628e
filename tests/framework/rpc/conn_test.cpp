/*
 * Runs real gRPC calls over connections built from an rpc::Config against a fake echo backend, and
 * checks three views of each outcome: the reply or error the caller gets, the calls the backend
 * recorded, and the log lines written on the way. The fixture swaps the process-wide default
 * logger for an in-memory sink and starts the backend before each test. A test then adjusts the
 * settings, connects, calls Echo and reads the sink or the backend's call list. Failures are
 * provoked by a port with no listener, a canned error status, an ended context or bad TLS
 * settings. The TLS test stands outside the fixture because its backend needs a certificate before
 * it starts.
 */
#include "framework/rpc/conn.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "framework/logger/logger.h"
#include "framework/rpc/call.h"
#include "tests/support/grpc/fake_backend.h"
#include "velk/test/echo.grpc.pb.h"

namespace rpc = velk::framework::rpc;
namespace lg = velk::framework::logger;
namespace json = boost::json;
using velk::Context;
using velk::test_support::Answer;
using velk::test_support::FakeBackend;

namespace {

const std::string kEcho = "/velk.test.EchoService/Echo";

// Returns the whole file as a string. A file that can't be opened yields an empty string, with no
// error raised here, so a wrong path shows up only where the contents are used.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own sink and backend, so records and calls counted in one test never include
// those of another. The default logger is shared by the whole process, which is why it is saved
// and put back.
class RpcConn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be read before the next line replaces it, since TearDown restores from this copy.
    previous_ = lg::Default();
    lg::SetDefault(lg::Logger(sink_, lg::Level::Debug));
    backend_.Serve<velk::test::EchoService>();
    // A fatal assertion in SetUp makes gtest skip the test body, so no test runs against a backend
    // that failed to start.
    ASSERT_TRUE(backend_.Start().has_value());
    velk::test::EchoReply reply;
    reply.set_text("pong");
    backend_.SetAnswer(kEcho, Answer::Reply(reply));
  }
  void TearDown() override { lg::SetDefault(previous_); }

  // Plaintext settings for the given target. Retry and LogEnabled keep their defaults, and tests
  // that depend on other values change the returned copy before connecting.
  static rpc::Config Settings(std::string target) {
    rpc::Config c;
    c.Name = "echo";
    c.Target = std::move(target);
    c.Insecure = true;
    return c;
  }

  // Turns a failed connection into a recorded test failure and a null pointer. The streamed error
  // text is evaluated only when the expectation fails, so error() is not called on a good result.
  rpc::ConnPtr Connect(rpc::Config c) {
    auto conn = rpc::NewConnByConfig({}, std::move(c));
    EXPECT_TRUE(conn.has_value()) << conn.error().Text();
    return conn ? *conn : nullptr;
  }

  // Sends one Sample through rpc::Call and hands back the raw result, leaving success or failure
  // to the test. Passing an empty name produces a request with no field set, which serializes to
  // zero bytes.
  velk::Result<velk::test::EchoReply> Echo(const rpc::Conn& conn, const Context& ctx = Context(),
                                           const std::string& name = "ping") {
    velk::test::Sample req;
    req.set_name(name);
    return rpc::Call<velk::test::EchoReply>(ctx, conn, kEcho, req);
  }

  // The logged records with this message.
  std::vector<json::object> Lines(std::string_view msg) const {
    // Each log line has to be a JSON object with a string "msg"; as_object and as_string throw on
    // anything else, which fails the test. The sink is read afresh on each call, so a result
    // covers only what was logged up to then.
    std::vector<json::object> out;
    for (const auto& l : sink_->Lines()) {
      json::object o = json::parse(l).as_object();
      if (o["msg"].as_string() == msg) out.push_back(o);
    }
    return out;
  }

  // A loopback port where nothing listens.
  static std::string DownTarget() {
    // Starting a backend first obtains a port that could be bound, and stopping it leaves that
    // port without a listener. Connections to the returned target are then refused quickly, so
    // tests need not wait for a connect timeout.
    FakeBackend gone;
    gone.Serve<velk::test::EchoService>();
    EXPECT_TRUE(gone.Start().has_value());
    gone.Stop();
    return gone.Target();
  }

  // The sink is shared with the logger installed in SetUp, so the records stay readable here while
  // the code under test writes to them.
  std::shared_ptr<lg::MemorySink> sink_ = std::make_shared<lg::MemorySink>();
  lg::Logger previous_;
  FakeBackend backend_;
};

}  // namespace

TEST_F(RpcConn, CallReturnsTheReplyAndTheBackendSeesPathAndRequest) {
  auto conn = Connect(Settings(backend_.Target()));
  auto reply = Echo(*conn);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->text(), "pong");

  auto calls = backend_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, kEcho);
  EXPECT_EQ(calls[0].Request<velk::test::Sample>().name(), "ping");

  // A call that succeeds at the first attempt leaves exactly one closing record at DEBUG. The
  // "error" and "retry" keys are missing altogether, not present with empty values, while "cost"
  // is there.
  auto done = Lines("handing the invoke grpc method " + kEcho + " done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["level"].as_string(), "DEBUG");
  EXPECT_EQ(done[0]["target"].as_string(), backend_.Target());
  EXPECT_FALSE(done[0].contains("error"));
  EXPECT_FALSE(done[0].contains("retry"));
  EXPECT_TRUE(done[0].contains("cost"));
}

// The fake answers as a generated service does: a call that ended before its request came (its
// client gave up on it) runs no handler and is answered INTERNAL, while a request whose fields are
// all empty, sent as zero bytes, is one.
TEST_F(RpcConn, TheFakeRunsNothingForACallWhoseRequestNeverCame) {
  // Uses a generic stub because a generated one can't leave the request out. It opens the call,
  // half-closes the stream without writing a message, then collects the status. Only one operation
  // is pending at a time, each followed by its own Next, so null tags are enough to tell them
  // apart.
  auto without_request = [this] {
    grpc::GenericStub stub(grpc::CreateChannel(backend_.Target(), grpc::InsecureChannelCredentials()));
    grpc::CompletionQueue cq;
    grpc::ClientContext ctx;
    // Bounds the waits below: a backend that never answered would end the call with
    // DEADLINE_EXCEEDED, which fails the INTERNAL check instead of hanging the test.
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    auto call = stub.PrepareCall(&ctx, kEcho, &cq);
    grpc::Status st;
    void* tag = nullptr;
    bool ok = false;
    call->StartCall(nullptr);
    cq.Next(&tag, &ok);
    call->WritesDone(nullptr);
    cq.Next(&tag, &ok);
    // The outcome of the read is not checked, since a call that failed has no reply to deliver;
    // the verdict comes from Finish.
    grpc::ByteBuffer reply;
    call->Read(&reply, nullptr);
    cq.Next(&tag, &ok);
    call->Finish(&st, nullptr);
    cq.Next(&tag, &ok);
    // gRPC requires a completion queue to be shut down and drained before it is destroyed, hence
    // the loop that runs until Next returns false.
    cq.Shutdown();
    while (cq.Next(&tag, &ok)) {
    }
    return st;
  };
  // One call to make, the status code it should end with, and how many requests the fake should
  // have recorded for the echo method.
  struct Case {
    const char* what;
    std::function<grpc::StatusCode()> call;
    grpc::StatusCode code;
    size_t handled;
  };
  auto conn = Connect(Settings(backend_.Target()));
  const std::vector<Case> cases = {
      {"no request", [&] { return without_request().error_code(); }, grpc::StatusCode::INTERNAL, 0},
      {"a request with every field empty",
       [&] {
         auto r = Echo(*conn, Context(), "");
         return r ? grpc::StatusCode::OK : grpc::StatusCode::UNKNOWN;
       },
       grpc::StatusCode::OK, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Dropping the earlier records makes the count below belong to this case alone.
    backend_.ClearCalls();
    EXPECT_EQ(c.call(), c.code);
    EXPECT_EQ(backend_.Calls(kEcho).size(), c.handled);
  }
}

// Checks which context values reach the backend as metadata. A language is sent unchanged or not
// at all: 256 characters pass whole, 257 are left out and not cut. An unsendable value doesn't
// fail the call either, as each case still expects a reply.
TEST_F(RpcConn, LanguageAndRequestIdTravelAsMetadataOnlyWhenSendable) {
  auto conn = Connect(Settings(backend_.Target()));
  struct Case {
    const char* name;
    std::optional<std::string> lang;  // stored in the context
    std::optional<std::string> want;  // metadata "lang" seen by the backend
  } cases[] = {
      {"english", "en", "en"},
      {"empty", "", std::nullopt},
      {"absent", std::nullopt, std::nullopt},
      {"weighted list", "zh-CN,zh;q=0.9,en;q=0.8", "zh-CN,zh;q=0.9,en;q=0.8"},
      {"256 characters", std::string(256, 'a'), std::string(256, 'a')},
      {"257 characters", std::string(257, 'a'), std::nullopt},
      {"not ASCII", "中文", std::nullopt},
      {"control character", "en\r\nx: y", std::nullopt},
  };
  for (const auto& c : cases) {
    backend_.ClearCalls();
    Context ctx;
    // Keeps "absent" apart from "empty": the first leaves the key out of the context, the second
    // stores an empty string, and both must end with no metadata.
    if (c.lang) ctx = ctx.WithValue("lang", *c.lang);
    auto reply = Echo(*conn, ctx);
    ASSERT_TRUE(reply.has_value()) << c.name << ": " << reply.error().Text();
    auto calls = backend_.Calls();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].Metadata("lang"), c.want) << c.name;
    // No case in the table stores a request id, so none may be invented on the way.
    EXPECT_EQ(calls[0].Metadata("requestid"), std::nullopt) << c.name;
  }

  backend_.ClearCalls();
  // The context key is "requestID", but the metadata key is all lower case, as gRPC demands of
  // metadata keys.
  ASSERT_TRUE(Echo(*conn, Context().WithValue("requestID", "r-1")).has_value());
  EXPECT_EQ(backend_.Calls().at(0).Metadata("requestid"), "r-1");
}

// Follows one call to a dead port through its retries. The caller gets the gRPC status as a typed
// StatusError, and the log must tell the same story: a warning and a numbered retry record per
// round, then one closing record.
TEST_F(RpcConn, ServerDownRetriesWhileInTransientFailureThenLogs) {
  auto conn = Connect(Settings(DownTarget()));
  auto reply = Echo(*conn);
  ASSERT_FALSE(reply.has_value());
  const auto* st = reply.error().As<rpc::StatusError>();
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->Code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(reply.error().Text().rfind("rpc error: code = Unavailable desc = ", 0), 0u) << reply.error().Text();

  auto warns = Lines("the grpc invoke failure because transport failure");
  // Three rounds come from the default retry settings, which this test leaves alone. A change of
  // that default has to be matched here and in the retry numbers below.
  ASSERT_EQ(warns.size(), 3u);
  for (auto& w : warns) {
    EXPECT_EQ(w["level"].as_string(), "WARN");
    EXPECT_EQ(w["method"].as_string(), kEcho);
    EXPECT_EQ(w["error"].as_string(), reply.error().Text());
  }
  auto infos = Lines("retry invoke the grpc server ...");
  ASSERT_EQ(infos.size(), 3u);
  // Retry numbers start at one: index 0 must carry 1, index 1 carries 2 and index 2 carries 3. The
  // closing record then repeats the last number, 3.
  for (size_t i = 0; i < infos.size(); ++i) EXPECT_EQ(infos[i]["retry"].as_int64(), static_cast<int64_t>(i + 1));

  auto done = Lines("handing the invoke grpc method " + kEcho + " done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["method"].as_string(), kEcho);
  EXPECT_EQ(done[0]["retry"].as_int64(), 3);
  EXPECT_EQ(done[0]["error"].as_string(), reply.error().Text());
  EXPECT_EQ(done[0]["connState"].as_string(), "TRANSIENT_FAILURE");
}

// The status code is UNAVAILABLE, just as for a dead port, yet only one call is made. What
// separates the two cases is the connection state: here the backend answered over a READY
// connection, so the error is the service's own reply and not a transport failure.
TEST_F(RpcConn, ErrorStatusFromAReadyBackendIsNotRetried) {
  backend_.SetAnswer(kEcho, Answer::Fail(grpc::StatusCode::UNAVAILABLE, "busy"));
  auto conn = Connect(Settings(backend_.Target()));
  auto reply = Echo(*conn);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().Text(), "rpc error: code = Unavailable desc = busy");
  EXPECT_EQ(backend_.Calls().size(), 1u);
  EXPECT_TRUE(Lines("the grpc invoke failure because transport failure").empty());
  auto done = Lines("handing the invoke grpc method " + kEcho + " done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["connState"].as_string(), "READY");
}

// A backend's deadline that ends a call a moment before the caller's own (gRPC's timers run some
// milliseconds early) returns once the caller's time is out as well, so that its request is
// answered as out of time; one that comes with time to spare returns at once.
TEST_F(RpcConn, ACallCutByItsDeadlineReturnsOnceTheCallersTimeIsOut) {
  // The fake answers with this status itself instead of letting time run out, so the two rounds
  // differ only in how much time the caller has left.
  backend_.SetAnswer(kEcho, Answer::Fail(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"));
  auto conn = Connect(Settings(backend_.Target()));
  for (auto left : {std::chrono::milliseconds(300), std::chrono::milliseconds(30000)}) {
    SCOPED_TRACE(left.count());
    Context ctx = Context().WithTimeout(left);
    auto reply = Echo(*conn, ctx);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().Text(), "rpc error: code = DeadlineExceeded desc = Deadline Exceeded");
    // With 300 ms left, the call must return only after the context has expired, so Err() is set.
    // With 30000 ms left it must return while the context is still live. The one-second mark
    // merely separates the two inputs.
    EXPECT_EQ(static_cast<bool>(ctx.Err()), left < std::chrono::seconds(1));
  }
}

// Retries set to zero must not be taken as zero attempts: the first call is still made and its
// reply returned.
TEST_F(RpcConn, ZeroRetriesStillMakesOneCall) {
  auto settings = Settings(backend_.Target());
  settings.Retry.Retries = 0;
  auto conn = Connect(settings);
  auto reply = Echo(*conn);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->text(), "pong");
  EXPECT_EQ(backend_.Calls().size(), 1u);
}

// LogEnabled governs the closing record alone. With Retries at 2 and a dead port, the two warnings
// and two retry records still appear.
TEST_F(RpcConn, LoggingOffDropsOnlyTheFinalLine) {
  auto settings = Settings(DownTarget());
  settings.LogEnabled = false;
  settings.Retry.Retries = 2;
  auto conn = Connect(settings);
  ASSERT_FALSE(Echo(*conn).has_value());
  EXPECT_EQ(Lines("the grpc invoke failure because transport failure").size(), 2u);
  EXPECT_EQ(Lines("retry invoke the grpc server ...").size(), 2u);
  EXPECT_TRUE(Lines("handing the invoke grpc method " + kEcho + " done").empty());
}

TEST_F(RpcConn, ContextEndingDuringTheWaitStopsRetrying) {
  auto settings = Settings(DownTarget());
  // An hour between attempts means the test can finish in reasonable time only if cancelling the
  // context interrupts the wait.
  settings.Retry.Interval = std::chrono::hours(1);
  auto conn = Connect(settings);
  velk::framework::context::CancelFunc cancel;
  Context ctx = Context().WithCancel(&cancel);
  // Cancels once the first warning has been logged, so the call has already failed by then.
  // Cancelling earlier could stop the first attempt and test something else.
  std::thread canceller([&] {
    while (Lines("the grpc invoke failure because transport failure").empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cancel();
  });
  auto reply = Echo(*conn, ctx);
  canceller.join();
  ASSERT_FALSE(reply.has_value());
  // The caller gets the error of the failed attempt, not a Canceled status, although it was the
  // cancellation that ended the retries.
  EXPECT_EQ(reply.error().As<rpc::StatusError>()->Code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(Lines("context is done, retry is terminated").size(), 1u);
  EXPECT_TRUE(Lines("retry invoke the grpc server ...").empty());
}

// A context that was cancelled before the call is reported as a Canceled status, and the request
// never reaches the backend even though it is up.
TEST_F(RpcConn, AnEndedContextMakesNoCall) {
  auto conn = Connect(Settings(backend_.Target()));
  velk::framework::context::CancelFunc cancel;
  Context ctx = Context().WithCancel(&cancel);
  cancel();
  auto reply = Echo(*conn, ctx);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().Text(), "rpc error: code = Canceled desc = context canceled");
  EXPECT_TRUE(backend_.Calls().empty());
}

TEST_F(RpcConn, InvalidUtf8IsNeverSent) {
  auto conn = Connect(Settings(backend_.Target()));
  // The byte 0xff can't occur in valid UTF-8. The request is refused while it is being marshaled,
  // so the backend records nothing.
  auto reply = Echo(*conn, Context(), std::string("\xff", 1));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().Text(),
            "rpc error: code = Internal desc = grpc: error while marshaling: string field contains invalid UTF-8");
  EXPECT_TRUE(backend_.Calls().empty());
}

// By default gRPC may let channels with the same target and arguments share one TCP connection.
// Two connections from NewConnByConfig must not: the calls go a, b, a, so the first and third show
// the same peer while the second shows another.
TEST_F(RpcConn, EachConnectionHasItsOwnTransport) {
  auto a = Connect(Settings(backend_.Target()));
  auto b = Connect(Settings(backend_.Target()));
  ASSERT_TRUE(Echo(*a).has_value());
  ASSERT_TRUE(Echo(*b).has_value());
  ASSERT_TRUE(Echo(*a).has_value());
  auto calls = backend_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_NE(calls[0].peer, calls[1].peer);
  EXPECT_EQ(calls[0].peer, calls[2].peer);
}

// A good configuration reaches the factory function and yields a working client. A bad one returns
// the connection error unchanged, with its prefix added only once.
TEST_F(RpcConn, NewClientWrapsTheConnectionOrPassesTheErrorOn) {
  struct Client {
    rpc::ConnPtr conn;
  };
  auto make = [](rpc::ConnPtr c) { return Client{std::move(c)}; };
  auto ok = rpc::NewClient<Client>(make, {}, Settings(backend_.Target()));
  ASSERT_TRUE(ok.has_value());
  ASSERT_TRUE(Echo(*ok->conn).has_value());

  auto settings = Settings(backend_.Target());
  settings.Insecure = false;
  settings.CAFile = "/nonexistent/ca.pem";
  auto bad = rpc::NewClient<Client>(make, {}, settings);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "create grpc connection failed: read ca file /nonexistent/ca.pem failed");

  // The CA path is cleared so that the unreadable file can't hide the next error, a certificate
  // given without its key.
  settings.CAFile.clear();
  settings.CertFile = "/some/cert.pem";
  auto half = rpc::NewConnByConfig({}, settings);
  ASSERT_FALSE(half.has_value());
  EXPECT_EQ(half.error().Text(), "create grpc connection failed: tls client certificate and key must be given together");
}

// The server's own certificate doubles as the client's CA file, so the handshake succeeds only if
// the configured CA is really used. The directory must hold server.crt and server.key as a
// matching pair.
TEST(RpcTls, SecureConnectionTrustsTheConfiguredCa) {
  const std::string dir = VELK_TEST_TLS_DIR;
  FakeBackend backend;
  backend.Serve<velk::test::EchoService>();
  backend.UseTls(ReadFile(dir + "/server.crt"), ReadFile(dir + "/server.key"));
  ASSERT_TRUE(backend.Start().has_value());
  velk::test::EchoReply pong;
  pong.set_text("pong");
  backend.SetAnswer(kEcho, Answer::Reply(pong));

  rpc::Config c;
  c.Target = backend.Target();
  c.Insecure = false;
  c.CAFile = dir + "/server.crt";
  // Keeps the plaintext attempt at the end short, because the same config is used again for it.
  c.Retry.Retries = 1;
  auto secure = rpc::NewConnByConfig({}, c);
  ASSERT_TRUE(secure.has_value()) << secure.error().Text();
  velk::test::Sample req;
  auto reply = rpc::Call<velk::test::EchoReply>(Context(), **secure, kEcho, req);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->text(), "pong");

  c.Insecure = true;  // plaintext against a TLS server fails
  auto plain = rpc::NewConnByConfig({}, c);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(rpc::Call<velk::test::EchoReply>(Context(), **plain, kEcho, req).has_value());
}
