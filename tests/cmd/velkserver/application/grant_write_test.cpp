// An application create whose grant rows cannot all be written: a session beside the server holds
// the row of its fourth grant, and either closes a deadlock that makes the create's transaction its
// victim or lets the create's wait for the row run out. The grants after the failed one are never
// sent, neither outside the transaction (after the deadlock the server has none) nor inside it; the
// create fails and its take-back leaves nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "cmd/velkserver/internal/config/config.h"
#include "tests/cmd/velkserver/application/app_test_util.h"
#include "tests/support/mysql/short_lock_waits.h"
#include "tests/support/mysql/tcp_relay.h"

namespace {

using namespace std::chrono_literals;
using namespace velk::test::app;
namespace db = velk::framework::database;

class GrantWrite : public AppRoutes {
 protected:
  void SetUp() override {
    AppRoutes::SetUp();
    // Every grant row's insert, as it ran, in a table that no rollback reaches.
    ASSERT_TRUE(Sql("CREATE TABLE IF NOT EXISTS grant_sent (id VARCHAR(128) NOT NULL) ENGINE=MyISAM"));
    ASSERT_TRUE(Sql("DELETE FROM grant_sent"));
    ASSERT_TRUE(Sql("CREATE TABLE IF NOT EXISTS grant_weight (v INT NOT NULL)"));
    ASSERT_TRUE(Sql("CREATE TRIGGER grant_sent AFTER INSERT ON api_interface_application_relation FOR EACH ROW "
                    "INSERT INTO grant_sent VALUES (NEW.id)"));
  }
  void TearDown() override { EXPECT_TRUE(Sql("DROP TRIGGER IF EXISTS grant_sent")); }

  static bool Sql(const std::string& sql) { return velk::test::mysql::TestDatabase::Shared().Exec(sql).has_value(); }

  std::set<std::string> Sent() {
    std::set<std::string> out;
    auto rows = server_.Context().DB->QueryContext(velk::Context::Background(), "SELECT id FROM grant_sent");
    EXPECT_TRUE(rows) << rows.error().Text();
    while (rows && rows->Next()) {
      std::string id;
      EXPECT_TRUE(rows->Scan({&id}));
      out.insert(id);
    }
    return out;
  }

  // Whether an insert of a grant row has been running for a while: it waits for a row lock.
  bool GrantWaits() {
    int64_t n = 0;
    EXPECT_TRUE(server_.Context()
                    .DB->QueryRowxContext(velk::Context::Background(),
                                          "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE db = DATABASE() "
                                          "AND info LIKE '%INSERT INTO api_interface_application_relation%' AND "
                                          "time_ms > 200")
                    .Scan({&n}));
    return n > 0;
  }
  // Whether `holds` comes true within `limit`, asked every 20 ms.
  static bool Within(std::chrono::seconds limit, const std::function<bool()>& holds) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
};

TEST_F(GrantWrite, NoGrantIsSentAfterOneFailedAndNothingStays) {
  struct Case {
    const char* name;
    bool deadlock;  // else the create's wait for the row runs out
  };
  const Case cases[] = {{"deadlock", true}, {"lock wait timeout", false}};
  const std::string body =
      R"({"name":"app1","comment":"c","authorization_expire_option":{"never_expire":true},"create_by_user_id":7,)"
      R"("create_by_user_name":"admin","api_interface_ids":["g1","g2","g3","g4","g5","g6"]})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Sql("DELETE FROM grant_sent"));
    auto& t = velk::test::mysql::TestDatabase::Shared();
    velk::test::mysql::TcpRelay relay(t.server().host, t.server().port);
    ASSERT_TRUE(relay.ok());
    if (!c.deadlock) velk::test::mysql::ShortLockWaits(relay, 2);
    TestServer server({.backends = &backends_,
                       .configure = [&relay](velk::config::Config& cfg) { cfg.Database.Port = relay.Port(); }});
    ASSERT_TRUE(server.ok()) << server.error();

    // The session beside: heavier than the create's grant transaction, so that a deadlock's victim
    // is the create's.
    auto opened = db::NewDatabase(t.Config());
    ASSERT_TRUE(opened) << opened.error().Text();
    auto other = (*opened)->Begin();
    ASSERT_TRUE(other) << other.error().Text();
    const velk::Context ctx = velk::Context::Background();
    ASSERT_TRUE((*other)->ExecContext(ctx, "INSERT INTO grant_weight SELECT seq FROM seq_1_to_200"));
    ASSERT_TRUE((*other)->ExecContext(
        ctx, "INSERT INTO api_interface_application_relation (id, application_id, api_interface_id) VALUES (?, ?, ?)",
        {std::string("app-1g4"), std::string("held"), std::string("g4")}));

    auto answer = std::async(std::launch::async, [&] {
      velk::testing::HttpClient client(server.Port());
      return client.Post("/api/v2/application/create", body, {{"Accept-Language", "en"}});
    });
    ASSERT_TRUE(Within(20s, [&] { return GrantWaits(); })) << "the fourth grant waits for its row";
    if (c.deadlock) {
      auto claimed = (*other)->QueryContext(ctx, "SELECT name FROM create_claim FOR UPDATE");
      EXPECT_TRUE(claimed) << "the session beside was the deadlock's victim: " << claimed.error().Text();
    } else {
      EXPECT_TRUE(Within(20s, [&] { return !GrantWaits(); })) << "the wait runs out";
    }
    // The take-back removes the grants, which the session's row is in the way of.
    EXPECT_TRUE((*other)->Rollback());
    auto r = answer.get();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(Code(r), 0) << r.body;

    const auto sent = Sent();
    EXPECT_FALSE(sent.contains("app-1g5")) << "a grant was sent after the fourth failed";
    EXPECT_FALSE(sent.contains("app-1g6")) << "a grant was sent after the fourth failed";
    EXPECT_TRUE(sent.contains("app-1g3"));
    EXPECT_EQ(Rows("api_interface_application_relation"), 0);
    EXPECT_EQ(Rows("application_authorization"), 0);
    EXPECT_EQ(Rows("application_role_relation"), 0);
  }
}

}  // namespace
