// A chunked request's trailer through the real server and its routes: a proxy in front checks and
// rewrites the head, not the trailer, so nothing a trailer says may reach a handler as a header.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/cmd/velkserver/application/app_test_util.h"
#include "tests/framework/httpserver/raw_conn.h"

namespace {

using namespace velk::test::app;
namespace pb = brel::svc::authorization;
namespace raw = velk::testing::raw;
using namespace std::chrono_literals;

const std::string kVerify = "/api/v2/application/authorization/verify";
const std::string kAuthorize = kPerm + "AppResourceAuthorize";

// A chunked request: its head's own fields, its body in one chunk (if any), then its trailer.
std::string Chunked(const std::string& method, const std::string& target, const std::string& head,
                    const std::string& body, const std::string& trailer) {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: t\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n";
  if (!body.empty()) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    r += std::string(size) + "\r\n" + body + "\r\n";
  }
  return r + "0\r\n" + trailer + "\r\n";
}

class Trailer : public AppRoutes {
 protected:
  struct Seen {
    raw::Reply reply;
    std::vector<std::pair<std::string, std::string>> calls;  // backend method, request encoding
  };
  // One request on a connection of its own, and the backend calls it made.
  Seen Send(const std::string& request) {
    backends_->ClearCalls();
    raw::Raw conn(server_.Port());
    Seen s{conn.Do(request), {}};
    for (const auto& c : backends_->Calls()) s.calls.emplace_back(c.method, c.request);
    return s;
  }
};

// Each row's request is answered, with the same backend calls, as the same request with an empty
// trailer; the row's own check says what the trailer did before.
TEST_F(Trailer, ATrailerChangesNothingARequestIsAnswered) {
  pb::AppResourceAuthorizeResponse yes;
  yes.set_is_authorized(true);
  backends_->SetAnswer(kAuthorize, Answer::Reply(yes));
  const std::string app = "X-Brel-App-Id: key-1\r\nX-Brel-App-SecretKey: secret-1\r\n";
  const std::string proxied = app + "X-Forwarded-Uri: /api/v2/allowed\r\nX-Forwarded-Method: GET\r\n";
  struct Row {
    const char* name;
    std::string method, target, head, body, trailer;
    int status;
    std::string answer;  // the whole body, where the row names it
  };
  const std::vector<Row> rows = {
      {"the application and the call only in the trailer", "GET", kVerify, "", "",
       app + "X-Original-URI: /api/v2/terminal/list\r\nX-Original-Method: GET\r\n", 401, "X-Brel-App-Id is empty\n"},
      {"the original call in the trailer beside the proxy's forwarded one", "GET", kVerify, proxied, "",
       "X-Original-URI: /api/v2/fromtrailer\r\nX-Original-Method: DELETE\r\n", 200, ""},
      {"a language in the trailer", "GET", "/api/v2/users?user_id=u1", "", "", "Accept-Language: zh-Hant\r\n", 0, ""},
      {"a form body's type in the trailer", "GET", "/api/v2/users", "", "user_id=u1",
       "Content-Type: application/x-www-form-urlencoded\r\n", 400, ""},
      {"a second Host in the trailer", "GET", kVerify, proxied, "", "Host: elsewhere\r\n", 200, ""},
      {"Connection: close in the trailer", "GET", kVerify, proxied, "", "Connection: close\r\n", 200, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Seen with = Send(Chunked(row.method, row.target, row.head, row.body, row.trailer));
    Seen without = Send(Chunked(row.method, row.target, row.head, row.body, ""));
    EXPECT_EQ(with.reply.status, without.reply.status);
    EXPECT_EQ(with.reply.body, without.reply.body);
    EXPECT_EQ(with.reply.close, without.reply.close);
    EXPECT_EQ(with.calls, without.calls);
    if (row.status) {
      EXPECT_EQ(with.reply.status, row.status);
    }
    if (!row.answer.empty()) {
      EXPECT_EQ(with.reply.body, row.answer);
    }
  }

  // What the proxy forwarded is what the backend is asked about.
  Send(Chunked("GET", kVerify, proxied, "", "X-Original-URI: /api/v2/fromtrailer\r\nX-Original-Method: DELETE\r\n"));
  auto calls = backends_->Calls(kAuthorize);
  ASSERT_EQ(calls.size(), 1u);
  auto asked = calls[0].Request<pb::AppResourceAuthorizeRequest>();
  EXPECT_EQ(asked.api_identifier(), "/api/v2/allowed");
  EXPECT_EQ(asked.action(), "GET");
  // The language row tells languages apart: the same request with the language in its head is
  // answered otherwise.
  Seen english = Send(Chunked("GET", "/api/v2/users?user_id=u1", "", "", ""));
  Seen chinese = Send(Chunked("GET", "/api/v2/users?user_id=u1", "Accept-Language: zh-Hant\r\n", "", ""));
  EXPECT_NE(english.reply.body, chinese.reply.body);
  // The form row binds a form body whose type the head declares: the user is looked up.
  Seen form = Send(Chunked("GET", "/api/v2/users", "Content-Type: application/x-www-form-urlencoded\r\n", "user_id=u1", ""));
  EXPECT_EQ(form.reply.status, 200);
  EXPECT_NE(form.reply.body.find("\"code\""), std::string::npos) << form.reply.body;
}

// A trailer's Connection: close leaves the connection open, as the head did not close it.
TEST_F(Trailer, ConnectionCloseInATrailerKeepsTheConnection) {
  raw::Raw conn(server_.Port());
  raw::Reply first = conn.Do(Chunked("GET", kVerify, "", "", "Connection: close\r\n"));
  EXPECT_EQ(first.status, 401);
  EXPECT_FALSE(first.close);
  raw::Reply second = conn.Do(Chunked("GET", kVerify, "", "", ""));
  EXPECT_EQ(second.status, 401);
  EXPECT_EQ(second.body, "X-Brel-App-Id is empty\n");
}

// A folded line in a trailer is refused, as in a head, and the connection closed.
TEST_F(Trailer, AFoldedTrailerLineIsRefused) {
  pb::AppResourceAuthorizeResponse yes;
  yes.set_is_authorized(true);
  backends_->SetAnswer(kAuthorize, Answer::Reply(yes));
  const std::string head = "X-Brel-App-Id: key-1\r\nX-Brel-App-SecretKey: secret-1\r\nX-Original-Method: GET\r\n";
  for (const char* fold : {"X-Original-URI: /api/v2/allowed\r\n /more\r\n", "X-Original-URI:\r\n\t/api/v2/x\r\n",
                           "X-A: 1\r\nX-B: 2\r\n 3\r\n"}) {
    SCOPED_TRACE(fold);
    backends_->ClearCalls();
    raw::Raw conn(server_.Port());
    raw::Reply r = conn.Do(Chunked("GET", kVerify, head + "X-Forwarded-Uri: /api/v2/allowed\r\n", "", fold));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Bad Request\n");
    EXPECT_TRUE(r.close);
    EXPECT_TRUE(conn.EndedWithin(10s));
    EXPECT_TRUE(backends_->Calls(kAuthorize).empty());
  }
}

}  // namespace
