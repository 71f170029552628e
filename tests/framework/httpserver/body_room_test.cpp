// Room for request bodies through the real server, over sockets: bodies being read and handlers'
// holds take their turns in the order requests came, small requests are served beside large ones
// that wait or hold room, bodies behind their pace are cut only while room is wanted, and a wait
// for room and its handler share one time limit.
#include <gtest/gtest.h>

#include <algorithm>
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
  // /size: answers its body's size at once.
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
             }},
            {"POST", "/size", [](const hs::Request& r, hs::Response& w) { w.body = std::to_string(r.body.size()); }}};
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

// Bodies of up to 1 MiB, 4 MiB of them at once, 3 MiB for large holds.
hs::ServerConfig FourMiBOfBodies() {
  auto cfg = LocalConfig();
  cfg.MaxBytes = 1 << 20;
  cfg.MaxBodyMemory = 4 << 20;
  return cfg;
}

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

// A server on FourMiBOfBodies with the gates' routes, and requests sent to it one after another.
class GatedRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.AddRoutes(gates_.Routes(), "/api/v2"));
    ASSERT_TRUE(server_.Start());
    sent_.port = server_.Port();
  }
  void TearDown() override { server_.Stop(); }

  Log log_;
  Gates gates_;
  hs::Server server_{FourMiBOfBodies(), log_.logger};
  Sent sent_{0, {}};
};

// A body being read that has to wait for room keeps the place its request came in: uploads sent
// after a handler that waits for room get their room after it, however the room comes back.
TEST_F(GatedRoom, UploadsThatCameLaterDoNotPassAHandlerWaitingForRoom) {
  sent_.Send(Post("/api/v2/hold/0?a,768", "{}"));
  sent_.Send(Post("/api/v2/hold/1?f,2048", "{}"));
  for (const char* small : {"g", "h", "i", "j", "k"})
    sent_.Send(Post("/api/v2/hold/1?" + std::string(small) + ",250", "{}"));
  // All but 30 KiB are held: b waits for its 768 KiB, and each upload once it has taken what is left.
  sent_.Send(Post("/api/v2/hold/1?b,768", "{}"));
  const std::string upload = Post("/api/v2/upload", std::string(1 << 20, 'u'));
  sent_.Send(upload);
  sent_.Send(upload);
  const std::vector<std::string> holding{"a", "f", "g", "h", "i", "j", "k"};
  EXPECT_EQ(gates_.Noted(), holding);
  // a's room fits b but not also the uploads' next steps: it goes to b, which came first.
  gates_.Release(0);
  auto after = holding;
  after.push_back("b");
  EXPECT_EQ(gates_.NotedWithin(after.size(), 3s), after);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(gates_.Noted(), after);
  gates_.Release(1);
  for (size_t i = 0; i < sent_.replies.size(); ++i) {
    Reply r = sent_.replies[i].get();
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.body, i < 8 ? "held" : std::to_string(1 << 20)) << i;
  }
  EXPECT_TRUE(log_.With("bytes in memory").empty());
}

// Slow senders that declare large bodies and hold all the room large requests may share do not
// keep small requests waiting, whether their bodies or what their handlers hold is small. The one
// that waits for room is refused at its time limit; the ones holding room are not cut for their
// pace once nothing waits for it.
TEST(BodyRoom, SmallRequestsAreServedBesideSlowSendersHoldingLargeRoom) {
  // A usual create's body (one of 15 bytes or fewer is kept in place and holds no room).
  const std::string kEnvelope =
      R"({"name":"auditors","comment":"read-only access to the audit tools","create_by_user_id":1042,)"
      R"("create_by_user_name":"admin","permission_ids":["p-1","p-2","p-3","p-4"]})";
  Log log;
  auto cfg = FourMiBOfBodies();
  cfg.Timeout = 2s;
  hs::Server server(cfg, log.logger);
  ASSERT_TRUE(server.AddRoutes({{"POST", "/echo", [](const hs::Request& r, hs::Response& w) { w.body = r.body; }},
                                {"POST", "/hold", [](const hs::Request& r, hs::Response& w) {
                                   w.body = r.HoldBodyMemory(200 * 1024) ? "held" : "not held";
                                 }}},
                               "/api/v2"));
  ASSERT_TRUE(server.Start());
  std::vector<std::unique_ptr<Raw>> slow;
  const auto began = Clock::now();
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
  // Not all fit in the 3 MiB large requests share: those that wait are refused at their time limit.
  int refused = 0;
  for (auto& s : slow)
    if (s->Readable()) {
      EXPECT_EQ(s->Read().status, 503);
      ++refused;
    }
  std::this_thread::sleep_for(2s - (Clock::now() - began) + 500ms);
  for (auto& s : slow)
    if (s->Readable()) {
      EXPECT_EQ(s->Read().status, 503);
      ++refused;
    }
  EXPECT_GE(refused, 1);
  // Nothing waits any more: the others keep their room past the pause a body is allowed while
  // room is wanted, until the read's own limit.
  std::this_thread::sleep_for(24s - (Clock::now() - began));
  int open = 0;
  for (auto& s : slow) open += !s->Readable();
  EXPECT_EQ(open, 6 - refused);
  EXPECT_GE(open, 3);
  EXPECT_TRUE(log.With("request body cut").empty());
  slow.clear();
  server.Stop();
}

// On a server where nothing waits for room, a body that pauses is read as the read limit allows,
// however long its pauses while it keeps within that limit.
TEST(BodyRoom, AnIdleServerReadsBodiesThatPause) {
  Log log;
  auto cfg = LocalConfig();
  cfg.MaxBytes = 1 << 20;
  cfg.MaxBodyMemory = 0;  // the default budget
  hs::Server server(cfg, log.logger);
  ASSERT_TRUE(server.AddRoutes({{"POST", "/echo", [](const hs::Request& r, hs::Response& w) {
                                   w.body = std::to_string(r.body.size());
                                 }}},
                               "/api/v2"));
  ASSERT_TRUE(server.Start());
  struct Case {
    const char* name;
    size_t size;
    std::vector<std::pair<size_t, std::chrono::milliseconds>> parts;  // bytes, then a pause
  } cases[] = {
      {"1 MiB: 400 KiB, a pause of 8 s, the rest", 1 << 20, {{400 * 1024, 8s}, {(1 << 20) - 400 * 1024, 0s}}},
      {"400 KiB: 100 KiB every 5 s", 400 * 1024, {{100 * 1024, 5s}, {100 * 1024, 5s}, {100 * 1024, 5s}, {100 * 1024, 0s}}},
  };
  std::vector<std::future<Reply>> replies;
  for (const auto& c : cases)
    replies.push_back(std::async(std::launch::async, [&server, &c] {
      Raw conn(server.Port());
      const std::string request = Post("/api/v2/echo", std::string(c.size, 'p'));
      size_t at = request.size() - c.size;
      conn.Send(request.substr(0, at));
      for (const auto& [bytes, pause] : c.parts) {
        conn.Send(request.substr(at, bytes));
        at += bytes;
        std::this_thread::sleep_for(pause);
      }
      return conn.Read();
    }));
  for (size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Reply r = replies[i].get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::to_string(cases[i].size));
  }
  EXPECT_TRUE(log.With("request body cut").empty());
  server.Stop();
}

// While requests wait for room, bodies behind their pace are cut, large or small, as long as the
// room is wanted: each answered 408 with one log line. A body that paused for 20 s after keeping
// its pace is still read, and the waiting requests are served once the room comes back.
TEST_F(GatedRoom, WhileRoomIsWantedBodiesBehindTheirPaceAreCut) {
  // A body grows its room to its declared size once over half of it came: h's hold and the
  // bodies beside it take 3024 KiB of the large part, and 4024 KiB of the whole with three small
  // holds; the next five then wait for room in the whole budget, more than either body behind its
  // pace holds.
  sent_.Send(Post("/api/v2/hold/1?h,1400", "{}"));
  const std::string large = Post("/api/v2/size", std::string(1 << 20, 'a'));
  const std::string small = Post("/api/v2/size", std::string(250 * 1024, 'b'));
  // Once read, it holds its room at the gate.
  const std::string paused = Post("/api/v2/upload", std::string(600 * 1024, 'c'));
  Raw behind_large(server_.Port()), behind_small(server_.Port()), pausing(server_.Port());
  behind_large.Send(large.substr(0, large.size() - 424 * 1024));
  behind_small.Send(small.substr(0, small.size() - 50 * 1024));
  pausing.Send(paused.substr(0, paused.size() - 10 * 1024));
  const auto pause_began = Clock::now();
  for (const char* name : {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8"})
    sent_.Send(Post("/api/v2/hold/1?" + std::string(name) + ",250", "{}"));
  EXPECT_EQ(gates_.Noted(), (std::vector<std::string>{"h", "s1", "s2", "s3"}));
  std::this_thread::sleep_until(pause_began + 20s);
  pausing.Send(paused.substr(paused.size() - 10 * 1024));
  for (Raw* cut : {&behind_large, &behind_small}) {
    Reply r = cut->ReadWithin(10s);
    EXPECT_EQ(r.status, 408);
    EXPECT_EQ(r.body, "Request Timeout\n");
    EXPECT_TRUE(r.close);
  }
  // Each line follows its answer.
  for (int i = 0; i < 300 && log_.With("request body cut").size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(log_.With("request body cut").size(), 2u);
  // The waiting ones get their room together; their handlers note themselves in any order.
  auto noted = gates_.NotedWithin(10, 5s);
  if (noted.size() == 10) std::sort(noted.begin() + 5, noted.end());
  EXPECT_EQ(noted, (std::vector<std::string>{"h", "s1", "s2", "s3", "upload", "s4", "s5", "s6", "s7", "s8"}));
  gates_.Release(1);
  Reply p = pausing.ReadWithin(10s);
  EXPECT_EQ(p.status, 200);
  EXPECT_EQ(p.body, std::to_string(600 * 1024));
  for (auto& r : sent_.replies) EXPECT_EQ(r.get().status, 200);
}

// A body that waits for room and its handler share one time limit, counted as the handler's is:
// the time the sender took before the wait does not count. A wait is refused once the limit is
// used up from when it began, and a body that waited leaves its handler only what is left of it.
TEST(BodyRoom, AWaitForRoomAndItsHandlerShareOneTimeLimit) {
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
    // b's first 10 KB fit beside a; its sender takes 1.2 s more to send the rest, which waits.
    const std::string second = Post("/api/v2/left", body);
    const size_t part = second.size() - body.size() + 10 * 1024;
    b.Send(second.substr(0, part));
    std::this_thread::sleep_for(1200ms);
    const auto waits = Clock::now();
    b.Send(second.substr(part));
    if (refused) {
      Reply r = b.Read();
      const auto took = Clock::now() - waits;
      EXPECT_EQ(r.status, 503);
      EXPECT_EQ(r.body, "Service Unavailable\n");
      EXPECT_GE(took, 1400ms);
      EXPECT_LT(took, 2100ms);
      a.Send(first.substr(first.size() - 100));
      EXPECT_EQ(a.Read().status, 200);
    } else {
      // The room comes back 1 s into the wait, past the limit counted from b's head.
      std::this_thread::sleep_for(1s);
      a.Send(first.substr(first.size() - 100));
      EXPECT_EQ(a.Read().status, 200);
      Reply r = b.Read();
      EXPECT_EQ(r.status, 200);
      EXPECT_LT(std::stoll(r.body), 600) << "ms left of the time limit";
    }
    server.Stop();
  }
}

}  // namespace
