// Grants of interfaces to applications through "/api/v2/application/apiinterface/relation" and the
// role relation of an application, over the real server with the authorization backend faked:
// the backend first, then the local rows.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/authorization/resource_permission.pb.h"
#include "api/torv/svc/authorization/role.pb.h"
#include "api/torv/svc/authorization/role_entity_rel.pb.h"
#include "cmd/velkserver/internal/svc/application_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/application/application_relation_service.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
namespace pb = brel::svc::authorization;
using velk::test_support::Answer;
using velk::testing::FakeBackends;
using velk::testing::HttpReply;
using velk::testing::TestServer;

// Drives the grant routes and the role-relation service of a running server and checks both sides
// of each change: the calls the faked backend received and the rows left in the database. The
// fixture gives app1 the role r1 and leaves app2 without one, so a case picks its path by the
// application it names. Most cases set the backend's answer, send a request, then compare the
// result code, the recorded calls and the rows. Steps within one test build on each other's rows,
// answers and call log, so their order matters.
const std::string kGrant = "/brel.svc.authorization.ResourcePermissionService/BatchCreateResourcePermission";
const std::string kRevoke = "/brel.svc.authorization.ResourcePermissionService/BatchRemoveResourcePermission";
const std::string kRelate = "/brel.svc.authorization.RoleEntityRelationService/CreateRoleAppRel";
const std::string kUnrelate = "/brel.svc.authorization.RoleEntityRelationService/DeleteRoleAppRel";
const std::string kDeleteRole = "/brel.svc.authorization.RoleService/DeleteRole";

// Builds a failed call whose error record carries `sub_code`. Status and main code are the same
// for each refusal, so the sub-code alone makes the server treat one as a failure (22) and another
// as "exists already" (32 for a grant, 25 for a role relation).
Answer Refused(int sub_code) {
  zel::common::ErrorMessage m;
  m.set_code(zel::common::ErrorCode(1));
  m.set_sub_code(sub_code);
  m.set_message("refused");
  return Answer::Fail(grpc::StatusCode::FAILED_PRECONDITION, "refused", {&m});
}

// Copies a repeated protobuf field into a vector, so that EXPECT_EQ can compare it, order
// included, with a literal list.
std::vector<std::string> Strings(const google::protobuf::RepeatedPtrField<std::string>& v) {
  return {v.begin(), v.end()};
}

class ApplicationGrantRoutes : public ::testing::Test {
 protected:
  // Each test starts with no grant rows and one role row, app1 with r1. Its id is the application
  // id followed by the role id, the same form the service gives its own rows ("app3r3" below).
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works against a server
    // that did not start.
    ASSERT_TRUE(server_.ok()) << server_.error();
    for (const char* t : {"api_interface_application_relation", "application_role_relation"})
      Sql(std::string("DELETE FROM ") + t);
    Sql("INSERT INTO application_role_relation (id, application_id, role_id) VALUES ('app1r1', 'app1', 'r1')");
    // By default the backend accepts everything; a test that needs a refusal replaces the answer
    // of that one method, and the replacement holds until the next SetAnswer.
    backends_->SetAnswer(kGrant, Answer::Reply(pb::BatchCreateResourcePermissionResponse()));
    backends_->SetAnswer(kRevoke, Answer::Reply(google::protobuf::Empty()));
    backends_->SetAnswer(kRelate, Answer::Reply(google::protobuf::Empty()));
    backends_->SetAnswer(kUnrelate, Answer::Reply(google::protobuf::Empty()));
    backends_->SetAnswer(kDeleteRole, Answer::Reply(pb::DeleteRoleResponse()));
  }

  HttpReply Call(const std::string& method, const std::string& path, const std::string& body) {
    return server_.Do(method, "/api/v2/application/apiinterface/relation" + path, body,
                      {{"Content-Type", "application/json"}, {"Accept-Language", "en"}});
  }
  // Reads the code from the JSON envelope without looking at the HTTP status; a body that is no
  // JSON object with a "code" makes the parse or the lookup throw, which fails the test.
  static int64_t Code(const HttpReply& r) { return json::parse(r.body).at("code").to_number<int64_t>(); }
  // The ASSERT leaves this helper only: after a failed statement the caller goes on, with the test
  // already marked as failed.
  void Sql(const std::string& sql) { ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(sql)) << sql; }
  int64_t Count(const std::string& sql) {
    // Starts at -1, which no COUNT yields, so a query that failed cannot pass for an expected 0.
    int64_t n = -1;
    EXPECT_TRUE(server_.Context().DB->QueryRowxContext(velk::Context::Background(), sql).Scan({&n})) << sql;
    return n;
  }
  // The application's grant rows, sorted.
  std::vector<std::string> Granted(const std::string& app) {
    // Reads through the server's own service instead of by SQL; a failed read is reported and then
    // counts as an empty list. Callers write their expected ids in ascending order to match the
    // sort.
    auto ids = Relations().GetApiInterfaceByApplicationId(velk::Context::Background(), app);
    EXPECT_TRUE(ids);
    std::vector<std::string> out = ids ? *ids : std::vector<std::string>{};
    std::sort(out.begin(), out.end());
    return out;
  }
  // Plants rows directly, past the routes, so the backend's call log stays empty. Row ids are
  // application id plus interface id, such as "app1i1". The values are pasted into the SQL
  // unescaped, so pass plain ids without quotes.
  void Grant(const std::string& app, const std::vector<std::string>& ids) {
    for (const auto& id : ids)
      Sql("INSERT INTO api_interface_application_relation (id, application_id, api_interface_id) VALUES ('" + app +
          id + "', '" + app + "', '" + id + "')");
  }
  velk::service::ApplicationRelationService& Relations() {
    return *server_.Context().Applications->ApiInterfaceRelationService;
  }

  // Must stay declared before `server_`, which is given its address: members are built in this
  // order and destroyed in reverse, so the backends outlive the server.
  FakeBackends backends_;
  TestServer server_{{.backends = &backends_}};
};

TEST_F(ApplicationGrantRoutes, AddGrantsOnePermissionPerInterfaceToTheApplicationsRole) {
  auto r = Call("POST", "/application/add", R"({"application_id":"app1","api_interface_ids":["i1","i2"],"create_by_user_id":5})");
  ASSERT_EQ(Code(r), 0) << r.body;
  EXPECT_EQ(json::serialize(json::parse(r.body).at("data")), "{}");
  auto calls = backends_->Calls(kGrant);
  // Two interfaces travel in one batch call, not in a call each.
  ASSERT_EQ(calls.size(), 1u);
  auto sent = calls[0].Request<pb::BatchCreateResourcePermissionRequest>();
  ASSERT_EQ(sent.resource_permissions_size(), 2);
  for (int i = 0; i < 2; ++i) {
    const auto& p = sent.resource_permissions(i);
    EXPECT_EQ(p.resource_id(), i == 0 ? "i1" : "i2");
    EXPECT_EQ(p.entity_id(), "r1");
    EXPECT_EQ(p.entity_type(), 4);
    EXPECT_EQ(p.effect(), 2);
    EXPECT_EQ(p.auth_space_id(), "1");
    EXPECT_TRUE(p.create_by().empty()) << "the acting user is not sent";
  }
  EXPECT_EQ(calls[0].Metadata("lang"), "en");
  EXPECT_EQ(Granted("app1"), (std::vector<std::string>{"i1", "i2"}));
}

TEST_F(ApplicationGrantRoutes, AddWithoutARoleOrRefusedByTheBackendStoresNothing) {
  auto norole = Call("POST", "/application/add", R"({"application_id":"app2","api_interface_ids":["i1"],"create_by_user_id":5})");
  EXPECT_EQ(Code(norole), 300110) << norole.body;
  EXPECT_TRUE(backends_->Calls().empty()) << "no backend call without a role";

  // The application has its role this time, so the request does reach the backend; its refusal
  // must come before any insert, which the empty row list shows.
  backends_->SetAnswer(kGrant, Refused(22));
  EXPECT_EQ(Code(Call("POST", "/application/add", R"({"application_id":"app1","api_interface_ids":["i1"],"create_by_user_id":5})")),
            300110);
  EXPECT_TRUE(Granted("app1").empty());

  // A permission that exists already counts as made: the local rows follow.
  backends_->SetAnswer(kGrant, Refused(32));
  auto exists = Call("POST", "/application/add", R"({"application_id":"app1","api_interface_ids":["i1"],"create_by_user_id":5})");
  EXPECT_EQ(Code(exists), 0) << exists.body;
  // This row is what the next request collides with: the backend still answers 32, which counts as
  // made, and then the insert of the same grant fails.
  EXPECT_EQ(Granted("app1"), (std::vector<std::string>{"i1"}));
  // ... unless the row is there too: the refused insert is the answer.
  EXPECT_EQ(Code(Call("POST", "/application/add", R"({"application_id":"app1","api_interface_ids":["i1"],"create_by_user_id":5})")),
            300000);
  // Here the list is missing altogether, which gets a code of its own, different from that of a
  // refused grant or a refused insert.
  EXPECT_EQ(Code(Call("POST", "/application/add", R"({"application_id":"app1","create_by_user_id":5})")), 300016);
}

// A 60 KB Accept-Language: the backend call is made and answered, the texts are chosen as by its
// first entry, and what travels to the backend is no longer than a metadata value may be.
TEST_F(ApplicationGrantRoutes, AHugeAcceptLanguageStillCallsTheBackend) {
  // Grows by 9 characters a step from 5, ending at 61,448. The first entry has no q and so weighs
  // 1, above the 0.5 of the others, which is why the texts must equal those for a plain "zh-CN".
  std::string huge = "zh-CN";
  while (huge.size() < 60 * 1024) huge += ",en;q=0.5";
  const std::string body = R"({"application_id":"app1","api_interface_ids":["i1"],"create_by_user_id":5})";
  // Separate from Call, which fixes Accept-Language at "en".
  auto send = [&](const std::string& language) {
    return server_.Do("POST", "/api/v2/application/apiinterface/relation/application/add", body,
                      {{"Content-Type", "application/json"}, {"Accept-Language", language}});
  };
  // A refusal is used first because its answer carries a friendly message whose language can be
  // compared; it also stores nothing, so the successful add below can still insert i1.
  backends_->SetAnswer(kGrant, Refused(22));
  auto usual = send("zh-CN");
  auto big = send(huge);
  ASSERT_EQ(Code(big), 300110) << big.body.substr(0, 300);
  EXPECT_EQ(json::parse(big.body).at("friendly_message"), json::parse(usual.body).at("friendly_message"));

  // Drops the two refused calls from the log, so that the count of one below covers the accepted
  // request alone.
  backends_->ClearCalls();
  backends_->SetAnswer(kGrant, Answer::Reply(pb::BatchCreateResourcePermissionResponse()));
  auto ok = send(huge);
  ASSERT_EQ(Code(ok), 0) << ok.body.substr(0, 300);
  EXPECT_EQ(Granted("app1"), (std::vector<std::string>{"i1"}));
  auto calls = backends_->Calls(kGrant);
  ASSERT_EQ(calls.size(), 1u);
  // A `lang` that was not sent counts as length 0, so leaving it out satisfies the bound as well
  // as shortening it does.
  const auto lang = calls[0].Metadata("lang");
  EXPECT_LE(lang.value_or("").size(), 8u * 1024) << "over gRPC's metadata limit";
}

TEST_F(ApplicationGrantRoutes, RemoveWithdrawsThePermissionsThenTheRows) {
  // Only local rows are planted: the fake keeps no permissions and accepts the removal of any id.
  Grant("app1", {"i1", "i2", "i3"});
  auto r = Call("DELETE", "/application/remove",
                R"({"application_id":"app1","api_interface_ids":["i1","i3"],"delete_by_user_id":5})");
  ASSERT_EQ(Code(r), 0) << r.body;
  auto calls = backends_->Calls(kRevoke);
  ASSERT_EQ(calls.size(), 1u);
  auto sent = calls[0].Request<pb::BatchRemoveResourcePermissionRequest>();
  EXPECT_EQ(Strings(sent.resource_ids()), (std::vector<std::string>{"i1", "i3"}));
  EXPECT_EQ(Strings(sent.entity_ids()), (std::vector<std::string>{"r1"}));
  EXPECT_EQ(sent.auth_space_id(), "1");
  // The acting user travels as text here, unlike in a grant, where the field stays empty.
  EXPECT_EQ(sent.delete_by(), "5");
  EXPECT_EQ(Granted("app1"), (std::vector<std::string>{"i2"}));

  backends_->ClearCalls();
  auto empty = Call("DELETE", "/application/remove", R"({"application_id":"app1","api_interface_ids":[],"delete_by_user_id":5})");
  EXPECT_EQ(Code(empty), 300001);
  EXPECT_EQ(backends_->Calls(kRevoke).size(), 1u) << "the removal is sent before the local refusal";
  EXPECT_EQ(Granted("app1"), (std::vector<std::string>{"i2"}));

  // With the backend refusing, i2 must keep its row: rows go only after the permissions are
  // withdrawn.
  backends_->SetAnswer(kRevoke, Refused(22));
  EXPECT_EQ(Code(Call("DELETE", "/application/remove", R"({"application_id":"app1","api_interface_ids":["i2"],"delete_by_user_id":5})")),
            300110);
  EXPECT_EQ(Granted("app1"), (std::vector<std::string>{"i2"}));
  EXPECT_EQ(Code(Call("DELETE", "/application/remove", R"({"application_id":"app9","api_interface_ids":["i2"],"delete_by_user_id":5})")),
            300110);
}

TEST_F(ApplicationGrantRoutes, UpdateGrantsTheNewAndWithdrawsTheRemovedOnly) {
  Grant("app1", {"i1", "i2"});
  // The same two ids in reverse order: the lists are compared as sets, so no difference is found
  // and no call is made.
  auto same = Call("PUT", "/application/update", R"({"application_id":"app1","api_interface_ids":["i2","i1"],"update_by_user_id":5})");
  EXPECT_EQ(Code(same), 0) << same.body;
  EXPECT_TRUE(backends_->Calls().empty()) << "the current set changes nothing";

  // From {i1, i2} to {i2, i3}: i3 is new and is granted, i1 is gone and is withdrawn, and i2 is in
  // both and appears in neither call.
  auto changed = Call("PUT", "/application/update",
                      R"({"application_id":"app1","api_interface_ids":["i2","i3"],"update_by_user_id":5})");
  ASSERT_EQ(Code(changed), 0) << changed.body;
  auto grants = backends_->Calls(kGrant);
  ASSERT_EQ(grants.size(), 1u);
  auto granted = grants[0].Request<pb::BatchCreateResourcePermissionRequest>();
  ASSERT_EQ(granted.resource_permissions_size(), 1);
  EXPECT_EQ(granted.resource_permissions(0).resource_id(), "i3");
  auto revokes = backends_->Calls(kRevoke);
  ASSERT_EQ(revokes.size(), 1u);
  auto revoked = revokes[0].Request<pb::BatchRemoveResourcePermissionRequest>();
  EXPECT_EQ(Strings(revoked.resource_ids()), (std::vector<std::string>{"i1"}));
  EXPECT_EQ(revoked.delete_by(), "5");
  EXPECT_EQ(Granted("app1"), (std::vector<std::string>{"i2", "i3"}));

  backends_->ClearCalls();
  // An empty list is a valid target here, while the remove route answers it with 300001: both
  // remaining grants are withdrawn in one call.
  ASSERT_EQ(Code(Call("PUT", "/application/update", R"({"application_id":"app1","api_interface_ids":[],"update_by_user_id":5})")), 0);
  EXPECT_TRUE(backends_->Calls(kGrant).empty());
  EXPECT_EQ(backends_->Calls(kRevoke).size(), 1u);
  EXPECT_TRUE(Granted("app1").empty());

  // An application without a role: nothing to change is fine, a change is 300110.
  backends_->ClearCalls();
  EXPECT_EQ(Code(Call("PUT", "/application/update", R"({"application_id":"app2","api_interface_ids":[],"update_by_user_id":5})")), 0);
  // Asking for i1 makes a difference to apply, and that needs a role; the empty list before it
  // equalled the current set, so the missing role did not matter.
  EXPECT_EQ(Code(Call("PUT", "/application/update", R"({"application_id":"app2","api_interface_ids":["i1"],"update_by_user_id":5})")),
            300110);
  EXPECT_TRUE(backends_->Calls().empty());
}

TEST_F(ApplicationGrantRoutes, TheRoleRelationIsMadeInTheBackendFirstAndUndoneByDeletingTheRole) {
  const auto ctx = velk::Context::Background();
  // Calls the service directly instead of through a route. The row it stores for app2 is what the
  // delete steps further down work on.
  ASSERT_TRUE(Relations().CreateApplicationRoleRelation(ctx, "app2", "r2", 5));
  auto rel = backends_->Calls(kRelate);
  ASSERT_EQ(rel.size(), 1u);
  auto sent = rel[0].Request<pb::CreateRoleAppRelRequest>();
  EXPECT_EQ(sent.role_id(), "r2");
  EXPECT_EQ(sent.app_id(), "app2");
  EXPECT_EQ(sent.auth_space_id(), "1");
  EXPECT_EQ(sent.create_by(), "5");
  auto role = Relations().GetRoleByApplicationId(ctx, "app2");
  ASSERT_TRUE(role);
  EXPECT_EQ(*role, "r2");

  backends_->SetAnswer(kRelate, Refused(25));  // the relation exists there already
  ASSERT_TRUE(Relations().CreateApplicationRoleRelation(ctx, "app3", "r3", 5));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM application_role_relation WHERE id = 'app3r3'"), 1);
  // Sub-code 22 is a real refusal, unlike 25 above: it comes back as RoleIsNotFound and no row is
  // written for app4.
  backends_->SetAnswer(kRelate, Refused(22));
  auto refused = Relations().CreateApplicationRoleRelation(ctx, "app4", "r4", 5);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(velk::entity::RoleIsNotFound));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM application_role_relation WHERE application_id = 'app4'"), 0);

  // Deleting runs in three steps: the role, then its relation in the backend, then the local row.
  // A refusal of the first must leave the other two undone, so that the delete can be repeated, as
  // it is below.
  backends_->SetAnswer(kDeleteRole, Refused(22));
  auto kept = Relations().DeleteApplicationRoleRelation(ctx, "app2", "r2", 6);
  ASSERT_FALSE(kept);
  EXPECT_TRUE(kept.error().Is(velk::entity::RoleIsNotFound));
  EXPECT_TRUE(backends_->Calls(kUnrelate).empty()) << "nothing follows a refused role delete";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM application_role_relation WHERE id = 'app2r2'"), 1);

  backends_->SetAnswer(kDeleteRole, Answer::Reply(pb::DeleteRoleResponse()));
  ASSERT_TRUE(Relations().DeleteApplicationRoleRelation(ctx, "app2", "r2", 6));
  // The refused attempt is in the log as well, since nothing cleared it; the last entry is the
  // accepted one. User 6 differs from the creator 5, so a mix-up of the two would show.
  auto del = backends_->Calls(kDeleteRole).back().Request<pb::DeleteRoleRequest>();
  EXPECT_EQ(del.id(), "r2");
  EXPECT_EQ(del.delete_by(), "6");
  EXPECT_EQ(del.auth_space_id(), "1");
  auto unrel = backends_->Calls(kUnrelate);
  // One call over both attempts, as the refused one stopped before this step.
  ASSERT_EQ(unrel.size(), 1u);
  auto u = unrel[0].Request<pb::DeleteRoleAppRelRequest>();
  EXPECT_EQ(u.role_id(), "r2");
  EXPECT_EQ(Strings(u.app_ids()), (std::vector<std::string>{"app2"}));
  EXPECT_TRUE(u.delete_by().empty());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM application_role_relation WHERE id = 'app2r2'"), 0);
}

}  // namespace
