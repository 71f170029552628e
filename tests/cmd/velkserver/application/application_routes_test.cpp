// The application routes of "/api/v2/application" through the real server, over this process's
// database and Redis, with the application and authorization backends faked in process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/utils/time.h"

#include "cmd/velkserver/internal/config/config.h"
#include "tests/cmd/velkserver/apiinterface/claims.h"
#include "tests/cmd/velkserver/apiinterface/resource_store.h"
#include "tests/cmd/velkserver/application/app_store.h"
#include "tests/cmd/velkserver/application/app_test_util.h"
#include "tests/support/http/posts_at_once.h"

namespace {

using namespace velk::test::app;
namespace pb = brel::svc::authorization;
namespace apb = zel::svc::application;

const std::vector<std::string> kCreateSteps = {"CreateApplication", "GetApplicationByAppName",
                                               "CreateRole",        "GetRole",
                                               "CreateRoleAppRel",  "BatchCreateResourcePermission"};
const std::vector<std::string> kDeleteSteps = {"BatchRemoveResourcePermission", "RemoveApplication", "DeleteRole",
                                               "DeleteRoleAppRel"};

class ApplicationRoutes : public AppRoutes {
 protected:
  // A create of the name holds its claim until it is over, its undo included.
  static void WaitUntilTheNameIsFree(TestServer& server, const std::string& name) {
    ASSERT_TRUE(velk::test::claims::WaitUntilFree(*server.Context().DB, velk::test::claims::kApplicationName, name))
        << "a create of " << name << " still runs";
  }
};

TEST_F(ApplicationRoutes, CreateCallsTheBackendsInOrderAndStoresTheRowAndTheRelations) {
  auto r = Call("POST", "/create", kCreateBody);
  ASSERT_EQ(Code(r), 0) << r.body;
  const auto body = Body(r);
  const auto& app = body.at("data").at("application");
  EXPECT_EQ(app.at("id"), "app-1");
  EXPECT_EQ(app.at("name"), "app1");
  EXPECT_EQ(app.at("authorization_status"), 1);
  EXPECT_EQ(app.at("authorization_expire_option").at("never_expire"), true);
  EXPECT_TRUE(app.at("api_interfaces").is_null());

  EXPECT_EQ(Called(kCreateSteps), (std::vector<std::string>{"CreateApplication", "CreateRole", "CreateRoleAppRel",
                                                            "BatchCreateResourcePermission"}));
  auto create = backends_->Calls(kApp + "CreateApplication").at(0).Request<apb::CreateApplicationRequest>();
  EXPECT_EQ(create.name(), "app1");
  EXPECT_EQ(create.display_name(), "app1");
  EXPECT_EQ(create.description(), "c");
  EXPECT_EQ(create.create_by(), "7");
  EXPECT_EQ(create.type(), 1);
  EXPECT_FALSE(create.is_sso_enabled());
  auto role = backends_->Calls(kRole + "CreateRole").at(0).Request<pb::CreateRoleRequest>();
  EXPECT_EQ(role.name(), "app1");
  EXPECT_EQ(role.code(), "app-1");
  EXPECT_FALSE(role.has_enable_until());
  EXPECT_EQ(role.create_by(), "7");

  EXPECT_EQ(Rows("application_authorization",
                 "WHERE id='app-1' AND name='app1' AND never_expire=1 AND "
                 "authorization_status=1 AND create_by_user_name='admin'"),
            1);
  EXPECT_EQ(Rows("application_role_relation", "WHERE application_id='app-1' AND role_id='role-1'"), 1);
  EXPECT_EQ(Rows("api_interface_application_relation", "WHERE application_id='app-1'"), 2);

  // The name is taken now: nothing reaches a backend.
  backends_->ClearCalls();
  auto again = Call("POST", "/create", kCreateBody);
  EXPECT_EQ(Code(again), 300087);
  EXPECT_TRUE(backends_->Calls().empty());
}

TEST_F(ApplicationRoutes, CreateWithAnExpiryGivesTheRoleItsEnd) {
  auto r =
      Call("POST", "/create",
           R"({"name":"app1","authorization_expire_option":{"never_expire":false,"expire_time":"2030-02-03 04:05:06"},)"
           R"("create_by_user_id":7,"create_by_user_name":"admin","api_interface_ids":["i1"]})");
  ASSERT_EQ(Code(r), 0) << r.body;
  auto role = backends_->Calls(kRole + "CreateRole").at(0).Request<pb::CreateRoleRequest>();
  ASSERT_TRUE(role.has_enable_until());
  EXPECT_GT(role.enable_until().seconds(), 1'800'000'000);
  EXPECT_EQ(Rows("application_authorization", "WHERE never_expire=0 AND expire_at='2030-02-03 04:05:06'"), 1);
}

TEST_F(ApplicationRoutes, CreateRefusesBadRequestsBeforeAnyBackendCall) {
  struct Case {
    const char* what;
    std::string body;
    int64_t code;
  };
  const std::string tail = R"(,"create_by_user_id":7,"create_by_user_name":"admin")";
  for (const auto& c : std::vector<Case>{
           {"month 13",
            R"({"name":"a","authorization_expire_option":{"never_expire":false,"expire_time":"2024-13-01 00:00:00"})" +
                tail + R"(,"api_interface_ids":["i1"]})",
            300090},
           {"no expire option", R"({"name":"a")" + tail + R"(,"api_interface_ids":["i1"]})", 300016},
           {"option without never_expire",
            R"({"name":"a","authorization_expire_option":{"expire_time":"2030-01-01 00:00:00"})" + tail +
                R"(,"api_interface_ids":["i1"]})",
            300016},
           {"no interface list", R"({"name":"a","authorization_expire_option":{"never_expire":true})" + tail + "}",
            300016},
           {"empty interface list",
            R"({"name":"a","authorization_expire_option":{"never_expire":true})" + tail + R"(,"api_interface_ids":[]})",
            300090},
           {"expiring without a time",
            R"({"name":"a","authorization_expire_option":{"never_expire":false})" + tail +
                R"(,"api_interface_ids":["i1"]})",
            300090},
       }) {
    backends_->ClearCalls();
    auto r = Call("POST", "/create", c.body);
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(Code(r), c.code) << c.what << ": " << r.body;
    EXPECT_TRUE(backends_->Calls().empty()) << c.what;
  }
  EXPECT_EQ(Rows("application_authorization"), 0);
}

// A repeated create takes over what an earlier attempt left in the backends, but only an
// application made as this create asks for it by a user of ours, and its role: never another
// owner's application (and secret), whatever its type, or role.
TEST_F(ApplicationRoutes, ARepeatedCreateAdoptsOnlyOurOwnApplicationAndRole) {
  struct Case {
    const char* what;
    int64_t existing_type;
    std::string existing_role_code;
    int64_t code;
    std::string create_by = "7", description = "c";
  };
  for (const auto& c : std::vector<Case>{{"ours", 1, "app-9", 0},
                                         {"ours, made by another user of ours", 1, "app-9", 0, "12"},
                                         {"foreign application", 2, "app-9", 300087},
                                         {"another owner's of our type", 1, "app-9", 300087, "other-system"},
                                         {"ours, with another comment", 1, "app-9", 300087, "7", "theirs"},
                                         {"foreign role", 1, "someone-else", 300111}}) {
    SCOPED_TRACE(c.what);
    SetUp();
    backends_->ClearCalls();
    backends_->SetAnswer(kApp + "CreateApplication", Refused(17));
    apb::GetApplicationByAppNameResponse existing;
    existing.mutable_application()->set_id("app-9");
    existing.mutable_application()->set_name("app1");
    existing.mutable_application()->set_display_name("app1");
    existing.mutable_application()->set_description(c.description);
    existing.mutable_application()->set_create_by(c.create_by);
    existing.mutable_application()->set_type(c.existing_type);
    backends_->SetAnswer(kApp + "GetApplicationByAppName", Answer::Reply(existing));
    backends_->SetAnswer(kRole + "CreateRole", Refused(23));
    pb::GetRoleResponse role;
    role.mutable_role()->set_id("role-9");
    role.mutable_role()->set_code(c.existing_role_code);
    backends_->SetAnswer(kRole + "GetRole", Answer::Reply(role));

    auto r = Call("POST", "/create", kCreateBody);
    EXPECT_EQ(Code(r), c.code) << r.body;
    EXPECT_EQ(backends_->Calls(kRole + "CreateRole").size(), c.code != 300087 ? 1u : 0u);
    EXPECT_TRUE(backends_->Calls(kApp + "RemoveApplication").empty());
    EXPECT_EQ(Rows("application_authorization", "WHERE id='app-9'"), c.code == 0 ? 1 : 0);
    EXPECT_EQ(Rows("application_role_relation", "WHERE role_id='role-9'"), c.code == 0 ? 1 : 0);
    if (c.code == 0) {
      EXPECT_EQ(Body(r).at("data").at("application").at("id"), "app-9");
      auto get = backends_->Calls(kRole + "GetRole").at(0).Request<pb::GetRoleRequest>();
      EXPECT_EQ(get.name(), "app1");
    }
  }
}

TEST_F(ApplicationRoutes, ABackendRefusalBecomesItsCode) {
  backends_->SetAnswer(kApp + "CreateApplication", Refused(14));
  EXPECT_EQ(Code(Call("POST", "/create", kCreateBody)), 300086);
  backends_->SetAnswer(kApp + "CreateApplication", AppReply("app-1"));
  backends_->SetAnswer(kRole + "CreateRole", Refused(0, grpc::StatusCode::UNAVAILABLE));
  // Main code 1 with no sub-code: the common table's "request parameter" code.
  EXPECT_EQ(Code(Call("POST", "/create", kCreateBody)), 300016);
  EXPECT_EQ(Rows("application_authorization"), 0);
}

// Identical creates released at once, on one server or split over two sharing the database, and
// against a backend that refuses a second application of one name (and answers a lookup by name):
// one application, one role, one row; every other create answers "already exists" and reaches no
// backend, so nothing the stored row points at is taken back.
TEST_F(ApplicationRoutes, ConcurrentCreatesOfOneNameStoreOneApplication) {
  TestServer second({.backends = &backends_});
  ASSERT_TRUE(second.ok()) << second.error();
  struct Case {
    const char* what;
    bool two_servers;
    bool refusing;
  };
  for (const auto& c : {Case{"one server", false, false}, Case{"two servers", true, false},
                        Case{"two servers, refusing backend", true, true}}) {
    SCOPED_TRACE(c.what);
    SetUp();
    backends_->ClearCalls();
    std::mutex mu;
    std::map<std::string, std::string> by_name;
    std::atomic<int> next{0};
    backends_->SetHandler(kApp + "CreateApplication", [&](const velk::test_support::ReceivedCall& call) {
      const auto name = call.Request<apb::CreateApplicationRequest>().name();
      std::lock_guard lk(mu);
      if (c.refusing && by_name.contains(name)) return Refused(17);
      return AppReply(by_name[name] = "race-" + std::to_string(next++));
    });
    backends_->SetHandler(kApp + "GetApplicationByAppName", [&](const velk::test_support::ReceivedCall& call) {
      apb::GetApplicationByAppNameResponse r;
      std::lock_guard lk(mu);
      r.mutable_application()->set_id(by_name[call.Request<apb::GetApplicationByAppNameRequest>().app_name()]);
      r.mutable_application()->set_type(1);
      return Answer::Reply(r);
    });
    backends_->SetHandler(kRole + "CreateRole", [](const velk::test_support::ReceivedCall& call) {
      auto code = call.Request<pb::CreateRoleRequest>().code();
      return RoleReply("role-" + code, code);
    });
    constexpr int kClients = 50;
    auto replies = velk::testing::PostAtOnce(kClients, [&](int i) {
      return velk::testing::RacedPost{c.two_servers && i % 2 ? second.Port() : server_.Port(),
                                      "/api/v2/application/create", kCreateBody};
    });
    EXPECT_EQ(velk::testing::CodesOf(replies), (std::map<int64_t, int>{{0, 1}, {300087, kClients - 1}}));
    EXPECT_EQ(Rows("application_authorization"), 1);
    EXPECT_EQ(Called({"CreateApplication", "CreateRole", "RemoveApplication", "DeleteRole"}),
              (std::vector<std::string>{"CreateApplication", "CreateRole"}));
    EXPECT_EQ(Rows("application_authorization", "WHERE id='race-0'"), 1);
    EXPECT_EQ(Rows("application_role_relation", "WHERE application_id='race-0' AND role_id='role-race-0'"), 1);
    EXPECT_EQ(Rows("api_interface_application_relation", "WHERE application_id='race-0'"), 2);
  }
}

// An application of the backend that a stored row holds under another name (the row was renamed)
// is not stored twice; the role made for it goes back, the application stays.
TEST_F(ApplicationRoutes, ACreateMeetingAStoredApplicationUnderAnotherNameStoresNothing) {
  ASSERT_EQ(Code(Call("POST", "/create", kCreateBody)), 0);
  ASSERT_EQ(Code(Call("PUT", "/update", R"({"id":"app-1","name":"renamed","update_by_user_id":9})")), 0);
  backends_->ClearCalls();
  backends_->SetAnswer(kApp + "CreateApplication", Refused(17));
  apb::GetApplicationByAppNameResponse existing;
  *existing.mutable_application() = OurApplication("app-1");
  backends_->SetAnswer(kApp + "GetApplicationByAppName", Answer::Reply(existing));
  backends_->SetAnswer(kRole + "CreateRole", RoleReply("role-2", "app-1"));
  auto r = Call("POST", "/create", kCreateBody);
  EXPECT_EQ(Code(r), 300087) << r.body;
  EXPECT_EQ(Called({"RemoveApplication", "DeleteRole", "DeleteRoleAppRel", "BatchRemoveResourcePermission"}),
            (std::vector<std::string>{"DeleteRole"}));
  EXPECT_EQ(backends_->Calls(kRole + "DeleteRole").at(0).Request<pb::DeleteRoleRequest>().id(), "role-2");
  EXPECT_EQ(Rows("application_authorization", "WHERE id='app-1' AND name='renamed'"), 1);
  EXPECT_EQ(Rows("application_role_relation", "WHERE application_id='app-1' AND role_id='role-1'"), 1);
}

// A step that fails after the backends made their records takes back, newest first, what this
// create made; an application and role taken over from an earlier attempt stay.
TEST_F(ApplicationRoutes, AFailedCreateTakesBackWhatItMade) {
  const std::vector<std::string> kUndo = {"BatchRemoveResourcePermission", "DeleteRoleAppRel", "DeleteRole",
                                          "RemoveApplication"};
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int64_t code;
    std::vector<std::string> undone;
  };
  auto refuse_insert = [] {
    ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(
        "CREATE TRIGGER application_refuse_insert BEFORE INSERT ON application_authorization FOR EACH ROW "
        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'"));
  };
  const std::vector<Case> cases = {
      {"the role refused", [this] { backends_->SetAnswer(kRole + "CreateRole", Refused(14)); }, 300086,
       {"RemoveApplication"}},
      {"the row refused", refuse_insert, 300000, {"DeleteRole", "RemoveApplication"}},
      {"the role relation refused", [this] { backends_->SetAnswer(kRel + "CreateRoleAppRel", Refused(14)); }, 300086,
       {"DeleteRoleAppRel", "DeleteRole", "RemoveApplication"}},
      {"the grants refused",
       [this] { backends_->SetAnswer(kPerm + "BatchCreateResourcePermission", Refused(14)); }, 300086, kUndo},
      {"the row refused after taking over",
       [this, refuse_insert] {
         backends_->SetAnswer(kApp + "CreateApplication", Refused(17));
         apb::GetApplicationByAppNameResponse existing;
         *existing.mutable_application() = OurApplication("app-1");
         backends_->SetAnswer(kApp + "GetApplicationByAppName", Answer::Reply(existing));
         backends_->SetAnswer(kRole + "CreateRole", Refused(23));
         pb::GetRoleResponse role;
         role.mutable_role()->set_id("role-1");
         role.mutable_role()->set_code("app-1");
         backends_->SetAnswer(kRole + "GetRole", Answer::Reply(role));
         refuse_insert();
       },
       300000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    backends_->ClearCalls();
    c.arrange();
    auto r = Call("POST", "/create", kCreateBody);
    ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec("DROP TRIGGER IF EXISTS application_refuse_insert"));
    EXPECT_EQ(Code(r), c.code) << r.body;
    EXPECT_EQ(Called(kUndo), c.undone);
    for (const auto& call : backends_->Calls(kApp + "RemoveApplication"))
      EXPECT_EQ(call.Request<apb::RemoveApplicationRequest>().id(), "app-1");
    for (const auto& call : backends_->Calls(kRole + "DeleteRole")) {
      auto sent = call.Request<pb::DeleteRoleRequest>();
      EXPECT_EQ(sent.id(), "role-1");
      EXPECT_EQ(sent.delete_by(), "7");
    }
    for (const auto& call : backends_->Calls(kPerm + "BatchRemoveResourcePermission")) {
      auto sent = call.Request<pb::BatchRemoveResourcePermissionRequest>();
      EXPECT_EQ(sent.resource_ids_size(), 2);
      ASSERT_EQ(sent.entity_ids_size(), 1);
      EXPECT_EQ(sent.entity_ids(0), "role-1");
    }
    EXPECT_EQ(Rows("application_authorization"), 0);
    EXPECT_EQ(Rows("application_role_relation"), 0);
    EXPECT_EQ(Rows("api_interface_application_relation"), 0);
  }
}

// A refusal that carries the backend's error record is its answer, whatever its status code: the
// undo takes back nothing that call did not make, neither an application or role of the name
// that the create took over nor one it merely found.
TEST_F(ApplicationRoutes, ARefusalCarryingTheBackendsRecordIsNoRecordToTakeBack) {
  apb::GetApplicationByAppNameResponse app;
  *app.mutable_application() = OurApplication("app-9");
  pb::GetRoleResponse role;
  role.mutable_role()->set_id("role-9");
  role.mutable_role()->set_code("app-1");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int64_t code;
    std::vector<std::string> undone;
  };
  const std::vector<Case> cases = {
      {"the application exists, then the role is refused",
       [this] {
         backends_->SetAnswer(kApp + "CreateApplication", Refused(17, grpc::StatusCode::UNKNOWN));
         backends_->SetAnswer(kRole + "CreateRole", Refused(14));
       },
       300086, {}},
      {"the application refused",
       [this] { backends_->SetAnswer(kApp + "CreateApplication", Refused(14, grpc::StatusCode::UNKNOWN)); }, 300086,
       {}},
      {"the role exists, then the row is refused",
       [this] {
         backends_->SetAnswer(kRole + "CreateRole", Refused(23, grpc::StatusCode::DEADLINE_EXCEEDED));
         ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(
             "CREATE TRIGGER application_refuse_insert BEFORE INSERT ON application_authorization FOR EACH ROW "
             "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'"));
       },
       // The role found stays, coded with the application: so does the application, for the next
       // create of the name to take both over.
       300000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    backends_->ClearCalls();
    backends_->SetAnswer(kApp + "GetApplicationByAppName", Answer::Reply(app));
    backends_->SetAnswer(kRole + "GetRole", Answer::Reply(role));
    c.arrange();
    auto r = Call("POST", "/create", kCreateBody);
    ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec("DROP TRIGGER IF EXISTS application_refuse_insert"));
    EXPECT_EQ(Code(r), c.code) << r.body;
    EXPECT_EQ(Called({"RemoveApplication", "DeleteRole", "DeleteRoleAppRel", "BatchRemoveResourcePermission"}),
              c.undone);
    for (const auto& call : backends_->Calls(kApp + "RemoveApplication"))
      EXPECT_EQ(call.Request<apb::RemoveApplicationRequest>().id(), "app-1") << "made by this create";
    EXPECT_EQ(Rows("application_authorization"), 0);
  }
}

// A backend call cut by the request's deadline may have made its record: the undo, on its own
// deadline, finds the application (and its role) by the create's name and takes them back.
TEST_F(ApplicationRoutes, RecordsMadeByCallsCutAtTheDeadlineAreTakenBack) {
  TestServer hasty({.backends = &backends_, .timeout = std::chrono::milliseconds(800)});
  ASSERT_TRUE(hasty.ok()) << hasty.error();
  auto slow = [](Answer a) {
    return [a](const velk::test_support::ReceivedCall&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return a;
    };
  };
  apb::GetApplicationByAppNameResponse app;
  app.mutable_application()->set_id("app-1");
  app.mutable_application()->set_type(1);
  pb::GetRoleResponse role;
  role.mutable_role()->set_id("role-1");
  role.mutable_role()->set_code("app-1");
  struct Case {
    const char* what;
    bool slow_app;  // else the role call is the slow one
  };
  for (const auto& c : {Case{"the application call", true}, Case{"the role call", false}}) {
    SCOPED_TRACE(c.what);
    SetUp();
    backends_->ClearCalls();
    backends_->SetAnswer(kApp + "GetApplicationByAppName", Answer::Reply(app));
    // The role call cut at the deadline made its role; the application call's create made none.
    backends_->SetAnswer(kRole + "GetRole", c.slow_app ? Refused(22, grpc::StatusCode::UNKNOWN) : Answer::Reply(role));
    if (c.slow_app) {
      backends_->SetHandler(kApp + "CreateApplication", slow(AppReply("app-1")));
    } else {
      backends_->SetHandler(kRole + "CreateRole", slow(RoleReply("role-1", "app-1")));
    }
    velk::testing::HttpClient client(hasty.Port());
    auto r = client.Post("/api/v2/application/create", kCreateBody);
    EXPECT_NE(r.status, 200) << r.body;
    for (int i = 0; i < 200 && backends_->Calls(kApp + "RemoveApplication").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Called({"RemoveApplication"}), (std::vector<std::string>{"RemoveApplication"}));
    EXPECT_EQ(backends_->Calls(kApp + "RemoveApplication").at(0).Request<apb::RemoveApplicationRequest>().id(),
              "app-1");
    // No role was asked for when the application call was cut: none is removed.
    EXPECT_EQ(backends_->Calls(kRole + "DeleteRole").size(), c.slow_app ? 0u : 1u);
    EXPECT_EQ(Rows("application_authorization"), 0);
    // The answer came at the deadline and the undo's last call is in, but the create still holds
    // the name until it returns: the next create of the name must not start before it is over.
    WaitUntilTheNameIsFree(hasty, "app1");
  }
}

// A create call that fails without saying whether it acted may have made its record: the undo
// finds the application (or role) of the create's name and takes it back only when it is exactly
// what this create sent, its creator included; any other record of the name stays.
TEST_F(ApplicationRoutes, TheUndoOfAnUnknownOutcomeTakesBackOnlyWhatThisCreateSent) {
  const auto lost = Answer::Fail(grpc::StatusCode::UNAVAILABLE, "connection reset");
  auto app_as = [](const std::string& create_by, int64_t type, const std::string& description) {
    apb::Application a;
    a.set_id("found-app");
    a.set_name("app1");
    a.set_display_name("app1");
    a.set_description(description);
    a.set_create_by(create_by);
    a.set_type(type);
    return a;
  };
  // Else the role call is lost, after making a role of the create's name as the backend gives it
  // back: the fields sent but these.
  struct Role {
    std::string description = "c";
    int64_t type = 0;
    std::string code;  // the one sent when empty
  };
  struct Case {
    const char* what;
    std::optional<apb::Application> app;  // held before; the application call is then lost
    Role role;
    bool app_back, role_back;
    // A role coded with the held application, as an earlier create of ours left both for the next
    // create of the name to take over.
    bool role_held = false;
  };
  // A role coded with the application this create was just given is its own, whatever else the
  // backend made of it: it goes with the application, which never goes without it.
  const std::vector<Case> cases = {
      {"the application, as sent", app_as("7", 1, "c"), {}, true, false},
      {"another owner's application of our type", app_as("other-system", 1, "c"), {}, false, false},
      {"an application made by another user of ours", app_as("8", 1, "c"), {}, false, false},
      {"an application with another comment", app_as("7", 1, "other"), {}, false, false},
      {"the role, as sent", std::nullopt, {}, true, true},
      {"a role with another comment", std::nullopt, {.description = "other", .type = 0, .code = ""}, true, true},
      {"a role of another type", std::nullopt, {.description = "c", .type = 2, .code = ""}, true, true},
      {"another application's role of the name", std::nullopt, {.description = "c", .type = 0, .code = "app-77"}, true, false},
      {"the application, as sent, with the role an earlier create left", app_as("7", 1, "c"), {}, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    backends_->ClearCalls();
    AppStore store(*backends_);
    if (c.role_held) {
      pb::Role held;
      held.set_id("held-role");
      held.set_name("app1");
      held.set_code(c.app->id());
      held.set_description("c");
      held.set_create_by("7");
      store.PutRole(held);
    }
    if (c.app) {
      store.PutApp(*c.app);
      backends_->SetAnswer(kApp + "CreateApplication", lost);
    } else {
      backends_->SetHandler(kRole + "CreateRole", [store, lost, made = c.role](const auto& call) {
        const auto req = call.template Request<pb::CreateRoleRequest>();
        pb::Role role;
        role.set_id("found-role");
        role.set_name(req.name());
        role.set_code(made.code.empty() ? req.code() : made.code);
        role.set_auth_space_id(req.auth_space_id());
        role.set_description(made.description);
        role.set_type(made.type);
        role.set_create_by(req.create_by());
        store.PutRole(role);
        return lost;
      });
    }
    auto r = Call("POST", "/create", kCreateBody);
    EXPECT_NE(Code(r), 0) << r.body;
    const auto apps = store.Apps();
    const auto roles = store.Roles();
    const std::string app_id = c.app ? "found-app" : "app-1";
    EXPECT_EQ(apps.contains(app_id), !c.app_back);
    if (!c.app) {
      EXPECT_EQ(roles.contains("found-role"), !c.role_back);
    }
    for (const auto& call : backends_->Calls(kApp + "RemoveApplication"))
      EXPECT_EQ(call.Request<apb::RemoveApplicationRequest>().id(), app_id);
    EXPECT_EQ(Rows("application_authorization"), 0);
    if (c.role_held) {
      // Both stay together, and the next create of the name takes them over.
      EXPECT_TRUE(roles.contains("held-role"));
      store.Serve(*backends_);
      auto again = Call("POST", "/create", kCreateBody);
      EXPECT_EQ(Code(again), 0) << again.body;
      EXPECT_EQ(Rows("application_authorization"), 1);
    }
  }
}

// Application creates whose backend calls answer after the request's deadline, released together:
// each answers 0 or 503, and once the backends have answered every call no application or role
// is left without its row, nor a row without them. A create answered 503 and sent again answers
// 0 (or "already exists") and leaves one row.
TEST_F(ApplicationRoutes, CreatesAnsweredAfterTheDeadlineLeaveNoRecordWithoutItsRow) {
  AppStore store(*backends_);
  TestServer hasty({.backends = &backends_, .timeout = std::chrono::milliseconds(800)});
  ASSERT_TRUE(hasty.ok()) << hasty.error();
  const std::vector<int> app_ms = {100, 1200, 100, 1500, 2000, 300};
  const std::vector<int> role_ms = {100, 100, 1200, 300, 100, 1800};
  auto slow = [&](std::vector<int> ms) {
    return [store, ms](const velk::test_support::ReceivedCall& call) {
      std::string name;
      if (call.method.ends_with("CreateApplication")) name = call.Request<apb::CreateApplicationRequest>().name();
      else name = call.Request<pb::CreateRoleRequest>().name();
      if (name.starts_with("late")) std::this_thread::sleep_for(std::chrono::milliseconds(ms.at(std::stoul(name.substr(4)))));
      return store.Handle(call);
    };
  };
  backends_->SetHandler(kApp + "CreateApplication", slow(app_ms));
  backends_->SetHandler(kRole + "CreateRole", slow(role_ms));
  auto body = [](size_t i) {
    return R"({"name":"late)" + std::to_string(i) + R"(","comment":"c","authorization_expire_option":{"never_expire":true},)"
           R"("create_by_user_id":7,"create_by_user_name":"admin","api_interface_ids":["i1"]})";
  };
  auto replies = velk::testing::PostAtOnce(static_cast<int>(app_ms.size()), [&](int i) {
    return velk::testing::RacedPost{hasty.Port(), "/api/v2/application/create", body(static_cast<size_t>(i))};
  });
  std::vector<size_t> timed_out;
  for (size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(replies[i].status == 200 || replies[i].status == 503) << replies[i].status << " " << replies[i].body;
    if (replies[i].status == 503) {
      timed_out.push_back(i);
    } else {
      EXPECT_EQ(Code(replies[i]), 0) << replies[i].body;
    }
  }
  EXPECT_GE(timed_out.size(), 4u) << "calls past the deadline";
  auto agree = [&] {
    const auto rows = Rows("application_authorization");
    const auto apps = store.Apps();
    const auto roles = store.Roles();
    if (rows != static_cast<int64_t>(apps.size()) || apps.size() != roles.size()) return false;
    for (const auto& [id, name] : apps)
      if (Rows("application_authorization", "WHERE id='" + id + "'") != 1) return false;
    return true;
  };
  // Every call has been answered once the slowest has; what it made is kept or taken back then.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  bool agreed = false;
  for (int i = 0; i < 40 && !(agreed = agree()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(agreed) << "a record without its row, or a row without its records";
  EXPECT_EQ(Rows("application_authorization"), static_cast<int64_t>(app_ms.size() - timed_out.size()));

  store.Serve(*backends_);
  for (size_t i : timed_out) {
    SCOPED_TRACE(i);
    auto again = Call("POST", "/create", body(i));
    EXPECT_TRUE(Code(again) == 0 || Code(again) == 300087) << again.body;
    EXPECT_EQ(Rows("application_authorization", "WHERE name='late" + std::to_string(i) + "'"), 1);
  }
  EXPECT_TRUE(agree());
}

// A role the undo could not see gone (made by a call that the backend ran after the undo looked,
// or one whose lookup or removal failed) keeps its application: the next create of the name takes
// both over. Without its application, the role coded with a removed application's id made every
// later create of the name answer "role already exists".
TEST_F(ApplicationRoutes, ARoleTheUndoCouldNotTakeBackIsTakenOverWithItsApplication) {
  const auto unavailable = Answer::Fail(grpc::StatusCode::UNAVAILABLE, "connection reset");
  struct Case {
    const char* what;
    bool late_role;                   // the role call runs once the undo's lookup has answered
    std::optional<Answer> lookup;     // what that lookup answers, else the store's answer
    std::optional<Answer> role_gone;  // what the undo's removal of the role answers
  };
  const std::vector<Case> cases = {
      {"the role made after the undo found none", true, std::nullopt, std::nullopt},
      {"the undo's lookup of the role failed", true, unavailable, std::nullopt},
      {"the undo's removal of the role failed", false, std::nullopt, unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    AppStore store(*backends_);
    auto looked = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    if (c.late_role) {
      backends_->SetHandler(kRole + "GetRole", [store, looked, once, lookup = c.lookup](const auto& call) {
        auto a = lookup ? *lookup : store.Handle(call);
        std::call_once(*once, [&] { looked->set_value(); });
        return a;
      });
      // The call's answer is lost on its way back, and the backend makes the role only once the
      // undo has looked for it.
      backends_->SetHandler(kRole + "CreateRole", [store, looked = looked->get_future().share(),
                                                   unavailable](const auto& call) {
        std::thread([store, looked, call] {
          looked.wait_for(std::chrono::seconds(30));
          store.Handle(call);
        }).detach();
        return unavailable;
      });
    }
    if (c.role_gone) {
      backends_->SetAnswer(kRole + "DeleteRole", *c.role_gone);
      ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(
          "CREATE TRIGGER application_refuse_insert BEFORE INSERT ON application_authorization FOR EACH ROW "
          "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'"));
    }
    auto first = Call("POST", "/create", kCreateBody);
    ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec("DROP TRIGGER IF EXISTS application_refuse_insert"));
    EXPECT_TRUE(first.status != 200 || Code(first) != 0) << first.body;
    for (int i = 0; i < 600 && store.Roles().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(store.Roles().size(), 1u) << "the create's role is made";
    store.Serve(*backends_);
    backends_->SetAnswer(kRole + "DeleteRole", Answer::Reply(pb::DeleteRoleResponse()));

    // The next create of the name waits for the undo (it holds the name) and takes over both.
    auto again = Call("POST", "/create", kCreateBody);
    EXPECT_EQ(Code(again), 0) << again.body;
    if (Code(again) != 0) continue;
    const auto apps = store.Apps();
    const auto roles = store.Roles();
    ASSERT_EQ(apps.size(), 1u);
    ASSERT_EQ(roles.size(), 1u);
    const std::string app = apps.begin()->first, role = roles.begin()->first;
    EXPECT_EQ(roles.begin()->second.code(), app);
    EXPECT_EQ(Body(again).at("data").at("application").at("id").as_string(), app);
    EXPECT_EQ(Rows("application_authorization"), 1);
    EXPECT_EQ(Rows("application_role_relation", "WHERE application_id='" + app + "' AND role_id='" + role + "'"), 1);
  }
}

// A create whose backend call stalls past its request's deadline only waits for the call's answer
// from then on: it keeps no database session, so creates of other kinds (an application, an
// interface group, which calls no backend) and of other names find one, while the answer that
// comes in the end is still taken back under the name's lock.
TEST_F(ApplicationRoutes, ACreateWaitingOnAStalledBackendKeepsNoOtherCreateFromASession) {
  for (const char* t : {"api_interface", "api_interface_group"})
    ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(std::string("DELETE FROM ") + t));
  AppStore apps(*backends_);
  velk::test::apiinterface::ResourceStore resources(*backends_);
  // Pools of 4 connections: sessions share 2 of them, which the stalled creates take first.
  TestServer hasty({.backends = &backends_,
                    .configure =
                        [](velk::config::Config& c) {
                          c.Database.Maximum = 4;
                          c.Database.Idle = 4;
                        },
                    .timeout = std::chrono::milliseconds(800)});
  ASSERT_TRUE(hasty.ok()) << hasty.error();
  // The server's named locks are the database server's, shared by every test program: names of
  // this process's own.
  const std::string pid = std::to_string(::getpid());
  const std::string stalled_0 = "stalled-0-" + pid, stalled_1 = "stalled-1-" + pid;
  std::promise<void> release;
  const auto released = release.get_future().share();
  std::atomic<int> stalled{0};
  const std::set<std::string> stalled_codes = {velk::test::apiinterface::ResourceStore::Code(stalled_0),
                                               velk::test::apiinterface::ResourceStore::Code(stalled_1)};
  resources.BeforeCreate([&, released](const std::string& code) {
    if (!stalled_codes.contains(code)) return;
    ++stalled;
    released.wait_for(std::chrono::seconds(30));
  });
  auto interface = [](const std::string& name) {
    return R"({"name":")" + name + R"(","api_path":"/)" + name +
           R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})";
  };
  std::vector<std::thread> waiting;
  for (const std::string& name : {stalled_0, stalled_1})
    waiting.emplace_back([&, name] {
      velk::testing::HttpClient client(hasty.Port());
      auto r = client.Post("/api/v2/application/apiinterface/create", interface(name));
      EXPECT_EQ(r.status, 503) << r.body;
    });
  for (int i = 0; i < 400 && stalled < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(stalled.load(), 2) << "both creates reach the backend";
  // Past their requests' deadlines: answered, they wait for the backend only.
  for (auto& t : waiting) t.join();

  velk::testing::HttpClient client(hasty.Port());
  struct Other {
    const char* what;
    std::string path, body;
  };
  for (const auto& o : std::vector<Other>{
           {"an application", "/api/v2/application/create",
            R"({"name":"app-)" + pid + R"(","authorization_expire_option":{"never_expire":true},)"
            R"("create_by_user_id":7,"create_by_user_name":"a","api_interface_ids":["i1"]})"},
           {"an interface group", "/api/v2/application/apiinterface/group/create",
            R"({"name":"g-)" + pid + R"(","create_by_user_id":7,"create_by_user_name":"a"})"},
           {"an interface of another name", "/api/v2/application/apiinterface/create", interface("prompt-" + pid)},
       }) {
    SCOPED_TRACE(o.what);
    auto r = client.Post(o.path, o.body);
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status == 200) {
      EXPECT_EQ(Code(r), 0) << r.body;
    }
  }
  EXPECT_EQ(stalled.load(), 2);

  release.set_value();
  // The stalled calls answer now; what they made goes back, under the names' locks.
  const std::string deleted = velk::test::apiinterface::kResourceService + "DeleteResource";
  for (int i = 0; i < 600 && backends_->Calls(deleted).size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(backends_->Calls(deleted).size(), 2u);
  EXPECT_FALSE(resources.OfName(stalled_0));
  EXPECT_FALSE(resources.OfName(stalled_1));
  EXPECT_EQ(resources.Made(), 3) << "one resource per create";
  // Each name is free again once its create is over.
  resources.BeforeCreate(nullptr);
  for (const std::string& name : {stalled_0, stalled_1}) {
    auto again = server_.Do("POST", "/api/v2/application/apiinterface/create", interface(name),
                            {{"Content-Type", "application/json"}});
    EXPECT_EQ(Code(again), 0) << again.body;
  }
  EXPECT_EQ(Rows("api_interface", "WHERE name IN ('" + stalled_0 + "', '" + stalled_1 + "')"), 2);
}

TEST_F(ApplicationRoutes, AFailedNameCheckStopsTheCreateBeforeTheBackends) {
  ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(
      "RENAME TABLE application_authorization TO application_authorization_away"));
  auto r = Call("POST", "/create", kCreateBody);
  ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(
      "RENAME TABLE application_authorization_away TO application_authorization"));
  EXPECT_EQ(Code(r), 300001) << r.body;
  EXPECT_TRUE(backends_->Calls().empty());
}

// The id names the application in the role, the row and the relations: a reply without one
// stores nothing.
TEST_F(ApplicationRoutes, ARepliedObjectWithoutItsIdStoresNothing) {
  struct Case {
    const char* what;
    Answer app, role;
    std::vector<std::string> undone;
  };
  const std::vector<Case> cases = {
      {"an application without an id", AppReply(""), RoleReply("role-1", "app-1"), {}},
      {"no application at all", Answer::Reply(apb::CreateApplicationResponse()), RoleReply("role-1", "app-1"), {}},
      {"a role without an id", AppReply("app-1"), RoleReply("", "app-1"), {"RemoveApplication"}},
      {"no role at all", AppReply("app-1"), Answer::Reply(pb::CreateRoleResponse()), {"RemoveApplication"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    backends_->ClearCalls();
    backends_->SetAnswer(kApp + "CreateApplication", c.app);
    backends_->SetAnswer(kRole + "CreateRole", c.role);
    auto r = Call("POST", "/create", kCreateBody);
    EXPECT_EQ(Code(r), 300000) << r.body;
    EXPECT_EQ(Called({"CreateRoleAppRel", "BatchCreateResourcePermission", "RemoveApplication"}), c.undone);
    EXPECT_EQ(backends_->Calls(kRole + "CreateRole").size(), c.undone.empty() ? 0u : 1u);
    EXPECT_EQ(Rows("application_authorization"), 0);
    EXPECT_EQ(Rows("application_role_relation"), 0);
  }
}

TEST_F(ApplicationRoutes, UpdateGivesTheRoleTheNewExpiry) {
  ASSERT_EQ(Code(Call("POST", "/create", kCreateBody)), 0);
  struct Case {
    const char* what;
    std::string option;
    bool never;
    int64_t seconds;  // 0: no expiry time sent
  };
  const auto end = velk::framework::utils::Time::ParseDateTimeLocal("2031-04-05 06:07:08");
  ASSERT_TRUE(end);
  for (const auto& c : std::vector<Case>{
           {"an end", R"({"never_expire":false,"expire_time":"2031-04-05 06:07:08"})", false, end->Unix()},
           {"never", R"({"never_expire":true})", true, 0},
       }) {
    SCOPED_TRACE(c.what);
    backends_->ClearCalls();
    auto r = Call("PUT", "/update",
                  R"({"id":"app-1","authorization_expire_option":)" + c.option + R"(,"update_by_user_id":9})");
    ASSERT_EQ(Code(r), 0) << r.body;
    auto calls = backends_->Calls(kRole + "UpdateRole");
    ASSERT_EQ(calls.size(), 1u);
    auto sent = calls[0].Request<pb::UpdateRoleRequest>();
    EXPECT_EQ(sent.id(), "role-1");
    EXPECT_FALSE(sent.has_status());
    ASSERT_TRUE(sent.has_enable_until());
    EXPECT_EQ(sent.enable_until().never_expired(), c.never);
    EXPECT_EQ(sent.enable_until().has_expired_time(), c.seconds != 0);
    EXPECT_EQ(sent.enable_until().expired_time().seconds(), c.seconds);
    EXPECT_EQ(Rows("application_authorization", std::string("WHERE never_expire=") + (c.never ? "1" : "0")), 1);
  }
}

TEST_F(ApplicationRoutes, CreateReadUpdateListAndDeleteRoundTrip) {
  ASSERT_EQ(Code(Call("POST", "/create", kCreateBody)), 0);
  backends_->SetAnswer(kApp + "CreateApplication", AppReply("app-2"));
  backends_->SetAnswer(kRole + "CreateRole", RoleReply("role-2", "app-2"));
  ASSERT_EQ(Code(Call("POST", "/create",
                      R"({"name":"other","authorization_expire_option":{"never_expire":true},)"
                      R"("create_by_user_id":8,"create_by_user_name":"u","api_interface_ids":["i3"]})")),
            0);

  auto got = Call("POST", "/id", R"({"id":"app-1"})");
  ASSERT_EQ(Code(got), 0) << got.body;
  EXPECT_EQ(Body(got).at("data").at("application").at("comment"), "c");
  EXPECT_EQ(Code(Call("POST", "/id", R"({"id":"nope"})")), 300086);
  EXPECT_EQ(Code(Call("POST", "/id", R"({"id":"app-1","response_option":{}})")), 300016);

  auto exist = Call("POST", "/name", R"({"name":"app1"})");
  ASSERT_EQ(Code(exist), 0);
  EXPECT_EQ(Body(exist).at("data").at("exist"), true);
  EXPECT_EQ(Body(exist).at("data").at("application").at("id"), "app-1");
  auto absent = Call("POST", "/name", R"({"name":"app"})");
  ASSERT_EQ(Code(absent), 0);
  EXPECT_EQ(json::serialize(Body(absent).at("data")), R"({"exist":false})");

  // Status 0 disables the role and leaves its end alone; the grants stay.
  backends_->ClearCalls();
  auto upd =
      Call("PUT", "/update", R"({"id":"app-1","name":"renamed","authorization_status":0,"update_by_user_id":9})");
  ASSERT_EQ(Code(upd), 0) << upd.body;
  EXPECT_EQ(Body(upd).at("data").at("application").at("name"), "renamed");
  EXPECT_EQ(Body(upd).at("data").at("application").at("authorization_status"), 0);
  auto role = backends_->Calls(kRole + "UpdateRole").at(0).Request<pb::UpdateRoleRequest>();
  EXPECT_EQ(role.id(), "role-1");
  EXPECT_EQ(role.status().number(), 1);
  EXPECT_FALSE(role.has_enable_until());
  EXPECT_EQ(role.update_by(), "9");
  EXPECT_TRUE(backends_->Calls(kPerm + "BatchCreateResourcePermission").empty());
  // An update checks no duplicate: another application's name is taken all the same.
  EXPECT_EQ(Code(Call("PUT", "/update", R"({"id":"app-1","name":"other","update_by_user_id":9})")), 0);
  EXPECT_EQ(Rows("application_authorization", "WHERE name='other'"), 2);
  // A unique key of the operator's own, whatever its name, refuses it as "already exists".
  ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(
      "UPDATE application_authorization SET name='renamed' WHERE id='app-1';"
      "ALTER TABLE application_authorization ADD UNIQUE KEY one_name (name)"));
  auto keyed = Call("PUT", "/update", R"({"id":"app-1","name":"other","update_by_user_id":9})");
  ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec("ALTER TABLE application_authorization DROP KEY one_name"));
  EXPECT_EQ(Code(keyed), 300087) << keyed.body;
  EXPECT_EQ(Rows("application_authorization", "WHERE name='other'"), 1);
  // A name alone touches no backend.
  backends_->ClearCalls();
  ASSERT_EQ(Code(Call("PUT", "/update", R"({"id":"app-1","comment":"new","update_by_user_id":9})")), 0);
  EXPECT_TRUE(backends_->Calls().empty());
  EXPECT_EQ(Code(Call("PUT", "/update",
                      R"({"id":"app-1","authorization_expire_option":{"never_expire":false,)"
                      R"("expire_time":"2024-13-01 00:00:00"},"update_by_user_id":9})")),
            300090);

  auto list = Call("POST", "/list", R"({"filter":{"name_filter_fuzzy":"ren"},"paging":{"offset":0,"limit":0}})");
  ASSERT_EQ(Code(list), 0) << list.body;
  EXPECT_EQ(Body(list).at("data").at("total"), 1);
  EXPECT_EQ(Body(list).at("data").at("count"), 1);
  EXPECT_EQ(Body(list).at("data").at("applications").at(0).at("comment"), "new");
  auto page = Call("POST", "/list", R"({"paging":{"offset":0,"limit":1}})");
  ASSERT_EQ(Code(page), 0);
  EXPECT_EQ(Body(page).at("data").at("total"), 2);
  EXPECT_EQ(Body(page).at("data").at("count"), 1);
  EXPECT_EQ(Code(Call("POST", "/list", R"({"filter":{}})")), 300016);

  backends_->ClearCalls();
  auto del = Call("DELETE", "/id", R"({"id":"app-1","delete_by_user_id":9})");
  ASSERT_EQ(Code(del), 0) << del.body;
  EXPECT_EQ(json::serialize(Body(del).at("data")), "{}");
  EXPECT_EQ(Called(kDeleteSteps), kDeleteSteps);
  auto removed = backends_->Calls(kPerm + "BatchRemoveResourcePermission");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(backends_->Calls(kApp + "RemoveApplication").at(0).Request<apb::RemoveApplicationRequest>().id(), "app-1");
  EXPECT_EQ(Rows("application_authorization", "WHERE id='app-1'"), 0);
  EXPECT_EQ(Rows("application_role_relation", "WHERE application_id='app-1'"), 0);
  EXPECT_EQ(Rows("api_interface_application_relation", "WHERE application_id='app-1'"), 0);
  EXPECT_EQ(Code(Call("POST", "/id", R"({"id":"app-1"})")), 300086);
  EXPECT_EQ(Rows("application_authorization"), 1);
}

TEST_F(ApplicationRoutes, DeleteStopsWhenTheBackendKeepsTheApplication) {
  ASSERT_EQ(Code(Call("POST", "/create", kCreateBody)), 0);
  backends_->ClearCalls();
  backends_->SetAnswer(kApp + "RemoveApplication", Refused(14));
  EXPECT_EQ(Code(Call("DELETE", "/id", R"({"id":"app-1","delete_by_user_id":9})")), 300086);
  // The grants are gone already; the row, the role and its relation stay.
  EXPECT_EQ(Called(kDeleteSteps), (std::vector<std::string>{"BatchRemoveResourcePermission", "RemoveApplication"}));
  EXPECT_EQ(Rows("application_authorization"), 1);
  EXPECT_EQ(Rows("application_role_relation"), 1);
}

TEST_F(ApplicationRoutes, BatchDeleteGoesOnPastAFailedIdAndAnswersSuccess) {
  ASSERT_EQ(Code(Call("POST", "/create", kCreateBody)), 0);
  // "ghost" has neither a row nor a role: its delete fails with 300110 after the backend removal.
  auto r = Call("DELETE", "/batch", R"({"ids":["ghost","app-1"],"delete_by_user_id":9})");
  ASSERT_EQ(Code(r), 0) << r.body;
  EXPECT_EQ(backends_->Calls(kApp + "RemoveApplication").size(), 2u);
  EXPECT_EQ(Rows("application_authorization"), 0);
  EXPECT_EQ(Rows("application_role_relation"), 0);
}

}  // namespace

namespace claims = velk::test::claims;

// An application this create made itself stays while a role coded with it stays: the role call
// was refused, yet the backend holds a role of the name coded with the new application, and
// removing the application would leave that role pointing at nothing (every later create of the
// name answering 300111). The next create of the name takes both over.
TEST_F(ApplicationRoutes, TheUndoKeepsItsOwnApplicationWhileARoleCodedWithItStays) {
  AppStore apps(*backends_);
  // The role call makes the role, then answers a refusal that carries the backend's record.
  backends_->SetHandler(kRole + "CreateRole", [&apps](const velk::test_support::ReceivedCall& c) {
    (void)apps.Handle(c);
    return Refused(14);
  });
  auto r = Call("POST", "/create", kCreateBody);
  EXPECT_EQ(Code(r), 300086) << r.body;
  EXPECT_TRUE(backends_->Calls(kApp + "RemoveApplication").empty());
  ASSERT_EQ(apps.Apps().size(), 1u);
  ASSERT_EQ(apps.Roles().size(), 1u);
  EXPECT_EQ(apps.Roles().begin()->second.code(), apps.Apps().begin()->first);

  apps.Serve(*backends_);
  auto again = Call("POST", "/create", kCreateBody);
  EXPECT_EQ(Code(again), 0) << again.body;
  EXPECT_EQ(apps.Apps().size(), 1u);
  EXPECT_EQ(apps.Roles().size(), 1u);
  EXPECT_EQ(Rows("application_authorization"), 1);
}

// A create whose application call answers after the request's deadline keeps its name until what
// the call made is taken back: the same create sent again meanwhile, on another server, waits its
// turn (and answers as a create that ran out of time does) instead of taking over the application
// the first is about to remove; the next create of the name makes one application and one role.
TEST_F(ApplicationRoutes, ARetryWhileTheFirstCreatesCallRunsOnWaitsForItsClaim) {
  AppStore apps(*backends_);
  TestServer first({.backends = &backends_, .timeout = std::chrono::milliseconds(800)});
  TestServer second({.backends = &backends_, .timeout = std::chrono::milliseconds(800)});
  ASSERT_TRUE(first.ok() && second.ok());
  std::promise<void> answer;
  const auto answered = answer.get_future().share();
  std::atomic<int> calls{0};
  // The backend makes the application at once and answers the first call only when let go.
  backends_->SetHandler(kApp + "CreateApplication",
                        [&apps, answered, &calls](const velk::test_support::ReceivedCall& c) {
                          auto made = apps.Handle(c);
                          if (++calls == 1) answered.wait_for(std::chrono::seconds(20));
                          return made;
                        });
  std::thread x([&] {
    velk::testing::HttpClient client(first.Port());
    auto r = client.Post("/api/v2/application/create", kCreateBody);
    EXPECT_EQ(r.status, 503) << r.body;
  });
  for (int i = 0; i < 400 && calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  x.join();
  velk::testing::HttpClient client(second.Port());
  auto y = client.Post("/api/v2/application/create", kCreateBody);
  EXPECT_EQ(y.status, 503) << y.body;
  EXPECT_EQ(calls.load(), 1) << "the retry waits for the first create's claim";
  answer.set_value();
  WaitUntilTheNameIsFree(first, "app1");

  apps.Serve(*backends_);
  auto later = Call("POST", "/create", kCreateBody);
  EXPECT_EQ(Code(later), 0) << later.body;
  ASSERT_EQ(apps.Apps().size(), 1u);
  ASSERT_EQ(apps.Roles().size(), 1u);
  EXPECT_EQ(apps.Roles().begin()->second.code(), apps.Apps().begin()->first);
  EXPECT_EQ(Rows("application_authorization"), 1);
}

// A claim left by a process that died (no longer renewed) holds the name until its expiry, and no
// longer. Names compare as the database compares them: "APP1 " is the name of "app1".
TEST_F(ApplicationRoutes, AClaimLeftByADeadProcessFreesTheNameAtItsExpiry) {
  AppStore apps(*backends_);
  auto& db = *server_.Context().DB;
  TestServer hasty({.backends = &backends_, .timeout = std::chrono::milliseconds(800)});
  ASSERT_TRUE(hasty.ok()) << hasty.error();
  ASSERT_TRUE(claims::Hold(db, claims::kApplicationName, "APP1 ", 60));
  velk::testing::HttpClient client(hasty.Port());
  auto r = client.Post("/api/v2/application/create", kCreateBody);
  EXPECT_EQ(r.status, 503) << r.body;
  EXPECT_TRUE(backends_->Calls(kApp + "CreateApplication").empty());

  ASSERT_TRUE(claims::Drop(db, claims::kApplicationName, "app1"));
  ASSERT_TRUE(claims::Hold(db, claims::kApplicationName, "app1", 1));
  auto later = Call("POST", "/create", kCreateBody);
  EXPECT_EQ(Code(later), 0) << later.body;
  EXPECT_TRUE(claims::WaitUntilFree(db, claims::kApplicationName, "app1", std::chrono::seconds(5))) << "let go once the create is over";
}

// A stalled permission backend holds up only the creates that call it: each failed create's undo
// waits for it holding no connection, while creates of other kinds and names answer at once; and
// the undo's later steps are sent once the held call is cut at its own deadline.
TEST_F(ApplicationRoutes, AStalledTakeBackKeepsNoOtherCreateFromTheDatabase) {
  for (const char* t : {"api_interface", "api_interface_group"})
    ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(std::string("DELETE FROM ") + t));
  velk::test::apiinterface::ResourceStore resources(*backends_);
  TestServer hasty({.backends = &backends_,
                    .configure =
                        [](velk::config::Config& c) {
                          c.Database.Maximum = 4;
                          c.Database.Idle = 4;
                        },
                    .timeout = std::chrono::milliseconds(800)});
  ASSERT_TRUE(hasty.ok()) << hasty.error();
  std::promise<void> release;
  const auto released = release.get_future().share();
  auto held = [released](velk::test_support::Answer a) {
    return [released, a](const velk::test_support::ReceivedCall&) {
      released.wait_for(std::chrono::seconds(40));
      return a;
    };
  };
  // The grants fail at once; their removal is held (the fake backend serves a few calls at a time:
  // only the removals wait).
  backends_->SetAnswer(kPerm + "BatchCreateResourcePermission",
                       Answer::Fail(grpc::StatusCode::UNAVAILABLE, "connection reset"));
  backends_->SetHandler(kPerm + "BatchRemoveResourcePermission", held(Answer::Reply(google::protobuf::Empty())));
  std::atomic<int> next{1};
  backends_->SetHandler(kApp + "CreateApplication", [&next](const velk::test_support::ReceivedCall&) {
    return AppReply("app-" + std::to_string(next++));
  });
  backends_->SetHandler(kRole + "CreateRole", [&next](const velk::test_support::ReceivedCall& c) {
    return RoleReply("role-" + std::to_string(next++), c.Request<pb::CreateRoleRequest>().code());
  });
  constexpr int kStalled = 2;
  std::vector<std::thread> stalled;
  for (int i = 0; i < kStalled; ++i)
    stalled.emplace_back([&, i] {
      velk::testing::HttpClient client(hasty.Port());
      auto r = client.Post("/api/v2/application/create",
                           R"({"name":"stalled-)" + std::to_string(i) +
                               R"(","authorization_expire_option":{"never_expire":true},)"
                               R"("create_by_user_id":7,"create_by_user_name":"a","api_interface_ids":["i1"]})");
      EXPECT_EQ(r.status, 503) << r.body;
    });
  for (auto& t : stalled) t.join();
  const std::string removal = kPerm + "BatchRemoveResourcePermission";
  for (int i = 0; i < 400 && backends_->Calls(removal).size() < static_cast<size_t>(kStalled); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(backends_->Calls(removal).size(), static_cast<size_t>(kStalled)) << "every undo waits for the backend";
  // None holds a connection (the claims' renewal may hold one for a moment).
  const auto stats = hasty.Context().DB->Stats();
  EXPECT_LE(stats.InUse, 1u);

  velk::testing::HttpClient client(hasty.Port());
  auto group = client.Post("/api/v2/application/apiinterface/group/create",
                           R"({"name":"g-prompt","create_by_user_id":7,"create_by_user_name":"a"})");
  EXPECT_EQ(group.status, 200) << group.body;
  auto interface = client.Post("/api/v2/application/apiinterface/create",
                               R"({"name":"prompt","api_path":"/prompt","api_method":"GET",)"
                               R"("create_by_user_id":7,"create_by_user_name":"a"})");
  EXPECT_EQ(interface.status, 200) << interface.body;
  if (group.status == 200) {
    EXPECT_EQ(Code(group), 0) << group.body;
  }
  if (interface.status == 200) {
    EXPECT_EQ(Code(interface), 0) << interface.body;
  }
  // The held removals are cut at their own deadline (30 s): the later steps of each undo, each on
  // a deadline of its own, are still sent, and every application goes back.
  for (int i = 0; i < kStalled; ++i) WaitUntilTheNameIsFree(hasty, "stalled-" + std::to_string(i));
  release.set_value();
  for (const char* step : {"DeleteRoleAppRel", "DeleteRole"})
    EXPECT_EQ(backends_->Calls((std::string(step) == "DeleteRole" ? kRole : kRel) + step).size(),
              static_cast<size_t>(kStalled))
        << step;
  EXPECT_EQ(backends_->Calls(kApp + "RemoveApplication").size(), static_cast<size_t>(kStalled));
  EXPECT_EQ(Rows("application_authorization"), 0);
}
