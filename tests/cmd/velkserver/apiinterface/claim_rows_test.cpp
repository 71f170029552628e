// Creates of API interfaces on two servers sharing the database: a create leaves none of its claim
// rows behind, also when the statement that reads them back is cut, and a batch that waited for one
// name held by another create claims the rest of its names at once.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "cmd/velkserver/internal/config/config.h"
#include "framework/database/database.h"
#include "tests/cmd/velkserver/apiinterface/claims.h"
#include "tests/cmd/velkserver/apiinterface/resource_store.h"
#include "tests/support/mysql/tcp_relay.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/server/server_fixture.h"

namespace {

using namespace std::chrono_literals;
using velk::test::apiinterface::Refused;
using velk::test::apiinterface::ResourceStore;
using velk::testing::FakeBackends;
using velk::testing::HttpClient;
using velk::testing::TestServer;
using Clock = std::chrono::steady_clock;

const std::string kCreatePath = "/api/v2/application/apiinterface/create";
const std::string kCreateResource = "/brel.svc.authorization.ResourceService/CreateResource";

std::string Interface(const std::string& name) {
  return R"({"name":")" + name + R"(","api_path":"/)" + name +
         R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})";
}

// The answer's code; -1 for an answer that is no JSON envelope (the server ran out of time).
int64_t Code(const velk::testing::HttpReply& r) {
  if (r.status != 200) return -1;
  return boost::json::parse(r.body).at("code").to_number<int64_t>();
}

class ClaimRows : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* t : {"api_interface", "api_interface_group", "create_claim"})
      ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(std::string("DELETE FROM ") + t));
  }

  velk::framework::database::DB& Db() { return *velk::test::mysql::TestDatabase::Shared().Handle(); }

  FakeBackends backends_;
};

// The read-back of a create's claim rows is held on its way and cut at the deadline, after the
// rows were written. They go with the create: while that server keeps creating, a create of the
// name on the other server answers 0.
TEST_F(ClaimRows, RowsWhoseReadBackWasCutGoWithTheirCreate) {
  ResourceStore resources(*backends_);
  velk::test::mysql::TcpRelay relay(velk::test::mysql::TestDatabase::Shared().server().host,
                                    velk::test::mysql::TestDatabase::Shared().server().port);
  ASSERT_TRUE(relay.ok());
  TestServer first({.backends = &backends_,
                    .configure = [&relay](velk::config::Config& c) { c.Database.Port = relay.Port(); },
                    .timeout = 800ms});
  TestServer second({.backends = &backends_, .timeout = 2s});
  ASSERT_TRUE(first.ok() && second.ok());

  relay.HoldFrom("SELECT name FROM create_claim");
  HttpClient client(first.Port());
  auto cut = client.Post(kCreatePath, Interface("cut"));
  EXPECT_NE(Code(cut), 0) << cut.body;
  EXPECT_EQ(relay.Held(), 1) << "the read-back was held";
  relay.Resume();
  EXPECT_TRUE(resources.Ids().empty()) << "the create stopped before the backend";

  std::atomic<bool> stop{false};
  std::thread busy([&] {
    HttpClient c(first.Port());
    for (int i = 0; !stop; ++i)
      c.Post("/api/v2/application/apiinterface/group/create",
             R"({"name":"busy-)" + std::to_string(i) + R"(","create_by_user_id":7,"create_by_user_name":"a"})");
  });
  HttpClient other(second.Port());
  int64_t code = -1;
  const auto until = Clock::now() + 5s;
  while (code != 0 && Clock::now() < until) code = Code(other.Post(kCreatePath, Interface("cut")));
  stop = true;
  busy.join();
  EXPECT_EQ(code, 0) << "the name is free on the other server";
  EXPECT_TRUE(velk::test::claims::WaitUntilFree(Db(), velk::test::claims::kInterfaceName, "cut", 5s));
}

// A batch of 200 interfaces whose first name is held by a create on the other server for about a
// second waits for it, then claims the rest of its names together and answers 0.
TEST_F(ClaimRows, ABatchThatWaitedForOneNameClaimsTheRestAtOnce) {
  ResourceStore resources(*backends_);
  TestServer first({.backends = &backends_, .timeout = 10s});
  TestServer second({.backends = &backends_});
  ASSERT_TRUE(first.ok() && second.ok());
  // The other create holds the name about a second, then the backend refuses it: it makes nothing.
  std::promise<void> arrived;
  std::atomic<int> calls{0};
  backends_->SetHandler(kCreateResource, [&](const velk::test_support::ReceivedCall&) {
    if (++calls == 1) arrived.set_value();
    std::this_thread::sleep_for(1s);
    return Refused(1);
  });
  std::thread holder([&] {
    HttpClient c(second.Port());
    EXPECT_NE(Code(c.Post(kCreatePath, Interface("turn-0"))), 0);
  });
  ASSERT_EQ(arrived.get_future().wait_for(10s), std::future_status::ready);

  std::string batch = R"({"api_interfaces":[)";
  for (int i = 0; i < 200; ++i) batch += (i > 0 ? "," : "") + Interface("turn-" + std::to_string(i));
  batch += "]}";
  HttpClient client(first.Port());
  const auto sent = Clock::now();
  auto r = client.Post("/api/v2/application/apiinterface/create/batch", batch);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  holder.join();
  EXPECT_EQ(Code(r), 0) << r.body;
  EXPECT_EQ(resources.Ids().size(), 200u);
  EXPECT_GE(took, 500ms) << "the batch waited for the other create";
  std::cout << "the batch answered after " << took.count() << " ms\n";
}

}  // namespace
