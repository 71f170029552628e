// Request bodies through the real server and its routes: a JSON or form body is read whatever the
// case of its media type, and what bodies are decoded into stays within the server's budget for
// bodies while their requests wait on a backend, those that do not fit waiting for room.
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
#include "tests/cmd/velkserver/handler/settled.h"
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

// A form body is read whatever the case of its media type, as a JSON body is: the user it names is
// looked up as with the media type in lower case. Another media type leaves it unread.
TEST_F(Bodies, AFormMediaTypeIsReadInAnyCase) {
  auto request = [](const std::string& type) {
    return "GET /api/v2/users HTTP/1.1\r\nHost: t\r\nAccept-Language: en\r\nContent-Type: " + type +
           "\r\nContent-Length: 10\r\n\r\nuser_id=u1";
  };
  const Outcome want = Send(request("application/x-www-form-urlencoded"));
  const Outcome unread = Send(request("text/plain"));
  ASSERT_EQ(unread.status, 400);
  ASSERT_NE(want, unread) << "the row does not show its body was read";
  for (const char* type : {"Application/X-WWW-Form-Urlencoded", "APPLICATION/X-WWW-FORM-URLENCODED; charset=UTF-8"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(Send(request(type)), want);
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

std::string ListBody() {
  constexpr int kItems = 345000;
  std::string body = R"({"paging":{"offset":0,"limit":10},"filter":{"datasource_id_filter":[],"name_filter":[)";
  for (int i = 0; i < kItems; ++i) body += i == 0 ? R"("")" : R"(,"")";
  body += "]}}";
  EXPECT_LE(body.size(), size_t{1} << 20);
  return body;
}

std::string BatchBody() {
  std::string body = R"({"groups":[)";
  for (int i = 0; i < 10000; ++i) {
    if (i) body += ",";
    body += R"({"name":"group-)" + std::to_string(100000 + i) +
            R"(","comment":"night shift","created_by_user_id":42,"created_by_user_name":"admin"})";
  }
  body += "]}";
  EXPECT_LE(body.size(), size_t{1} << 20);
  return body;
}

// The groups of a batch create that reached the backend.
int SentGroups(const ReceivedCall& call) {
  tpb::BatchCreateGroupRequest sent;
  return sent.ParseFromString(call.request) ? sent.groups_size() : -1;
}

// A list filter of hundreds of thousands of empty texts in a 1 MiB body costs tens of megabytes
// once decoded, held while the backend is waited for: sent many at once, only as many are let in
// as fit the budget for bodies. The others wait for room, neither refused nor answered meanwhile,
// and once the let-in ones are answered they get their turn and are served.
TEST_F(Bodies, DecodedBodiesStayWithinTheBudgetForBodies) {
  upb::GetGroupsByConditionResponse groups;
  groups.set_total(1);
  groups.add_groups()->set_id("ug-1");
  HeldBackend backend(backends_, kUserGroups + "GetGroupsByCondition", groups);
  const std::string request = Request("/api/v2/user/group/list", "application/json", ListBody());

  constexpr int kAtOnce = 12;
  std::vector<std::future<raw::Reply>> replies;
  for (int i = 0; i < kAtOnce; ++i)
    replies.push_back(std::async(std::launch::async, [&] { return raw::Raw(server_.Port()).Do(request); }));
  const int admitted = velk::testing::SettledCount([&] { return backend.Arrived(); });
  // Each one counts over 30 MB (three times its record of 345,000 texts) against the 192 MiB that
  // large requests share.
  EXPECT_GE(admitted, 1);
  EXPECT_LE(admitted, 6);
  for (auto& r : replies) EXPECT_EQ(r.wait_for(0ms), std::future_status::timeout) << "answered while held";
  backend.Release();
  for (auto& r : replies) {
    raw::Reply reply = r.get();
    EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 200);
    EXPECT_NE(reply.body.find("ug-1"), std::string::npos) << reply.body.substr(0, 200);
  }
  EXPECT_EQ(backend.Arrived(), kAtOnce);
}

// A legitimate large request is served: a batch of 10,000 groups in a 1 MiB body.
TEST_F(Bodies, ABatchOfTenThousandIsServed) {
  const Outcome o = Send(Request("/api/v2/terminal/group/batch", "application/json", BatchBody()));
  EXPECT_EQ(o.status, 200) << o.body.substr(0, 200);
  EXPECT_NE(o.body.find(R"("code":0)"), std::string::npos) << o.body.substr(0, 200);
  ASSERT_EQ(o.calls.size(), 1u);
  tpb::BatchCreateGroupRequest sent;
  ASSERT_TRUE(sent.ParseFromString(o.calls[0].second));
  ASSERT_EQ(sent.groups_size(), 10000);
  EXPECT_EQ(sent.groups(9999).name(), "group-" + std::to_string(100000 + 9999));
}

// Batches of 10,000 groups sent together while their backend takes its time are all served: each
// counts about what it holds, and one that found no room would wait for it.
TEST_F(Bodies, BatchesSentTogetherAreAllServed) {
  backends_->SetHandler(kTerminalGroups + "BatchCreateGroup", [](const ReceivedCall&) {
    std::this_thread::sleep_for(300ms);
    return Answer::Reply(tpb::BatchCreateGroupResponse());
  });
  const std::string request = Request("/api/v2/terminal/group/batch", "application/json", BatchBody());
  constexpr int kAtOnce = 16;
  std::vector<std::future<raw::Reply>> replies;
  for (int i = 0; i < kAtOnce; ++i)
    replies.push_back(std::async(std::launch::async, [&] { return raw::Raw(server_.Port()).Do(request); }));
  for (auto& r : replies) {
    raw::Reply reply = r.get();
    EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 200);
    EXPECT_NE(reply.body.find(R"("code":0)"), std::string::npos) << reply.body.substr(0, 200);
  }
  const auto calls = backends_->Calls(kTerminalGroups + "BatchCreateGroup");
  ASSERT_EQ(calls.size(), size_t{kAtOnce});
  for (const auto& c : calls) EXPECT_EQ(SentGroups(c), 10000);
}

// One client keeping a large list in flight (its backend slow) keeps no batch out: batches sent one
// after another meanwhile are all served.
TEST_F(Bodies, ALargeRequestInFlightKeepsNoOtherOut) {
  upb::GetGroupsByConditionResponse groups;
  groups.set_total(1);
  HeldBackend backend(backends_, kUserGroups + "GetGroupsByCondition", groups);
  auto list = std::async(std::launch::async, [&] {
    return raw::Raw(server_.Port()).Do(Request("/api/v2/user/group/list", "application/json", ListBody()));
  });
  for (int i = 0; i < 3000 && backend.Arrived() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(backend.Arrived(), 1);
  const std::string batch = Request("/api/v2/terminal/group/batch", "application/json", BatchBody());
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Outcome o = Send(batch);
    EXPECT_EQ(o.status, 200) << o.body.substr(0, 200);
    EXPECT_NE(o.body.find(R"("code":0)"), std::string::npos) << o.body.substr(0, 200);
  }
  backend.Release();
  EXPECT_EQ(list.get().status, 200);
}

}  // namespace
