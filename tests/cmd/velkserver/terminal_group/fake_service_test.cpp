// A route served over a bare context whose group service is a test double: no backend, no
// database, no Redis. What the route hands the service and how it writes the answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <memory>

#include "cmd/velkserver/internal/svc/group_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/group/terminal_group_service.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace entity = velk::entity;
using ::testing::_;
using ::testing::Eq;
using ::testing::Field;
using ::testing::Optional;
using ::testing::Return;
using velk::Context;
using velk::Result;
using velk::Status;
using velk::testing::TestServer;

// Each interface operation the tests might reach is mocked with (override), so a changed signature
// in TerminalGroupService stops the build here instead of leaving a mock that is never called.
// Tests set expectations only on the operations their route should use.
class MockTerminalGroupService : public velk::service::TerminalGroupService {
 public:
  MOCK_METHOD(Result<std::shared_ptr<entity::BatchResp>>, BatchCreateGroup,
              (const Context&, const std::vector<entity::CreateTermianlGroupDTO>&), (override));
  MOCK_METHOD(Result<std::shared_ptr<entity::BatchResp>>, BatchDeleteGroup,
              (const Context&, const std::vector<std::string>&), (override));
  MOCK_METHOD(Result<std::vector<entity::TerminalGroup>>, BatchGetGroupById,
              (const Context&, const std::vector<std::string>&), (override));
  MOCK_METHOD(Result<std::optional<entity::TerminalGroup>>, CreateGroup,
              (const Context&, const entity::CreateTermianlGroupDTO&), (override));
  MOCK_METHOD(Status, DeleteGroup, (const Context&, const std::string&), (override));
  MOCK_METHOD(Result<std::optional<entity::TerminalGroup>>, GetGroupById, (const Context&, const std::string&),
              (override));
  MOCK_METHOD(Result<std::optional<entity::TerminalGroup>>, GetGroupByName, (const Context&, const std::string&),
              (override));
  // The return type sits in its own parentheses because of the comma inside std::pair. Without
  // them the preprocessor would split the type into two macro arguments.
  MOCK_METHOD((Result<std::pair<std::vector<entity::TerminalGroup>, int64_t>>), ListGroupByFilter,
              (const Context&, const std::optional<entity::TerminalGroupFilter>&,
               const std::optional<entity::Paging>&),
              (override));
  MOCK_METHOD(Result<std::optional<entity::TerminalGroup>>, UpdateGroup,
              (const Context&, const entity::UpdateTerminalGroupDTO&), (override));
};

TEST(TerminalGroupOverAFakeService, ListRouteHandsPagingAndFilterToTheServiceAndWritesItsPage) {
  auto fake = std::make_shared<MockTerminalGroupService>();
  // Only Id and Name are filled in. The other fields keep their defaults, which is why the
  // expected JSON below shows 0 and empty strings for them.
  std::vector<entity::TerminalGroup> page(2);
  page[0].Id = "g7";
  page[0].Name = "ops";
  page[1].Id = "g8";
  page[1].Name = "lab";
  // Optional matches only an engaged optional, so a route that dropped the filter or the paging
  // would fail here. WillOnce also limits the service to exactly one call. The total of 11 differs
  // from the page size of 2, so the answer shows which number came from where.
  EXPECT_CALL(*fake, ListGroupByFilter(_, Optional(Field(&entity::TerminalGroupFilter::NameFilterFuzzy, Eq("op"))),
                                       Optional(::testing::AllOf(Field(&entity::Paging::Offset, 5u),
                                                                 Field(&entity::Paging::Limit, 2u)))))
      .WillOnce(Return(std::pair{page, int64_t{11}}));

  // The hook replaces the group service in the server's context. The context and the test share
  // ownership of the fake, and the server, declared later, is destroyed first.
  TestServer server({.full_context = false,
                     .arrange = [&](velk::svc::ServiceContext& ctx) { ctx.Groups->TerminalGroupService = fake; }});
  ASSERT_TRUE(server.ok()) << server.error();
  auto r = server.Post("/api/v2/terminal/group/list",
                       R"({"paging":{"offset":5,"limit":2},"filter":{"name_filter_fuzzy":"op"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = boost::json::parse(r.body);
  EXPECT_EQ(body.at("code").to_number<int64_t>(), 0) << r.body;
  // The whole object is compared, so a missing or additional key fails while key order does not
  // matter. "count" is 2, the size of the page, and "total" is the 11 from the service's pair.
  EXPECT_EQ(body.at("data"), boost::json::parse(R"({"count":2,"total":11,"groups":[
      {"id":"g7","name":"ops","created_by_user_id":0,"created_by_user_name":"","comment":"","create_time":""},
      {"id":"g8","name":"lab","created_by_user_id":0,"created_by_user_name":"","comment":"","create_time":""}]})"))
      << r.body;
}

TEST(TerminalGroupOverAFakeService, ServiceCodeIsAnsweredUnchanged) {
  auto fake = std::make_shared<MockTerminalGroupService>();
  EXPECT_CALL(*fake, DeleteGroup(_, "g1")).WillOnce(Return(velk::Fail(entity::TerminalGroupNotExist)));
  // Matching on 42 proves that the creator id from the request body reaches the DTO, even though
  // the service then refuses the group.
  EXPECT_CALL(*fake, CreateGroup(_, Field(&entity::CreateTermianlGroupDTO::CreatedByUserId, 42)))
      .WillOnce(Return(velk::Fail(entity::TerminalGroupAlreadyExist)));
  TestServer server({.full_context = false,
                     .arrange = [&](velk::svc::ServiceContext& ctx) { ctx.Groups->TerminalGroupService = fake; }});
  ASSERT_TRUE(server.ok()) << server.error();

  // Delete reports failure outside the JSON envelope: status 400 and the code's text followed by a
  // newline.
  auto deleted = server.Delete("/api/v2/terminal/group/id", R"({"id":"g1"})");
  EXPECT_EQ(deleted.status, 400);
  EXPECT_EQ(deleted.body, "terminal group not exist\n");

  auto created = server.Post("/api/v2/terminal/group/single",
                             R"({"name":"ops","created_by_user_id":42,"created_by_user_name":"admin"})");
  auto body = boost::json::parse(created.body);
  // Create reports failure inside the envelope, with 300042 for TerminalGroupAlreadyExist. The
  // "data" key must be absent, not merely null.
  EXPECT_EQ(body.at("code").to_number<int64_t>(), 300042) << created.body;
  EXPECT_FALSE(body.as_object().contains("data")) << created.body;
}

// A context that has no group service answers the server-internal code; the process goes on.
TEST(TerminalGroupOverAFakeService, MissingServiceAnswersServerInternal) {
  // No arrange hook is given, so nothing puts a group service into the bare context.
  TestServer server({.full_context = false});
  ASSERT_TRUE(server.ok()) << server.error();
  // The body carries valid paging, so 300000 comes from the absent service and not from a request
  // that failed to bind.
  auto r = server.Post("/api/v2/terminal/group/list", R"({"paging":{"offset":0,"limit":1}})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(boost::json::parse(r.body).at("code").to_number<int64_t>(), 300000) << r.body;
  // A second request to the same server shows that the first one did not bring it down, and covers
  // the plain-text form of the same error.
  auto bare = server.Delete("/api/v2/terminal/group/id", R"({"id":"g1"})");
  EXPECT_EQ(bare.status, 400);
  EXPECT_EQ(bare.body, entity::ServerInternalError.Text() + "\n");
}

}  // namespace
