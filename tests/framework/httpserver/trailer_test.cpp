// A chunked body's trailer over real sockets: bounded with the head, then dropped. A handler sees
// the head's fields only, whatever the trailer holds, and the connection goes on as the head says.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "framework/httpserver/server.h"
#include "tests/framework/httpserver/raw_conn.h"

namespace {

namespace hs = velk::framework::httpserver;
using namespace velk::testing::raw;
using namespace std::chrono_literals;

class Trailers : public ServingTest {
 protected:
  void SetUp() override {
    // Answers with every header field the handler sees, in order, and the body.
    Serve({{"POST", "/fields", [](const hs::Request& r, hs::Response& w) {
              for (const auto& [k, v] : r.headers) w.body += k + "=" + v + ";";
              w.body += "|" + r.body;
            }}});
  }
  static std::string Chunked(const std::string& trailer) {
    return "POST /fields HTTP/1.1\r\nHost: t\r\nX-Head: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n" +
           trailer + "\r\n";
  }
  static constexpr const char* kHeadOnly = "host=t;transfer-encoding=chunked;x-head=h;|{}";
};

TEST_F(Trailers, AHandlerSeesTheHeadsFieldsOnly) {
  struct Case {
    const char* name;
    std::string trailer;
  } cases[] = {
      {"none", ""},
      {"a field of its own", "X-Trailer: t\r\n"},
      {"a field the head has", "X-Head: from-trailer\r\n"},
      {"a second Host", "Host: elsewhere\r\n"},
      {"a language and a content type", "Accept-Language: zh-Hant\r\nContent-Type: application/x-www-form-urlencoded\r\n"},
      {"Connection: close", "Connection: close\r\n"},
      {"an authorization check's fields", "X-Brel-App-Id: a\r\nX-Original-URI: /x\r\nX-Original-Method: DELETE\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw conn(server_->Port());
    Reply r = conn.Do(Chunked(c.trailer));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kHeadOnly);
    EXPECT_FALSE(r.close);
    // The connection goes on: the trailer did not close it.
    Reply next = conn.Do(Chunked(""));
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, kHeadOnly);
  }
}

// A folded line is refused in a trailer as in a head, and the connection closed; a trailer whose
// fields hold white space (not at a line's start) and a body holding a line end and a space are
// not folds.
TEST_F(Trailers, AFoldedTrailerLineIsRefused) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"a field folded with a space", Chunked("X-A: 1\r\n 2\r\n"), 400},
      {"a field folded with a tab", Chunked("X-A:\r\n\t2\r\n"), 400},
      {"the second field folded", Chunked("X-A: 1\r\nX-B: 2\r\n 3\r\n"), 400},
      {"white space inside values", Chunked("X-A: 1 2\t3\r\nX-B:  4 \r\n"), 200},
      {"a body with a line end and a space",
       "POST /fields HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\na\r\n b\r\n0\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw conn(server_->Port());
    Reply r = conn.Do(c.request);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(r.body, "Bad Request\n");
      EXPECT_TRUE(r.close);
      EXPECT_TRUE(conn.EndedWithin(10s));
    } else {
      EXPECT_FALSE(r.close);
    }
  }
}

}  // namespace
