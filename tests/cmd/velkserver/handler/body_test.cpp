// Request bodies through the real server and its routes: a JSON body is read whatever the case of
// its media type, and what bodies are decoded into stays within the server's budget for bodies
// while their requests wait on a backend.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/torv/svc/quill_server/quill_server.pb.h"
#include "api/torv/svc/terminal/terminal_group.pb.h"
#include "api/torv/svc/user/group.pb.h"
#include "tests/framework/httpserver/raw_conn.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace raw = velk::testing::raw;
namespace tpb = zel::svc::terminal;
namespace upb = zel::svc::user;
namespace qpb = zel::svc::quill::server;
using velk::test_support::Answer;
using velk::test_support::ReceivedCall;
using namespace std::chrono_literals;

const std::string kTerminalGroups = "/zel.svc.terminal.TerminalGroupService/";
const std::string kUserGroups = "/zel.svc.user.GroupService/";
const std::string kQuill = "/zel.svc.quill.server.QuillServer/";

std::string Request(const std::string& target, const std::string& type, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: t\r\nAccept-Language: en\r\n" +
         (type.empty() ? "" : "Content-Type: " + type + "\r\n") + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// What a request got: the answer, and the backend calls it made (method, request bytes).
struct Outcome {
  int status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> calls;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << o.status << " " << o.body.substr(0, 400) << ", calls:";
  for (const auto& c : o.calls) os << " " << c.first << "(" << c.second.size() << " bytes)";
  return os;
}

class Bodies : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    tpb::TerminalGroup group;
    group.set_id("g1");
    group.set_name("运维组");
    tpb::CreateGroupResponse created;
    *created.mutable_group() = group;
    Reply(kTerminalGroups + "CreateGroup", created);
    Reply(kTerminalGroups + "BatchCreateGroup", tpb::BatchCreateGroupResponse());
    Reply(kQuill + "ModifyDomainConfig", qpb::DomainConfig());
    Reply(kQuill + "ModifyUserDomainControlPermissionConfig", qpb::UserDomainControlPermissionConfig());
  }

  void Reply(const std::string& method, const google::protobuf::Message& m) {
    backends_->SetAnswer(method, Answer::Reply(m));
  }

  // One request on a connection of its own.
  Outcome Send(const std::string& request) {
    backends_->ClearCalls();
    raw::Raw conn(server_.Port());
    raw::Reply r = conn.Do(request);
    Outcome o{r.status, r.body, {}};
    // The periodic pings of the backends (Version) are no part of the request's.
    for (const auto& c : backends_->Calls())
      if (!c.method.ends_with("/Version")) o.calls.emplace_back(c.method, c.request);
    return o;
  }

  velk::testing::FakeBackends backends_;
  velk::testing::TestServer server_{{.backends = &backends_}};
};

// A media type in any case binds the body as in lower case: a create that answered 300016 and
// setters that answered success after sending an empty modify now send what the body holds. Another
// media type still binds as an empty object.
TEST_F(Bodies, AJsonMediaTypeIsReadInAnyCase) {
  struct Row {
    const char* shape;
    std::string target, body;
  };
  const Row rows[] = {
      {"create", "/api/v2/terminal/group/single",
       R"({"name":"运维组","comment":"夜班","created_by_user_id":42,"created_by_user_name":"管理员"})"},
      {"setter", "/api/v2/config/domain/global",
       R"({"abbr":"域","offline_login_validity_hours":72,"use_client_ip":true})"},
      {"setter", "/api/v2/config/domain/permission/user",
       R"({"join_domain_permission":true,"join_domain_times":3,"exit_domain_times":0})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.shape) + " " + row.target);
    const Outcome want = Send(Request(row.target, "application/json", row.body));
    ASSERT_EQ(want.status, 200);
    const Outcome unread = Send(Request(row.target, "application/json", ""));
    ASSERT_NE(want, unread) << "the row does not show its body was read";
    for (const char* type : {"Application/JSON", "APPLICATION/JSON; charset=utf-8", "application/JSON",
                             "application/Json;Charset=UTF-8"}) {
      SCOPED_TRACE(type);
      EXPECT_EQ(Send(Request(row.target, type, row.body)), want);
    }
    for (const char* type : {"text/plain", "Text/Plain", ""}) {
      SCOPED_TRACE(std::string("other: ") + type);
      EXPECT_EQ(Send(Request(row.target, type, row.body)), unread);
    }
  }
}

// A backend that holds every call of one method until released, counting those that came.
class HeldBackend {
 public:
  HeldBackend(velk::testing::FakeBackends& backends, const std::string& method, const google::protobuf::Message& reply)
      : answer_(Answer::Reply(reply)) {
    backends->SetHandler(method, [this](const ReceivedCall&) {
      std::unique_lock lk(mu_);
      ++arrived_;
      cv_.notify_all();
      cv_.wait_for(lk, 60s, [this] { return released_; });
      return answer_;
    });
  }
  ~HeldBackend() { Release(); }
  int Arrived() {
    std::lock_guard lk(mu_);
    return arrived_;
  }
  void Release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  Answer answer_;
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool released_ = false;
};

// A list filter of hundreds of thousands of empty texts in a 1 MiB body costs tens of megabytes
// once decoded, held while the backend is waited for: sent many at once, only as many are let in
// as fit the budget for bodies; the others are refused at once as a body over that budget is (503,
// the connection closed), and once the let-in ones are answered the budget is whole again: a lone
// one is let in.
TEST_F(Bodies, DecodedBodiesStayWithinTheBudgetForBodies) {
  upb::GetGroupsByConditionResponse groups;
  groups.set_total(1);
  groups.add_groups()->set_id("ug-1");
  HeldBackend backend(backends_, kUserGroups + "GetGroupsByCondition", groups);
  constexpr int kItems = 345000;
  std::string body = R"({"paging":{"offset":0,"limit":10},"filter":{"datasource_id_filter":[],"name_filter":[)";
  for (int i = 0; i < kItems; ++i) body += i == 0 ? R"("")" : R"(,"")";
  body += "]}}";
  ASSERT_LE(body.size(), size_t{1} << 20);
  const std::string request = Request("/api/v2/user/group/list", "application/json", body);

  constexpr int kAtOnce = 12;
  std::vector<std::future<raw::Reply>> replies;
  for (int i = 0; i < kAtOnce; ++i)
    replies.push_back(std::async(std::launch::async, [&] { return raw::Raw(server_.Port()).Do(request); }));
  // Every request is either refused or waiting on the backend.
  int refused = 0;
  std::vector<bool> done(kAtOnce, false);
  for (int spins = 0; spins < 3000 && refused + backend.Arrived() < kAtOnce; ++spins) {
    for (int i = 0; i < kAtOnce; ++i) {
      if (done[i] || replies[i].wait_for(0ms) != std::future_status::ready) continue;
      done[i] = true;
      raw::Reply r = replies[i].get();
      EXPECT_EQ(r.status, 503);
      EXPECT_EQ(r.body, "Service Unavailable\n");
      EXPECT_TRUE(r.close);
      ++refused;
    }
    std::this_thread::sleep_for(10ms);
  }
  const int admitted = backend.Arrived();
  EXPECT_EQ(admitted + refused, kAtOnce);
  // Each one's decoding counts over 40 MB (its tree, 24 bytes an item, three times over for the
  // record and the backend message, and the parser's working memory) against the 48 MiB that large
  // requests share: one at a time, or none when they all cross the bound while decoding together.
  EXPECT_LE(admitted, 1);
  backend.Release();
  for (int i = 0; i < kAtOnce; ++i) {
    if (done[i]) continue;
    raw::Reply r = replies[i].get();
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 200);
    EXPECT_NE(r.body.find("ug-1"), std::string::npos) << r.body.substr(0, 200);
  }
  // What they held is given back: one again is let in.
  raw::Reply again = raw::Raw(server_.Port()).Do(request);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(backend.Arrived(), admitted + 1);
}

// A legitimate large request is served: a batch of 10,000 groups in a 1 MiB body.
TEST_F(Bodies, ABatchOfTenThousandIsServed) {
  constexpr int kItems = 10000;
  std::string body = R"({"groups":[)";
  for (int i = 0; i < kItems; ++i) {
    if (i) body += ",";
    body += R"({"name":"group-)" + std::to_string(100000 + i) +
            R"(","comment":"night shift","created_by_user_id":42,"created_by_user_name":"admin"})";
  }
  body += "]}";
  ASSERT_LE(body.size(), size_t{1} << 20);
  const Outcome o = Send(Request("/api/v2/terminal/group/batch", "application/json", body));
  EXPECT_EQ(o.status, 200) << o.body.substr(0, 200);
  EXPECT_NE(o.body.find(R"("code":0)"), std::string::npos) << o.body.substr(0, 200);
  ASSERT_EQ(o.calls.size(), 1u);
  tpb::BatchCreateGroupRequest sent;
  ASSERT_TRUE(sent.ParseFromString(o.calls[0].second));
  ASSERT_EQ(sent.groups_size(), kItems);
  EXPECT_EQ(sent.groups(kItems - 1).name(), "group-" + std::to_string(100000 + kItems - 1));
}

}  // namespace
