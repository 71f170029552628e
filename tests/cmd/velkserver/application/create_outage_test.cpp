// API-interface and application creates through the real server while its database stops
// answering for seconds (a relay in front of the test database holds, drops or cuts the bytes):
// whatever each create answered, no backend record stays without the row that points at it and no
// row stays without its backend records. The request deadline is short, so most of them are cut
// and taken back by an undo that runs on a deadline of its own; what a backend made after the
// undo looked for it is taken over by the next create of its name.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/torv/svc/authorization/resource_permission.pb.h"
#include "api/torv/svc/authorization/role_entity_rel.pb.h"
#include "cmd/velkserver/internal/config/config.h"
#include "framework/database/database.h"
#include "tests/cmd/velkserver/apiinterface/resource_store.h"
#include "tests/cmd/velkserver/application/app_store.h"
#include "tests/support/mysql/tcp_relay.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/server/server_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace pb = brel::svc::authorization;
using velk::test_support::Answer;
using velk::testing::FakeBackends;
using velk::testing::TestServer;

using velk::test::apiinterface::ResourceStore;
using velk::test::app::kPerm;
using velk::test::app::kRel;

// What the backends hold: every record made and not removed since, kept as the backends keep it.
// They refuse a second record of a name and answer lookups by name (a resource by its code), so an
// undo finds what a cut call made, and the next create of a name takes over what was left of it.
class Backends {
 public:
  Backends() {
    fake_->SetAnswer(kRel + "CreateRoleAppRel", Answer::Reply(google::protobuf::Empty()));
    fake_->SetAnswer(kRel + "DeleteRoleAppRel", Answer::Reply(google::protobuf::Empty()));
    fake_->SetAnswer(kPerm + "BatchCreateResourcePermission", Answer::Reply(pb::BatchCreateResourcePermissionResponse()));
    fake_->SetAnswer(kPerm + "BatchRemoveResourcePermission", Answer::Reply(google::protobuf::Empty()));
  }

  FakeBackends& fake() { return fake_; }
  velk::test::app::AppStore& apps() { return apps_; }
  ResourceStore& resources() { return resources_; }
  int Made() { return apps_.Made() + resources_.Made(); }

 private:
  FakeBackends fake_;
  velk::test::app::AppStore apps_{*fake_};
  ResourceStore resources_{*fake_};
};

// "x only in the backend; y only in the table", empty when the backend's records (ids to names)
// and the rows agree. A record without its row whose name `excused` accepts is set aside in `late`.
std::string Diff(const std::string& kind, const std::map<std::string, std::string>& backend,
                 const std::set<std::string>& rows, const std::function<bool(const std::string&)>& excused,
                 std::set<std::string>& late) {
  std::string out;
  for (const auto& [id, name] : backend) {
    if (rows.contains(id)) continue;
    if (excused(name)) {
      late.insert(name);
    } else {
      out += kind + " " + id + " (" + name + ") only in the backend; ";
    }
  }
  for (const auto& id : rows)
    if (!backend.contains(id)) out += kind + " " + id + " only in the table; ";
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

  // What the backends and the tables disagree on, empty when every live backend record has its row
  // and every row its live backend records. A record without its row is set aside in `late` (by
  // its name) when its create's undo looked for it and found nothing: a call that the backend ran
  // after that lookup made it, and the next create of its name takes it over. So is an application
  // whose role the undo looked for and found nothing: it stays for that role.
  std::string Disagreement(std::set<std::string>& late) {
    const auto res_misses = backends_.resources().Missed();
    const auto app_misses = backends_.apps().MissedApplications();
    const auto role_misses = backends_.apps().MissedRoles();
    const auto res_missed = [&](const std::string& name) { return res_misses.contains(ResourceStore::Code(name)); };
    const auto app_missed = [&](const std::string& name) {
      return app_misses.contains(name) || role_misses.contains(name);
    };
    const auto role_missed = [&](const std::string& name) { return role_misses.contains(name); };
    std::map<std::string, std::string> roles;
    for (const auto& [id, role] : backends_.apps().Roles()) roles[id] = role.name();
    const auto app_rows = Column("SELECT id FROM application_authorization");
    std::string out =
        Diff("interface", backends_.resources().Names(), Column("SELECT id FROM api_interface"), res_missed, late) +
        Diff("application", backends_.apps().Apps(), app_rows, app_missed, late) +
        Diff("role", roles, Column("SELECT role_id FROM application_role_relation"), role_missed, late);
    if (Column("SELECT application_id FROM application_role_relation") != app_rows ||
        Column("SELECT DISTINCT application_id FROM api_interface_application_relation") != app_rows)
      out += "relation rows do not match the applications; ";
    return out;
  }

  // Polls for up to 45 s (past every undo's own deadline) until nothing but what it sets aside in
  // `late` disagrees; the last disagreement otherwise.
  std::string Settled(std::set<std::string>& late) {
    std::string d;
    for (int i = 0; i < 450; ++i) {
      late.clear();
      if ((d = Disagreement(late)).empty()) break;
      std::this_thread::sleep_for(100ms);
    }
    return d;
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
  // Every create sent, by its name (unique across the cases): its path and body.
  std::mutex sent_mu;
  std::map<std::string, std::pair<std::string, std::string>> sent;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> stop{false};
    std::atomic<int> n{0}, answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 12; ++i) {
      clients.emplace_back([&, i] {
        velk::testing::HttpClient client(server_.Port());
        while (!stop) {
          const int k = n++;
          const std::string name = std::string(c.what).substr(0, 4) + "-" + std::to_string(k);
          std::string path, body;
          if (i % 2 == 0) {
            path = "/api/v2/application/apiinterface/create";
            body = R"({"name":")" + name + R"(","api_path":"/o/)" + std::to_string(k) +
                   R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"admin"})";
          } else {
            path = "/api/v2/application/create";
            body = R"({"name":")" + name + R"(","authorization_expire_option":{"never_expire":true},)"
                   R"("create_by_user_id":7,"create_by_user_name":"admin","api_interface_ids":["i1","i2"]})";
          }
          {
            std::lock_guard lk(sent_mu);
            sent[name] = {path, body};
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
    // Undos run on after the answers; each is done within its own deadline. The next create of a
    // name with a record made after its undo looked takes that record over: once each is answered
    // 0 (one out of time is sent again), the backends and the tables agree. A call that runs later
    // still leaves a record for another round.
    const auto since = std::chrono::steady_clock::now();
    velk::testing::HttpClient client(server_.Port());
    std::set<std::string> late, again;
    std::string undone;
    for (int round = 0; round < 5; ++round) {
      if (!(undone = Settled(late)).empty() || late.empty()) break;
      for (const auto& name : late) {
        SCOPED_TRACE(name);
        const auto& [path, body] = sent.at(name);
        int64_t code = -1;
        for (int tries = 0; tries < 20 && code != 0; ++tries) {
          auto r = client.Post(path, body);
          if (r.status == 503) continue;
          ASSERT_EQ(r.status, 200) << r.body;
          code = boost::json::parse(r.body).at("code").to_number<int64_t>();
          ASSERT_EQ(code, 0) << r.body;
        }
        EXPECT_EQ(code, 0) << "created again";
      }
      again.insert(late.begin(), late.end());
    }
    EXPECT_EQ(undone, "");
    EXPECT_TRUE(late.empty()) << late.size() << " names still hold a record made late";
    std::cout << c.what << ": " << answered.load() << " answered, " << backends_.Made() - made_before
              << " backend records made since the outage began, " << again.size()
              << " names with a record made after their undo looked created again, consistent after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count()
              << " ms\n";
  }
}

}  // namespace
