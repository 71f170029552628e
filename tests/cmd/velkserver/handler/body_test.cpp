// Request bodies through the real server and its routes: a JSON body is read whatever the case of
// its media type.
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
    for (const auto& c : backends_->Calls()) o.calls.emplace_back(c.method, c.request);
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

}  // namespace
