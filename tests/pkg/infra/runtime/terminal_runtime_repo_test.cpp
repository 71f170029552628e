// The runtime store over the real MariaDB and Redis: the bounded sample lists in the cache (also
// under concurrent appends), the heartbeat upsert, timed online points, online samples, alarms and
// login records.
#include "pkg/infra/runtime/terminal_runtime_repo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/cache/cache.h"
#include "framework/database/database.h"
#include "framework/database/scan.h"
#include "framework/record/write.h"
#include "framework/redis/client.h"
#include "framework/redis/connector.h"
#include "framework/singleflight/singleflight.h"
#include "pkg/entity/error_code.h"
#include "pkg/languages/languages.h"
#include "tests/support/mysql/fixture.h"
#include "tests/support/redis/redis_env.h"

namespace {

namespace entity = velk::entity;
namespace env = velk::testsupport::redis;
using velk::framework::cache::ErrKeyNotExists;

// Gives each test emptied runtime tables, a cache namespace of its own and a repository over both.
// Samples made by Hw and Sw carry a recognisable mark, the stamp or the number of processes, so
// that a test can tell which records came back and in which order. Stamps reads the marks through
// the repository, while Count asks the database directly.
class RuntimeRepo : public velk::test::mysql::DatabaseTest {
 protected:
  // Runs once for the whole suite, before the first test's set-up.
  static void SetUpTestSuite() { ASSERT_TRUE(velk::languages::InitI18nAndCodes()); }

  void SetUp() override {
    DatabaseTest::SetUp();
    velk::framework::cache::Config cfg;
    // The test's name is part of the key prefix. Several tests use the terminal "t1" and the cache
    // is not emptied here, so without the name one test could read samples another had left.
    cfg.Prefix = env::KeyPrefix() + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ":";
    cfg.Timeout = std::chrono::seconds(2);
    cache_ = velk::framework::cache::NewRedisCache(
        cfg, velk::framework::redis::NewConnector(env::SingleConfig(),
                                                  velk::framework::singleflight::NewSingleFlightFactory()));
    // This clears the database only; the key prefix above keeps cached data apart.
    Exec(
        "DELETE FROM terminal_heartbeat_single; DELETE FROM terminal_heartbeat_serial; "
        "DELETE FROM terminal_online_sampling; DELETE FROM terminal_alarm; DELETE FROM terminal_login_logout; "
        "DELETE FROM user_login_terminal");
    repo_ = velk::infra::NewTerminalRuntimeRepo(db_, cache_);
  }

  // CreateAt serves as the sample's mark. Some tests pass small numbers such as 1 to 502, others
  // stamps written as year to second in digits, such as 20240101000001.
  static entity::TerminalHardwareRuntime Hw(const std::string& tid, int64_t at) {
    entity::TerminalHardwareRuntime s;
    s.TerminalId = tid;
    s.Load = "0.5";
    s.CPU = entity::ClientCPUInformation{10, 80, 5, 5};
    s.CreateAt = at;
    return s;
  }
  // The sample has no stamp of its own here, so the number of processes identifies it: Sw("s", 3)
  // is recognised by its three entries.
  static entity::TerminalSoftwareRuntime Sw(const std::string& tid, int processes) {
    entity::TerminalSoftwareRuntime s;
    s.TerminalId = tid;
    // Process is optional and has to be created before the loop fills it; with zero processes it
    // is then present but empty.
    s.Process.emplace();
    for (int i = 0; i < processes; ++i) {
      entity::ProcessInformation p;
      p.Name = "p" + std::to_string(i);
      p.Pids = {i};
      s.Process->Process.push_back(p);
    }
    return s;
  }
  // Returns the stamps in the repository's order, without paging. A failed read is recorded and
  // gives an empty list.
  std::vector<int64_t> Stamps(const entity::TerminalHardwareRuntimeFilter& f) {
    auto list = repo_->QueryTerminalHardwareRuntimeByFilter(ctx_, &f, nullptr);
    EXPECT_TRUE(list);
    std::vector<int64_t> out;
    if (list)
      for (const auto& s : *list) out.push_back(s.CreateAt);
    return out;
  }
  // Starts from -1, so a query that failed cannot pass for a count of zero.
  int64_t Count(const std::string& sql, velk::framework::database::Args args = {}) {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRowxContext(ctx_, sql, std::move(args)).Scan({&n})) << sql;
    return n;
  }

  // Kept beside the repository so that a test can place a raw value under one of its keys.
  std::shared_ptr<velk::framework::cache::Cache> cache_;
  std::shared_ptr<velk::infra::TerminalRuntimeRepository> repo_;
};

// ---- cache lists ----

TEST_F(RuntimeRepo, TheListKeepsTheNewest500) {
  // One more than the limit: of the stamps 1 to 501 the oldest, 1, has to drop out, leaving 2 to
  // 501 with the newest at the end.
  for (int64_t i = 1; i <= 501; ++i) ASSERT_TRUE(repo_->UpdateTerminalHardwareRuntime(ctx_, Hw("t1", i))) << i;
  auto stamps = Stamps({{"t1"}, std::nullopt});
  ASSERT_EQ(stamps.size(), 500u);
  EXPECT_EQ(stamps.front(), 2);
  EXPECT_EQ(stamps.back(), 501);
  // The next append again drops exactly one.
  ASSERT_TRUE(repo_->UpdateTerminalHardwareRuntime(ctx_, Hw("t1", 502)));
  stamps = Stamps({{"t1"}, std::nullopt});
  ASSERT_EQ(stamps.size(), 500u);
  EXPECT_EQ(stamps.front(), 3);
  EXPECT_EQ(stamps.back(), 502);
}

// Fifty threads append to the same two lists. An append that read the list, added to it and wrote
// it back unguarded would overwrite samples stored in between, and fewer than 50 would remain.
TEST_F(RuntimeRepo, ConcurrentAppendsLoseNothing) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i)
    threads.emplace_back([&, i] {
      // The loop index is captured by value, as the loop moves on while the threads run, and each
      // call gets a context of its own instead of sharing ctx_.
      EXPECT_TRUE(repo_->UpdateTerminalHardwareRuntime(velk::Context(), Hw("busy", 1000 + i)));
      EXPECT_TRUE(repo_->UpdateTerminalSoftwareRuntime(velk::Context(), Sw("busy", 1)));
    });
  for (auto& t : threads) t.join();
  auto stamps = Stamps({{"busy"}, std::nullopt});
  // The threads finish in no fixed order, so the stamps are sorted first. After that, position i
  // holding 1000 + i proves that each sample is there exactly once.
  std::sort(stamps.begin(), stamps.end());
  ASSERT_EQ(stamps.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(stamps[i], 1000 + i);
  entity::TerminalSoftwareRuntitmeFilter sf{{"busy"}};
  // The software samples are all alike, so only their number can be checked.
  EXPECT_EQ(*repo_->CountTerminalSoftwareRuntimeByFilter(ctx_, &sf), 50);
}

TEST_F(RuntimeRepo, AStoredJsonTextReadsLikeAList) {
  // The value is a JSON string whose text is an array, not an array itself. The key is the one the
  // repository uses for t1's hardware list, so changing that key format means changing it here
  // too. The null parts of the sample must be accepted as well.
  ASSERT_TRUE(
      cache_->Set(ctx_, "HARDWARE:RT:t1",
                  boost::json::value(boost::json::string(
                      R"([{"terminal_id":"t1","load":"1","cpu":null,"disk":null,"memory":null,"create_at":7}])"))));
  EXPECT_EQ(Stamps({{"t1"}, std::nullopt}), (std::vector<int64_t>{7}));
  // Appending keeps what was there.
  ASSERT_TRUE(repo_->UpdateTerminalHardwareRuntime(ctx_, Hw("t1", 8)));
  EXPECT_EQ(Stamps({{"t1"}, std::nullopt}), (std::vector<int64_t>{7, 8}));
}

TEST_F(RuntimeRepo, HardwareTimeWindowIsInclusiveAndFollowsFilterOrder) {
  for (int64_t at : {20240101000001, 20240101000002, 20240101000003})
    ASSERT_TRUE(repo_->UpdateTerminalHardwareRuntime(ctx_, Hw("a", at)));
  // Has the same stamp as a's second sample, so the cases below can show that records are grouped
  // by terminal and not merged by time.
  ASSERT_TRUE(repo_->UpdateTerminalHardwareRuntime(ctx_, Hw("b", 20240101000002)));
  struct Case {
    std::vector<std::string> ids;
    std::optional<entity::TimePeriodOption> window;
    std::vector<int64_t> want;
  };
  // The ids b, a give b's sample before a's three, although a's first is older. The window from 02
  // to 03 includes both ends, a window whose start lies after its end matches nothing, and an
  // unknown terminal simply adds no records.
  const Case cases[] = {
      {{"b", "a"}, std::nullopt, {20240101000002, 20240101000001, 20240101000002, 20240101000003}},
      {{"a"}, entity::TimePeriodOption{20240101000002, 20240101000003}, {20240101000002, 20240101000003}},
      {{"a"}, entity::TimePeriodOption{20240101000003, 20240101000001}, {}},
      {{"nobody", "b"}, std::nullopt, {20240101000002}},
  };
  for (const auto& c : cases) {
    entity::TerminalHardwareRuntimeFilter f{c.ids, c.window};
    EXPECT_EQ(Stamps(f), c.want);
    EXPECT_EQ(*repo_->CountTerminalHardwareRuntimeByFilter(ctx_, &f), static_cast<int64_t>(c.want.size()));
  }
  // A null filter names no terminal and so finds nothing here, unlike the counts over database
  // tables, where null means all rows.
  EXPECT_EQ(*repo_->CountTerminalHardwareRuntimeByFilter(ctx_, nullptr), 0);
  EXPECT_TRUE(repo_->QueryTerminalHardwareRuntimeByFilter(ctx_, nullptr, nullptr)->empty());
}

TEST_F(RuntimeRepo, SoftwarePagingCutsTheConcatenatedList) {
  // Record i has i processes, so the numbers in the cases below say exactly which records were
  // returned.
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(repo_->UpdateTerminalSoftwareRuntime(ctx_, Sw("s", i)));
  entity::TerminalSoftwareRuntitmeFilter f{{"s"}};
  struct Case {
    std::optional<entity::Paging> paging;
    std::vector<size_t> want;  // process counts of the records returned
  };
  // The pairs are offset and limit. Offset 2 with limit 3 leaves records 3 and 4, a limit of 0
  // returns nothing instead of everything, and an offset past the end is an empty list. For offset
  // 1 with the largest limit, the plain sum wraps round to 0, so an end computed that way would
  // lie before the start.
  const Case cases[] = {{std::nullopt, {1, 2, 3, 4}},
                        {entity::Paging{2, 3}, {3, 4}},
                        {entity::Paging{0, 0}, {}},
                        {entity::Paging{9, 3}, {}},
                        // A limit that would wrap past the offset reads to the end.
                        {entity::Paging{1, UINT64_MAX}, {2, 3, 4}},
                        {entity::Paging{4, UINT64_MAX}, {}},
                        {entity::Paging{UINT64_MAX, UINT64_MAX}, {}}};
  for (const auto& c : cases) {
    auto list = repo_->QueryTerminalSoftwareRuntimeByFilter(ctx_, &f, c.paging ? &*c.paging : nullptr);
    ASSERT_TRUE(list);
    std::vector<size_t> got;
    for (const auto& s : *list) got.push_back(s.Process->Process.size());
    EXPECT_EQ(got, c.want);
  }
  // The count ignores paging and covers the whole list.
  EXPECT_EQ(*repo_->CountTerminalSoftwareRuntimeByFilter(ctx_, &f), 4);
}

TEST_F(RuntimeRepo, HardwareMetaRoundTripsAndAMissOnesIsTheCacheMiss) {
  auto miss = repo_->GetTerminalHardwareMetaById(ctx_, "never");
  ASSERT_FALSE(miss);
  // A miss keeps the cache's own error, so callers can tell "not there" from a failed read.
  EXPECT_TRUE(miss.error().Is(ErrKeyNotExists()));
  entity::TerminalHardwareMeta m;
  m.TerminalId = "t1";
  m.HardwareCPU = "cpu";
  m.HardwareGraphics = "gpu";
  ASSERT_TRUE(repo_->UpdateTerminalHardwareMeta(ctx_, m));
  auto got = repo_->GetTerminalHardwareMetaById(ctx_, "t1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->HardwareCPU, "cpu");
  EXPECT_EQ(got->HardwareGraphics, "gpu");
}

// The lists live only in the cache: while it cannot be read, the counts and lists fail instead of
// answering that the terminal reported nothing, and they answer the lists again once it can.
TEST_F(RuntimeRepo, ListsTheCacheCannotReadFailTheirCountsAndLists) {
  // A server of its own can be killed without disturbing the Redis that the other tests share. For
  // the same reason the test builds its own repository and leaves repo_ alone.
  env::PrivateServer redis(env::FreePort());
  ASSERT_TRUE(redis.Start());
  auto rcfg = env::SingleConfig();
  rcfg.Host = redis.Addr();
  velk::framework::cache::Config ccfg;
  ccfg.Prefix = env::KeyPrefix();
  ccfg.Timeout = std::chrono::seconds(2);
  auto repo = velk::infra::NewTerminalRuntimeRepo(
      db_, velk::framework::cache::NewRedisCache(
               ccfg, velk::framework::redis::NewConnector(rcfg, velk::framework::singleflight::NewSingleFlightFactory())));
  ASSERT_TRUE(repo->UpdateTerminalHardwareRuntime(ctx_, Hw("t1", 20240101000001)));
  ASSERT_TRUE(repo->UpdateTerminalSoftwareRuntime(ctx_, Sw("t1", 2)));

  // A terminal without a list comes first. With the cache up it adds nothing and t1 still counts;
  // with the cache down it must not be mistaken for an absent list.
  const entity::TerminalHardwareRuntimeFilter hw{{"nobody", "t1"}, std::nullopt};
  const entity::TerminalSoftwareRuntitmeFilter sw{{"nobody", "t1"}};
  struct Read {
    const char* name;
    std::function<velk::Result<int64_t>()> run;  // how many samples
  };
  // Turns a list result into its size and passes an error through, so that the four reads share
  // one type.
  auto size = [](const auto& r) -> velk::Result<int64_t> {
    if (!r) return velk::Fail(r.error());
    return static_cast<int64_t>(r->size());
  };
  // Kept as callables because each read runs twice: once with the server down and once after its
  // restart.
  const Read reads[] = {
      {"hardware count", [&] { return repo->CountTerminalHardwareRuntimeByFilter(ctx_, &hw); }},
      {"hardware list", [&] { return size(repo->QueryTerminalHardwareRuntimeByFilter(ctx_, &hw, nullptr)); }},
      {"software count", [&] { return repo->CountTerminalSoftwareRuntimeByFilter(ctx_, &sw); }},
      {"software list", [&] { return size(repo->QueryTerminalSoftwareRuntimeByFilter(ctx_, &sw, nullptr)); }},
  };
  auto raw = velk::framework::redis::Client::New(rcfg);
  // SAVE returns only after the data set has been written to disk. The kill gives the server no
  // chance to do that itself, and the reads after the restart expect the samples to be back.
  ASSERT_TRUE(raw->Do(ctx_, {"SAVE"}));
  redis.Kill();
  for (const auto& r : reads) {
    auto got = r.run();
    ASSERT_FALSE(got) << r.name << " answered " << *got << " with the cache down";
    // A "does not exist" error would be read as a terminal that reported nothing, which is the
    // answer that must not be given during an outage.
    EXPECT_FALSE(velk::framework::cache::IsNotExistsErr(got.error())) << r.name << ": " << got.error().Text();
  }
  // The same repository is used again without being rebuilt, so its connection has to recover from
  // the outage.
  ASSERT_TRUE(redis.Start());
  for (const auto& r : reads) {
    auto got = r.run();
    ASSERT_TRUE(got) << r.name << ": " << got.error().Text();
    // One sample comes from t1 and none from the unknown terminal.
    EXPECT_EQ(*got, 1) << r.name;
  }
}

// ---- heartbeats ----

TEST_F(RuntimeRepo, HeartbeatIsOneRowPerTerminalAndSerial) {
  // The three writes cover an insert, a newer stamp and an identical one. The identical stamp may
  // leave zero changed rows, and taking that for "no such row" would lead to a second insert.
  ASSERT_TRUE(repo_->UpdateTerminalHeartbeat(ctx_, {"t1", "sn1", 20240101000001}));
  ASSERT_TRUE(repo_->UpdateTerminalHeartbeat(ctx_, {"t1", "sn1", 20240101000002}));
  ASSERT_TRUE(repo_->UpdateTerminalHeartbeat(ctx_, {"t1", "sn1", 20240101000002}));  // unchanged stamp
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_heartbeat_single WHERE terminal_id = 't1'"), 1);
  auto hb = repo_->GetTerminalHeartbeatById(ctx_, "t1");
  ASSERT_TRUE(hb);
  EXPECT_EQ(hb->HeartbeatTime, 20240101000002u);
  EXPECT_EQ(hb->DevSn, "sn1");
  // Without a serial number every row of the terminal is refreshed.
  ASSERT_TRUE(repo_->UpdateTerminalHeartbeat(ctx_, {"t1", "sn2", 20240101000003}));
  // With an empty serial, the rows of sn1 and sn2 both move to the new stamp, and no third row
  // with an empty serial appears.
  ASSERT_TRUE(repo_->UpdateTerminalHeartbeat(ctx_, {"t1", "", 20240101000009}));
  EXPECT_EQ(
      Count(
          "SELECT COUNT(*) FROM terminal_heartbeat_single WHERE terminal_id = 't1' AND heartbeat_at = 20240101000009"),
      2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_heartbeat_single"), 2);
}

TEST_F(RuntimeRepo, ARepeatedHeartbeatWithoutASerialAddsNoRow) {
  // The later calls repeat this exact stamp, so their update matches the row without altering it.
  ASSERT_TRUE(repo_->UpdateTerminalHeartbeat(ctx_, {"t1", "sn1", 20240101000001}));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(repo_->UpdateTerminalHeartbeat(ctx_, {"t1", "", 20240101000001}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_heartbeat_single WHERE terminal_id = 't1'"), 1)
      << "an unchanged stamp matched the terminal's row";
  // The serial survives a heartbeat that carries none.
  EXPECT_EQ(repo_->GetTerminalHeartbeatById(ctx_, "t1")->DevSn, "sn1");

  // t2 starts without a row: the first call creates it, the second repeats the stamp, and the call
  // after the loop moves the stamp on. All three must end in the same row.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(repo_->UpdateTerminalHeartbeat(ctx_, {"t2", "", 20240101000005}));
  ASSERT_TRUE(repo_->UpdateTerminalHeartbeat(ctx_, {"t2", "", 20240101000006}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_heartbeat_single WHERE terminal_id = 't2'"), 1)
      << "a terminal without a row gets one";
  EXPECT_EQ(repo_->GetTerminalHeartbeatById(ctx_, "t2")->HeartbeatTime, 20240101000006u);
}

// Sixteen threads send the first heartbeat of one terminal and serial at once, so several may find
// no row yet and try to insert. The stamps differ, and the one that ends up stored depends on
// timing, so only the number of rows is checked.
TEST_F(RuntimeRepo, OverlappingFirstHeartbeatsMakeOneRow) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      EXPECT_TRUE(repo_->UpdateTerminalHeartbeat(velk::Context(), {"race", "sn", 20240101000000u + i}));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_heartbeat_single WHERE terminal_id = 'race'"), 1);
}

TEST_F(RuntimeRepo, HeartbeatReads) {
  auto none = repo_->GetTerminalHeartbeatById(ctx_, "nobody");
  ASSERT_FALSE(none);
  // A missing heartbeat is reported as the database's missing-row error, while a missing hardware
  // record is the cache's missing-key error.
  EXPECT_TRUE(velk::framework::database::IsNotExistsRowError(none.error()));
  ASSERT_TRUE(repo_->UpdateTerminalHeartbeat(ctx_, {"a", "sa", 1}));
  ASSERT_TRUE(repo_->UpdateTerminalHeartbeat(ctx_, {"b", "sb", 2}));
  // Rows exist at this point, so an empty id must not fall back to one of them.
  EXPECT_FALSE(repo_->GetTerminalHeartbeatById(ctx_, ""));
  auto some = repo_->GetTerminalHeartbeatByFilter(ctx_, {"b"});
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 1u);
  EXPECT_EQ((*some)[0].DevSn, "sb");
  // For the list an empty set of ids means no restriction and returns both rows, in contrast to
  // the single lookup with an empty id above.
  EXPECT_EQ(repo_->GetTerminalHeartbeatByFilter(ctx_, {})->size(), 2u);
}

// The count runs over the timed online points created here, not over the heartbeat rows. This test
// writes no heartbeat, yet its counts are above zero.
TEST_F(RuntimeRepo, TimedPointsCountPerTerminalAndWindow) {
  ASSERT_TRUE(repo_->CreateTerminalOnlineStatusTimingData(
      ctx_, {"p1", "t1", "sn", entity::OnlineStatus::Online, 20240101000010}));
  ASSERT_TRUE(repo_->CreateTerminalOnlineStatusTimingData(
      ctx_, {"p2", "t1", "sn", entity::OnlineStatus::Online, 20240101000020}));
  ASSERT_TRUE(repo_->CreateTerminalOnlineStatusTimingData(
      ctx_, {"p3", "t2", "sn", entity::OnlineStatus::Online, 20240101000020}));
  struct Case {
    std::vector<std::string> ids;
    entity::TimePeriodOption window;
    int64_t want;
  };
  // Both ends of the window count: 10 to 20 takes both points of t1, and 11 to 19 falls between
  // them. The window from 20 to 20 is a single second and holds p2 and p3, one for each terminal.
  const Case cases[] = {{{"t1"}, {20240101000010, 20240101000020}, 2},
                        {{"t1"}, {20240101000011, 20240101000019}, 0},
                        {{"t2"}, {20240101000000, 20240101000099}, 1},
                        {{"t1", "t2"}, {20240101000020, 20240101000020}, 2}};
  for (const auto& c : cases) {
    entity::TerminalHeartbeatFilter f{c.ids, {}, c.window};
    EXPECT_EQ(*repo_->CountTerminalHeartbeatByFilter(ctx_, &f), c.want);
  }
  // Without a filter all three points are counted.
  EXPECT_EQ(*repo_->CountTerminalHeartbeatByFilter(ctx_, nullptr), 3);
}

// ---- online samples and alarms ----

TEST_F(RuntimeRepo, OnlineSamplesListInTimeOrderWithPaging) {
  // Created out of time order, so a list in insertion order would start with s3 and fail.
  ASSERT_TRUE(repo_->CreateTerminalOnlineSampling(ctx_, {"s3", 10, 4, 20240101000003}));
  ASSERT_TRUE(repo_->CreateTerminalOnlineSampling(ctx_, {"s1", 10, 0, 20240101000001}));
  ASSERT_TRUE(repo_->CreateTerminalOnlineSampling(ctx_, {"s2", 10, 2, 20240101000002}));
  entity::TerminalOnlineSamplingFilter f;
  f.TimeFilter = entity::TimePeriodOption{20240101000001, 20240101000002};
  // The second page skips one record and takes one. Together with the window, which leaves s1 and
  // s2, that has to give s2, so the window must apply before the offset.
  entity::Paging all{0, 10}, second{1, 1};
  auto list = repo_->ListTerminalOnlineSampling(ctx_, nullptr, &all);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Id, "s1");
  EXPECT_EQ((*list)[0].Online, 0);
  EXPECT_EQ((*list)[2].CreateTime, 20240101000003u);
  auto page = repo_->ListTerminalOnlineSampling(ctx_, &f, &second);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ((*page)[0].Id, "s2");
  // Two samples lie in the window, whatever page was asked for.
  EXPECT_EQ(*repo_->CountTerminalOnlineSamplingByFilter(ctx_, &f), 2);
}

TEST_F(RuntimeRepo, AlarmsFilterOnSerialNumber) {
  entity::TerminalAlarm a;
  a.Id = "a1";
  a.TerminalId = "t1";
  a.DevSn = "sn1";
  a.Hostname = "h1";
  a.AlarmLevel = entity::AlarmLevel{2};
  a.Action = "kill";
  a.CreateAt = velk::framework::utils::Time::LocalDate(2024, 1, 1, 8, 0, 0);
  ASSERT_TRUE(repo_->CreateAlarm(ctx_, a));
  // Only the id and the serial change. Both alarms keep the terminal id t1, so a filter on the
  // terminal id could not tell them apart.
  a.Id = "a2";
  a.DevSn = "sn2";
  ASSERT_TRUE(repo_->CreateAlarm(ctx_, a));
  entity::TerminalAlarmFilter f;
  // Despite the field's name, its values are compared with the serial number: "sn2" finds the
  // second alarm, although no terminal has that id.
  f.TerminalIdFilter = {"sn2"};
  entity::Paging paging{0, 10};
  auto list = repo_->QueryAlarmByFilter(ctx_, &f, &paging);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].DevSn, "sn2");
  EXPECT_EQ((*list)[0].Action, "kill");
  EXPECT_EQ(static_cast<int32_t>((*list)[0].AlarmLevel), 2);
  EXPECT_TRUE((*list)[0].Id.empty());  // read back without id and terminal id
  EXPECT_EQ(*repo_->CountAlarmByFilter(ctx_, &f), 1);
  EXPECT_EQ(*repo_->CountAlarmByFilter(ctx_, nullptr), 2);
}

TEST_F(RuntimeRepo, BatchCreateAlarmStoresEveryAlarmWithoutIds) {
  std::vector<entity::TerminalAlarm> alarms(3);
  // Each field gets a value built from the index, so a column mixed up between fields or between
  // rows shows in the comparison below.
  for (int i = 0; i < 3; ++i) {
    auto& a = alarms[i];
    a.Id = "id" + std::to_string(i);
    a.TerminalId = "t" + std::to_string(i);
    a.DevSn = "sn" + std::to_string(i);
    a.Hostname = "h" + std::to_string(i);
    a.OrganizationId = "o" + std::to_string(i);
    a.IP = "10.0.0." + std::to_string(i);
    a.UserName = "u" + std::to_string(i);
    a.AlarmLevel = entity::AlarmLevel{i};
    a.AlarmType = entity::AlarmType{i + 1};
    a.Action = "act" + std::to_string(i);
    a.CreateAt = velk::framework::utils::Time::LocalDate(2024, 1, 1, 8, 0, i);
  }
  ASSERT_TRUE(repo_->BatchCreateAlarm(ctx_, alarms));
  entity::Paging all{0, 10};
  auto list = repo_->QueryAlarmByFilter(ctx_, nullptr, &all);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The expected record is the input without its id and terminal id. Comparing both sides as
    // JSON checks the remaining fields in one step, and the list must come back in the order the
    // alarms were given.
    auto want = alarms[i];
    want.Id.clear();
    want.TerminalId.clear();
    EXPECT_EQ(velk::framework::record::ToJson((*list)[i]), velk::framework::record::ToJson(want));
  }
  // The batch stores both ids as empty strings, so three rows share the same empty id and the
  // table has to accept that.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_alarm WHERE id = '' AND terminal_id = ''"), 3);

  // An empty batch is still sent to the database and is not treated as a success with nothing to
  // do, so callers have to expect an error.
  auto none = repo_->BatchCreateAlarm(ctx_, {});
  ASSERT_FALSE(none) << "an insert without values is refused by the database";
  // Error 1064 is the server's syntax error. Searching backwards from position 0 can only match at
  // the start, which makes this a test for the prefix.
  EXPECT_EQ(none.error().Text().rfind("Error 1064 ", 0), 0u) << none.error().Text();
  EXPECT_FALSE(none.error().Is(entity::ServerInternalDatabaseOperatorFailed)) << "the driver's error unchanged";
}

// ---- login records ----

TEST_F(RuntimeRepo, LoginLogoutRecordsFilterByNamesAndSerials) {
  // A failing ASSERT in here leaves only the lambda, not the test; the counts further down would
  // then fail as well.
  auto add = [&](const std::string& id, const std::string& user, const std::string& sn) {
    entity::TerminalLoginLogoutRecord r;
    r.Id = id;
    r.Username = user;
    r.Devsn = sn;
    r.Type = "login";
    r.OccurredTime = "2024-01-01 08:00:00";
    ASSERT_TRUE(repo_->CreateTerminalLoginLogoutRecord(ctx_, r));
  };
  add("r1", "alice", "sn1");
  add("r2", "bob", "sn1");
  add("r3", "bob", "sn2");
  add("r4", "carol", "sn1");
  entity::LoginTerminalFilter f;
  // Values within one field are alternatives, while the fields must all match. r1 and r2 qualify,
  // r3 fails on the serial and r4 on the name, so two remain.
  f.UserNameFilter = {"alice", "bob"};
  f.DevSnFilter = {"sn1"};
  auto list = repo_->QueryTerminalLoginLogoutRecordByFilter(ctx_, &f, nullptr);
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ(*repo_->CountTerminalLoginLogoutRecordByFilter(ctx_, &f), 2);
  entity::LoginTerminalFilter ids_only;
  // These records are not filtered by user id, so a filter holding nothing else still finds all
  // four.
  ids_only.UserIdFilter = {"42"};
  EXPECT_EQ(*repo_->CountTerminalLoginLogoutRecordByFilter(ctx_, &ids_only), 4);
  entity::Paging paging{1, 2};
  // An offset of 1 and a limit of 2 over the four records give two. The filter restricts nothing,
  // but its presence lets the paging take effect.
  EXPECT_EQ(repo_->QueryTerminalLoginLogoutRecordByFilter(ctx_, &ids_only, &paging)->size(), 2u);
  EXPECT_EQ(repo_->QueryTerminalLoginLogoutRecordByFilter(ctx_, nullptr, &paging)->size(), 4u);  // no filter: no LIMIT
}

TEST_F(RuntimeRepo, LoginTerminalInfoIsReadThroughTheCache) {
  // The lookup goes by serial and user; the id and the time are left blank and take no part in it.
  auto missing = repo_->ExistLoginTerminalInfo(ctx_, {"", "sn1", "alice", 0});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(velk::framework::database::IsNotExistsRowError(missing.error()));
  ASSERT_TRUE(repo_->CreateLoginTerminalInfo(ctx_, {"l1", "sn1", "alice", 100}));
  ASSERT_TRUE(repo_->CreateLoginTerminalInfo(ctx_, {"l2", "sn2", "alice", 200}));
  // The same lookup failed before the record was created, so that miss must not have stayed in the
  // cache as the answer.
  auto found = repo_->ExistLoginTerminalInfo(ctx_, {"", "sn1", "alice", 0});
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(found->Id, "l1");
  // Cached now: the row going away does not change the answer.
  Exec("DELETE FROM user_login_terminal WHERE id = 'l1'");
  EXPECT_EQ(repo_->ExistLoginTerminalInfo(ctx_, {"", "sn1", "alice", 0})->Id, "l1");

  // l1 has just been deleted from the table, so l2 is the only row left for alice. The list is
  // read separately from the single record, whose cached copy still answers l1.
  auto latest = repo_->RevRangeLoginTerminalInfoByFilter(ctx_, {"alice", 0});
  ASSERT_TRUE(latest);
  ASSERT_EQ(latest->size(), 1u);
  EXPECT_EQ((*latest)[0].Id, "l2");
  // Creating a record does not drop the cached list, so l3 stays out of the next read although it
  // is the newest.
  ASSERT_TRUE(repo_->CreateLoginTerminalInfo(ctx_, {"l3", "sn3", "alice", 300}));
  EXPECT_EQ(repo_->RevRangeLoginTerminalInfoByFilter(ctx_, {"alice", 0})->size(), 1u);  // cached list
  // A user without records gets an empty list and no error, whereas the single lookup reports a
  // missing row.
  auto nobody = repo_->RevRangeLoginTerminalInfoByFilter(ctx_, {"nobody", 1});
  ASSERT_TRUE(nobody);
  EXPECT_TRUE(nobody->empty());
}

TEST_F(RuntimeRepo, ATransactionCopyWritesInsideTheTransaction) {
  auto tx = db_->Begin();
  ASSERT_TRUE(tx);
  // Shared between the repository copy that writes and the test, which ends the transaction
  // itself.
  std::shared_ptr<velk::framework::database::Tx> t = std::move(*tx);
  auto in_tx = repo_->UseTransaction(t);
  ASSERT_TRUE(in_tx->CreateTerminalOnlineSampling(ctx_, {"tx1", 1, 1, 1}));
  ASSERT_TRUE(t->Rollback());
  // Counted on the pool after the rollback. A copy that still wrote through the pool would have
  // left the row behind.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_online_sampling WHERE id = 'tx1'"), 0);
}

}  // namespace
