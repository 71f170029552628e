#pragma once
// The policy and version stores over this process's test database and the test Redis (keys under
// this process's prefix), with the default logger captured.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "framework/cache/cache.h"
#include "framework/redis/client.h"
#include "framework/redis/connector.h"
#include "framework/singleflight/singleflight.h"
#include "pkg/languages/languages.h"
#include "tests/support/mysql/fixture.h"
#include "tests/support/redis/log_capture.h"
#include "tests/support/redis/redis_env.h"

namespace velk::test::config {

namespace env = testsupport::redis;

class StoreTest : public mysql::DatabaseTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(languages::InitI18nAndCodes()); }

  void SetUp() override {
    DatabaseTest::SetUp();
    framework::cache::Config cfg;
    cfg.Prefix = env::KeyPrefix();
    cfg.Timeout = std::chrono::seconds(2);
    cache_ = framework::cache::NewRedisCache(
        cfg, framework::redis::NewConnector(env::SingleConfig(), framework::singleflight::NewSingleFlightFactory()));
    raw_ = framework::redis::Client::New(env::SingleConfig());
    Exec("DELETE FROM velk_config");
    for (const char* key : {"ProcessMonitorConfig", "ProcessProtectConfig", "AutoVncConfig", "OstrelNtpAddress",
                            "OstrelHardwareConfig", "Agentjson", "VelkType", "UserLoginLimit", "FlushInterval",
                            "FileMonitor", "FileProtect", "LocalUserStatus"})
      ClearCached(key);
  }

  // The stored content of a policy row; nullopt without a row, "NULL" for a NULL content.
  std::optional<std::string> Row(const std::string& id) {
    std::optional<std::string> content;
    auto row = db_->QueryRowxContext(ctx_, "SELECT content FROM velk_config WHERE id = ?", {id});
    auto st = row.Scan({&content});
    if (!st) return std::nullopt;
    return content.value_or("NULL");
  }
  void PutRow(const std::string& id, const std::optional<std::string>& content) {
    ASSERT_TRUE(db_->ExecContext(ctx_, "REPLACE INTO velk_config (id, content) VALUES (?, ?)", {id, content}));
  }

  // The cached text under a cache key, or nullopt.
  std::optional<std::string> Cached(const std::string& key) {
    auto v = cache_->Get(ctx_, key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(v->as_string());
  }
  void PutCached(const std::string& key, const std::string& text) {
    ASSERT_TRUE(cache_->Set(ctx_, key, boost::json::value(boost::json::string(text))));
  }
  void ClearCached(const std::string& key) { ASSERT_TRUE(cache_->Clear(ctx_, key)); }

  std::shared_ptr<framework::cache::Cache> cache_;
  std::shared_ptr<framework::redis::Client> raw_;
  env::LogCapture logs_;
};

}  // namespace velk::test::config
