// The runtime service over the real MariaDB and Redis and the terminal backend's fake: id checks,
// lists, alarms, transactions, the online sampling job (lock, counts, job lines) and the heartbeat
// intake with its check.
#include "pkg/service/runtime/terminal_runtime_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/torv/svc/terminal/terminal.pb.h"
#include "framework/cache/cache.h"
#include "framework/database/database.h"
#include "framework/distributed/lock.h"
#include "framework/idgen/idgen.h"
#include "framework/pool/pool.h"
#include "framework/redis/connector.h"
#include "framework/rpc/config.h"
#include "framework/singleflight/singleflight.h"
#include "framework/timewheel/timewheel.h"
#include "pkg/crontab/runtime_jobs.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/infra/runtime/terminal_runtime_repo.h"
#include "pkg/languages/languages.h"
#include "pkg/service/terminal/terminal_management_service_impl.h"
#include "tests/support/mysql/fixture.h"
#include "tests/support/redis/log_capture.h"
#include "tests/support/redis/redis_env.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace tpb = zel::svc::terminal;
namespace entity = velk::entity;
namespace env = velk::testsupport::redis;
using namespace std::chrono_literals;
using velk::Error;
using velk::service::RTServiceConfig;
using velk::service::TerminalRuntimeService;
using velk::test_support::Answer;
using velk::test_support::ReceivedCall;

// Common start of the method paths on the fake; the bare method name is added to it.
const std::string kService = "/zel.svc.terminal.TerminalManagementService/";

int64_t CodeOf(const Error& e) {
  const auto* c = e.As<entity::ErrorCode>();
  return c ? c->Code() : -1;
}
// A success gives an empty Error, so error() is never read from a result that doesn't hold one.
template <class T>
Error ErrorOf(const velk::Result<T>& r) {
  return r ? Error() : r.error();
}

// Builds the runtime service from real parts (database, cache, locker, pool, time wheel) and fakes
// only the terminal backend. The background jobs have no return value to check, so the tests
// follow them through captured log lines and row counts.
class RuntimeService : public velk::test::mysql::DatabaseTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(velk::languages::InitI18nAndCodes()); }

  void SetUp() override {
    DatabaseTest::SetUp();
    // Many checks count the rows of a whole table, so whatever an earlier test left behind has to
    // go first.
    Exec(
        "DELETE FROM terminal_heartbeat_single; DELETE FROM terminal_heartbeat_serial; "
        "DELETE FROM terminal_online_sampling; DELETE FROM terminal_alarm");
    auto connector = velk::framework::redis::NewConnector(env::SingleConfig(),
                                                          velk::framework::singleflight::NewSingleFlightFactory());
    velk::framework::cache::Config cc;
    // The test's name is part of the prefix because several tests use the terminal id "t1";
    // without it one test could read what another had cached.
    cc.Prefix = env::KeyPrefix() + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ":";
    cc.Timeout = 2s;
    cache_ = velk::framework::cache::NewRedisCache(cc, connector);
    auto lc = velk::framework::distributed::DefaultRedisLockerConfig();
    // One test takes the "test" lock through this same factory to block the sampling job, which
    // works only if both use one prefix.
    lc.RedisKeyPrefix = "TessalyLocker:" + env::KeyPrefix();  // this process's own "test" lock
    locker_ = velk::framework::distributed::NewRedisLockerFactory(lc, connector);
    auto pool = velk::framework::pool::NewCoroutinePool();
    ASSERT_TRUE(pool);
    pool_ = *pool;
    velk::framework::timewheel::Config wc;
    // The wheel runs on the pool, so the pool has to exist first.
    auto wheel = velk::framework::timewheel::NewTimeWheel(&wc, pool_);
    ASSERT_TRUE(wheel);
    wheel_ = *wheel;
    velk::framework::idgen::Config ic;
    auto gen = velk::framework::idgen::NewIDGenerator(ic);
    ASSERT_TRUE(gen) << gen.error().Text();
    idgen_ = *gen;

    velk::framework::rpc::Config c;
    c.Name = "terminal";
    c.Target = backends_.Target();
    c.Insecure = true;
    c.Retry.Retries = 1;
    c.LogEnabled = false;
    auto client = velk::dependent_service::terminal::NewTerminalClient(c);
    ASSERT_TRUE(client) << client.error().Text();
    velk::service::TerminalManagementServiceDeps deps;
    // Only the terminal client is supplied; the other dependencies keep their defaults.
    deps.TerminalClient = *client;
    terminals_ = velk::service::NewTerminalManagementService(std::move(deps));
    repo_ = velk::infra::NewTerminalRuntimeRepo(db_, cache_);
  }

  // With a null config the service is built without schedulers. The function returns a value, so
  // it can only EXPECT; after a failure it returns null.
  std::shared_ptr<TerminalRuntimeService> Build(std::shared_ptr<RTServiceConfig> cfg) {
    auto s = velk::service::NewTerminalRuntimeService(db_, idgen_, locker_, terminals_, repo_, wheel_, pool_, cfg);
    EXPECT_TRUE(s) << s.error().Text();
    return s ? *s : nullptr;
  }
  // `cycle` is the time between samples and `hb` the heartbeat cycle. A terminal's check comes 1.5
  // heartbeat cycles after the heartbeat, so 2s gives a check after 3s.
  static std::shared_ptr<RTServiceConfig> Sampling(std::chrono::nanoseconds cycle, std::chrono::nanoseconds hb = 30s) {
    auto cfg = std::make_shared<RTServiceConfig>();
    cfg->EnableSampling = true;
    cfg->SamplingCycle = cycle;
    cfg->DefaultCycle = hb;
    return cfg;
  }
  // CountTerminals answers `online` when asked for online terminals and `total` otherwise.
  void CountAnswers(int64_t online, int64_t total) {
    // The lambda runs after this function has returned, so it has to hold copies of both numbers;
    // references to the parameters would dangle.
    backends_->SetHandler(kService + "CountTerminals", [=](const ReceivedCall& call) {
      auto req = call.Request<tpb::CountTerminalsRequest>();
      tpb::CountTerminalsResponse r;
      r.set_total(req.filter_option().has_online_status_filter() ? online : total);
      return Answer::Reply(r);
    });
  }
  void OnlineStatus(tpb::OnlineStatus s) {
    tpb::GetOnlineStatusResponse r;
    r.set_online_status(s);
    backends_->SetAnswer(kService + "GetOnlineStatus", Answer::Reply(r));
  }
  int64_t Rows(const std::string& sql) {
    // Starts at -1 so that a query that fails is not taken for an empty table.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRowxContext(ctx_, sql).Scan({&n})) << sql;
    return n;
  }

  // Declared first and so destroyed last: the capture outlives the pool, the wheel and the
  // services that may still log while they go away.
  env::LogCapture logs_;
  velk::testing::FakeBackends backends_;
  std::shared_ptr<velk::framework::cache::Cache> cache_;
  std::shared_ptr<velk::framework::distributed::Factory> locker_;
  std::shared_ptr<velk::framework::pool::Pool> pool_;
  std::shared_ptr<velk::framework::timewheel::TimeWheel> wheel_;
  std::shared_ptr<velk::framework::idgen::IDGenerator> idgen_;
  std::shared_ptr<velk::service::TerminalManagementService> terminals_;
  std::shared_ptr<velk::repository::TerminalRuntimeRepository> repo_;
};

// ---- id checks and lists ----

TEST_F(RuntimeService, HardwareMetaNeedsAnIdAndAReport) {
  auto svc = Build(nullptr);
  // Two different refusals: an empty id is a bad argument (300017), while an id that never
  // reported has no data (300028).
  EXPECT_EQ(CodeOf(ErrorOf(svc->GetTerminalHardwareMetaById(ctx_, ""))), 300017);
  EXPECT_EQ(CodeOf(ErrorOf(svc->GetTerminalHardwareMetaById(ctx_, "never"))), 300028);
  entity::TerminalHardwareMeta m;
  // The update refuses a record without a terminal id with the same code as a null pointer.
  EXPECT_EQ(CodeOf(svc->UpdateTerminalHardwareMeta(ctx_, &m).error()), 300017);
  EXPECT_EQ(CodeOf(svc->UpdateTerminalHardwareMeta(ctx_, nullptr).error()), 300017);
  m.TerminalId = "t1";
  m.HardwareBIOS = "bios";
  ASSERT_TRUE(svc->UpdateTerminalHardwareMeta(ctx_, &m));
  EXPECT_EQ(svc->GetTerminalHardwareMetaById(ctx_, "t1")->HardwareBIOS, "bios");
}

// One row for t1 is stored first, so a list that comes back empty is due to the filter and not to
// an empty table.
TEST_F(RuntimeService, OnlyALoneEmptyTerminalIdIsRefused) {
  auto svc = Build(nullptr);
  entity::TerminalHardwareRuntime s;
  s.TerminalId = "t1";
  s.CreateAt = 20240101000000;
  ASSERT_TRUE(svc->UpdateTerminalHardwareRuntime(ctx_, &s));
  struct Case {
    std::vector<std::string> ids;
    int64_t code;  // 0: passes
    int64_t total;
  };
  // Only a list of exactly one empty id is refused. Two empty ids pass and match nothing. An empty
  // list passes too and still finds 0 rows although t1 is stored, so it does not mean "all
  // terminals".
  for (const Case& c : {Case{{""}, 300017, 0}, Case{{"", ""}, 0, 0}, Case{{}, 0, 0}, Case{{"t1"}, 0, 1}}) {
    entity::TerminalHardwareRuntimeFilter hf{c.ids, std::nullopt};
    auto hw = svc->ListTerminalHardwareRuntimeByFilter(ctx_, &hf, nullptr);
    entity::TerminalSoftwareRuntitmeFilter sf{c.ids};
    auto sw = svc->ListTerminalSoftwareRuntimeByFilter(ctx_, &sf, nullptr);
    entity::TerminalOnlineSamplingFilter of{c.ids, {}, std::nullopt};
    auto on = svc->ListTerminalOnlineSamplingByFilter(ctx_, &of, nullptr);
    if (c.code != 0) {
      EXPECT_EQ(CodeOf(ErrorOf(hw)), c.code);
      EXPECT_EQ(CodeOf(ErrorOf(sw)), c.code);
      EXPECT_EQ(CodeOf(ErrorOf(on)), c.code);
      continue;
    }
    ASSERT_TRUE(hw && sw && on);
    // Only the hardware total is compared, because the setup stored a hardware row and nothing for
    // the other two lists.
    EXPECT_EQ(hw->second, c.total);
  }
  // A null filter behaves like the empty list: it succeeds and finds nothing.
  auto none = svc->ListTerminalHardwareRuntimeByFilter(ctx_, nullptr, nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->second, 0);
}

TEST_F(RuntimeService, AlarmsGetNewIdsAndABatchRecordsEachOutcome) {
  auto svc = Build(nullptr);
  std::vector<entity::TerminalAlarm> empty;
  // An empty batch is refused as a whole, unlike the mixed batch below, which succeeds and keeps
  // the failure with its item.
  EXPECT_EQ(CodeOf(ErrorOf(svc->BatchCreateAlarm(ctx_, empty))), 300016);
  std::vector<entity::TerminalAlarm> alarms(2);
  alarms[0].Id = "mine";
  alarms[0].DevSn = "sn1";
  // This alarm has no DevSn. It is refused on its own and recorded under the id the caller gave
  // it.
  alarms[1].Id = "refused";
  auto batch = svc->BatchCreateAlarm(ctx_, alarms);
  ASSERT_TRUE(batch);
  EXPECT_EQ((*batch)->Total(), 2);
  EXPECT_EQ((*batch)->Success(), 1);
  // The caller's id is replaced in the caller's own vector, and the row is then found under the
  // new id.
  EXPECT_NE(alarms[0].Id, "mine");
  ASSERT_EQ((*batch)->Errors().count("refused"), 1u);
  EXPECT_EQ(CodeOf((*batch)->Errors().at("refused")), 300016);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM terminal_alarm WHERE id = '" + alarms[0].Id + "'"), 1);
}

TEST_F(RuntimeService, TransactionsNestAndRollBackTogether) {
  auto svc = Build(nullptr);
  auto st = svc->Transaction(ctx_, [](const velk::Context& ctx, TerminalRuntimeService& outer) -> velk::Status {
    // EXPECT and not ASSERT, since the lambda returns a Status and ASSERT needs a void function.
    EXPECT_TRUE(outer.TerminalRuntimeRepository()->CreateTerminalOnlineSampling(ctx, {"o1", 1, 1, 1}));
    return outer.Transaction(ctx, [](const velk::Context& ctx, TerminalRuntimeService& inner) -> velk::Status {
      EXPECT_TRUE(inner.TerminalRuntimeRepository()->CreateTerminalOnlineSampling(ctx, {"i1", 1, 1, 1}));
      return velk::Fail(Error::New("inner failed"));
    });
  });
  ASSERT_FALSE(st);
  // The inner error travels through both levels with its text unchanged.
  EXPECT_EQ(st.error().Text(), "inner failed");
  // "o1" is gone as well: an inner failure undoes what the outer level had already written.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM terminal_online_sampling"), 0);
  // The same kind of write is kept when the function succeeds, so the 0 above comes from the
  // rollback and not from a write that never worked.
  ASSERT_TRUE(svc->Transaction(ctx_, [](const velk::Context& ctx, TerminalRuntimeService& s) {
    return s.TerminalRuntimeRepository()->CreateTerminalOnlineSampling(ctx, {"c1", 1, 1, 1});
  }));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM terminal_online_sampling"), 1);
}

// ---- online sampling ----

TEST_F(RuntimeService, SamplingStoresOnlineAndTotalAndLogsTheJob) {
  // Two different numbers, so online and total stored the wrong way round would be noticed.
  CountAnswers(3, 8);
  auto svc = Build(Sampling(50ms));
  // A run logs its completion after it has stored its sample: wait for both of two runs.
  ASSERT_TRUE(env::Eventually(
      [&] {
        return Rows("SELECT COUNT(*) FROM terminal_online_sampling") >= 2 &&
               logs_.Count("on complete ... req = {} resp = {} cost = ") >= 2;
      },
      5000ms));
  // The service is dropped before the comparison: the two counts are separate queries, and a
  // sample stored between them would make them differ.
  svc.reset();
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM terminal_online_sampling WHERE online = 3 AND total = 8"),
            Rows("SELECT COUNT(*) FROM terminal_online_sampling"));
  // Without this flag the loop would also pass if no request had carried an online filter.
  bool asked_online = false;
  for (const auto& call : backends_->Calls(kService + "CountTerminals")) {
    auto req = call.Request<tpb::CountTerminalsRequest>();
    if (!req.filter_option().has_online_status_filter()) continue;
    asked_online = true;
    ASSERT_EQ(req.filter_option().online_status_filter().value_size(), 1);
    EXPECT_EQ(req.filter_option().online_status_filter().value(0), 1);
  }
  EXPECT_TRUE(asked_online);
  // The job is announced once, with a first delay of 1s and the 50ms cycle; the running and
  // complete lines come once per run.
  EXPECT_TRUE(env::Eventually(
      [&] { return logs_.Count("on pending ... once = false delay = 1s interval = 50ms") == 1; }, 2000ms));
  EXPECT_GE(logs_.Count("on running ... req = {}"), 2u);
  EXPECT_GE(logs_.Count("on complete ... req = {} resp = {} cost = "), 2u);
  EXPECT_GE(logs_.Count("transaction get lock ok"), 2u);
}

TEST_F(RuntimeService, AHeldLockOrAFailedCountStoresNoSample) {
  // Held elsewhere: every run gives up.
  auto other = locker_->Give("test", {velk::framework::distributed::WithTimeout(10s)});
  auto held = other->GetLock(ctx_);
  // Two checks: that the call succeeded, and that it really gave a lock.
  ASSERT_TRUE(held && *held);
  CountAnswers(1, 2);
  auto svc = Build(Sampling(50ms));
  // A run that doesn't get the lock still logs its completion, so three such lines with no row
  // show that the runs gave up and not that the job never started.
  ASSERT_TRUE(env::Eventually([&] { return logs_.Count("on complete ...") >= 3; }, 5000ms));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM terminal_online_sampling"), 0);
  (*held)->Release();
  // The same service goes on by itself once the lock is free; a run that gave up doesn't end the
  // schedule.
  ASSERT_TRUE(env::Eventually([&] { return Rows("SELECT COUNT(*) FROM terminal_online_sampling") >= 1; }, 5000ms));
  // Dropped before the table is emptied, so that a late sample of this service can't count against
  // the second half.
  svc.reset();

  // The backend down: logged, and no false 0/0 point.
  Exec("DELETE FROM terminal_online_sampling");
  backends_->SetAnswer(kService + "CountTerminals", Answer::Fail(grpc::StatusCode::UNAVAILABLE, "down"));
  svc = Build(Sampling(50ms));
  // Waits for two failures, which shows that the job keeps running after an error and still stores
  // nothing.
  ASSERT_TRUE(env::Eventually(
      [&] { return logs_.Count("terminalManagementService.CountTerminalByFilter.online error:") >= 2; }, 5000ms));
  svc.reset();
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM terminal_online_sampling"), 0);
}

TEST_F(RuntimeService, NoSchedulersWithSamplingOffOrATooShortCycle) {
  CountAnswers(1, 1);
  auto off = Build(nullptr);
  // A cycle of 10ms is not an error when the service is built; sampling just does not start.
  auto shortcycle = Build(Sampling(10ms));
  // A sampling job makes its first run after 1s, so the wait must be longer than that or the zeros
  // below would prove nothing.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM terminal_online_sampling"), 0);
  EXPECT_EQ(logs_.Count("on running"), 0u);
}

// ---- heartbeat intake ----

TEST_F(RuntimeService, AHeartbeatWithoutTerminalIsRefused) {
  auto svc = Build(nullptr);
  EXPECT_EQ(CodeOf(svc->UpdateTerminalHeartbeat(ctx_, nullptr).error()), 300017);
  entity::TerminalHeartBeat hb{"", "sn", 1};
  EXPECT_EQ(CodeOf(svc->UpdateTerminalHeartbeat(ctx_, &hb).error()), 300017);
  // The refusal comes before any write.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM terminal_heartbeat_single"), 0);
}

TEST_F(RuntimeService, WithoutAHeartbeatSchedulerTheCheckIsSkipped) {
  OnlineStatus(tpb::Online);
  auto svc = Build(nullptr);
  entity::TerminalHeartBeat hb{"t1", "sn1", 20240101000000};
  ASSERT_TRUE(svc->UpdateTerminalHeartbeat(ctx_, &hb));
  // Skipping the check does not skip the intake: the heartbeat is stored in both tables.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM terminal_heartbeat_single WHERE terminal_id = 't1'"), 1);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM terminal_heartbeat_serial WHERE terminal_id = 't1'"), 1);
  EXPECT_EQ(logs_.Count("heartbeat check skipped"), 1u);
  EXPECT_EQ(logs_.Count("terminal offline, update status.."), 0u);
}

TEST_F(RuntimeService, AnOnlineStatusReadFailureIsReturned) {
  backends_->SetAnswer(kService + "GetOnlineStatus", Answer::Fail(grpc::StatusCode::UNAVAILABLE, "down"));
  auto svc = Build(nullptr);
  entity::TerminalHeartBeat hb{"t1", "sn1", 20240101000000};
  EXPECT_FALSE(svc->UpdateTerminalHeartbeat(ctx_, &hb));
  EXPECT_EQ(logs_.Count("get terminal online status err:"), 1u);
  // The heartbeat is stored before the status is read, so a failed call can still leave its row
  // behind.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM terminal_heartbeat_single WHERE terminal_id = 't1'"), 1);
}

// A terminal without a regulator gets one on the configured cycle; its check, 1.5 cycles later,
// finds no further heartbeat and marks the terminal offline.
TEST_F(RuntimeService, AnOfflineTerminalIsMarkedOnlineAndCheckedLater) {
  OnlineStatus(tpb::Offline);
  // Sampling is switched on here as well, so a run may ask for the counts during the test and
  // needs an answer.
  CountAnswers(0, 0);
  auto svc = Build(Sampling(1h, 2s));
  entity::TerminalHeartBeat hb{"t1", "sn1", 20240101000000};
  ASSERT_TRUE(svc->UpdateTerminalHeartbeat(ctx_, &hb));
  EXPECT_EQ(logs_.Count("terminal offline, update status.."), 1u);
  // once = true tells this check from the sampling job, which is pending with once = false. The
  // delay is 1.5 * 2s = 3s.
  EXPECT_TRUE(env::Eventually([&] { return logs_.Count("on pending ... once = true delay = 3s") == 1; }, 2000ms));
  ASSERT_TRUE(env::Eventually([&] { return logs_.Count("terminal heartbeat lose, status offline.") == 1; }, 6000ms));
  EXPECT_TRUE(env::Eventually(
      [&] { return logs_.Count("on complete ... req = {&{t1 sn1 20240101000000}} resp = {}") == 1; }, 2000ms));
}

// A further heartbeat inside the window keeps the terminal online at the first check.
TEST_F(RuntimeService, AHeartbeatInTheWindowKeepsTheTerminalOnline) {
  OnlineStatus(tpb::Online);
  CountAnswers(0, 0);
  auto svc = Build(Sampling(1h, 2s));
  entity::TerminalHeartBeat hb{"t1", "sn1", 1};
  ASSERT_TRUE(svc->UpdateTerminalHeartbeat(ctx_, &hb));
  // The first check is due 3s after the first heartbeat, so 1.5s puts the second one in the middle
  // of the window.
  std::this_thread::sleep_for(1500ms);
  hb.HeartbeatTime = 2;
  ASSERT_TRUE(svc->UpdateTerminalHeartbeat(ctx_, &hb));
  // The time 1 in the request picks out the first heartbeat's check; the second heartbeat carries
  // 2.
  ASSERT_TRUE(env::Eventually([&] { return logs_.Count("on complete ... req = {&{t1 sn1 1}}") == 1; }, 4000ms));
  // Read as soon as the first check is complete, because the loss expected on the next line would
  // add to the same count.
  EXPECT_EQ(logs_.Count("terminal heartbeat lose, status offline."), 0u);
  // No third heartbeat follows, so the terminal is reported lost after all, and only once.
  ASSERT_TRUE(env::Eventually([&] { return logs_.Count("terminal heartbeat lose, status offline.") == 1; }, 4000ms));
  // Two heartbeats leave a single row in this table: the second replaces the first for the same
  // terminal.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM terminal_heartbeat_single WHERE terminal_id = 't1'"), 1);
}

}  // namespace
