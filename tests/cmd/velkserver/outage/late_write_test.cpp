// Two servers on one database, one of them through a relay that holds its database traffic past
// the request's deadline and delivers it afterwards: the write answered 503 never lands over a
// write the other server answered 0 afterwards, a batch item answered as failed is not stored, and
// both servers answer what the table holds, also once the cached entry is gone.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/cache/cache.h"
#include "framework/database/database.h"
#include "tests/support/mysql/tcp_relay.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
using velk::testing::FakeBackends;
using velk::testing::HttpReply;
using velk::testing::TestServer;
using namespace std::chrono_literals;

int64_t Code(const HttpReply& r) {
  boost::system::error_code ec;
  auto v = json::parse(r.body, ec);
  if (ec || !v.is_object() || !v.as_object().contains("code")) return -1;
  return v.at("code").to_number<int64_t>();
}

class LateWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay_.ok());
    ASSERT_TRUE(held_.ok()) << held_.error();
    ASSERT_TRUE(other_.ok()) << other_.error();
  }
  // The one text column of the first row; "-" without a row, "NULL" for null.
  std::string Stored(const std::string& sql, velk::framework::database::Args args = {}) {
    std::optional<std::string> v;
    auto st = other_.Context().DB->QueryRowxContext(velk::Context::Background(), sql, std::move(args)).Scan({&v});
    if (!st) return st.error().Is(velk::framework::database::ErrNoRows()) ? "-" : "error: " + st.error().Text();
    return v.value_or("NULL");
  }

  FakeBackends backends_;
  velk::test::mysql::TcpRelay relay_{velk::test::mysql::TestDatabase::Shared().server().host,
                                     velk::test::mysql::TestDatabase::Shared().server().port};
  TestServer held_{{.backends = &backends_,
                    .configure = [this](velk::config::Config& c) { c.Database.Port = relay_.Port(); },
                    .timeout = 1500ms}};
  TestServer other_{{.backends = &backends_}};
};

TEST_F(LateWrite, AWriteAnsweredAsFailedNeverLandsLaterNorShowsThroughTheCache) {
  using Write = std::function<HttpReply(TestServer&)>;
  auto post = [](std::string path, std::string body) -> Write {
    return [=](TestServer& s) { return s.Post(path, body); };
  };
  auto get = [](std::string path) -> Write { return [=](TestServer& s) { return s.Get(path); }; };
  std::string storage;  // the id of the storage the address case writes
  auto storage_address = [&](std::string address) -> Write {
    return [&storage, address](TestServer& s) {
      return s.Put("/api/v2/storage/update", R"({"id":")" + storage + R"(","address":")" + address +
                                                 R"(","update_by_user_id":8,"update_by_user_name":"ed"})");
    };
  };
  struct Case {
    const char* what;
    Write warm;          // run through the held server first, so its statement is prepared there
    std::string hold;    // bytes of the held write's statement to hold from; empty: everything
    Write held_write;    // answered after the request's deadline
    Write later_write;   // through the other server, answered 0; none for a batch
    std::function<std::string()> stored;
    Write read;          // what both servers must answer alike; none: the table alone is looked at
    std::string cache_key;
  };
  const Case cases[] = {
      {"the local-user switch", post("/api/v2/config/localuser", R"({"enable":false})"), "",
       post("/api/v2/config/localuser", R"({"enable":false})"), post("/api/v2/config/localuser", R"({"enable":true})"),
       [&] { return Stored("SELECT content FROM velk_config WHERE id = 'localuserstatus'"); },
       get("/api/v2/config/localuser"), "LocalUserStatus"},
      {"the NTP server and its version record", post("/api/v2/config/ntpserver", R"({"config":{"address":"ntp.warm"}})"),
       "ntp.held", post("/api/v2/config/ntpserver", R"({"config":{"address":"ntp.held"}})"),
       post("/api/v2/config/ntpserver", R"({"config":{"address":"ntp.later"}})"),
       [&] {
         return Stored("SELECT content FROM velk_config WHERE id = 'ntpserver'") + " " +
                Stored("SELECT version_content FROM object_version WHERE id = '7:3:global_terminal'");
       },
       get("/api/v2/config/ntpserver"), "OstrelNtpAddress"},
      {"a storage's address", storage_address("warm:/x"), "held.addr", storage_address("held.addr:/x"),
       storage_address("later.addr:/x"),
       [&] { return Stored("SELECT address FROM network_storage WHERE id = ?", {storage}); }, nullptr, ""},
      {"a peripheral batch", nullptr, "held-brand",
       post("/api/v2/terminal/peripheral/batch",
            R"({"peripherals":[{"pid":"h1","vid":"1","brand":"held-brand"},{"pid":"h1","vid":"2","brand":"held-brand"}]})"),
       nullptr, [&] { return Stored("SELECT CAST(COUNT(*) AS CHAR) FROM terminal_peripheral WHERE brand = 'held-brand'"); }, nullptr,
       ""},
  };
  {
    auto r = other_.Post("/api/v2/storage/create",
                         R"({"name":"late-write","address":"10.1.1.1:/export","protocol":"NFS","mount_mode":"RO",)"
                         R"("create_by_user_id":5,"create_by_user_name":"root"})");
    ASSERT_EQ(Code(r), 0) << r.body;
    storage = std::string(json::parse(r.body).at("data").at("network_storage").at("id").as_string());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.warm) {
      ASSERT_EQ(Code(c.warm(held_)), 0);
    }
    c.hold.empty() ? relay_.Pause() : relay_.HoldFrom(c.hold);
    auto answered = c.held_write(held_);
    EXPECT_EQ(answered.status, 503) << answered.body;
    if (!c.hold.empty()) {
      EXPECT_EQ(relay_.Held(), 1);
    }
    if (c.later_write) {
      ASSERT_EQ(Code(c.later_write(other_)), 0);
    }
    const std::string want = c.stored();
    const std::string want_read = c.read ? c.read(other_).body : "";
    relay_.Resume();
    // Time for what the relay held to reach the database and run there.
    std::this_thread::sleep_for(1500ms);
    const std::string stored = c.stored();
    EXPECT_EQ(stored, want);
    // The run's record, for comparing builds.
    std::printf("%s: answered %d, the table holds %s (the later write left %s)\n", c.what, answered.status,
                stored.c_str(), want.c_str());
    if (!c.read) continue;
    for (const char* when : {"cached", "after the entry is removed"}) {
      SCOPED_TRACE(when);
      const std::string a = c.read(held_).body, b = c.read(other_).body;
      EXPECT_EQ(a, want_read);
      EXPECT_EQ(b, want_read);
      std::printf("  %s: the held server answers %s, the other %s\n", when, a.c_str(), b.c_str());
      (void)other_.Context().Cache->Clear(velk::Context::Background(), c.cache_key);
    }
  }
}

}  // namespace
