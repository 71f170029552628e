#pragma once
// API-interface creates through servers whose database connections all pass a relay of the test's
// (which counts, slows or holds them), over this process's database, with the resource backend
// faked in process; each test starts without interface rows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "cmd/velkserver/internal/config/config.h"
#include "tests/cmd/velkserver/apiinterface/resource_store.h"
#include "tests/support/mysql/tcp_relay.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/server/server_fixture.h"

namespace velk::test::apiinterface {

class RelayedCreates : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(relay_.ok());
    ASSERT_TRUE(mysql::TestDatabase::Shared().Exec("DELETE FROM api_interface"));
  }

  // A server whose database connections all pass the relay; `maximum` 0: the pool's own.
  testing::TestServer Relayed(uint64_t maximum, std::chrono::milliseconds timeout) {
    return testing::TestServer({.backends = &backends_,
                                .configure =
                                    [this, maximum](config::Config& c) {
                                      c.Database.Port = relay_.Port();
                                      if (maximum == 0) return;
                                      c.Database.Maximum = maximum;
                                      c.Database.Idle = maximum;
                                    },
                                .timeout = timeout});
  }

  mysql::TcpRelay relay_{mysql::TestDatabase::Shared().server().host, mysql::TestDatabase::Shared().server().port};
  testing::FakeBackends backends_;
  ResourceStore store_{*backends_};
};

}  // namespace velk::test::apiinterface
