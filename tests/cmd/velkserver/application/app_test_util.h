/*
 * The helpers and fixture drive the application routes over HTTP while the gRPC calls the server
 * makes land in a fake. SetUp empties the tables that a create fills and scripts a default answer
 * for each backend method used, so a test replaces just the answers it is about. A test then sends
 * its request through Call and judges the outcome by the reply's code, the rows left in the
 * database and the backend calls recorded.
 */
#pragma once
// Shared pieces of the application route tests: the backend paths, scripted answers and the
// server over this process's database with every backend faked in process.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <map>
#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/application/application.pb.h"
#include "api/torv/svc/authorization/resource_permission.pb.h"
#include "api/torv/svc/authorization/role.pb.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/server/server_fixture.h"

namespace velk::test::app {

namespace json = boost::json;
using test_support::Answer;
using testing::FakeBackends;
using testing::HttpReply;
using testing::TestServer;

// Each prefix ends in a slash, so kApp + "RemoveApplication" is the full method path that a
// scripted answer is keyed by.
inline const std::string kApp = "/zel.svc.application.ApplicationService/";
inline const std::string kRole = "/brel.svc.authorization.RoleService/";
inline const std::string kRel = "/brel.svc.authorization.RoleEntityRelationService/";
inline const std::string kPerm = "/brel.svc.authorization.ResourcePermissionService/";

// A failed backend call carrying the authorization backend's sub-code.
inline Answer Refused(int sub_code, grpc::StatusCode status = grpc::StatusCode::FAILED_PRECONDITION) {
  // The record travels as a detail of the failed status, so refusals with the same status and text
  // still differ by sub-code.
  zel::common::ErrorMessage m;
  m.set_code(zel::common::ErrorCode(1));
  m.set_sub_code(sub_code);
  m.set_message("refused");
  return Answer::Fail(status, "refused", {&m});
}

// Fills the id and type alone; the other fields read as their proto defaults.
inline Answer AppReply(const std::string& id, int64_t type = 1) {
  zel::svc::application::CreateApplicationResponse r;
  r.mutable_application()->set_id(id);
  r.mutable_application()->set_type(type);
  return Answer::Reply(r);
}

inline Answer RoleReply(const std::string& id, const std::string& code) {
  brel::svc::authorization::CreateRoleResponse r;
  r.mutable_role()->set_id(id);
  r.mutable_role()->set_code(code);
  return Answer::Reply(r);
}

// gtest builds a new fixture, with its own fakes and server, for each test, but the database is
// shared, so rows outlive a test until the next SetUp deletes them.
class AppRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body.
    ASSERT_TRUE(server_.ok()) << server_.error();
    for (const char* t :
         {"application_authorization", "application_role_relation", "api_interface_application_relation"})
      ASSERT_TRUE(test::mysql::TestDatabase::Shared().Exec(std::string("DELETE FROM ") + t));
    backends_->SetAnswer(kApp + "CreateApplication", AppReply("app-1"));
    // The role's code is the id of the application scripted above, app-1, which ties the two
    // together.
    backends_->SetAnswer(kRole + "CreateRole", RoleReply("role-1", "app-1"));
    backends_->SetAnswer(kRel + "CreateRoleAppRel", Answer::Reply(google::protobuf::Empty()));
    backends_->SetAnswer(kPerm + "BatchCreateResourcePermission",
                         Answer::Reply(brel::svc::authorization::BatchCreateResourcePermissionResponse()));
    backends_->SetAnswer(kPerm + "BatchRemoveResourcePermission", Answer::Reply(google::protobuf::Empty()));
    backends_->SetAnswer(kApp + "RemoveApplication", Answer::Reply(zel::svc::application::RemoveApplicationResponse()));
    backends_->SetAnswer(kRole + "DeleteRole", Answer::Reply(brel::svc::authorization::DeleteRoleResponse()));
    backends_->SetAnswer(kRel + "DeleteRoleAppRel", Answer::Reply(google::protobuf::Empty()));
    backends_->SetAnswer(kRole + "UpdateRole", Answer::Reply(brel::svc::authorization::UpdateRoleResponse()));
    // No role of the name: an undo that looks for one coded with its application finds none.
    backends_->SetAnswer(kRole + "GetRole", Refused(22, grpc::StatusCode::UNKNOWN));
  }

  HttpReply Call(const std::string& method, const std::string& path, const std::string& body) {
    return server_.Do(method, "/api/v2/application" + path, body,
                      {{"Content-Type", "application/json"}, {"Accept-Language", "en"}});
  }
  // Throws when the body is not JSON, which gtest reports as a failure of the test.
  static json::value Body(const HttpReply& r) { return json::parse(r.body); }
  static int64_t Code(const HttpReply& r) { return Body(r).at("code").to_number<int64_t>(); }

  // `where` is appended as it stands and must bring its own WHERE keyword.
  int64_t Rows(const std::string& table, const std::string& where = "") {
    // Starts at -1, which no count can equal, so a failed query is not taken for an empty table.
    int64_t n = -1;
    EXPECT_TRUE(server_.Context()
                    .DB->QueryRowxContext(Context::Background(), "SELECT COUNT(*) FROM " + table + " " + where)
                    .Scan({&n}));
    return n;
  }
  // The backend methods called, in order, among those named (suffixes of the paths).
  std::vector<std::string> Called(const std::vector<std::string>& among) {
    // The order is that of the calls, not of `among`, and a repeated call is listed again.
    std::vector<std::string> out;
    for (const auto& c : backends_->Calls()) {
      auto rpc = c.method.substr(c.method.rfind('/') + 1);
      for (const auto& a : among)
        if (rpc == a) out.push_back(rpc);
    }
    return out;
  }

  // Declared before server_, which holds its address: members are destroyed in reverse, so the
  // fakes outlive the server.
  FakeBackends backends_;
  TestServer server_{{.backends = &backends_}};
};

inline const std::string kCreateBody =
    R"({"name":"app1","comment":"c","authorization_expire_option":{"never_expire":true},)"
    R"("create_by_user_id":7,"create_by_user_name":"admin","api_interface_ids":["i1","i2"]})";

// The application the create of kCreateBody registers, as the backend keeps it.
inline zel::svc::application::Application OurApplication(const std::string& id) {
  // Keep in step with kCreateBody: its comment "c" is the description here, its numeric user id 7
  // the string "7", and its name serves as display name too.
  zel::svc::application::Application a;
  a.set_id(id);
  a.set_name("app1");
  a.set_display_name("app1");
  a.set_description("c");
  a.set_create_by("7");
  a.set_type(1);
  return a;
}

}  // namespace velk::test::app
