// The terminal relation service's background reset: handed to one scheduler that lives and dies
// with the service, answered at once, run with a context of its own.
#include "pkg/service/group/terminal_relation_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "api/torv/svc/terminal/terminal_relation.pb.h"
#include "cmd/velkserver/internal/svc/group_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "tests/support/redis/log_capture.h"
#include "tests/support/redis/redis_env.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace tpb = zel::svc::terminal;
using velk::Context;
using velk::test_support::Answer;
using velk::testing::FakeBackends;
using velk::testing::TestServer;
using velk::testsupport::redis::Eventually;
using velk::testsupport::redis::LogCapture;
using namespace std::chrono_literals;

// Looks at the reset from two sides: through a full server, to see the request reach the fake
// backend, and through a service built alone over a counting client, to watch threads and
// ownership. A reset returns true before its RPC has been made, so the tests poll with Eventually
// for a recorded call or a log line. Checking straight away would race with the scheduler.
velk::testing::ServerOptions Options(FakeBackends& backends) {
  velk::testing::ServerOptions o;
  o.backends = &backends;
  return o;
}

const std::string kReset = "/zel.svc.terminal.TerminalRelationService/ResetRelationshipWithOrganization";

// "Threads:" of /proc/self/status.
int ThreadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  // substr(8) drops the eight characters of "Threads:", and stoi skips the white space before the
  // number.
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  // Reached when the file cannot be read or has no such line. The caller asserts a count above
  // zero, so -1 cannot pass as a baseline.
  return -1;
}

// An in-process relation client: every call is counted and answered with an empty reply, so the
// process runs no transport threads of its own.
class CountingRelationClient final : public velk::dependent_service::terminal::TerminalRelationServiceClient {
 public:
// Applied by the list macro to each RPC it names. Every expansion is an override that records
// "name:request" under the lock and returns a default reply. The overrides are const, which is why
// the members are mutable.
#define VELK_COUNTING_RPC(rpc, Request, Reply)                                     \
  velk::Result<Reply> rpc(const Context&, const Request& request) const override { \
    std::lock_guard lk(mu_);                                                       \
    calls_.push_back(#rpc ":" + request.ShortDebugString());                       \
    return Reply();                                                                \
  }
  VELK_TERMINAL_RELATION_RPCS(VELK_COUNTING_RPC)
#undef VELK_COUNTING_RPC

  std::vector<std::string> Calls() const {
    // Returns a copy taken under the lock, because resets add calls from other threads while a
    // test polls.
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> calls_;
};

// Builds the service with no server around it. Two dependencies are null, so tests that use this
// must keep to operations that need neither; the reset is one.
std::shared_ptr<velk::service::TerminalRelationshipService> NewService(std::shared_ptr<CountingRelationClient> client) {
  return velk::service::NewTerminalRelationService(
      std::move(client), nullptr, velk::framework::rpc::NewErrorParser<tpb::ErrorCode>(),
      velk::framework::rpc::NewErrorParser<zel::svc::org::OrganizationSubErrorCode>(), nullptr);
}

TEST(TerminalRelationReset, AnswersAtOnceAndSendsTheResetWithAContextOfItsOwn) {
  FakeBackends backends;
  TestServer server(Options(backends));
  ASSERT_TRUE(server.ok()) << server.error();
  auto& service = *server.Context().Groups->TerminalRelationshipService;
  backends->SetAnswer(kReset, Answer::Reply(tpb::ResetRelationshipWithOrganizationResponse()));

  velk::framework::context::CancelFunc cancel;
  Context request = Context().WithCancel(&cancel);
  ASSERT_TRUE(service.ResetRelationshipWithOrganization(request, "org-1"));
  cancel();  // the request is over before the reset runs: the reset goes on regardless
  ASSERT_TRUE(Eventually([&] { return backends->Calls(kReset).size() == 1; }, 5s));
  EXPECT_EQ(backends->Calls(kReset)[0].Request<tpb::ResetRelationshipWithOrganizationRequest>().organization_id(),
            "org-1");

  // An empty id is sent as it comes.
  ASSERT_TRUE(service.ResetRelationshipWithOrganization(Context(), ""));
  // The calls are not cleared, so the second reset is entry 1 of two.
  ASSERT_TRUE(Eventually([&] { return backends->Calls(kReset).size() == 2; }, 5s));
  EXPECT_EQ(backends->Calls(kReset)[1].Request<tpb::ResetRelationshipWithOrganizationRequest>().organization_id(), "");
}

TEST(TerminalRelationReset, ARefusedResetIsOnlyLogged) {
  FakeBackends backends;
  TestServer server(Options(backends));
  ASSERT_TRUE(server.ok()) << server.error();
  zel::common::ErrorMessage m;
  m.set_code(static_cast<zel::common::ErrorCode>(6));
  m.set_sub_code(30);
  backends->SetAnswer(kReset, Answer::Fail(grpc::StatusCode::UNKNOWN, "no such organization", {&m}));

  // Must be listening before the reset starts, or the failure could be logged unseen.
  LogCapture logs;
  // True says that the reset was accepted. The backend's refusal comes later and can reach the log
  // alone.
  ASSERT_TRUE(server.Context().Groups->TerminalRelationshipService->ResetRelationshipWithOrganization(Context(), "o"));
  ASSERT_TRUE(Eventually([&] { return logs.Count("tasking execute failed") == 1; }, 5s));
  EXPECT_EQ(backends->Calls(kReset).size(), 1u) << "no retry";
}

// Each reset used to build a five-worker scheduler of its own and never close it. One scheduler,
// built with the service, now serves every reset.
TEST(TerminalRelationReset, AHundredResetsBuildNoSchedulerAndLeaveTheThreadCountAlone) {
  auto client = std::make_shared<CountingRelationClient>();
  auto service = NewService(client);
  // Gets the threads of a first reset started before the baseline is taken; otherwise they would
  // look like growth.
  ASSERT_TRUE(service->ResetRelationshipWithOrganization(Context(), "warm-up"));
  ASSERT_TRUE(Eventually([&] { return client->Calls().size() == 1; }, 5s));
  const int before = ThreadCount();
  ASSERT_GT(before, 0);

  // Starts after the service was built, so a line from building its own scheduler is not counted.
  LogCapture logs;
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(service->ResetRelationshipWithOrganization(Context(), "org-" + std::to_string(i)));
  // 101 is the warm-up plus the hundred resets.
  ASSERT_TRUE(Eventually([&] { return client->Calls().size() == 101; }, 10s));
  EXPECT_EQ(logs.Count("init finish"), 0u) << "no scheduler is built per reset";
  // Idle dispatcher threads retire after a second.
  EXPECT_TRUE(Eventually([&] { return ThreadCount() <= before; }, 10s))
      << "before " << before << ", now " << ThreadCount();
}

TEST(TerminalRelationReset, TheSchedulerGoesWithTheService) {
  auto client = std::make_shared<CountingRelationClient>();
  // Watches without owning. Once client is reset below, the service and what it holds are the last
  // owners.
  std::weak_ptr<CountingRelationClient> watched = client;
  auto service = NewService(client);
  client.reset();
  ASSERT_TRUE(service->ResetRelationshipWithOrganization(Context(), "org-1"));
  // lock() is used unchecked, which works while the service still owns the client, so this wait
  // must come before service.reset(). It also makes sure the task has really run.
  ASSERT_TRUE(Eventually([&] { return watched.lock()->Calls().size() == 1; }, 5s));
  service.reset();
  // Checked without polling: everything that holds the client must be gone by the time reset()
  // returns.
  EXPECT_TRUE(watched.expired()) << "the closed scheduler holds nothing of the service";
}

}  // namespace
