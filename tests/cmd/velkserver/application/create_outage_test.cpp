// API-interface and application creates through the real server while its database stops
// answering for seconds (a relay in front of the test database holds, drops or cuts the bytes):
// whatever each create answered, no backend record stays without the row that points at it and no
// row stays without its backend records. The request deadline is short, so most of them are cut
// and taken back by an undo that runs on a deadline of its own.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/torv/svc/application/application.pb.h"
#include "api/torv/svc/authorization/resource.pb.h"
#include "api/torv/svc/authorization/resource_permission.pb.h"
#include "api/torv/svc/authorization/role.pb.h"
#include "api/torv/svc/authorization/role_entity_rel.pb.h"
#include "cmd/velkserver/internal/config/config.h"
#include "framework/database/database.h"
#include "tests/support/mysql/tcp_relay.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/server/server_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace pb = brel::svc::authorization;
namespace apb = zel::svc::application;
using velk::test_support::Answer;
using velk::test_support::ReceivedCall;
using velk::testing::FakeBackends;
using velk::testing::TestServer;

const std::string kRes = "/brel.svc.authorization.ResourceService/";
const std::string kApp = "/zel.svc.application.ApplicationService/";
const std::string kRole = "/brel.svc.authorization.RoleService/";
const std::string kRel = "/brel.svc.authorization.RoleEntityRelationService/";
const std::string kPerm = "/brel.svc.authorization.ResourcePermissionService/";

// What the backends hold: every record made and not removed since.
class Backends {
 public:
  Backends() {
    fake_->SetHandler(kRes + "CreateResource", [this](const ReceivedCall&) {
      pb::CreateResourceResponse r;
      r.mutable_resource()->set_id(Make(resources_, "res-"));
      return Answer::Reply(r);
    });
    fake_->SetHandler(kRes + "DeleteResource", [this](const ReceivedCall& c) {
      Remove(resources_, c.Request<pb::DeleteResourceRequest>().id());
      return Answer::Reply(pb::DeleteResourceResponse());
    });
    fake_->SetHandler(kApp + "CreateApplication", [this](const ReceivedCall&) {
      apb::CreateApplicationResponse r;
      r.mutable_application()->set_id(Make(apps_, "app-"));
      r.mutable_application()->set_type(1);
      return Answer::Reply(r);
    });
    fake_->SetHandler(kApp + "RemoveApplication", [this](const ReceivedCall& c) {
      Remove(apps_, c.Request<apb::RemoveApplicationRequest>().id());
      return Answer::Reply(apb::RemoveApplicationResponse());
    });
    fake_->SetHandler(kRole + "CreateRole", [this](const ReceivedCall& c) {
      pb::CreateRoleResponse r;
      r.mutable_role()->set_id(Make(roles_, "role-"));
      r.mutable_role()->set_code(c.Request<pb::CreateRoleRequest>().code());
      return Answer::Reply(r);
    });
    fake_->SetHandler(kRole + "DeleteRole", [this](const ReceivedCall& c) {
      Remove(roles_, c.Request<pb::DeleteRoleRequest>().id());
      return Answer::Reply(pb::DeleteRoleResponse());
    });
    fake_->SetAnswer(kRel + "CreateRoleAppRel", Answer::Reply(google::protobuf::Empty()));
    fake_->SetAnswer(kRel + "DeleteRoleAppRel", Answer::Reply(google::protobuf::Empty()));
    fake_->SetAnswer(kPerm + "BatchCreateResourcePermission", Answer::Reply(pb::BatchCreateResourcePermissionResponse()));
    fake_->SetAnswer(kPerm + "BatchRemoveResourcePermission", Answer::Reply(google::protobuf::Empty()));
  }

  FakeBackends& fake() { return fake_; }
  std::set<std::string> Resources() { return Copy(resources_); }
  std::set<std::string> Apps() { return Copy(apps_); }
  std::set<std::string> Roles() { return Copy(roles_); }
  int Made() const { return next_.load(); }

 private:
  std::string Make(std::set<std::string>& into, const std::string& prefix) {
    std::lock_guard lk(mu_);
    return *into.insert(prefix + std::to_string(next_++)).first;
  }
  void Remove(std::set<std::string>& from, const std::string& id) {
    std::lock_guard lk(mu_);
    from.erase(id);
  }
  std::set<std::string> Copy(const std::set<std::string>& s) {
    std::lock_guard lk(mu_);
    return s;
  }

  FakeBackends fake_;
  std::mutex mu_;
  std::atomic<int> next_{0};
  std::set<std::string> resources_, apps_, roles_;
};

// "x only in a; y only in b", empty when the two agree.
std::string Diff(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::string out;
  for (const auto& x : a)
    if (!b.contains(x)) out += x + " only in the backend; ";
  for (const auto& x : b)
    if (!a.contains(x)) out += x + " only in the table; ";
  return out;
}

std::set<std::string> Column(const std::string& sql) {
  auto db = velk::test::mysql::TestDatabase::Shared().Handle();
  std::set<std::string> out;
  auto rows = db->QueryContext(velk::Context::Background(), sql);
  EXPECT_TRUE(rows) << rows.error().Text();
  if (!rows) return out;
  while (rows->Next()) {
    std::string v;
    EXPECT_TRUE(rows->Scan({&v}));
    out.insert(v);
  }
  return out;
}

class CreateOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay_.ok());
    for (const char* t : {"api_interface", "application_authorization", "application_role_relation",
                          "api_interface_application_relation"})
      ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(std::string("DELETE FROM ") + t));
  }

  // What the backends and the tables hold agrees: every live backend record has its row and
  // every row its live backend records.
  ::testing::AssertionResult Consistent() {
    if (auto d = Diff(backends_.Resources(), Column("SELECT id FROM api_interface")); !d.empty())
      return ::testing::AssertionFailure() << "interfaces: " << d;
    const auto app_rows = Column("SELECT id FROM application_authorization");
    if (auto d = Diff(backends_.Apps(), app_rows); !d.empty()) return ::testing::AssertionFailure() << "applications: " << d;
    if (auto d = Diff(backends_.Roles(), Column("SELECT role_id FROM application_role_relation")); !d.empty())
      return ::testing::AssertionFailure() << "roles: " << d;
    if (Column("SELECT application_id FROM application_role_relation") != app_rows ||
        Column("SELECT DISTINCT application_id FROM api_interface_application_relation") != app_rows)
      return ::testing::AssertionFailure() << "relation rows do not match the applications";
    return ::testing::AssertionSuccess();
  }

  velk::test::mysql::TcpRelay relay_{velk::test::mysql::TestDatabase::Shared().server().host,
                                     velk::test::mysql::TestDatabase::Shared().server().port};
  Backends backends_;
  TestServer server_{{.backends = &backends_.fake(),
                      .configure = [this](velk::config::Config& c) { c.Database.Port = relay_.Port(); },
                      .timeout = 1500ms}};
};

TEST_F(CreateOutage, NoBackendRecordOutlivesItsRowNorARowItsRecords) {
  ASSERT_TRUE(server_.ok()) << server_.error();
  struct Case {
    const char* what;
    std::function<void(velk::test::mysql::TcpRelay&)> outage;
    std::chrono::milliseconds lasts;
  };
  const Case cases[] = {
      {"held packets", [](auto& r) { r.Pause(); }, 4000ms},
      {"dropped packets", [](auto& r) { r.BlackHole(); }, 4000ms},
      {"connections cut", [](auto& r) { r.Cut(); }, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> stop{false};
    std::atomic<int> n{0}, answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 12; ++i) {
      clients.emplace_back([&, i] {
        velk::testing::HttpClient client(server_.Port());
        while (!stop) {
          const std::string name = std::string(c.what).substr(0, 4) + "-" + std::to_string(n++);
          std::string path, body;
          if (i % 2 == 0) {
            path = "/api/v2/application/apiinterface/create";
            body = R"({"name":")" + name + R"(","api_path":"/o/)" + std::to_string(n) +
                   R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"admin"})";
          } else {
            path = "/api/v2/application/create";
            body = R"({"name":")" + name + R"(","authorization_expire_option":{"never_expire":true},)"
                   R"("create_by_user_id":7,"create_by_user_name":"admin","api_interface_ids":["i1","i2"]})";
          }
          try {
            client.Post(path, body);
            ++answered;
          } catch (const std::exception&) {
            // The client connects again on its next request.
          }
        }
      });
    }
    std::this_thread::sleep_for(500ms);
    const int made_before = backends_.Made();
    c.outage(relay_);
    std::this_thread::sleep_for(c.lasts);
    relay_.Resume();
    std::this_thread::sleep_for(1500ms);
    stop = true;
    for (auto& t : clients) t.join();
    EXPECT_GT(backends_.Made(), made_before) << "creates went on through the outage";
    EXPECT_GT(answered.load(), 12);
    // Undos run on after the answers; each is done within its own deadline.
    ::testing::AssertionResult ok = ::testing::AssertionFailure();
    const auto since = std::chrono::steady_clock::now();
    for (int i = 0; i < 450 && !(ok = Consistent()); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(ok);
    std::cout << c.what << ": " << answered.load() << " answered, " << backends_.Made() - made_before
              << " backend records made since the outage began, consistent after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count()
              << " ms\n";
  }
}

}  // namespace
