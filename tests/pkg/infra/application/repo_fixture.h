#pragma once
// The repositories over this process's test database and the shared Redis under a key prefix of
// the running case (the cases of a program share one process), with a raw Redis client to look at
// what the cache holds.
#include <gtest/gtest.h>

#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "framework/cache/cache.h"
#include "framework/redis/client.h"
#include "framework/redis/connector.h"
#include "framework/singleflight/singleflight.h"
#include "pkg/infra/application/api_interface_repo.h"
#include "pkg/infra/application/application_relation_repo.h"
#include "tests/support/mysql/fixture.h"
#include "tests/support/redis/redis_env.h"

namespace velk::test::application {

namespace ca = framework::cache;
namespace env = testsupport::redis;

class RepoTest : public mysql::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    Exec("DELETE FROM api_interface; DELETE FROM api_interface_group; DELETE FROM api_interface_application_relation");
    ca::Config cfg;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    prefix_ = env::KeyPrefix() + test->test_suite_name() + "." + test->name() + ":";
    cfg.Prefix = prefix_;
    cfg.Timeout = std::chrono::seconds(2);
    cache_ = ca::NewRedisCache(
        cfg, framework::redis::NewConnector(env::SingleConfig(), framework::singleflight::NewSingleFlightFactory()));
    raw_ = framework::redis::Client::New(env::SingleConfig());
    repo_ = infra::NewApiInterfaceRepo(db_, cache_);
    relations_ = infra::NewApplicationRelationRepo(db_, cache_);
  }

  // The bytes stored under a cache key, or nothing.
  std::optional<std::string> Cached(const std::string& key) {
    auto r = raw_->Get(ctx_, prefix_ + key);
    if (!r) return std::nullopt;
    return *r;
  }
  void CacheText(const std::string& key, const std::string& text) {
    ASSERT_TRUE(cache_->Set(ctx_, key, boost::json::value(boost::json::string(text)),
                            {ca::WithCacheValidity(std::chrono::seconds(60))}));
  }
  int64_t Count(const std::string& sql) {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRowxContext(ctx_, sql).Scan({&n})) << sql;
    return n;
  }

  std::string prefix_;
  std::shared_ptr<ca::Cache> cache_;
  std::shared_ptr<framework::redis::Client> raw_;
  std::shared_ptr<repository::ApiInterfaceRepository> repo_;
  std::shared_ptr<repository::ApplicationRelationRepository> relations_;
};

}  // namespace velk::test::application
