#pragma once
// GoogleTest fixture over the process's test database: db_ is a pool on it, ctx_ an empty context.
#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "framework/database/database.h"
#include "tests/support/mysql/test_database.h"

namespace velk::test::mysql {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& t = TestDatabase::Shared();
    ASSERT_TRUE(t.ok()) << t.error();
    db_ = t.Handle();
    ASSERT_TRUE(db_) << t.error();
  }
  static TestDatabase& Fixture() { return TestDatabase::Shared(); }
  // Set-up statements outside the pool; one or more, separated by ";".
  void Exec(std::string_view sql) { ASSERT_TRUE(Fixture().Exec(sql)) << sql; }

  std::shared_ptr<framework::database::DB> db_;
  Context ctx_;
};

}  // namespace velk::test::mysql
