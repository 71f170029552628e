// "need_api_interfaces" on the four application reads that take it, through the real server over
// this process's database. The API-interface service is the real one behind a wrapper that
// records each application's interface lookup and can fail the lookup of a chosen application.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/svc/application_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/application/api_interface_service.h"
#include "tests/cmd/velkserver/application/app_test_util.h"

namespace {

using namespace velk::test::app;
using velk::Context;
using velk::Result;
using velk::Status;
namespace entity = velk::entity;
namespace service = velk::service;
namespace apb = zel::svc::application;

// Intercepts one method and forwards the rest. The mutex guards the recorded ids and the failing
// set, since the test may touch them from another thread than the one serving a request.
class RecordingApiInterfaces final : public service::ApiInterfaceService {
 public:
  // Shares ownership of the real service, which must stay alive after this wrapper takes its place
  // in the server's context.
  explicit RecordingApiInterfaces(std::shared_ptr<service::ApiInterfaceService> real) : real_(std::move(real)) {}

  // Returns a copy made under the lock, so the caller compares a snapshot that later lookups
  // cannot change.
  std::vector<std::string> Lookups() {
    std::lock_guard lock(mu_);
    return lookups_;
  }
  // Replaces the failing set rather than adding to it: Reset({}) forgets earlier lookups and lets
  // every id through again.
  void Reset(std::set<std::string> failing) {
    std::lock_guard lock(mu_);
    lookups_.clear();
    failing_ = std::move(failing);
  }

  Result<std::vector<entity::ApiInterface>> BatchGetApiInterfaceByApplicationId(const Context& ctx,
                                                                                const std::string& id) override {
    {
      // The id is recorded before the failure is decided, so a failed lookup still counts. The
      // block ends the lock before the real service is called, so the mutex is not held during a
      // database query.
      std::lock_guard lock(mu_);
      lookups_.push_back(id);
      if (failing_.contains(id)) return velk::Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    return real_->BatchGetApiInterfaceByApplicationId(ctx, id);
  }

  // Everything else goes to the real service unchanged.
  std::shared_ptr<velk::repository::ApiInterfaceRepository> ApiInterfaceRepository() const override {
    return real_->ApiInterfaceRepository();
  }
  Result<entity::ApiInterface> CreateApiInterface(const Context& c, const entity::CreateApiInterfaceDTO& d) override {
    return real_->CreateApiInterface(c, d);
  }
  Result<std::vector<entity::ApiInterface>> BatchCreateApiInterface(
      const Context& c, const std::vector<entity::CreateApiInterfaceDTO>& d) override {
    return real_->BatchCreateApiInterface(c, d);
  }
  Status DeleteApiInterface(const Context& c, const std::vector<std::string>& ids, int64_t by) override {
    return real_->DeleteApiInterface(c, ids, by);
  }
  Result<entity::ApiInterface> UpdateApiInterface(const Context& c, const entity::UpdateApiInterfaceDTO& d) override {
    return real_->UpdateApiInterface(c, d);
  }
  Result<entity::ApiInterface> GetApiInterfaceById(const Context& c, const std::string& id) override {
    return real_->GetApiInterfaceById(c, id);
  }
  Result<std::vector<entity::ApiInterface>> BatchGetApiInterfaceById(const Context& c,
                                                                     const std::vector<std::string>& ids) override {
    return real_->BatchGetApiInterfaceById(c, ids);
  }
  Result<entity::ApiInterface> GetApiInterfaceByName(const Context& c, const std::string& n) override {
    return real_->GetApiInterfaceByName(c, n);
  }
  Result<std::pair<std::vector<entity::ApiInterface>, int64_t>> ListApiInterfaceByFilter(
      const Context& c, const entity::ApiInterfaceFilter* f, const entity::Paging* p) override {
    return real_->ListApiInterfaceByFilter(c, f, p);
  }
  Result<std::pair<std::vector<entity::ApiInterface>, int64_t>> ListApiInterfaceByApplicationId(
      const Context& c, const std::string& id, const entity::Paging& p) override {
    return real_->ListApiInterfaceByApplicationId(c, id, p);
  }
  Result<std::vector<entity::ApiInterface>> BatchGetApiInterfaceByGroupId(const Context& c,
                                                                          const std::string& id) override {
    return real_->BatchGetApiInterfaceByGroupId(c, id);
  }
  Result<entity::ApiInterfaceGroup> CreateApiInterfaceGroup(const Context& c,
                                                            const entity::CreateApiInterfaceGroupDTO& d) override {
    return real_->CreateApiInterfaceGroup(c, d);
  }
  Status DeleteApiInterfaceGroup(const Context& c, const std::vector<std::string>& ids) override {
    return real_->DeleteApiInterfaceGroup(c, ids);
  }
  Result<entity::ApiInterfaceGroup> UpdateApiInterfaceGroup(const Context& c,
                                                            const entity::UpdateApiInterfaceGroupDTO& d) override {
    return real_->UpdateApiInterfaceGroup(c, d);
  }
  Result<entity::ApiInterfaceGroup> GetApiInterfaceGroup(const Context& c, const std::string& id) override {
    return real_->GetApiInterfaceGroup(c, id);
  }
  Result<std::vector<entity::ApiInterfaceGroup>> BatchGetApiInterfaceGroup(const Context& c,
                                                                           const std::vector<std::string>& ids) override {
    return real_->BatchGetApiInterfaceGroup(c, ids);
  }
  Result<entity::ApiInterfaceGroup> GetApiInterfaceGroupByName(const Context& c, const std::string& n) override {
    return real_->GetApiInterfaceGroupByName(c, n);
  }
  Result<std::pair<std::vector<entity::ApiInterfaceGroup>, int64_t>> ListApiInterfaceGroupByFilter(
      const Context& c, const entity::ApiInterfaceGroupFilter* f, const entity::Paging* p) override {
    return real_->ListApiInterfaceGroupByFilter(c, f, p);
  }
  Status Transaction(const Context& c, const service::ApiInterfaceServiceTransactionHandler& h) override {
    // Calls the handler makes are recorded only if they come back through this wrapper.
    return real_->Transaction(c, h);
  }

 private:
  // Set once in the constructor and never reassigned, so the forwarding methods read it without
  // the lock.
  std::shared_ptr<service::ApiInterfaceService> real_;
  std::mutex mu_;
  // In call order with duplicates kept, so comparing it with a list checks both the number and the
  // order of lookups.
  std::vector<std::string> lookups_;
  std::set<std::string> failing_;
};

// Seeds one application with interfaces and one without, then lets each test compare a read's
// answer with the lookups the wrapper recorded.
class ApplicationInterfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    // The arrange hook of server_ fills this; null means the wrapper was never put in place.
    ASSERT_TRUE(apis_);
    // api_interface is cleared as well, because the rows inserted below use fixed ids and an
    // earlier test may have left the same ones.
    auto& db = velk::test::mysql::TestDatabase::Shared();
    for (const char* t : {"application_authorization", "application_role_relation",
                          "api_interface_application_relation", "api_interface"})
      ASSERT_TRUE(db.Exec(std::string("DELETE FROM ") + t));
    // "with" holds two interfaces, "bare" none (names that are no prefix of each other: the list's
    // name filter is a prefix match).
    ASSERT_TRUE(db.Exec(
        "INSERT INTO application_authorization (id, name, never_expire, authorization_status) VALUES "
        "('with', 'app-with', 1, 1), ('bare', 'app-bare', 1, 1)"));
    ASSERT_TRUE(db.Exec("INSERT INTO api_interface (id, name, api_path, api_method) VALUES "
                        "('i1', 'one', '/one', 'GET'), ('i2', 'two', '/two', 'GET')"));
    // Both relations belong to 'with'. 'bare' gets no row, so its lookup succeeds and finds
    // nothing, which differs from a lookup that fails.
    ASSERT_TRUE(db.Exec("INSERT INTO api_interface_application_relation (id, application_id, api_interface_id) "
                        "VALUES ('withi1', 'with', 'i1'), ('withi2', 'with', 'i2')"));
    // The one backend answer scripted here; the interfaces themselves come from the rows above.
    apb::GetApplicationSecretResponse secret;
    secret.set_app_key("k");
    secret.set_app_secret("s");
    backends_->SetAnswer(kApp + "GetApplicationSecret", Answer::Reply(secret));
    apis_->Reset({});
  }

  json::value Post(const std::string& path, const std::string& body) {
    // Failed reads also come back with HTTP 200 and carry their error in the body's code, so this
    // check holds for the failing cases too.
    auto r = server_.Post("/api/v2/application" + path, body);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }

  // The application of each read's answer, asked by the id or the name of `app`.
  struct Read {
    const char* path;
    // Plain function pointers, so the lambdas in Reads() must capture nothing; they can still call
    // Option because it is static.
    std::string (*body)(const std::string& app, bool need);
    json::value (*application)(const json::value& data);
  };
  // Gives a bare member without outer braces, to be placed inside a request object: Option(true)
  // is "response_option":{"need_api_interfaces":true}.
  static std::string Option(bool need) {
    return std::string(R"("response_option":{"need_api_interfaces":)") + (need ? "true" : "false") + "}";
  }
  // One argument serves as id or name because the seeded names are "app-" plus the id: for /name,
  // body("with", true) gives {"name":"app-with","response_option":{"need_api_interfaces":true}}.
  // The /list filter "app-with" matches a single application, which is why taking element 0 is
  // enough there.
  static std::vector<Read> Reads() {
    return {
        {"/id", [](const std::string& app, bool need) { return R"({"id":")" + app + R"(",)" + Option(need) + "}"; },
         [](const json::value& d) { return d.at("application"); }},
        {"/name",
         [](const std::string& app, bool need) { return R"({"name":"app-)" + app + R"(",)" + Option(need) + "}"; },
         [](const json::value& d) { return d.at("application"); }},
        {"/authorization",
         [](const std::string& app, bool need) { return R"({"id":")" + app + R"(",)" + Option(need) + "}"; },
         [](const json::value& d) { return d.at("authorization_info").at("application"); }},
        {"/list",
         [](const std::string& app, bool need) {
           return R"({"filter":{"name_filter_fuzzy":"app-)" + app + R"("},"paging":{"offset":0,"limit":0},)" +
                  Option(need) + "}";
         },
         [](const json::value& d) { return d.at("applications").at(0); }},
    };
  }

  // The order of these members matters. The hook of server_ assigns apis_, so apis_ must already
  // be constructed; declared after server_, it could be initialised to null over the wrapper just
  // stored.
  FakeBackends backends_;
  std::shared_ptr<RecordingApiInterfaces> apis_;
  TestServer server_{{.backends = &backends_, .arrange = [this](velk::svc::ServiceContext& ctx) {
                        // The real service has to be read here, before the next line overwrites
                        // the pointer that leads to it.
                        apis_ = std::make_shared<RecordingApiInterfaces>(ctx.Applications->ApiInterfaceService);
                        // The server and the fixture now share one wrapper, so the test sees the
                        // lookups that requests make. Code that reads this member after the hook
                        // goes through it; a pointer copied earlier would bypass it.
                        ctx.Applications->ApiInterfaceService = apis_;
                      }}};
};

// Takes each read through four cases: interfaces present, none held, not asked for, and a failing
// lookup.
TEST_F(ApplicationInterfaces, EachReadGivesTheInterfacesOnlyWhenAskedAndFailsWithItsLookup) {
  for (const auto& read : Reads()) {
    // The four reads share the same assertions, so the path is needed to tell which one failed.
    SCOPED_TRACE(read.path);
    apis_->Reset({});
    auto with = Post(read.path, read.body("with", true));
    ASSERT_EQ(with.at("code"), 0) << json::serialize(with);
    // A copy, not a reference: read.application returns a temporary that is gone after this
    // statement.
    const auto interfaces = read.application(with.at("data")).at("api_interfaces");
    ASSERT_TRUE(interfaces.is_array()) << json::serialize(with);
    // Collected in a set, so the order of the interfaces in the answer does not matter.
    std::set<std::string> ids;
    for (const auto& i : interfaces.as_array()) ids.insert(std::string(i.at("id").as_string()));
    EXPECT_EQ(ids, (std::set<std::string>{"i1", "i2"}));
    // One lookup for the application, though it holds two interfaces.
    EXPECT_EQ(apis_->Lookups(), std::vector<std::string>{"with"});

    auto without = Post(read.path, read.body("bare", true));
    ASSERT_EQ(without.at("code"), 0) << json::serialize(without);
    // An application without interfaces answers null, not an empty array, so null alone does not
    // show that the option was off. The lookup record below tells those cases apart.
    EXPECT_TRUE(read.application(without.at("data")).at("api_interfaces").is_null());

    // Drops the lookups of the two requests above; otherwise the check for no lookups would see
    // them.
    apis_->Reset({});
    auto not_asked = Post(read.path, read.body("with", false));
    ASSERT_EQ(not_asked.at("code"), 0);
    EXPECT_TRUE(read.application(not_asked.at("data")).at("api_interfaces").is_null());
    EXPECT_TRUE(apis_->Lookups().empty());

    // Only the lookup is made to fail; the application's own row is still there and readable.
    apis_->Reset({"with"});
    auto failed = Post(read.path, read.body("with", true));
    // The code comes from the error the wrapper returns. The read gives up its whole answer rather
    // than passing off a failed lookup as null interfaces.
    EXPECT_EQ(failed.at("code"), 300001) << json::serialize(failed);
    EXPECT_FALSE(failed.as_object().contains("data")) << json::serialize(failed);
  }
}

TEST_F(ApplicationInterfaces, AListLooksUpEachApplicationAndFailsAsAWholeWithOne) {
  // No name filter, so both seeded applications are listed; a limit of 0 does not cut the list.
  const std::string body =
      R"({"paging":{"offset":0,"limit":0},"response_option":{"need_api_interfaces":true}})";
  auto all = Post("/list", body);
  ASSERT_EQ(all.at("code"), 0) << json::serialize(all);
  // A reference is fine here because `all` lives to the end of the test.
  const auto& apps = all.at("data").at("applications").as_array();
  ASSERT_EQ(apps.size(), 2u);
  // Takes the order from the answer itself, so the test does not depend on how the server sorts
  // the applications.
  std::vector<std::string> listed;
  for (const auto& a : apps) {
    listed.push_back(std::string(a.at("id").as_string()));
    // Checks both ways at once: null is required for "bare" and refused for "with".
    EXPECT_EQ(a.at("api_interfaces").is_null(), listed.back() == "bare");
  }
  EXPECT_EQ(apis_->Lookups(), listed) << "one lookup per listed application, in list order";

  // The last listed application's lookup fails: the whole answer fails.
  apis_->Reset({listed.back()});
  // By now the earlier application's lookup has succeeded, yet none of its data may appear in the
  // answer.
  auto failed = Post("/list", body);
  EXPECT_EQ(failed.at("code"), 300001) << json::serialize(failed);
  EXPECT_FALSE(failed.as_object().contains("data"));
  // Still the full list, since the wrapper records an id before failing it. Failing the last one
  // means every application is reached even if the server stops at the first error.
  EXPECT_EQ(apis_->Lookups(), listed);
}

}  // namespace
