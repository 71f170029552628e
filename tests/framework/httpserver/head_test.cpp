// Answers to HEAD requests over a real socket, read by a strict client: the status line and the
// header fields, and then not one byte more before the next answer (an answer to HEAD has no
// content, whatever its Content-Length says), on a connection that goes on as before.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/httpserver/server.h"
#include "tests/framework/httpserver/raw_conn.h"

namespace {

namespace hs = velk::framework::httpserver;
using velk::testing::raw::ServingTest;

// A client that takes the server's bytes as they come: nothing is skipped or buffered past what
// it was asked to read.
class StrictClient {
 public:
  explicit StrictClient(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval limit{30, 0};  // an answer that never comes fails the test, it does not hang it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~StrictClient() { ::close(fd_); }
  bool connected() const { return connected_; }

  void Send(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }

  struct Head {
    std::string status_line;
    int status = 0;
    std::map<std::string, std::string> fields;  // lower-case names
    std::string fault;                          // empty when the head parsed
  };

  // Reads one answer's head, up to and including its empty line.
  Head ReadHead() {
    Head h;
    std::string line;
    if (!ReadLine(line)) return Fault(h, "no status line");
    h.status_line = line;
    if (line.size() < 12 || (line.compare(0, 9, "HTTP/1.1 ") != 0 && line.compare(0, 9, "HTTP/1.0 ") != 0) ||
        line[12] != ' ')
      return Fault(h, "bad status line \"" + line + "\"");
    h.status = std::stoi(line.substr(9, 3));
    for (;;) {
      if (!ReadLine(line)) return Fault(h, "the head ended early");
      if (line.empty()) return h;
      auto colon = line.find(':');
      if (colon == 0 || colon == std::string::npos || line[0] == ' ' || line[0] == '\t')
        return Fault(h, "bad field line \"" + line + "\"");
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      h.fields[name] = value;
    }
  }

  // Reads exactly n bytes; fewer when the connection ends first.
  std::string ReadBytes(size_t n) {
    std::string out;
    char c;
    while (out.size() < n && ReadByte(c)) out.push_back(c);
    return out;
  }

  // True when the server closes the connection without sending another byte.
  bool EndsWithNothingMore() {
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0;
  }

 private:
  static Head Fault(Head h, std::string why) {
    h.fault = std::move(why);
    return h;
  }
  bool ReadByte(char& c) { return ::recv(fd_, &c, 1, 0) == 1; }
  // A line ended by CRLF; a lone LF or CR is a fault.
  bool ReadLine(std::string& line) {
    line.clear();
    char c;
    while (ReadByte(c)) {
      if (c == '\n') return false;
      if (c == '\r') return ReadByte(c) && c == '\n';
      line.push_back(c);
    }
    return false;
  }

  int fd_;
  bool connected_ = false;
};

class HeadRequests : public ServingTest {
 protected:
  void SetUp() override {
    Serve({
        {"GET", "/known", [](const hs::Request&, hs::Response& w) { w.body = "known\n"; }},
        {"HEAD", "/head-route", [](const hs::Request&, hs::Response& w) { w.body = "a body the handler wrote\n"; }},
    });
  }
};

// Each row's HEAD is answered with its status and fields and no content; the next request on the
// connection is answered at once after that head, or the connection ends there when the row closes it.
TEST_F(HeadRequests, AreAnsweredWithoutContent) {
  struct Row {
    const char* name;
    std::string request;
    int status;
    std::string length;  // the Content-Length the answer carries: what a GET would get
    bool closes = false;
  };
  const std::string get_known = "GET /known HTTP/1.1\r\nHost: t\r\n\r\n";
  const Row rows[] = {
      {"a known path without HEAD", "HEAD /known HTTP/1.1\r\nHost: t\r\n\r\n", 405, "23"},
      {"an unknown path", "HEAD /nowhere HTTP/1.1\r\nHost: t\r\n\r\n", 404, "19"},
      {"a query and an absolute target", "HEAD http://t/nowhere?a=1 HTTP/1.1\r\nHost: t\r\n\r\n", 404, "19"},
      {"HTTP/1.0 kept alive", "HEAD /known HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 405, "23"},
      {"a route for HEAD whose handler writes a body", "HEAD /head-route HTTP/1.1\r\nHost: t\r\n\r\n", 200, "25"},
      {"Connection: close", "HEAD /known HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", 405, "23", true},
      {"HTTP/1.0", "HEAD /nowhere HTTP/1.0\r\n\r\n", 404, "19", true},
      {"a target refused", "HEAD /a%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400, "12", true},
      {"a head refused for its size",
       "HEAD /known HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(70000, 'x') + "\r\n\r\n", 431, "32", true},
      // Refused before the request line is parsed: its first token still says HEAD.
      {"a request line over the head's size", "HEAD /" + std::string(70000, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n",
       414, "13", true},
      {"a request line that does not parse", "HEAD /known x HTTP/1.1\r\nHost: t\r\n\r\n", 400, "12", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (bool pipelined : {false, true}) {
      SCOPED_TRACE(pipelined ? "the next request sent with it" : "the next request sent after its answer");
      StrictClient c(server_->Port());
      ASSERT_TRUE(c.connected());
      c.Send(pipelined ? row.request + get_known : row.request);
      auto head = c.ReadHead();
      EXPECT_EQ(head.fault, "");
      if (!head.fault.empty()) continue;
      EXPECT_EQ(head.status, row.status) << head.status_line;
      EXPECT_EQ(head.fields["content-length"], row.length);
      EXPECT_TRUE(head.fields.contains("date"));
      if (row.status != 200) {
        EXPECT_EQ(head.fields["content-type"], "text/plain; charset=utf-8");
        EXPECT_EQ(head.fields["x-content-type-options"], "nosniff");
      }
      if (row.closes) {
        EXPECT_TRUE(c.EndsWithNothingMore()) << "content or more after the head";
        continue;
      }
      EXPECT_FALSE(head.fields.contains("connection") && head.fields["connection"] == "close");
      if (!pipelined) c.Send(get_known);
      auto next = c.ReadHead();
      EXPECT_EQ(next.fault, "") << "content after the HEAD answer's head: " << next.status_line;
      if (!next.fault.empty()) continue;
      EXPECT_EQ(next.status_line, "HTTP/1.1 200 OK");
      EXPECT_EQ(next.fields["content-length"], "6");
      EXPECT_EQ(c.ReadBytes(6), "known\n");
    }
  }
}

// Over the open-connection limit the server answers before it has read the request: a HEAD's
// refusal still carries no content, anyone else's the text it always had, and one that says
// nothing at all none (it may be a HEAD yet).
TEST(HeadOverOpenLimit, RefusalCarriesNoContent) {
  velk::testing::raw::Log log;
  auto cfg = velk::testing::raw::LocalConfig();
  cfg.MaxOpenConns = 2;
  hs::Server server(cfg, log.logger);
  ASSERT_TRUE(server.AddRoutes({{"GET", "/known", [](const hs::Request&, hs::Response& w) { w.body = "known\n"; }}}));
  ASSERT_TRUE(server.Start());
  std::vector<std::unique_ptr<StrictClient>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<StrictClient>(server.Port()));
    held.back()->Send("GET /known HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_EQ(held.back()->ReadHead().status, 200);
    ASSERT_EQ(held.back()->ReadBytes(6), "known\n");
  }
  struct Row {
    const char* name;
    std::string request;  // sent in two parts, the first of `split` bytes
    size_t split;
    std::string length;
    std::string content;
  };
  const Row rows[] = {
      {"HEAD", "HEAD /known HTTP/1.1\r\nHost: t\r\n\r\n", 100, "20", ""},
      {"HEAD whose method comes in pieces", "HEAD /known HTTP/1.1\r\nHost: t\r\n\r\n", 2, "20", ""},
      {"GET", "GET /known HTTP/1.1\r\nHost: t\r\n\r\n", 100, "20", "Service Unavailable\n"},
      {"a method beginning as HEAD does", "HEADER /known HTTP/1.1\r\nHost: t\r\n\r\n", 100, "20",
       "Service Unavailable\n"},
      {"nothing", "", 0, "0", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StrictClient c(server.Port());
    ASSERT_TRUE(c.connected());
    c.Send(row.request.substr(0, row.split));
    if (row.split < row.request.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      c.Send(row.request.substr(row.split));
    }
    auto head = c.ReadHead();
    ASSERT_EQ(head.fault, "");
    EXPECT_EQ(head.status, 503);
    EXPECT_EQ(head.fields["content-length"], row.length);
    EXPECT_EQ(head.fields["connection"], "close");
    EXPECT_EQ(c.ReadBytes(row.content.size()), row.content);
    EXPECT_TRUE(c.EndsWithNothingMore()) << "more after the answer";
  }
  held.clear();
  server.Stop();
}

}  // namespace
