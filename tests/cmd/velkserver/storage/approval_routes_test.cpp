// The file-approval routes through the real server over the test database.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <thread>

#include "cmd/velkserver/internal/svc/service_context.h"
#include "cmd/velkserver/internal/svc/storage_services.h"
#include "framework/cache/cache.h"
#include "framework/database/database.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/storage/approval_management_service.h"
#include "tests/support/http/http_client.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
using velk::testing::HttpClient;
using velk::testing::HttpReply;
using velk::testing::TestServer;

// Both steps throw, on text that is not JSON and on a top-level value that is not an object, so a
// malformed reply fails the test before its fields are compared.
json::object Body(const HttpReply& r) { return json::parse(r.body).as_object(); }
int64_t Code(const HttpReply& r) { return Body(r).at("code").as_int64(); }

// One server serves every test of the suite, so stored rows would carry over from one test to the
// next. SetUp therefore empties the approval table, which lets tests reuse ids such as "ap1" and
// expect exact totals.
class ApprovalRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server
    // that did not start.
    ASSERT_TRUE(server_->ok()) << server_->error();
    ASSERT_TRUE(server_->Context().DB->ExecContext(velk::Context::Background(), "DELETE FROM authority_approval"));
  }
  // Raised through the service, as a terminal's request would be.
  void Raise(const std::string& id, const std::string& file = "f.txt", const std::string& dead = "1700000000") {
    // A new approval starts with is_agree 3, the pending state the tests rely on. With the
    // defaults it expires 10000 seconds after it was applied for (1699990000 to 1700000000).
    velk::entity::CreateApprovalDTO dto;
    dto.UUID = id;
    dto.ApplyReason = "why";
    dto.ApplyTime = "1699990000";
    dto.ApplyUser = "alice";
    dto.DeadTime = dead;
    dto.DevType = 2;
    dto.FileName = file;
    dto.FilePath = "/home/alice/" + file;
    dto.Md5Code = "abc";
    // The host name is derived from the id, so "one" gives "host-one", which the listing test
    // looks for in both the answer and the cache.
    dto.HostName = "host-" + id;
    dto.Devsn = "SN";
    auto a = server_->Context().Storage->ApprovalManagementService->CreateApproval(velk::Context::Background(), dto);
    ASSERT_TRUE(a) << a.error().Text();
  }
  // Reads the stored state straight from the table, so a decision is checked by its effect and not
  // by the route's own answer. The tests see 3 for pending, 6 for accepted and 4 for rejected; -1
  // remains if the row cannot be read.
  int Status(const std::string& id) {
    int s = -1;
    EXPECT_TRUE(server_->Context()
                    .DB->QueryRowxContext(velk::Context::Background(),
                                          "SELECT is_agree FROM authority_approval WHERE id = ?", {id})
                    .Scan({&s}));
    return s;
  }
  // The id is pasted in without JSON escaping, so it must hold no quotes or backslashes. "ap1"
  // becomes {"approval_id":"ap1"}.
  static std::string Id(const std::string& id) { return R"({"approval_id":")" + id + R"("})"; }

  static std::unique_ptr<TestServer> server_;
  static void SetUpTestSuite() { server_ = std::make_unique<TestServer>(); }
  // Stops the server when the suite ends instead of leaving it to the destruction of static
  // objects at program exit.
  static void TearDownTestSuite() { server_.reset(); }
};
std::unique_ptr<TestServer> ApprovalRoutes::server_;

// The cases run in table order and build on each other: "ap1" has to be accepted before a second
// accept or a reject can answer 300034. An id that was never raised answers 300033 instead.
TEST_F(ApprovalRoutes, APendingApprovalIsDecidedOnce) {
  Raise("ap1");
  Raise("ap2");
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    int64_t code;
  } cases[] = {
      {"accept pending", "/api/v2/approval/file/accept", Id("ap1"), 0},
      {"accept again", "/api/v2/approval/file/accept", Id("ap1"), 300034},
      {"reject after accept", "/api/v2/approval/file/reject", Id("ap1"), 300034},
      {"reject pending", "/api/v2/approval/file/reject", Id("ap2"), 0},
      {"accept after reject", "/api/v2/approval/file/accept", Id("ap2"), 300034},
      {"accept unknown", "/api/v2/approval/file/accept", Id("unknown"), 300033},
      {"reject unknown", "/api/v2/approval/file/reject", Id("unknown"), 300033},
      {"no id member", "/api/v2/approval/file/accept", "{}", 300016},
  };
  for (const auto& c : cases) {
    auto r = server_->Post(c.path, c.body);
    // Refusals also come back as HTTP 200; the outcome is carried by "code" in the body.
    ASSERT_EQ(r.status, 200) << c.name;
    auto body = Body(r);
    EXPECT_EQ(body.at("code").as_int64(), c.code) << c.name << ": " << r.body;
    EXPECT_FALSE(body.contains("data")) << c.name << ": a decision answers no data";
  }
  // The refused second decisions changed nothing: "ap1" is still accepted although a reject
  // followed, and "ap2" is still rejected although an accept followed.
  EXPECT_EQ(Status("ap1"), 6);
  EXPECT_EQ(Status("ap2"), 4);
}

// Here the member is present but empty, unlike the "{}" body of the previous test. Both routes
// answer 300016, yet accept adds an empty "data" object and reject leaves "data" out, so the two
// answers are checked separately.
TEST_F(ApprovalRoutes, AnEmptyIdIsRefusedBeforeAnyLookup) {
  Raise("ap1");
  auto accept = Body(server_->Post("/api/v2/approval/file/accept", Id("")));
  EXPECT_EQ(accept.at("code").as_int64(), 300016);
  EXPECT_EQ(json::serialize(accept.at("data")), "{}");
  auto reject = Body(server_->Post("/api/v2/approval/file/reject", Id("")));
  EXPECT_EQ(reject.at("code").as_int64(), 300016);
  EXPECT_FALSE(reject.contains("data"));
  // The one pending row is untouched, so an empty id does not act on some other approval.
  EXPECT_EQ(Status("ap1"), 3);
}

// Four threads decide the same approval, with odd i accepting and even i rejecting, so the race
// covers both mixed and equal decisions. Five rounds with fresh ids give the threads several
// chances to overlap.
TEST_F(ApprovalRoutes, ConcurrentDecisionsLetExactlyOneThrough) {
  for (int round = 0; round < 5; ++round) {
    const std::string id = "race" + std::to_string(round);
    Raise(id);
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      // The loop counter is captured by value because it changes while the threads run. The rest
      // is captured by reference and stays alive until the joins below.
      threads.emplace_back([&, i] {
        HttpClient client(server_->Port());
        auto r = client.Post(i % 2 ? "/api/v2/approval/file/accept" : "/api/v2/approval/file/reject", Id(id));
        int64_t code = Code(r);
        if (code == 0) ++ok;
        else if (code == 300034) ++refused;
      });
    }
    for (auto& t : threads) t.join();
    // One success and three refusals account for all four replies, so a reply with any other code
    // would leave one of the counts short.
    EXPECT_EQ(ok.load(), 1) << id;
    EXPECT_EQ(refused.load(), 3) << id;
  }
}

TEST_F(ApprovalRoutes, ListCountsThePageAndTotalsEveryMatch) {
  // Raises "p100" to "p111" with expiry times from 1700000000 to 1700000011, which makes 12
  // pending approvals. The accepted one below brings the table to 13.
  for (int i = 0; i < 12; ++i) Raise("p" + std::to_string(100 + i), "f.txt", std::to_string(1700000000 + i));
  Raise("decided");
  ASSERT_EQ(Code(server_->Post("/api/v2/approval/file/accept", Id("decided"))), 0);
  // "count" is the size of the page and "total" the number of matches before paging. With 12
  // pending approvals, offset 10 leaves 2 for a page of up to 5, while the total stays 12.
  struct Case {
    const char* name;
    std::string body;
    int64_t count, total;
  } cases[] = {
      {"pending, second page", R"({"filter":{"approval_status_filter":[3]},"paging":{"offset":10,"limit":5}})", 2, 12},
      {"all, first page", R"({"paging":{"offset":0,"limit":5}})", 5, 13},
      {"no match", R"({"filter":{"hostname_filter":["nobody"]},"paging":{"offset":0,"limit":5}})", 0, 0},
      {"limit 0 lists every match", R"({"filter":{"approval_status_filter":[3]},"paging":{"offset":0,"limit":0}})", 12,
       12},
  };
  for (const auto& c : cases) {
    auto r = server_->Post("/api/v2/approval/file/list", c.body);
    auto body = Body(r);
    ASSERT_EQ(body.at("code").as_int64(), 0) << c.name << ": " << r.body;
    auto data = body.at("data").as_object();
    EXPECT_EQ(data.at("count").as_int64(), c.count) << c.name;
    EXPECT_EQ(data.at("total").as_int64(), c.total) << c.name;
    if (c.count == 0) {
      // An empty page is answered as null and not as an empty array, so as_array() would throw
      // here.
      EXPECT_TRUE(data.at("approvals").is_null()) << c.name;
    } else {
      EXPECT_EQ(data.at("approvals").as_array().size(), static_cast<size_t>(c.count)) << c.name;
    }
  }
  EXPECT_EQ(Code(server_->Post("/api/v2/approval/file/list", R"({"filter":{}})")), 300016) << "paging is required";
}

TEST_F(ApprovalRoutes, AListedApprovalAnswersWhatIsStored) {
  Raise("one", "secret.doc");
  auto r = server_->Post("/api/v2/approval/file/list", R"({"filter":{"file_name_filter":["secret.doc"]},)"
                                                       R"("paging":{"offset":0,"limit":10}})");
  auto data = Body(r).at("data").as_object();
  ASSERT_EQ(data.at("approvals").as_array().size(), 1u) << r.body;
  auto a = data.at("approvals").as_array()[0].as_object();
  EXPECT_EQ(a.at("id").as_string(), "one");
  EXPECT_EQ(a.at("apply_message").as_string(), "why");
  EXPECT_EQ(a.at("apply_time").as_string(), "1699990000");
  EXPECT_EQ(a.at("dead_time").as_string(), "1700000000");
  // This is the Unix time of 0001-01-01 00:00:00 UTC, which stands in the answer for a time that
  // was never set.
  EXPECT_EQ(a.at("audit_time").as_string(), "-62135596800") << "no audit time is stored";
  EXPECT_EQ(a.at("carrier_type").as_int64(), 2);
  EXPECT_EQ(a.at("file_local_full_path").as_string(), "/home/alice/secret.doc");
  EXPECT_EQ(a.at("hostname").as_string(), "host-one");
  EXPECT_EQ(a.at("approval_status").as_int64(), 3);
  EXPECT_EQ(a.at("ret_code").as_int64(), 0);
  EXPECT_FALSE(a.at("only_once").as_bool());
  // Nobody has decided this approval yet, and the member is left out rather than sent empty.
  EXPECT_FALSE(a.contains("approval_user"));

  // The host name is left in the cache under the approval's id.
  auto cached = server_->Context().Cache->Get(velk::Context::Background(), "OutSourceFile:one");
  // The result must hold a value before it is dereferenced below, so a missing entry ends the test
  // here with the cache's error text.
  ASSERT_TRUE(cached) << cached.error().Text();
  EXPECT_EQ(cached->as_string(), "host-one");
}

}  // namespace
