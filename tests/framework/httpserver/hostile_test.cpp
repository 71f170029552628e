// The server as a hostile or careless client meets it, over real sockets: malformed and
// oversized requests, encoded path tricks, Expect, descriptor exhaustion, connection and body
// floods, handlers that block, overload and a stop under load.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/httpserver/server.h"
#include "framework/logger/logger.h"
#include "tests/framework/httpserver/raw_conn.h"

namespace {

namespace hs = velk::framework::httpserver;
using namespace velk::testing::raw;
using namespace std::chrono_literals;

// A POST whose body, if the server took it as empty, would be read as a second request.
std::string Smuggled(std::string_view framing) {
  return "POST /api/v2/echo HTTP/1.1\r\nHost: t\r\n" + std::string(framing) + "\r\n\r\n0\r\n\r\n" +
         Get("/api/v2/echo");
}

std::vector<hs::Route> EchoRoutes() {
  return {{"POST", "/echo", [](const hs::Request& r, hs::Response& w) { w.body = "echo:" + r.path + ":" + r.body; }},
          {"GET", "/echo", [](const hs::Request& r, hs::Response& w) { w.body = "echo:" + r.path; }},
          {"POST", "/config/authorization/role", [](const hs::Request&, hs::Response& w) { w.body = "role"; }},
          {"POST", "/software/upload", [](const hs::Request&, hs::Response& w) { w.body = "software"; }}};
}

class Hostile : public ServingTest {
 protected:
  void SetUp() override { Serve(EchoRoutes(), "/api/v2"); }
};

TEST_F(Hostile, MalformedAndTrickRequestsAreAnsweredThenClosed) {
  const std::string huge_language = [] {
    std::string v = "zh-CN";
    while (v.size() < 60 * 1024) v += ",en;q=0.5";
    return v;
  }();
  struct Case {
    const char* name;
    std::string request;
    int status;
    bool closes;
    std::string body;  // checked when not empty
  } cases[] = {
      {"encoded slash reaching another route", Post("/api/v2/software/..%2fconfig%2fauthorization%2frole", "{}"), 400,
       true, ""},
      {"encoded slash in a segment", Get("/api/v2/echo%2Fx"), 400, true, ""},
      {"encoded dot-dot segment", Get("/api/v2/x/%2e%2e/echo"), 400, true, ""},
      {"half-encoded dot-dot segment", Get("/api/v2/x/.%2E/echo"), 400, true, ""},
      {"encoded dot segment", Get("/api/v2/%2e/echo"), 400, true, ""},
      {"encoded NUL", Get("/api/v2/ec%00ho"), 400, true, ""},
      {"bad percent-encoding", Get("/api/v2/ec%zzho"), 400, true, ""},
      {"plain dot segments are cleaned", Get("/api/v2/x/../echo/./"), 200, false, "echo:/api/v2/echo"},
      {"encoded letters are decoded", Get("/api/v2/%65cho"), 200, false, "echo:/api/v2/echo"},
      // The absolute form is routed by its path; other forms name no path.
      {"absolute form", Get("http://t/api/v2/echo"), 200, false, "echo:/api/v2/echo"},
      {"absolute form in capitals, with a port and a query", Post("HTTP://T:8080/api/v2/echo?x=1", "b"), 200, false,
       "echo:/api/v2/echo:b"},
      {"absolute form over https, cleaned", Get("https://t/api/v2/x/../echo/"), 200, false, "echo:/api/v2/echo"},
      {"absolute form without a path", Get("http://t"), 404, false, ""},
      {"absolute form with a query only", Get("http://t?a=1"), 404, false, ""},
      {"absolute form with an encoded slash", Get("http://t/api/v2/echo%2Fx"), 400, true, ""},
      {"absolute form of another scheme", Get("ftp://t/api/v2/echo"), 400, true, ""},
      {"absolute form without a host", Get("http:///api/v2/echo"), 400, true, ""},
      {"absolute form with user info", Get("http://u@t/api/v2/echo"), 400, true, ""},
      {"http URI without an authority", Get("http:/api/v2/echo"), 400, true, ""},
      {"asterisk form", "OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n", 400, true, ""},
      {"authority form", "CONNECT t:443 HTTP/1.1\r\nHost: t\r\n\r\n", 400, true, ""},
      {"HTTP/1.1 without Host", "GET /api/v2/echo HTTP/1.1\r\n\r\n", 400, true, ""},
      {"two Host headers", "GET /api/v2/echo HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, true, ""},
      {"HTTP/1.0 without Host", "GET /api/v2/echo HTTP/1.0\r\n\r\n", 200, true, "echo:/api/v2/echo"},
      {"garbage request line", "HELLO\r\n\r\n", 400, true, ""},
      {"bad version", "GET /api/v2/echo HTTP/9.x\r\nHost: t\r\n\r\n", 400, true, ""},
      {"bad content length", "POST /api/v2/echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1x\r\n\r\n", 400, true, ""},
      {"two content lengths",
       "POST /api/v2/echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400, true, ""},
      {"bad chunk", "POST /api/v2/echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, true, ""},
      {"oversized headers", Get("/api/v2/echo", "X-Big: " + std::string(70 * 1024, 'a') + "\r\n"), 431, true, ""},
      {"oversized target", Get("/api/v2/echo?" + std::string(10 * 1024, 'a')), 414, true, ""},
      {"oversized request line", Get("/api/v2/" + std::string(70 * 1024, 'a')), 414, true, ""},
      {"body over the limit", Post("/api/v2/echo", std::string(33 * 1024, 'b')), 413, true, ""},
      {"huge Accept-Language", Post("/api/v2/echo", "x", "Accept-Language: " + huge_language + "\r\n"), 200, false,
       "echo:/api/v2/echo:x"},
      {"chunked body", "POST /api/v2/echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
       200, false, "echo:/api/v2/echo:hi"},
      {"chunked in capitals", "POST /api/v2/echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: CHUNKED\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
       200, false, "echo:/api/v2/echo:hi"},
      // A body whose length the server cannot tell for sure would be read as the next request.
      {"chunked with a parameter", Smuggled("Transfer-Encoding: chunked;q=1"), 400, true, ""},
      {"gzip", Smuggled("Transfer-Encoding: gzip"), 400, true, ""},
      {"identity", Smuggled("Transfer-Encoding: identity"), 400, true, ""},
      {"chunked not last", Smuggled("Transfer-Encoding: chunked, gzip"), 400, true, ""},
      {"gzip then chunked", Smuggled("Transfer-Encoding: gzip, chunked"), 400, true, ""},
      {"codings over two fields", Smuggled("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked"), 400, true, ""},
      {"empty coding", Smuggled("Transfer-Encoding: "), 400, true, ""},
      {"coding beside a length", Smuggled("Transfer-Encoding: gzip\r\nContent-Length: 5"), 400, true, ""},
      {"length beside chunked", Smuggled("Content-Length: 5\r\nTransfer-Encoding: chunked"), 400, true, ""},
      {"chunked beside a length", Smuggled("Transfer-Encoding: chunked\r\nContent-Length: 5"), 400, true, ""},
      {"chunked from HTTP/1.0",
       "POST /api/v2/echo HTTP/1.0\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + Get("/api/v2/echo"), 400,
       true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw conn(server_->Port());
    Reply r = conn.Do(c.request);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) { EXPECT_EQ(r.body, c.body); }
    EXPECT_EQ(r.close, c.closes);
    if (c.closes) {
      EXPECT_TRUE(conn.Ended());
    } else {
      // The connection serves the next request.
      EXPECT_EQ(conn.Do(Get("/api/v2/echo")).status, 200);
    }
  }
}

// A body is read as chunked only under exactly one non-empty "chunked" item; any other
// Transfer-Encoding is refused and the connection closed, so the request hidden in the body is
// never answered.
TEST_F(Hostile, TransferEncodingOtherThanOneChunkedIsRefused) {
  const char* refused[] = {
      "Transfer-Encoding:\r\nTransfer-Encoding: chunked",
      "Transfer-Encoding: \r\nTransfer-Encoding: chunked",
      "Transfer-Encoding: chunked\r\nTransfer-Encoding:",
      "Transfer-Encoding: ,chunked",
      "Transfer-Encoding: , chunked",
      "Transfer-Encoding: ,,chunked",
      "Transfer-Encoding: chunked,",
      "Transfer-Encoding: chunked,,",
      "Transfer-Encoding: chunked , ",
      "Transfer-Encoding: chunked\r\nTransfer-Encoding: ,",
      "Transfer-Encoding: chunked, chunked",
      "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked",
      "Transfer-Encoding: xchunked",
  };
  for (const char* framing : refused) {
    SCOPED_TRACE(framing);
    Raw conn(server_->Port());
    Reply r = conn.Do(Smuggled(framing));
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.close);
    EXPECT_TRUE(conn.EndedWithin(10s));
  }
  // One "chunked", in any case and with white space around it, is read as such: the empty body,
  // then the next request.
  const char* accepted[] = {"Transfer-Encoding: chunked", "Transfer-Encoding: Chunked", "Transfer-Encoding: CHUNKED",
                            "Transfer-Encoding: \tchunked \t"};
  for (const char* framing : accepted) {
    SCOPED_TRACE(framing);
    Raw conn(server_->Port());
    Reply first = conn.Do(Smuggled(framing));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "echo:/api/v2/echo:");
    Reply second = conn.Read();
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, "echo:/api/v2/echo");
  }
}

// A head is bounded in its number of fields and in its whole size, however its bytes arrive.
TEST_F(Hostile, HeadsOverTheirBoundsAreRefused) {
  auto fields = [](int n, const std::string& line) {
    std::string s;
    for (int i = 0; i < n; ++i) s += line;
    return s;
  };
  auto numbered = [](int n, size_t value_size) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "X-F" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
    return s;
  };
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"99 fields besides Host", Get("/api/v2/echo", numbered(99, 8)), 200},
      {"100 fields besides Host", Get("/api/v2/echo", numbered(100, 8)), 431},
      {"10,000 short fields", Get("/api/v2/echo", fields(10000, "a: b\r\n")), 431},
      {"60 KB in 1 KB fields", Get("/api/v2/echo", numbered(60, 1000)), 200},
      {"80 KB in 1 KB fields", Get("/api/v2/echo", numbered(80, 1000)), 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw conn(server_->Port());
    Reply r = conn.Do(c.request);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body, "echo:/api/v2/echo");
      EXPECT_EQ(conn.Do(Get("/api/v2/echo")).status, 200);
    } else {
      EXPECT_EQ(r.body, "Request Header Fields Too Large\n");
      EXPECT_TRUE(r.close);
      EXPECT_TRUE(conn.EndedWithin(10s));
    }
  }
  // Sent a line at a time, an endless head is cut at the same size.
  Raw slow(server_->Port());
  slow.Send("GET /api/v2/echo HTTP/1.1\r\nHost: t\r\n");
  for (int i = 0; i < 200 && !slow.Readable(); ++i) slow.Send(numbered(1, 1000));
  EXPECT_EQ(slow.ReadWithin(10s).status, 431);
}

// A head with a folded line is refused and its connection closed: a reader that does not unfold it
// (a proxy in front) frames the body otherwise, and the request hidden in it is never answered.
TEST_F(Hostile, FoldedLinesAreRefused) {
  const std::string hidden = Get("/api/v2/echo");
  const std::string post = "POST /api/v2/echo HTTP/1.1\r\nHost: t\r\n";
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"Transfer-Encoding folded before its value", Smuggled("Transfer-Encoding:\r\n chunked")},
      {"Transfer-Encoding folded with a tab", Smuggled("Transfer-Encoding:\r\n\tchunked")},
      {"Transfer-Encoding folded twice", Smuggled("Transfer-Encoding:\r\n \r\n chunked")},
      {"Content-Length folded before its value", post + "Content-Length:\r\n 5\r\n\r\nhello" + hidden},
      {"another field folded", post + "X-A: 1\r\n 2\r\nContent-Length: 5\r\n\r\nhello" + hidden},
      {"Host folded", "GET /api/v2/echo HTTP/1.1\r\nHost:\r\n t\r\n\r\n" + hidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw conn(server_->Port());
    Reply r = conn.Do(c.request);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Bad Request\n");
    EXPECT_TRUE(r.close);
    // Nothing more comes: the end of the connection, not a second answer.
    EXPECT_TRUE(conn.EndedWithin(10s));
  }
}

// A chunked body's chunk line (its size and extensions) and its trailer are bounded like a head,
// however slowly they come. One that never ends is refused (400 for a chunk line, 431 for a
// trailer) and its connection closed, holding no more than a head may meanwhile: another client's
// request with a 20 KB head is answered, with the budget for heads a few times a head's limit.
TEST(HostileChunks, ChunkLinesAndTrailersThatNeverEndAreRefused) {
  auto cfg = LocalConfig();
  cfg.MaxHeadMemory = 256 * 1024;
  hs::Server server(cfg);
  ASSERT_TRUE(server.AddRoutes(EchoRoutes(), "/api/v2"));
  ASSERT_TRUE(server.Start());
  std::string usual_fields;
  for (int i = 0; i < 20; ++i) usual_fields += "X-Usual-" + std::to_string(i) + ": " + std::string(1000, 'u') + "\r\n";
  const std::string usual = Get("/api/v2/echo", usual_fields);
  const std::string chunked = "POST /api/v2/echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string short_fields;
  while (short_fields.size() < 1024) short_fields += "a: b\r\n";
  struct Case {
    const char* name;
    std::string start;
    std::string more;  // sent again and again
    int status;
  } cases[] = {
      {"chunk size", chunked + "1", std::string(1024, '0'), 400},
      {"chunk extension", chunked + "1;a=", std::string(1024, 'a'), 400},
      {"extension of a later chunk", chunked + "2\r\n{}\r\n1;a=", std::string(1024, 'a'), 400},
      {"extension of the last chunk", chunked + "2\r\n{}\r\n0;a=", std::string(1024, 'a'), 400},
      {"trailer field", chunked + "2\r\n{}\r\n0\r\nX-T: ", std::string(1024, 'a'), 431},
      {"trailer of short fields", chunked + "2\r\n{}\r\n0\r\n", short_fields, 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw conn(server.Port());
    conn.Send(c.start);
    for (int sent = 0; sent < (1 << 20) && !conn.Readable(); sent += static_cast<int>(c.more.size())) conn.Send(c.more);
    Reply other = Raw(server.Port()).Do(usual);
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, "echo:/api/v2/echo");
    Reply r = conn.ReadWithin(10s);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.close);
    EXPECT_TRUE(conn.EndedWithin(10s));
  }
}

// The same bounds hold for a chunk line or a trailer that the server reads whole: the trailer's
// fields count with the head's, within the head's size and number of fields. Where a rest is given
// it is sent once the server has read what came before, so that it ends the trailer in one read.
TEST_F(Hostile, ChunkLinesAndTrailersAreBoundedWhenWhole) {
  auto numbered = [](const char* prefix, int n, size_t value_size) {
    std::string s;
    for (int i = 0; i < n; ++i) s += prefix + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
    return s;
  };
  auto chunked = [](const std::string& fields, const std::string& body) {
    return "POST /api/v2/echo HTTP/1.1\r\nHost: t\r\n" + fields + "Transfer-Encoding: chunked\r\n\r\n" + body;
  };
  struct Case {
    const char* name;
    std::string request;
    std::string rest;
    int status;
  } cases[] = {
      {"short extensions", chunked("", "2;a=b;c=\"d e\"\r\n{}\r\n0;z\r\n\r\n"), "", 200},
      {"a 3 KB extension", chunked("", "2;a=" + std::string(3000, 'a') + "\r\n{}\r\n0\r\n\r\n"), "", 200},
      {"a 5 KB extension", chunked("", "2;a=" + std::string(5000, 'a') + "\r\n{}\r\n0\r\n\r\n"), "", 400},
      {"a 5 KB extension on the last chunk", chunked("", "2\r\n{}\r\n0;a=" + std::string(5000, 'a') + "\r\n\r\n"), "",
       400},
      {"a trailer of a few fields", chunked("", "2\r\n{}\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\n"), "", 200},
      {"a 62 KB trailer", chunked("", "2\r\n{}\r\n0\r\n" + numbered("X-T", 62, 1000)), "\r\n", 200},
      {"a 65 KB trailer", chunked("", "2\r\n{}\r\n0\r\n" + numbered("X-T", 62, 1000)), numbered("X-U", 3, 1000) + "\r\n",
       431},
      {"a 25 KB trailer after a 40 KB head",
       chunked(numbered("X-H", 40, 1000), "2\r\n{}\r\n0\r\n" + numbered("X-T", 22, 1000)), numbered("X-U", 3, 1000) + "\r\n",
       431},
      {"60 fields in the head and 41 in the trailer",
       chunked(numbered("X-H", 60, 8), "2\r\n{}\r\n0\r\n" + numbered("X-T", 41, 8) + "\r\n"), "", 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw conn(server_->Port());
    conn.Send(c.request);
    if (!c.rest.empty()) {
      std::this_thread::sleep_for(100ms);
      conn.Send(c.rest);
    }
    Reply r = conn.Read();
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body, "echo:/api/v2/echo:{}");
      EXPECT_EQ(conn.Do(Get("/api/v2/echo")).status, 200);
    } else {
      EXPECT_TRUE(r.close);
      EXPECT_TRUE(conn.EndedWithin(10s));
    }
  }
}

TEST_F(Hostile, ExpectContinueIsAnsweredAtOnce) {
  const std::string head = "POST /api/v2/echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
  Raw conn(server_->Port());
  conn.Send(head);
  EXPECT_EQ(conn.Read().status, 100);
  conn.Send("ok");
  Reply r = conn.Read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "echo:/api/v2/echo:ok");

  // Requests that are refused get their final answer without the body being sent.
  struct Case {
    std::string head;
    int status;
  } refused[] = {
      {"POST /api/v2/none HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", 404},
      {"PUT /api/v2/echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", 405},
      {"POST /api/v2/echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 999999\r\n\r\n", 413},
  };
  for (const auto& c : refused) {
    Raw other(server_->Port());
    other.Send(c.head);
    Reply rr = other.Read();
    EXPECT_EQ(rr.status, c.status) << c.head;
    EXPECT_TRUE(rr.close);
  }
}

// The process runs out of descriptors: the accept loop backs off and logs instead of spinning,
// and serves again once descriptors are free.
TEST(HostileLimits, DescriptorExhaustionBacksOffAndRecovers) {
  Log log;
  auto cfg = LocalConfig();
  cfg.IoThreads = 1;
  hs::Server server(cfg, log.logger);
  ASSERT_TRUE(server.AddRoutes(EchoRoutes(), "/api/v2"));
  ASSERT_TRUE(server.Start());

  // The client's socket is made first; then no descriptor is left for the server's accept.
  Raw client(server.Port(), false);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
  ASSERT_NO_THROW(client.Connect());

  struct rusage before {}, after {};
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(500ms);
  getrusage(RUSAGE_SELF, &after);
  auto cpu = [](const struct rusage& u) {
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  for (int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);

  // A spinning accept loop burns a whole core over the half second.
  EXPECT_LT(cpu(after) - cpu(before), 250ms);
  auto lines = log.With("accept failed");
  EXPECT_GE(lines.size(), 1u);
  EXPECT_LE(lines.size(), 2u);
  Reply r = client.Do(Get("/api/v2/echo"));
  EXPECT_EQ(r.status, 200);
  server.Stop();
}

// Idle connections are capped: beyond the cap a new connection is answered 503 and closed.
TEST(HostileLimits, OpenConnectionsAreCapped) {
  Log log;
  auto cfg = LocalConfig();
  cfg.MaxOpenConns = 4;
  hs::Server server(cfg, log.logger);
  ASSERT_TRUE(server.AddRoutes(EchoRoutes(), "/api/v2"));
  ASSERT_TRUE(server.Start());
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Raw>(server.Port()));
    ASSERT_EQ(held.back()->Do(Get("/api/v2/echo")).status, 200);
  }
  Raw over(server.Port());
  Reply r = over.Do(Get("/api/v2/echo"));
  EXPECT_EQ(r.status, 503);
  EXPECT_TRUE(r.close);
  // Logged once the refusal is sent.
  for (int i = 0; i < 500 && log.With("open connections over 4").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(log.With("open connections over 4").size(), 1u);
  held.pop_back();
  // The freed place is taken by the next connection once the server has seen the close.
  Reply again;
  for (int i = 0; i < 100 && again.status != 200; ++i) {
    std::this_thread::sleep_for(10ms);
    again = Raw(server.Port()).Do(Get("/api/v2/echo"));
  }
  EXPECT_EQ(again.status, 200);
  server.Stop();
}

// Bodies being read are bounded in memory, and one that does not fit waits for room instead of
// being refused: of two bodies that do not fit side by side, the second is no longer read (its
// sender waits) until the first one's request is answered, then read on and served. Only a wait
// that outlasts the request's time limit is refused (503, closed, the line logged).
TEST(HostileLimits, ABodyThatDoesNotFitWaitsForRoom) {
  const std::string body(41 * 1024, 'b');
  const std::string request = Post("/api/v2/echo", body);
  const std::string rest = request.substr(request.size() - 100);
  const size_t echoed = std::string("echo:/api/v2/echo:").size() + body.size();
  for (auto limit : {60s, 1s}) {
    SCOPED_TRACE("time limit " + std::to_string(limit.count()) + " s");
    Log log;
    auto cfg = LocalConfig();
    cfg.MaxBytes = 48 * 1024;
    cfg.MaxBodyMemory = 64 * 1024;
    cfg.Timeout = limit;
    hs::Server server(cfg, log.logger);
    ASSERT_TRUE(server.AddRoutes(EchoRoutes(), "/api/v2"));
    ASSERT_TRUE(server.Start());
    // Each held but for its last bytes; the second starts once the first is held.
    Raw a(server.Port()), b(server.Port());
    a.Send(request.substr(0, request.size() - 100));
    std::this_thread::sleep_for(300ms);
    b.Send(request.substr(0, request.size() - 100));
    if (limit == 1s) {
      const auto start = std::chrono::steady_clock::now();
      Reply refused = b.Read();
      EXPECT_EQ(refused.status, 503);
      EXPECT_EQ(refused.body, "Service Unavailable\n");
      EXPECT_TRUE(refused.close);
      EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);
      a.Send(rest);
      Reply served = a.Read();
      EXPECT_EQ(served.status, 200);
      EXPECT_EQ(served.body.size(), echoed);
      EXPECT_EQ(log.Counted("bytes in memory, rejected with code 503"), 1);
      server.Stop();
      continue;
    }
    EXPECT_EQ(b.ReadWithin(500ms).status, 0) << "answered while the room it needs is held";
    a.Send(rest);
    Reply first = a.Read();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body.size(), echoed);
    b.Send(rest);
    Reply second = b.Read();
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body.size(), echoed);
    // Their memory is back: the next body fits.
    EXPECT_EQ(Raw(server.Port()).Do(request).status, 200);
    EXPECT_TRUE(log.With("bytes in memory").empty());
    server.Stop();
  }
}

// What handlers decode bodies into is held with the bodies. A handler whose hold does not fit waits
// for room behind the requests that came before it and goes on once their handlers have returned;
// one whose hold could never fit, or that still waits at its time limit, is answered as a body over
// the budget is (503, closed, the line logged), whatever it wrote. Holds over 256 KiB for a request
// share three quarters of the budget: a usual request passes a large one that waits for that part.
TEST(HostileLimits, HandlersWaitForRoomInTheOrderTheyCame) {
  for (auto limit : {60s, 1s}) {
    SCOPED_TRACE("time limit " + std::to_string(limit.count()) + " s");
    Log log;
    auto cfg = LocalConfig();
    cfg.MaxBodyMemory = 1000 * 1024;  // 750 KiB for large holds
    cfg.Timeout = limit;
    hs::Server server(cfg, log.logger);
    std::mutex mu;
    std::vector<std::string> held;  // the requests whose holds were counted, in that order
    std::promise<void> release[3];
    std::shared_future<void> released[3];
    for (int i = 0; i < 3; ++i) released[i] = release[i].get_future().share();
    // /hold/<gate>?<name>,<n>,<KiB>: holds that many KiB n times, then waits for its gate.
    auto hold = [&](const hs::Request& r, hs::Response& w) {
      const auto comma = r.query.find(','), second = r.query.rfind(',');
      const std::string name = r.query.substr(0, comma);
      const int64_t each = std::stoll(r.query.substr(second + 1)) * 1024;
      for (int i = std::stoi(r.query.substr(comma + 1, second - comma - 1)); i > 0; --i) {
        if (!r.HoldBodyMemory(each)) {
          w.body = "the handler's own answer";
          return;
        }
      }
      {
        std::lock_guard lk(mu);
        held.push_back(name);
      }
      released[r.path.back() - '0'].wait_for(30s);
      w.body = "held";
    };
    ASSERT_TRUE(server.AddRoutes({{"POST", "/hold/0", hold}, {"POST", "/hold/1", hold}, {"POST", "/hold/2", hold}},
                                 "/api/v2"));
    ASSERT_TRUE(server.Start());
    auto held_now = [&] {
      std::lock_guard lk(mu);
      return held;
    };
    auto request = [](int gate, const std::string& what) { return Post("/api/v2/hold/" + std::to_string(gate) + "?" + what, "{}"); };
    std::vector<std::future<Reply>> sent;
    auto send = [&](int gate, const std::string& what) {
      sent.push_back(std::async(std::launch::async, [&server, r = request(gate, what)] { return Raw(server.Port()).Do(r); }));
      // Each has come (and holds, or waits) before the next is sent.
      std::this_thread::sleep_for(300ms);
    };
    auto expect_refused = [](Reply r) {
      EXPECT_EQ(r.status, 503);
      EXPECT_EQ(r.body, "Service Unavailable\n");
      EXPECT_TRUE(r.close);
    };
    send(0, "a,3,100");
    send(1, "b,3,100");
    // Two large ones hold 600 KiB: a third one's first 200 KiB fit, its next 100 not.
    send(2, "c,3,100");
    // A usual one passes it: it waits only for the large part.
    send(2, "d,2,100");
    // A large one waits behind it.
    send(2, "e,1,300");
    EXPECT_EQ(held_now(), (std::vector<std::string>{"a", "b", "d"}));
    // One that could never fit the large part is refused at once.
    const auto start = std::chrono::steady_clock::now();
    expect_refused(Raw(server.Port()).Do(request(2, "f,1,800")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    if (limit == 1s) {
      // c and e still wait at their time limit (a and b are answered by it too, as timed out).
      expect_refused(sent[2].get());
      expect_refused(sent[4].get());
      for (auto& r : release) r.set_value();
      // The line is logged once a second, with the count since the last.
      for (int i = 0; i < 300 && log.Counted("bytes in memory, rejected with code 503") < 3; ++i)
        std::this_thread::sleep_for(10ms);
      EXPECT_EQ(log.Counted("bytes in memory, rejected with code 503"), 3);
      server.Stop();
      continue;
    }
    // a's room fits either c or e: it goes to c, which came first.
    release[0].set_value();
    EXPECT_EQ(sent[0].get().body, "held");
    for (int i = 0; i < 300 && held_now().size() < 4; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(held_now(), (std::vector<std::string>{"a", "b", "d", "c"}));
    release[1].set_value();
    EXPECT_EQ(sent[1].get().body, "held");
    for (int i = 0; i < 300 && held_now().size() < 5; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(held_now(), (std::vector<std::string>{"a", "b", "d", "c", "e"}));
    release[2].set_value();
    for (int i : {2, 3, 4}) EXPECT_EQ(sent[i].get().body, "held");
    EXPECT_EQ(log.Counted("bytes in memory, rejected with code 503"), 1);
    server.Stop();
  }
}

// Heads that declare large bodies but send none hold no body memory: they cannot refuse everyone
// else's requests (they are cut by the read deadline instead).
TEST(HostileLimits, HeadsWithoutBodiesHoldNoBudget) {
  Log log;
  auto cfg = LocalConfig();
  cfg.MaxBytes = 1 << 20;
  cfg.MaxBodyMemory = 64 << 20;
  hs::Server server(cfg, log.logger);
  ASSERT_TRUE(server.AddRoutes(EchoRoutes(), "/api/v2"));
  ASSERT_TRUE(server.Start());
  std::vector<std::unique_ptr<Raw>> heads;
  for (int i = 0; i < 64; ++i) {
    heads.push_back(std::make_unique<Raw>(server.Port()));
    // The interim answer shows that the server has read and accepted the head.
    heads.back()->Send(i % 2 == 0 ? "POST /api/v2/echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 1048576\r\n\r\n"
                                  : "POST /api/v2/echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n");
    ASSERT_EQ(heads.back()->Read().status, 100) << i;
  }
  Reply r = Raw(server.Port()).Do(Post("/api/v2/echo", R"({"page":1,"size":10})"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"(echo:/api/v2/echo:{"page":1,"size":10})");
  EXPECT_TRUE(log.With("bytes in memory").empty());
  // A sender that goes on is served as usual.
  heads.front()->Send(std::string(1 << 20, 'x'));
  EXPECT_EQ(heads.front()->Read().status, 200);
  heads[1]->Send("3\r\nabc\r\n0\r\n\r\n");
  Reply chunked = heads[1]->Read();
  EXPECT_EQ(chunked.status, 200);
  EXPECT_EQ(chunked.body, "echo:/api/v2/echo:abc");
  heads.clear();
  server.Stop();
}

// Handlers that block do not hold up other connections; when MaxConns requests are in handlers the
// server answers 503 at once instead of queueing. Refusals are logged once per interval, with a count.
TEST(HostileLimits, BlockedHandlersLeaveCheapRoutesServedAndOverloadAnswers503) {
  Log log;
  auto cfg = LocalConfig();
  cfg.IoThreads = 2;
  cfg.MaxConns = 66;
  hs::Server server(cfg, log.logger);
  std::atomic<int> blocked{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(server.AddRoutes({{"GET", "/block",
                                 [&](const hs::Request&, hs::Response& w) {
                                   ++blocked;
                                   released.wait_for(10s);
                                   w.body = "unblocked";
                                 }},
                                {"GET", "/cheap", [](const hs::Request&, hs::Response& w) { w.body = "cheap"; }}}));
  ASSERT_TRUE(server.Start());

  std::vector<std::future<Reply>> blockers;
  auto block = [&] {
    blockers.push_back(std::async(std::launch::async, [&] { return Raw(server.Port()).Do(Get("/block")); }));
  };
  for (int i = 0; i < 64; ++i) block();
  for (int i = 0; i < 1000 && blocked.load() < 64; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(blocked.load(), 64);

  for (int i = 0; i < 20; ++i) {
    auto start = std::chrono::steady_clock::now();
    Reply cheap = Raw(server.Port()).Do(Get("/cheap"));
    EXPECT_EQ(cheap.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  }

  block();
  block();
  for (int i = 0; i < 1000 && blocked.load() < 66; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(blocked.load(), 66);
  for (int i = 0; i < 30; ++i) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Raw(server.Port()).Do(Get("/cheap")).status, 503);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  }
  release.set_value();
  for (auto& f : blockers) EXPECT_EQ(f.get().status, 200);

  // One line at once, the rest counted into a line after the interval (written by the idle
  // monitor's sweep, so it may come up to a sweep later).
  const char* over = "concurrent connections over 66, rejected with code 503";
  int64_t counted = 0;
  for (int i = 0; i < 100 && counted < 30; ++i) {
    std::this_thread::sleep_for(100ms);
    counted = log.Counted(over);
  }
  EXPECT_LE(log.With(over).size(), 3u);
  EXPECT_EQ(counted, 30);
  server.Stop();
}

// A stop under load answers every request that a handler took, and no handler runs on a request
// whose answer is lost.
TEST(HostileLimits, StopUnderLoadAnswersEveryRequestRead) {
  auto cfg = LocalConfig();
  hs::Server server(cfg);
  std::atomic<int64_t> handled{0};
  ASSERT_TRUE(server.AddRoutes({{"GET", "/work", [&](const hs::Request&, hs::Response& w) {
                                   std::this_thread::sleep_for(200us);
                                   ++handled;
                                   w.body = "done";
                                 }}}));
  ASSERT_TRUE(server.Start());
  std::atomic<int64_t> answered{0}, torn{0};
  std::atomic<bool> quit{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&] {
      while (!quit.load()) {
        std::unique_ptr<Raw> conn;
        try {
          conn = std::make_unique<Raw>(server.Port());
        } catch (...) {
          return;  // stopped: nothing listens
        }
        for (int n = 0; n < 50 && !quit.load(); ++n) {
          Reply r = conn->Do(Get("/work"));
          if (r.status == 0) break;  // closed without an answer: the request was not read
          if (r.status != 200 || r.body != "done") ++torn;
          ++answered;
          if (r.close) break;
        }
      }
    });
  }
  std::this_thread::sleep_for(300ms);
  server.Stop();
  quit.store(true);
  for (auto& t : clients) t.join();
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(handled.load(), answered.load());
}

// Every request that is in the server's socket before the stop begins is answered, also on a
// keep-alive connection that looked idle: none ends in an EOF or a reset. Answers written during
// the stop close their connections.
TEST(HostileLimits, NoRequestSentBeforeStopIsLost) {
  int64_t closing_answers = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto cfg = LocalConfig();
    cfg.ShutdownGrace = 5s;
    hs::Server server(cfg);
    ASSERT_TRUE(server.AddRoutes({{"GET", "/work", [](const hs::Request&, hs::Response& w) { w.body = "done"; }}}));
    ASSERT_TRUE(server.Start());
    std::atomic<bool> stop_begun{false};
    std::atomic<int64_t> answered{0}, lost{0}, closing{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 32; ++i) {
      clients.emplace_back([&] {
        std::unique_ptr<Raw> conn;
        try {
          conn = std::make_unique<Raw>(server.Port());
        } catch (...) {
          return;
        }
        for (;;) {
          conn->Send(Get("/work"));
          // On loopback the request is in the server's socket once the send returns.
          bool before_stop = !stop_begun.load();
          Reply r = conn->Read();
          if (r.status == 0) {
            if (before_stop) ++lost;
            return;
          }
          ++answered;
          if (r.close) {
            ++closing;
            return;
          }
        }
      });
    }
    std::this_thread::sleep_for(200ms);
    auto start = std::chrono::steady_clock::now();
    stop_begun.store(true);
    server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, cfg.ShutdownGrace + 2s);
    for (auto& t : clients) t.join();
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(lost.load(), 0);
    closing_answers += closing.load();
  }
  EXPECT_GT(closing_answers, 0);
}

// Threads of this process.
int ThreadCount() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

// A route whose backend answers slowly holds only its own requests, each cut at the time limit:
// requests in handlers are bounded by MaxConns (not by threads kept), other routes answer
// meanwhile, and the threads that carried the waits go once the load has passed.
TEST(HostileLimits, SlowRouteDoesNotStarveOtherRoutes) {
  Log log;
  auto cfg = LocalConfig();
  cfg.IoThreads = 2;
  cfg.HandlerThreads = 0;
  cfg.MaxConns = 10000;
  cfg.Timeout = 3s;
  hs::Server server(cfg, log.logger);
  std::atomic<int> waiting{0};
  std::promise<void> backend;
  std::shared_future<void> answered = backend.get_future().share();
  ASSERT_TRUE(server.AddRoutes({{"GET", "/slow",
                                 [&](const hs::Request&, hs::Response& w) {
                                   // A backend that takes long, even past the request's time limit.
                                   ++waiting;
                                   answered.wait_for(30s);
                                   --waiting;
                                   w.body = "slow";
                                 }},
                                {"GET", "/cheap", [](const hs::Request&, hs::Response& w) { w.body = "cheap"; }}}));
  ASSERT_TRUE(server.Start());
  // Threads that run the loops, a few kept, and the test's own.
  EXPECT_EQ(Raw(server.Port()).Do(Get("/cheap")).status, 200);
  const int idle_threads = ThreadCount();

  constexpr int kWaiting = 300;
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < kWaiting; ++i) {
    slow.push_back(std::make_unique<Raw>(server.Port()));
    slow.back()->Send(Get("/slow"));
  }
  for (int i = 0; i < 3000 && waiting.load() < kWaiting; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(waiting.load(), kWaiting);
  for (int i = 0; i < 20; ++i) {
    auto start = std::chrono::steady_clock::now();
    Reply cheap = Raw(server.Port()).Do(Get("/cheap"));
    EXPECT_EQ(cheap.status, 200);
    EXPECT_EQ(cheap.body, "cheap");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
  // Each waiting request is answered at its time limit.
  for (auto& c : slow) EXPECT_EQ(c->Read().status, 503);
  EXPECT_TRUE(log.With("rejected with code 503").empty());
  backend.set_value();
  slow.clear();
  for (int i = 0; i < 3000 && waiting.load() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(waiting.load(), 0);

  // The threads that carried the waits exit after a short idle time.
  EXPECT_GT(ThreadCount(), idle_threads + kWaiting / 2);
  int threads = ThreadCount();
  for (int i = 0; i < 300 && threads > idle_threads + cfg.IoThreads; ++i) {
    std::this_thread::sleep_for(100ms);
    threads = ThreadCount();
  }
  EXPECT_LE(threads, idle_threads + cfg.IoThreads);
  EXPECT_EQ(Raw(server.Port()).Do(Get("/cheap")).status, 200);
  server.Stop();
}

}  // namespace
