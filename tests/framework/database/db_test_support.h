#pragma once
// Shared set-up of the database tests: the process's test database and a log capture.
#include <gtest/gtest.h>

#include <memory>

#include "framework/database/database.h"
#include "framework/logger/logger.h"
#include "tests/support/mysql/test_database.h"

namespace velk::dbtest {

namespace db = velk::framework::database;
namespace lg = velk::framework::logger;

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& t = test::mysql::TestDatabase::Shared();
    ASSERT_TRUE(t.ok()) << t.error();
    db_ = t.Handle();
    ASSERT_TRUE(db_) << t.error();
  }
  static test::mysql::TestDatabase& Fixture() { return test::mysql::TestDatabase::Shared(); }
  void Exec(std::string_view sql) { ASSERT_TRUE(Fixture().Exec(sql)) << sql; }

  std::shared_ptr<db::DB> db_;
  Context ctx_;
};

// Sends the default logger's lines to memory for the life of the guard.
class CaptureLogs {
 public:
  CaptureLogs() : sink_(std::make_shared<lg::MemorySink>()), saved_(lg::Default()) {
    lg::SetDefault(lg::Logger(sink_, lg::Level::Debug));
  }
  ~CaptureLogs() { lg::SetDefault(saved_); }
  std::vector<std::string> Lines() const { return sink_->Lines(); }
  std::string All() const {
    std::string s;
    for (const auto& l : sink_->Lines()) s += l + "\n";
    return s;
  }

 private:
  std::shared_ptr<lg::MemorySink> sink_;
  lg::Logger saved_;
};

}  // namespace velk::dbtest
