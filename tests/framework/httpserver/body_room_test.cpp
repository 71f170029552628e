// Room for request bodies through the real server, over sockets: bodies being read and handlers'
// holds take their turns in the order requests came, small requests are served beside large ones
// that wait or hold room, bodies behind their pace are cut only while room is wanted, and a wait
// for room and its handler share one time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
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

// Sends a request's bytes a part at a time from a thread of its own, as a client keeping a pace
// does, until stopped or all are sent.
class Trickle {
 public:
  Trickle(Raw& conn, std::string bytes, size_t part, std::chrono::milliseconds every)
      : bytes_(std::move(bytes)), thread_([this, &conn, part, every] {
          std::unique_lock lk(mu_);
          while (!stop_ && sent_ < bytes_.size()) {
            const size_t n = std::min(part, bytes_.size() - sent_);
            conn.Send(std::string_view(bytes_).substr(sent_, n));
            sent_ += n;
            cv_.wait_for(lk, every, [this] { return stop_; });
          }
        }) {}
  ~Trickle() { Stop(); }
  // Stops sending; what is left to send.
  std::string Stop() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return bytes_.substr(sent_);
  }

 private:
  std::string bytes_;
  size_t sent_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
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
// that waits for room is refused at its time limit (or served, when a silent one gave way to it in
// time); the ones holding room are not cut for their pace once nothing waits for it.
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
  // Not all fit in the 3 MiB large requests share: those that wait are refused at their time limit,
  // unless a silent one gave way to them while they could still use its room.
  std::vector<bool> ended(slow.size());
  int refused = 0, cut = 0;
  const auto read_ends = [&] {
    for (size_t i = 0; i < slow.size(); ++i)
      if (!ended[i] && slow[i]->Readable()) {
        ended[i] = true;
        const int status = slow[i]->Read().status;
        EXPECT_TRUE(status == 503 || status == 408) << status;
        refused += status == 503;
        cut += status == 408;
      }
  };
  read_ends();
  std::this_thread::sleep_for(2s - (Clock::now() - began) + 500ms);
  read_ends();
  EXPECT_GE(refused + cut, 1);
  for (int i = 0; i < 300 && static_cast<int>(log.With("request body cut").size()) < cut; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(static_cast<int>(log.With("request body cut").size()), cut);
  // Nothing waits any more: the others keep their room past the pause a body is allowed while
  // room is wanted, until the read's own limit.
  std::this_thread::sleep_for(24s - (Clock::now() - began));
  int open = 0;
  for (size_t i = 0; i < slow.size(); ++i)
    if (!ended[i]) {
      EXPECT_FALSE(slow[i]->Readable()) << i;
      ++open;
    }
  EXPECT_GE(open, 3);
  EXPECT_EQ(static_cast<int>(log.With("request body cut").size()), cut);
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

// While requests wait for room, bodies silent past a short floor give way, large or small, the
// longest silent first and as many as the room wanted needs: each answered 408 with one log line.
// The waiting requests are served once the room comes back, and a body that went silent after
// them, not needed, is read after a pause of 20 s.
TEST_F(GatedRoom, WhileRoomIsWantedBodiesBehindTheirPaceAreCut) {
  // A body grows its room to its declared size once over half of it came: h's hold and the
  // bodies beside it take 3024 KiB of the large part, and 4024 KiB of the whole with three small
  // holds; the next five then wait for room in the whole budget, more than either body silent
  // before them holds, and less than both.
  sent_.Send(Post("/api/v2/hold/1?h,1400", "{}"));
  const std::string large = Post("/api/v2/size", std::string(1 << 20, 'a'));
  const std::string small = Post("/api/v2/size", std::string(250 * 1024, 'b'));
  // Once read, it holds its room at the gate.
  const std::string paused = Post("/api/v2/upload", std::string(600 * 1024, 'c'));
  Raw behind_large(server_.Port()), behind_small(server_.Port()), pausing(server_.Port());
  behind_large.Send(large.substr(0, large.size() - 424 * 1024));
  behind_small.Send(small.substr(0, small.size() - 50 * 1024));
  // Silent for less long than the two before it, it is the last to give way.
  std::this_thread::sleep_for(500ms);
  pausing.Send(paused.substr(0, paused.size() - 10 * 1024));
  const auto pause_began = Clock::now();
  for (const char* name : {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8"})
    sent_.Send(Post("/api/v2/hold/1?" + std::string(name) + ",250", "{}"));
  const auto first = gates_.Noted();
  EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + std::min<size_t>(first.size(), 4)),
            (std::vector<std::string>{"h", "s1", "s2", "s3"}));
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
  // The waiting ones get their room as it comes back; their handlers note themselves in any order.
  auto noted = gates_.NotedWithin(10, 5s);
  if (noted.size() == 10) std::sort(noted.begin() + 4, noted.end() - 1);
  EXPECT_EQ(noted, (std::vector<std::string>{"h", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "upload"}));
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
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(server.AddRoutes({{"POST", "/hold",
                                   [&](const hs::Request& r, hs::Response&) {
                                     if (r.HoldBodyMemory(41 * 1024)) released.wait_for(30s);
                                   }},
                                  {"POST", "/left", [](const hs::Request& r, hs::Response& w) {
                                     w.body = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 *r.ctx.Deadline() - Clock::now())
                                                                 .count());
                                   }}},
                                 "/api/v2"));
    ASSERT_TRUE(server.Start());
    // a's handler holds room, past its own time limit, until it is released (a body holding it
    // would give way to b).
    Raw a(server.Port()), b(server.Port());
    a.Send(Post("/api/v2/hold", "{}"));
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
      release.set_value();
    } else {
      // The room comes back 1 s into the wait, past the limit counted from b's head.
      std::this_thread::sleep_for(1s);
      release.set_value();
      Reply r = b.Read();
      EXPECT_EQ(r.status, 200);
      EXPECT_LT(std::stoll(r.body), 600) << "ms left of the time limit";
    }
    server.Stop();
  }
}

// A body sent with "Transfer-Encoding: chunked", in chunks of 64 KiB.
std::string ChunkedPost(std::string_view target, const std::string& body) {
  std::string r = std::string("POST ") + std::string(target) + " HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < body.size(); at += 64 * 1024) {
    const std::string chunk = body.substr(at, 64 * 1024);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    r += size + chunk + "\r\n";
  }
  return r + "0\r\n\r\n";
}

// Bodies of up to 1 MiB, the least budget for them (6 MiB for large holds), and a time limit of 3 s.
hs::ServerConfig EightMiBOfBodies() {
  auto cfg = LocalConfig();
  cfg.MaxBytes = 1 << 20;
  cfg.MaxBodyMemory = 8 << 20;
  cfg.Timeout = 3s;
  return cfg;
}

hs::Route SizeRoute() {
  return {"POST", "/size", [](const hs::Request& r, hs::Response& w) { w.body = std::to_string(r.body.size()); }};
}

// Bodies that went silent after a quick start hold all the room large requests share. While
// uploads wait for it, the silent ones give way once silent past a short floor, each answered 408
// with its line, and every upload is served within its time limit.
TEST(BodyRoom, SilentHoldersGiveWayToUploadsThatWait) {
  Log log;
  hs::Server server(EightMiBOfBodies(), log.logger);
  ASSERT_TRUE(server.AddRoutes({SizeRoute()}, "/api/v2"));
  ASSERT_TRUE(server.Start());
  const std::string upload = Post("/api/v2/size", std::string(1 << 20, 'u'));
  std::vector<std::unique_ptr<Raw>> holders;
  for (int i = 0; i < 6; ++i) {
    holders.push_back(std::make_unique<Raw>(server.Port()));
    holders.back()->Send(upload.substr(0, upload.size() - (1 << 20) + 1'000'000));
  }
  std::this_thread::sleep_for(1s);
  std::vector<std::future<Reply>> uploads;
  for (int i = 0; i < 5; ++i) {
    uploads.push_back(std::async(std::launch::async, [&] { return Raw(server.Port()).Do(upload); }));
    std::this_thread::sleep_for(1s);
  }
  for (size_t i = 0; i < uploads.size(); ++i) {
    Reply r = uploads[i].get();
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.body, std::to_string(1 << 20)) << i;
  }
  size_t cut = 0;
  for (auto& h : holders)
    if (h->Readable()) {
      Reply r = h->Read();
      EXPECT_EQ(r.status, 408);
      EXPECT_TRUE(r.close);
      ++cut;
    }
  EXPECT_GE(cut, 1u);
  for (int i = 0; i < 300 && log.With("request body cut").size() < cut; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(log.With("request body cut").size(), cut);
  holders.clear();
  server.Stop();
}

// Two uploads wait behind bodies that keep their pace, and room for one comes back: the first to
// come is given all it needs and served; the second is not given room while the first waits for
// it, and is served once the first's room is back. Whether the first's body is declared or comes
// in chunks of unknown number.
TEST(BodyRoom, ARequestWhoseTurnComesIsGivenAllItNeeds) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "the first chunked" : "declared");
    Log log;
    hs::Server server(EightMiBOfBodies(), log.logger);
    ASSERT_TRUE(server.AddRoutes({SizeRoute()}, "/api/v2"));
    ASSERT_TRUE(server.Start());
    const std::string body(1 << 20, 'u');
    const std::string upload = Post("/api/v2/size", body);
    const size_t sent = upload.size() - body.size() + 600'000;
    std::vector<std::unique_ptr<Raw>> holders;
    std::vector<std::unique_ptr<Trickle>> paces;
    const auto began = Clock::now();
    for (int i = 0; i < 6; ++i) {
      holders.push_back(std::make_unique<Raw>(server.Port()));
      holders.back()->Send(upload.substr(0, sent));
      // 20 KiB a second.
      paces.push_back(std::make_unique<Trickle>(*holders.back(), upload.substr(sent), 2048, 100ms));
    }
    std::this_thread::sleep_until(began + 1s);
    auto first = std::async(std::launch::async,
                            [&] { return Raw(server.Port()).Do(chunked ? ChunkedPost("/api/v2/size", body) : upload); });
    std::this_thread::sleep_until(began + 1500ms);
    auto second = std::async(std::launch::async, [&] { return Raw(server.Port()).Do(upload); });
    std::this_thread::sleep_until(began + 2s);
    holders[0]->Send(paces[0]->Stop());
    EXPECT_EQ(holders[0]->Read().status, 200);
    Reply r = first.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::to_string(body.size()));
    r = second.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::to_string(body.size()));
    EXPECT_TRUE(log.With("request body cut").empty());
    paces.clear();
    holders.clear();
    server.Stop();
  }
}

// The head of a chunked upload to `target`, and its body's bytes in chunks of `size` bytes each.
std::string ChunkedHead(std::string_view target) {
  return std::string("POST ") + std::string(target) + " HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
}
std::string Chunks(size_t bytes, size_t size) {
  std::string r;
  for (size_t at = 0; at < bytes; at += size) {
    const size_t n = std::min(size, bytes - at);
    char line[16];
    std::snprintf(line, sizeof line, "%zx\r\n", n);
    r += line + std::string(n, 'c') + "\r\n";
  }
  return r;
}

// A server on EightMiBOfBodies where a body `slow` waited for its room: a handler held all the room
// large requests share while the body grew past the small line, then gave it back. `slow` has sent
// its head (chunked or declared, of 1 MiB) and `first` bytes of its body by then.
class WaitedBody {
 public:
  WaitedBody(Log& log, bool chunked, size_t first) : server_(EightMiBOfBodies(), log.logger) {
    EXPECT_TRUE(server_.AddRoutes(gates_.Routes(), "/api/v2"));
    EXPECT_TRUE(server_.Start());
    held_.port = server_.Port();
    held_.Send(Post("/api/v2/hold/0?all,6144", "{}"));
    gates_.NotedWithin(1, 10s);
    slow = std::make_unique<Raw>(server_.Port());
    body_ = chunked ? Chunks(1 << 20, 64 * 1024) : std::string(1 << 20, 'c');
    head_ = chunked ? ChunkedHead("/api/v2/size")
                    : std::string("POST /api/v2/size HTTP/1.1\r\nHost: t\r\nContent-Length: 1048576\r\n\r\n");
    slow->Send(head_ + body_.substr(0, first));
    sent_ = first;
    std::this_thread::sleep_for(1s);
    gates_.Release(0);
    std::this_thread::sleep_for(500ms);
  }
  ~WaitedBody() {
    gates_.Release(1);
    slow.reset();
    server_.Stop();
  }
  uint16_t Port() const { return server_.Port(); }
  // Holds `kib` KiB in a handler until the end; what the handlers noted once it holds them.
  std::vector<std::string> Hold(int kib) {
    held_.Send(Post("/api/v2/hold/1?rest," + std::to_string(kib), "{}"));
    return gates_.NotedWithin(2, 10s);
  }
  // The body's bytes not sent yet, of which the next `n`.
  std::string Next(size_t n) {
    std::string r = body_.substr(sent_, n);
    sent_ += r.size();
    return r;
  }
  std::string Rest() { return Next(body_.size()); }

  std::unique_ptr<Raw> slow;

 private:
  Gates gates_;
  hs::Server server_;
  Sent held_{0, {}};
  std::string head_, body_;
  size_t sent_ = 0;
};

// A chunked body that waited for its room and has grown to MaxBytes keeps no room for a step it
// can never take: large uploads that fit in the room left are served at once, one after another,
// as they are beside a declared body of the same size.
TEST(BodyRoom, ABodyAtItsMostKeepsNoRoomForLaterSteps) {
  for (bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunked" : "declared");
    Log log;
    WaitedBody w(log, chunked, 300 * 1024);
    // Over half of 1 MiB: the body holds 1 MiB, as much as it may.
    w.slow->Send(w.Next(310 * 1024));
    // It keeps its pace, 20 KiB a second, to the end of the test.
    Trickle pace(*w.slow, w.Next(200 * 1024), 2048, 100ms);
    std::this_thread::sleep_for(300ms);
    // 1 MiB of the large share left.
    EXPECT_EQ(w.Hold(4096), (std::vector<std::string>{"all", "rest"}));
    const std::string upload = Post("/api/v2/size", std::string(1 << 20, 'u'));
    for (int i = 0; i < 5; ++i) {
      // Had it to wait for room, it would be refused at its limit.
      Reply r = Raw(w.Port()).Do(upload);
      EXPECT_EQ(r.status, 200) << i;
      EXPECT_EQ(r.body, std::to_string(1 << 20)) << i;
    }
    w.slow->Send(pace.Stop() + w.Rest() + (chunked ? "0\r\n\r\n" : ""));
    Reply r = w.slow->ReadWithin(10s);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::to_string(1 << 20));
    EXPECT_TRUE(log.With("request body cut").empty());
  }
}

// A chunked body's pace is its own bytes: one sent in one-byte chunks, whose framing comes over
// 16 KiB/s while its bytes come at 5 KiB/s, is behind its pace once a large upload waits for the
// room it holds and keeps, and gives way to it, answered 408 with its line.
TEST(BodyRoom, FramingKeepsNoChunkedBodyInPace) {
  Log log;
  WaitedBody w(log, true, 300 * 1024);
  // Six whole chunks of 64 KiB: it holds 512 KiB, and room for its next step is kept for it.
  w.slow->Send(w.Next(6 * (64 * 1024 + 9) - 300 * 1024));
  std::this_thread::sleep_for(300ms);
  // The large share less the room it holds and keeps, and 512 KiB.
  EXPECT_EQ(w.Hold(4608), (std::vector<std::string>{"all", "rest"}));
  // 3 KiB of one-byte chunks every 100 ms, for 20 s at most.
  std::string ones;
  for (int i = 0; i < 20 * 10 * 512; ++i) ones += "1\r\nx\r\n";
  Trickle trickle(*w.slow, ones, 3072, 100ms);
  // Its credit of 2 s used up.
  std::this_thread::sleep_for(3500ms);
  // Served within its time limit, or refused.
  Reply up = Raw(w.Port()).Do(Post("/api/v2/size", std::string(1 << 20, 'u')));
  EXPECT_EQ(up.status, 200);
  EXPECT_EQ(up.body, std::to_string(1 << 20));
  Reply r = w.slow->ReadWithin(5s);
  EXPECT_EQ(r.status, 408);
  EXPECT_TRUE(r.close);
  trickle.Stop();
  for (int i = 0; i < 300 && log.With("request body cut").size() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(log.With("its bytes came too slowly").size(), 1u);
}

// A request waiting for room among ten silent bodies holding it cuts only as many as it needs.
TEST_F(GatedRoom, AWaitingRequestCutsOnlyAsManyHoldersAsItNeeds) {
  // h's hold and ten bodies of 250 KiB holding their declared size take 4036 KiB of 4096.
  sent_.Send(Post("/api/v2/hold/1?h,1536", "{}"));
  const std::string small = Post("/api/v2/size", std::string(250 * 1024, 'b'));
  std::vector<std::unique_ptr<Raw>> holders;
  for (int i = 0; i < 10; ++i) {
    holders.push_back(std::make_unique<Raw>(server_.Port()));
    holders.back()->Send(small.substr(0, small.size() - 50 * 1024));
  }
  std::this_thread::sleep_for(300ms);
  Raw waiter(server_.Port());
  waiter.Send(Post("/api/v2/size", std::string(200 * 1024, 'w')));
  Reply r = waiter.ReadWithin(30s);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::to_string(200 * 1024));
  // Another sweep or more, with nothing waiting.
  std::this_thread::sleep_for(1500ms);
  int cut = 0;
  for (auto& h : holders)
    if (h->Readable()) {
      EXPECT_EQ(h->Read().status, 408);
      ++cut;
    }
  EXPECT_EQ(cut, 1);
  EXPECT_EQ(log_.With("request body cut").size(), 1u);
  gates_.Release(1);
  EXPECT_EQ(sent_.replies[0].get().status, 200);
}

// A body that stops coming is answered at the read's limit of 60 s as a body cut for its pace is:
// 408, the connection closed, one log line each.
TEST(BodyRoom, ABodyStoppedByTheReadLimitIsAnswered) {
  Log log;
  auto cfg = LocalConfig();
  cfg.MaxBytes = 1 << 20;
  hs::Server server(cfg, log.logger);
  ASSERT_TRUE(server.AddRoutes({SizeRoute()}, "/api/v2"));
  ASSERT_TRUE(server.Start());
  const std::string body(1 << 20, 's');
  const std::string declared = Post("/api/v2/size", body), chunked = ChunkedPost("/api/v2/size", body);
  Raw a(server.Port()), b(server.Port());
  const auto began = Clock::now();
  a.Send(declared.substr(0, declared.size() - body.size() + 300 * 1024));
  b.Send(chunked.substr(0, chunked.find("\r\n\r\n") + 4 + 5 * (64 * 1024 + 9)));
  for (Raw* c : {&a, &b}) {
    Reply r = c->ReadWithin(75s);
    EXPECT_EQ(r.status, 408);
    EXPECT_EQ(r.body, "Request Timeout\n");
    EXPECT_TRUE(r.close);
  }
  EXPECT_GE(Clock::now() - began, 59s);
  for (int i = 0; i < 300 && log.With("request body cut").size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(log.With("did not arrive within the read limit").size(), 2u);
  EXPECT_EQ(log.With("request body cut").size(), 2u);
  server.Stop();
}

// A client that sends its whole request before it reads the answer reads a refusal written while
// it still sent: the server reads and drops its bytes as long as they keep coming.
TEST(BodyRoom, AClientStillSendingReadsItsRefusal) {
  Log log;
  auto cfg = EightMiBOfBodies();
  cfg.Timeout = 1s;
  hs::Server server(cfg, log.logger);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(server.AddRoutes({SizeRoute(),
                                {"POST", "/hold", [&](const hs::Request& r, hs::Response& w) {
                                   w.body = r.HoldBodyMemory(6 << 20) ? "held" : "not held";
                                   released.wait_for(30s);
                                 }}},
                               "/api/v2"));
  ASSERT_TRUE(server.Start());
  // All the room large requests share, held past its request's answer.
  Raw holder(server.Port());
  holder.Send(Post("/api/v2/hold", "{}"));
  std::this_thread::sleep_for(300ms);
  struct Case {
    const char* name;
    size_t size;
    int status;
    const char* body;
  } cases[] = {
      {"a wait for room refused at its limit", 1 << 20, 503, "Service Unavailable\n"},
      {"a body over MaxBytes", 2 << 20, 413, "Request Entity Too Large\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw client(server.Port());
    const std::string request = Post("/api/v2/size", std::string(c.size, 'r'));
    size_t at = request.size() - c.size + 300 * 1024;
    EXPECT_TRUE(client.Send(request.substr(0, at)));
    // Answered meanwhile; the rest comes over 4 s.
    std::this_thread::sleep_for(1500ms);
    const size_t part = (request.size() - at) / 8 + 1;
    for (; at < request.size(); at += part) {
      EXPECT_TRUE(client.Send(request.substr(at, part))) << at;
      std::this_thread::sleep_for(500ms);
    }
    Reply r = client.Read();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_TRUE(r.close);
  }
  release.set_value();
  holder.Read();
  server.Stop();
}

}  // namespace
