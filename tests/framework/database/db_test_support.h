#pragma once
// Shared set-up of the database tests: the test database fixture and a log capture.
#include <gtest/gtest.h>

#include <memory>

#include "framework/database/database.h"
#include "framework/logger/logger.h"
#include "tests/support/mysql/fixture.h"

namespace velk::dbtest {

namespace db = velk::framework::database;
namespace lg = velk::framework::logger;

using test::mysql::DatabaseTest;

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
