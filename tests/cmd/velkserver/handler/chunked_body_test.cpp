// A JSON body sent in chunks, through the real server and its routes: every route shape answers it,
// and asks its backend, exactly as it does the same bytes sent with a Content-Length, however the
// chunks split them (inside a multi-byte character too), up to the same 8 MiB bound and with the
// same faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/torv/svc/quill_server/quill_server.pb.h"
#include "api/torv/svc/terminal/terminal_group.pb.h"
#include "api/torv/svc/user/group.pb.h"
#include "cmd/velkserver/internal/handler/binding.h"
#include "tests/framework/httpserver/raw_conn.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace raw = velk::testing::raw;
namespace tpb = zel::svc::terminal;
namespace upb = zel::svc::user;
namespace qpb = zel::svc::quill::server;
using velk::test_support::Answer;

const std::string kTerminalGroups = "/zel.svc.terminal.TerminalGroupService/";
const std::string kUserGroups = "/zel.svc.user.GroupService/";
const std::string kQuill = "/zel.svc.quill.server.QuillServer/";
constexpr size_t kBound = velk::handler::kMaxJsonBody;

// The head every request of these tests carries, before its framing.
std::string Head(const std::string& method, const std::string& target) {
  return method + " " + target + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nAccept-Language: en\r\n";
}

std::string WithLength(const std::string& method, const std::string& target, const std::string& body) {
  return Head(method, target) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body in chunks of the given sizes (the last one takes what is left), each size line in the
// given hex case, the odd chunks with an extension, which the server skips.
std::string Chunked(const std::string& method, const std::string& target, const std::string& body,
                    const std::vector<size_t>& sizes, bool upper_hex = false) {
  std::string r = Head(method, target) + "Transfer-Encoding: chunked\r\n\r\n";
  size_t at = 0;
  for (size_t i = 0; at < body.size(); ++i) {
    size_t n = i < sizes.size() ? std::min(sizes[i], body.size() - at) : body.size() - at;
    char line[32];
    std::snprintf(line, sizeof line, upper_hex ? "%zX" : "%zx", n);
    r += line;
    if (i % 2 == 1) r += ";part=" + std::to_string(i);
    r += "\r\n" + body.substr(at, n) + "\r\n";
    at += n;
  }
  return r + "0\r\n\r\n";
}

struct Split {
  std::string name;
  std::vector<size_t> sizes;
  bool upper_hex = false;
};

// Ways to cut a body into chunks: whole, at a multi-byte character's second byte, in growing
// pieces, byte by byte (small bodies), and around the 8 MiB bound (large ones).
std::vector<Split> SplitsOf(const std::string& body) {
  std::vector<Split> out = {{"one chunk", {body.size()}}};
  for (size_t i = 0; i < body.size(); ++i) {
    if (static_cast<unsigned char>(body[i]) >= 0xC0) {
      out.push_back({"inside a multi-byte character", {i + 1}});
      break;
    }
  }
  if (body.size() <= 4096) {
    std::vector<size_t> growing;
    for (size_t n = 1, sum = 0; sum < body.size(); sum += n, n = n * 2 + 1) growing.push_back(n);
    out.push_back({"growing chunks, sizes in upper case", growing, true});
    out.push_back({"byte by byte", std::vector<size_t>(body.size(), 1)});
  } else {
    out.push_back({"1 MiB chunks", std::vector<size_t>(body.size() / (1 << 20) + 1, 1 << 20)});
    out.push_back({"cut one byte before the bound", {kBound - 1, 2}});
    out.push_back({"cut at the bound", {kBound}});
  }
  return out;
}

// What a request got: the answer, and the backend calls it made (method, request bytes).
struct Outcome {
  int status = 0;
  std::string body;
  bool close = false;
  std::vector<std::pair<std::string, std::string>> calls;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << o.status << " " << o.body.substr(0, 400) << (o.close ? " (closes)" : "") << ", calls:";
  for (const auto& c : o.calls) os << " " << c.first << "(" << c.second.size() << " bytes)";
  return os;
}

struct Row {
  const char* shape;
  std::string method, target, body;
};

class ChunkedBody : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    auto& db = velk::test::mysql::TestDatabase::Shared();
    ASSERT_TRUE(db.Exec("DELETE FROM api_interface"));
    ASSERT_TRUE(db.Exec(
        "INSERT INTO api_interface (id, name, api_path, api_method, `comment`, group_id, editable, "
        "create_by_user_id, create_by_user_name, create_at, update_at) VALUES "
        "('i1', '终端查询', '/api/v2/terminal/list', 'POST', '', '0', 1, 1, 'admin', '2024-01-02 03:04:05', "
        "'2024-01-02 03:04:05'), "
        "('i2', '用户列表', '/api/v2/users', 'GET', '', '0', 1, 1, 'admin', '2024-01-02 03:04:05', "
        "'2024-01-02 03:04:05'), "
        "('i3', '分组', '/api/v2/user/group/list', 'POST', '', '0', 1, 1, 'admin', '2024-01-02 03:04:05', "
        "'2024-01-02 03:04:05')"));

    tpb::TerminalGroup group;
    group.set_id("g1");
    group.set_name("运维组");
    group.set_comment("夜班");
    group.mutable_create_time()->set_seconds(1700000000);
    tpb::CreateGroupResponse created;
    *created.mutable_group() = group;
    Reply(kTerminalGroups + "CreateGroup", created);
    tpb::UpdateGroupResponse updated;
    *updated.mutable_group() = group;
    Reply(kTerminalGroups + "UpdateGroup", updated);
    tpb::BatchCreateGroupResponse batch_created;
    (*batch_created.mutable_response()->mutable_error_messages())["乙"].set_sub_code(11);
    Reply(kTerminalGroups + "BatchCreateGroup", batch_created);
    Reply(kTerminalGroups + "BatchDeleteGroup", tpb::BatchDeleteGroupResponse());
    tpb::ListGroupByFilterResponse page;
    page.set_total(9);
    *page.add_groups() = group;
    Reply(kTerminalGroups + "ListGroupByFilter", page);
    upb::GetGroupsByConditionResponse groups;
    groups.set_total(3);
    groups.add_groups()->set_id("ug-1");
    Reply(kUserGroups + "GetGroupsByCondition", groups);
    upb::CreateGroupResponse user_group;
    user_group.mutable_group()->set_id("ug-2");
    Reply(kUserGroups + "CreateGroup", user_group);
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
    Outcome o{r.status, r.body, r.close, {}};
    // The periodic pings of the backends (Version) are no part of the request's.
    for (const auto& c : backends_->Calls())
      if (!c.method.ends_with("/Version")) o.calls.emplace_back(c.method, c.request);
    return o;
  }

  // Sends the row with a Content-Length and then chunked in every split; each chunked outcome must
  // be the Content-Length one. The row must also tell a body that is read from one that is not: its
  // outcome differs from the same request with an empty body.
  void Check(const Row& row) {
    SCOPED_TRACE(std::string(row.shape) + ": " + row.method + " " + row.target);
    const Outcome want = Send(WithLength(row.method, row.target, row.body));
    ASSERT_NE(want.status, 0) << "no answer";
    EXPECT_NE(Send(WithLength(row.method, row.target, "")), want) << "the row does not show its body was read";
    for (const auto& split : SplitsOf(row.body)) {
      SCOPED_TRACE(split.name);
      EXPECT_EQ(Send(Chunked(row.method, row.target, row.body, split.sizes, split.upper_hex)), want);
    }
  }

  velk::testing::FakeBackends backends_;
  // Bodies past the binding's 8 MiB bound reach it.
  velk::testing::TestServer server_{{.backends = &backends_, .max_bytes = 10 << 20}};
};

TEST_F(ChunkedBody, EveryRouteShapeReadsItAsWithAContentLength) {
  const std::vector<Row> rows = {
      {"create", "POST", "/api/v2/terminal/group/single",
       R"({"name":"运维组","comment":"夜班","created_by_user_id":42,"created_by_user_name":"管理员"})"},
      {"create", "POST", "/api/v2/user/group/create",
       R"({"name":"审计组","create_by_user_id":"7","created_by_user_name":"admin","editable":true})"},
      {"update", "PUT", "/api/v2/terminal/group/id", R"({"id":"g1","name":"运维二组","comment":"白班"})"},
      {"setter", "POST", "/api/v2/config/domain/global",
       R"({"abbr":"域","offline_login_validity_hours":72,"use_client_ip":true})"},
      {"setter", "POST", "/api/v2/config/domain/permission/user",
       R"({"join_domain_permission":true,"join_domain_times":3,"exit_domain_times":0})"},
      {"batch create", "POST", "/api/v2/terminal/group/batch",
       R"({"groups":[{"name":"甲","created_by_user_id":1,"created_by_user_name":"u","hostnames":["h1"]},)"
       R"({"name":"乙","comment":"c","created_by_user_id":1,"created_by_user_name":"u"}]})"},
      {"batch delete", "DELETE", "/api/v2/terminal/group/batch", R"({"ids":["g1","g2"]})"},
      {"filtered read, backend", "POST", "/api/v2/terminal/group/list",
       R"({"paging":{"offset":20,"limit":10},"filter":{"name_filter_fuzzy":"运维"}})"},
      {"filtered read, plain-text faults", "POST", "/api/v2/user/group/list",
       R"({"paging":{"offset":10,"limit":2},"filter":{"name_filter":["组"],"datasource_id_filter":[]}})"},
      {"filtered read, database", "POST", "/api/v2/application/apiinterface/list",
       R"({"filter":{"name_filter_fuzzy":"查询"},"paging":{"offset":0,"limit":10}})"},
      {"filtered read matching nothing", "POST", "/api/v2/application/apiinterface/list",
       R"({"filter":{"name_filter_fuzzy":"无此接口"}})"},
      {"bare answer", "POST", "/api/v2/terminal/group/name/validity", R"({"name":"运维组"})"},
  };
  for (const auto& row : rows) Check(row);
}

TEST_F(ChunkedBody, FaultsAreTheSame) {
  const std::string validity = "/api/v2/terminal/group/name/validity";
  const std::vector<Row> rows = {
      {"malformed JSON", "POST", validity, R"({"name":"运维组")"},
      {"not an object", "POST", validity, R"(["运维组"])"},
      {"a type mismatch", "POST", validity, R"({"name":"运维组","group_id":7})"},
      {"malformed JSON in an envelope", "POST", "/api/v2/config/domain/global", R"({"abbr":"域",})"},
  };
  for (const auto& row : rows) Check(row);
}

// Only the first 8 MiB of a body are decoded, however it arrives: a body whose JSON ends within them
// binds, one cut by the bound fails alike.
TEST_F(ChunkedBody, TheEightMiBBoundIsTheSame) {
  const std::string validity = "/api/v2/terminal/group/name/validity";
  const std::string name = R"({"name":"运维组"})";
  const std::vector<Row> rows = {
      {"JSON within the bound, padding past it", "POST", validity, name + std::string(kBound, ' ')},
      {"JSON cut by the bound", "POST", validity, R"({"name":")" + std::string(kBound, 'a') + R"("})"},
  };
  for (const auto& row : rows) Check(row);
}

}  // namespace
