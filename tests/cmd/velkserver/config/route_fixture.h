#pragma once
// A server over a full context on this process's database and Redis, with the helpers the policy and
// version route tests share: the envelope's code and data, the stored rows and the cache.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <memory>
#include <optional>
#include <string>

#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/cache/cache.h"
#include "framework/database/database.h"
#include "tests/support/server/server_fixture.h"

namespace velk::test::config {

class RouteTest : public ::testing::Test {
 protected:
  // `options.backends` is set to this fixture's fake backends. `reset` empties the policy table and
  // puts the eight global versions back as the schema seeds them (the database outlives one test
  // when the binary runs several).
  void Start(testing::ServerOptions options = {}, bool reset = true) {
    options.backends = &backends_;
    server_ = std::make_unique<testing::TestServer>(std::move(options));
    ASSERT_TRUE(server_->ok()) << server_->error();
    if (!reset) return;
    Exec("DELETE FROM velk_config");
    Exec("DELETE FROM object_version");
    for (int t = 1; t <= 8; ++t) {
      std::string id = std::to_string(t) + ":3:global_terminal";
      Exec("INSERT INTO object_version (id, version_type, object_type, object_id, version_content) "
           "VALUES (?, ?, 3, 'global_terminal', '')",
           {id, t});
      (void)Cache().Clear(ctx_, "objectVersion:id:" + id);
    }
    for (const char* key : {"ProcessMonitorConfig", "ProcessProtectConfig", "AutoVncConfig", "OstrelNtpAddress",
                            "OstrelHardwareConfig", "Agentjson", "VelkType", "UserLoginLimit", "FlushInterval",
                            "FileMonitor", "FileProtect", "LocalUserStatus"})
      (void)Cache().Clear(ctx_, key);
  }

  testing::TestServer& Server() { return *server_; }
  framework::cache::Cache& Cache() { return *server_->Context().Cache; }
  void Exec(const std::string& sql, framework::database::Args args = {}) {
    auto r = server_->Context().DB->ExecContext(ctx_, sql, std::move(args));
    ASSERT_TRUE(r) << sql << ": " << r.error().Text();
  }

  // The content of a policy row; nullopt without a row.
  std::optional<std::string> Policy(const std::string& id) {
    std::optional<std::string> c;
    if (!server_->Context().DB->QueryRowxContext(ctx_, "SELECT content FROM velk_config WHERE id = ?", {id}).Scan({&c}))
      return std::nullopt;
    return c.value_or("NULL");
  }
  std::optional<std::string> Version(const std::string& id) {
    std::string c;
    if (!server_->Context()
             .DB->QueryRowxContext(ctx_, "SELECT version_content FROM object_version WHERE id = ?", {id})
             .Scan({&c}))
      return std::nullopt;
    return c;
  }
  int64_t VersionRows() {
    int64_t n = -1;
    EXPECT_TRUE(server_->Context().DB->QueryRowxContext(ctx_, "SELECT COUNT(*) FROM object_version").Scan({&n}));
    return n;
  }
  bool Cached(const std::string& key) {
    auto e = Cache().Exists(ctx_, key);
    return e && *e;
  }

  struct Envelope {
    int64_t code = -1;
    std::optional<std::string> data;  // compact JSON of "data"; nullopt when left out
  };
  static Envelope Read(const testing::HttpReply& r) {
    Envelope e;
    EXPECT_EQ(r.status, 200) << r.body;
    boost::system::error_code ec;
    auto v = boost::json::parse(r.body, ec);
    if (ec || !v.is_object()) {
      ADD_FAILURE() << "not an envelope: " << r.body;
      return e;
    }
    const auto& o = v.as_object();
    if (auto* c = o.if_contains("code")) e.code = c->to_number<int64_t>();
    if (auto* d = o.if_contains("data")) e.data = boost::json::serialize(*d);
    return e;
  }

  testing::FakeBackends backends_;
  std::unique_ptr<testing::TestServer> server_;
  Context ctx_;
};

}  // namespace velk::test::config
