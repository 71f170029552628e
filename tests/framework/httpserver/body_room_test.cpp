// Room for request bodies through the real server, over sockets: bodies being read and handlers'
// holds take their turns in the order requests came, small requests are served beside large ones
// that wait or hold room, slow senders do not keep large room, and a wait for room ends by the
// request's time limit, which runs from its head.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/httpserver/server.h"
#include "tests/framework/httpserver/raw_conn.h"

namespace {

namespace hs = velk::framework::httpserver;
using namespace velk::testing::raw;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Requests whose handlers note themselves, then wait at a gate.
class Gates {
 public:
  // /hold/<gate>?<name>,<KiB>: holds that many KiB for the request, notes its name, waits.
  // /upload: notes "upload" once its body is read, waits at gate 1.
  std::vector<hs::Route> Routes() {
    auto hold = [this](const hs::Request& r, hs::Response& w) {
      const auto comma = r.query.find(',');
      if (!r.HoldBodyMemory(std::stoll(r.query.substr(comma + 1)) * 1024)) {
        w.body = "not held";
        return;
      }
      Note(r.query.substr(0, comma));
      released_[r.path.back() - '0'].wait_for(30s);
      w.body = "held";
    };
    return {{"POST", "/hold/0", hold},
            {"POST", "/hold/1", hold},
            {"POST", "/upload", [this](const hs::Request& r, hs::Response& w) {
               Note("upload");
               released_[1].wait_for(30s);
               w.body = std::to_string(r.body.size());
             }}};
  }
  void Release(int gate) { release_[gate].set_value(); }
  std::vector<std::string> Noted() {
    std::lock_guard lk(mu_);
    return noted_;
  }
  // Waits up to `limit` for `n` notes.
  std::vector<std::string> NotedWithin(size_t n, std::chrono::milliseconds limit) {
    for (auto until = Clock::now() + limit; Noted().size() < n && Clock::now() < until;) std::this_thread::sleep_for(10ms);
    return Noted();
  }

 private:
  void Note(const std::string& name) {
    std::lock_guard lk(mu_);
    noted_.push_back(name);
  }
  std::mutex mu_;
  std::vector<std::string> noted_;
  std::promise<void> release_[2];
  std::shared_future<void> released_[2] = {release_[0].get_future().share(), release_[1].get_future().share()};
};

// Sends requests at once, each on a connection of its own, and keeps their answers to come.
struct Sent {
  uint16_t port;
  std::vector<std::future<Reply>> replies;
  void Send(std::string request) {
    replies.push_back(std::async(std::launch::async, [port = port, r = std::move(request)] { return Raw(port).Do(r); }));
    // Each has come (and holds, or waits) before the next is sent.
    std::this_thread::sleep_for(300ms);
  }
};

// A body being read that has to wait for room keeps the place its request came in: uploads sent
// after a handler that waits for room get their room after it, however the room comes back.
TEST(BodyRoom, UploadsThatCameLaterDoNotPassAHandlerWaitingForRoom) {
  Log log;
  auto cfg = LocalConfig();
  cfg.MaxBytes = 1 << 20;
  cfg.MaxBodyMemory = 4 << 20;  // 3 MiB for large holds
  hs::Server server(cfg, log.logger);
  Gates gates;
  ASSERT_TRUE(server.AddRoutes(gates.Routes(), "/api/v2"));
  ASSERT_TRUE(server.Start());
  Sent sent{server.Port(), {}};
  sent.Send(Post("/api/v2/hold/0?a,768", "{}"));
  sent.Send(Post("/api/v2/hold/1?f,2048", "{}"));
  for (const char* small : {"g", "h", "i", "j", "k"})
    sent.Send(Post("/api/v2/hold/1?" + std::string(small) + ",250", "{}"));
  // All but 30 KiB are held: b waits for its 768 KiB, and each upload once it has taken what is left.
  sent.Send(Post("/api/v2/hold/1?b,768", "{}"));
  const std::string upload = Post("/api/v2/upload", std::string(1 << 20, 'u'));
  sent.Send(upload);
  sent.Send(upload);
  const std::vector<std::string> holding{"a", "f", "g", "h", "i", "j", "k"};
  EXPECT_EQ(gates.Noted(), holding);
  // a's room fits b but not also the uploads' next steps: it goes to b, which came first.
  gates.Release(0);
  auto after = holding;
  after.push_back("b");
  EXPECT_EQ(gates.NotedWithin(after.size(), 3s), after);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(gates.Noted(), after);
  gates.Release(1);
  for (size_t i = 0; i < sent.replies.size(); ++i) {
    Reply r = sent.replies[i].get();
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.body, i < 8 ? "held" : std::to_string(1 << 20)) << i;
  }
  EXPECT_TRUE(log.With("bytes in memory").empty());
  server.Stop();
}

// Slow senders that declare large bodies and hold all the room large requests may share do not
// keep small requests waiting, whether their bodies or what their handlers hold is small; and a
// sender holding large room that stops sending is cut off within a few seconds, while one still
// waiting for room is refused at its time limit.
TEST(BodyRoom, SmallRequestsAreServedBesideSlowSendersHoldingLargeRoom) {
  // A usual create's body (one of 15 bytes or fewer is kept in place and holds no room).
  const std::string kEnvelope =
      R"({"name":"auditors","comment":"read-only access to the audit tools","create_by_user_id":1042,)"
      R"("create_by_user_name":"admin","permission_ids":["p-1","p-2","p-3","p-4"]})";
  Log log;
  auto cfg = LocalConfig();
  cfg.MaxBytes = 1 << 20;
  cfg.MaxBodyMemory = 4 << 20;
  cfg.Timeout = 2s;
  hs::Server server(cfg, log.logger);
  ASSERT_TRUE(server.AddRoutes({{"POST", "/echo", [](const hs::Request& r, hs::Response& w) { w.body = r.body; }},
                                {"POST", "/hold", [](const hs::Request& r, hs::Response& w) {
                                   w.body = r.HoldBodyMemory(200 * 1024) ? "held" : "not held";
                                 }}},
                               "/api/v2"));
  ASSERT_TRUE(server.Start());
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < 6; ++i) {
    slow.push_back(std::make_unique<Raw>(server.Port()));
    slow.back()->Send("POST /api/v2/echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1048576\r\n\r\n" +
                      std::string(600 * 1024, 's'));
  }
  std::this_thread::sleep_for(500ms);
  struct Case {
    const char* name;
    std::string request;
    std::string body;
  } cases[] = {
      {"a small body", Post("/api/v2/echo", kEnvelope), kEnvelope},
      {"a handler's small hold", Post("/api/v2/hold", "{}"), "held"},
  };
  for (int round = 0; round < 3; ++round)
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto start = Clock::now();
      Reply r = Raw(server.Port()).Do(c.request);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, c.body);
      EXPECT_LT(Clock::now() - start, 1s);
    }
  // Each ends: cut off, or refused at its time limit.
  int cut = 0;
  for (auto& s : slow) {
    const auto start = Clock::now();
    Reply r = s->ReadWithin(12s);
    EXPECT_LT(Clock::now() - start, 11s);
    EXPECT_TRUE(r.status == 0 || r.status == 503) << r.status;
    if (r.status == 0) ++cut;
  }
  EXPECT_GE(cut, 1);
  server.Stop();
}

// A body that waits for room is refused by its request's time limit counted from its head, not
// from when its wait began; and a body that waited before it got room leaves its handler only what
// is left of the limit.
TEST(BodyRoom, AWaitForRoomEndsByTheTimeLimitFromTheHead) {
  const std::string body(41 * 1024, 'b');
  for (bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "served");
    Log log;
    auto cfg = LocalConfig();
    cfg.MaxBytes = 48 * 1024;
    cfg.MaxBodyMemory = 64 * 1024;
    cfg.Timeout = 1500ms;
    hs::Server server(cfg, log.logger);
    ASSERT_TRUE(server.AddRoutes({{"POST", "/echo", [](const hs::Request& r, hs::Response& w) { w.body = r.body; }},
                                  {"POST", "/left", [](const hs::Request& r, hs::Response& w) {
                                     w.body = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 *r.ctx.Deadline() - Clock::now())
                                                                 .count());
                                   }}},
                                 "/api/v2"));
    ASSERT_TRUE(server.Start());
    // a holds its room, but for its last bytes.
    Raw a(server.Port()), b(server.Port());
    const std::string first = Post("/api/v2/echo", body);
    a.Send(first.substr(0, first.size() - 100));
    std::this_thread::sleep_for(300ms);
    const std::string second = Post("/api/v2/left", body);
    const auto head = Clock::now();
    if (refused) {
      // b's first 10 KB fit beside a; the rest waits from a second after its head.
      const size_t part = second.size() - body.size() + 10 * 1024;
      b.Send(second.substr(0, part));
      std::this_thread::sleep_for(1s);
      b.Send(second.substr(part));
      Reply r = b.Read();
      const auto took = Clock::now() - head;
      EXPECT_EQ(r.status, 503);
      EXPECT_EQ(r.body, "Service Unavailable\n");
      EXPECT_GE(took, 1400ms);
      EXPECT_LT(took, 2100ms);
      a.Send(first.substr(first.size() - 100));
      EXPECT_EQ(a.Read().status, 200);
    } else {
      b.Send(second);
      std::this_thread::sleep_for(800ms);
      a.Send(first.substr(first.size() - 100));
      EXPECT_EQ(a.Read().status, 200);
      Reply r = b.Read();
      EXPECT_EQ(r.status, 200);
      EXPECT_LT(std::stoll(r.body), 1000) << "ms left of the time limit";
    }
    server.Stop();
  }
}

}  // namespace
