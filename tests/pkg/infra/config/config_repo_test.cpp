// The policy documents over the real MariaDB and Redis: the exact stored and cached texts, the
// cache-then-table-then-default read, and writes that leave the cache to the next read.
#include "pkg/infra/config/config_repo.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "framework/record/write.h"
#include "pkg/entity/error_code.h"
#include "tests/pkg/infra/config/fixture.h"
#include "tests/support/redis/gated_cache.h"

namespace {

namespace env = velk::testsupport::redis;
using velk::Context;
using velk::framework::record::ToJson;
namespace entity = velk::entity;
using Repo = velk::repository::ConfigRepository;

// Gives each case a repository over the fixture's database and cache. The last argument, true,
// makes Enabled the local user status answered while none is stored; Defaults() relies on that.
class ConfigRepoTest : public velk::test::config::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    repo_ = velk::infra::NewConfigRepo(db_, cache_, true);
  }
  std::shared_ptr<Repo> repo_;
};

// One policy as the tests see it: its row, its cache key and its read rendered as JSON.
struct Policy {
  const char* row;
  const char* key;
  std::function<std::string(Repo&, const Context&)> read;
};

// Wraps a getter as a function returning text, so policies with different result types fit one
// table and one loop. A failed read is recorded and gives "<error>", which equals no expected
// document.
template <class T>
std::function<std::string(Repo&, const Context&)> Reader(velk::Result<T> (Repo::*get)(const Context&)) {
  return [get](Repo& r, const Context& ctx) {
    auto v = (r.*get)(ctx);
    EXPECT_TRUE(v) << "a policy read never fails";
    if (!v) return std::string("<error>");
    // The choice is made at compile time, so each result type gets only its own rendering. An enum
    // is printed as its whole underlying number, so Enabled becomes "1".
    if constexpr (std::is_enum_v<T>) {
      return std::to_string(static_cast<std::underlying_type_t<T>>(*v));
    } else {
      return ToJson(*v);
    }
  };
}

// Row names and cache keys do not follow from each other: "ntpserver" is cached as
// "OstrelNtpAddress" and "threshold" as "OstrelHardwareConfig". Cases look an entry up by its row
// name and dereference the result, so the row must be listed here.
const std::vector<Policy>& Policies() {
  static const std::vector<Policy> all = {
      {"process", "ProcessMonitorConfig", Reader(&Repo::GetProcessConfig)},
      {"processprotect", "ProcessProtectConfig", Reader(&Repo::GetProcessProtectConfig)},
      {"autovnc", "AutoVncConfig", Reader(&Repo::GetAutoVncConfig)},
      {"ntpserver", "OstrelNtpAddress", Reader(&Repo::GetNTPServerConfig)},
      {"threshold", "OstrelHardwareConfig", Reader(&Repo::GetTerminalHardwareThresholdConfig)},
      {"agentjson", "Agentjson", Reader(&Repo::GetAgentJsonConfig)},
      {"velktype", "VelkType", Reader(&Repo::GetVelkTypeConfig)},
      {"userloginlimit", "UserLoginLimit", Reader(&Repo::GetUserLoginTerminalLimit)},
      {"flushinterval", "FlushInterval", Reader(&Repo::GetFlushIntervalConfig)},
      {"filemonitor", "FileMonitor", Reader(&Repo::GetFileMonitorConfig)},
      {"fileprotect", "FileProtect", Reader(&Repo::GetFileProtectConfig)},
      {"localuserstatus", "LocalUserStatus", Reader(&Repo::GetLocalUserStatusConfig)},
  };
  return all;
}

// Holds what each read renders when nothing usable is stored. The cases fetch entries with at(),
// which throws on a missing name, so a policy added to Policies() needs a line here too.
const std::map<std::string, std::string>& Defaults() {
  static const std::map<std::string, std::string> d = {
      {"process", R"({"processes":[],"version":""})"},
      {"processprotect", R"({"processes":[],"version":""})"},
      {"autovnc", R"({"auto_vnc_status":0,"version":""})"},
      {"ntpserver", R"({"address":"","version":""})"},
      {"threshold", R"({"cpu":{"low":50,"medium":70,"high":90},"memory":{"low":50,"medium":70,"high":90},)"
                    R"("disk":{"low":50,"medium":70,"high":90},"times":3,"frequency":0,"version":""})"},
      {"agentjson", R"({"config_json":"","version":""})"},
      {"velktype", R"({"velk_type":"","version":""})"},
      {"userloginlimit", R"({"login_count":5})"},
      {"flushinterval", R"({"flush_interval":30,"version":""})"},
      {"filemonitor", R"({"files":null,"version":""})"},
      {"fileprotect", R"({"files":null,"version":""})"},
      {"localuserstatus", "1"},
  };
  return d;
}

TEST_F(ConfigRepoTest, AnEmptyStoreAnswersEveryDefaultAndCachesNothing) {
  for (const auto& p : Policies()) {
    EXPECT_EQ(p.read(*repo_, ctx_), Defaults().at(p.row)) << p.row;
    // The cache is asked before the table, so a cached default would go on hiding a row that is
    // put into the table directly.
    EXPECT_FALSE(Cached(p.key)) << p.key;
  }
}

TEST_F(ConfigRepoTest, NullEmptyOrBrokenContentGivesTheDefaultAndIsNotCached) {
  // The contents are SQL NULL, an empty text and JSON cut off in the middle. None can be decoded,
  // so each policy falls back to its default.
  for (const std::optional<std::string>& content :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("{\"flush")}) {
    for (const auto& p : Policies()) {
      PutRow(p.row, content);
      EXPECT_EQ(p.read(*repo_, ctx_), Defaults().at(p.row)) << p.row << " " << content.value_or("NULL");
      EXPECT_FALSE(Cached(p.key)) << p.key;
    }
  }
}

TEST_F(ConfigRepoTest, TheLocalUserDefaultFollowsTheConfigurationUntilAStatusIsStored) {
  // Both repositories share one table and one cache and differ only in the configured default.
  auto disabled = velk::infra::NewConfigRepo(db_, cache_, false);
  EXPECT_EQ(*disabled->GetLocalUserStatusConfig(ctx_), entity::UserStatus::Disabled);
  EXPECT_EQ(*repo_->GetLocalUserStatusConfig(ctx_), entity::UserStatus::Enabled);
  // Each repository stores the opposite of its own default, so the reads that follow can only be
  // answered from the stored status.
  ASSERT_TRUE(repo_->SetLocalUserStatusConfig(ctx_, entity::UserStatus::Disabled));
  // The status is stored as a bare number, not as an object with a version like most other
  // policies.
  EXPECT_EQ(Row("localuserstatus"), "0");
  EXPECT_EQ(*repo_->GetLocalUserStatusConfig(ctx_), entity::UserStatus::Disabled);
  ASSERT_TRUE(disabled->SetLocalUserStatusConfig(ctx_, entity::UserStatus::Enabled));
  EXPECT_EQ(*disabled->GetLocalUserStatusConfig(ctx_), entity::UserStatus::Enabled);
}

TEST_F(ConfigRepoTest, WritesStoreTheExactDocumentAndLeaveTheCacheToTheNextRead) {
  // Disk is left unset, and the expected document has no "disk" member at all. The float 0.1f must
  // be written as 0.1, without the digits that widening it to double would bring in, and whole
  // values without a decimal point.
  entity::TerminalHardwareThresholdConfig threshold;
  threshold.CPU = entity::ThresholdEntry{0.1f, 70, 90.5f};
  threshold.Memory = entity::ThresholdEntry{50, 70, 90};
  threshold.Times = 1.5f;
  threshold.Frequency = 4;
  threshold.Version = "1700000000";
  entity::ProcessMonitorConfig process{{"nginx", "sshd"}, "1700000001"};
  entity::FileProtectConfig files{std::vector<std::string>{"/etc/passwd"}, "1700000002"};
  entity::AutoVncConfig vnc{entity::AutoVncStatus::On, "7"};
  // Zero is a value like any other: it is stored and read back as 0, not replaced by the default
  // of 30.
  entity::FlushIntervalConfig flush{0, "8"};
  entity::AgentJsonConfig agent{R"({"a":"<b>"})", ""};
  entity::UserLoginTerminalLimitConfig limit{9};

  // One document serves three comparisons: the row after the write, the rendered read, and the
  // cache entry which that read leaves behind.
  struct Case {
    const char* row;
    const char* key;
    std::function<velk::Status()> write;
    std::string document;
  };
  const Case cases[] = {
      {"threshold", "OstrelHardwareConfig", [&] { return repo_->SetTerminalHardwareThresholdConfig(ctx_, threshold); },
       R"({"cpu":{"low":0.1,"medium":70,"high":90.5},"memory":{"low":50,"medium":70,"high":90},)"
       R"("times":1.5,"frequency":4,"version":"1700000000"})"},
      {"process", "ProcessMonitorConfig", [&] { return repo_->SetProcessConfig(ctx_, process); },
       R"({"processes":["nginx","sshd"],"version":"1700000001"})"},
      {"fileprotect", "FileProtect", [&] { return repo_->SetFileProtectConfig(ctx_, files); },
       R"({"files":["/etc/passwd"],"version":"1700000002"})"},
      {"autovnc", "AutoVncConfig", [&] { return repo_->SetAutoVncConfig(ctx_, vnc); },
       R"({"auto_vnc_status":1,"version":"7"})"},
      {"flushinterval", "FlushInterval", [&] { return repo_->SetFlushIntervalConfig(ctx_, flush); },
       R"({"flush_interval":0,"version":"8"})"},
      {"agentjson", "Agentjson", [&] { return repo_->SetAgentJsonConfig(ctx_, agent); },
       R"({"config_json":"{\"a\":\"\u003cb\u003e\"}","version":""})"},
      {"userloginlimit", "UserLoginLimit", [&] { return repo_->SetUserLoginTerminalLimit(ctx_, limit); },
       R"({"login_count":9})"},
  };
  for (const auto& c : cases) {
    // An entry must exist before the write, or finding none afterwards would not show that the
    // write removed it.
    PutCached(c.key, "stale");
    ASSERT_TRUE(c.write()) << c.row;
    EXPECT_EQ(Row(c.row), c.document) << c.row;
    EXPECT_FALSE(Cached(c.key)) << c.key << ": a write clears the entry";
    const auto& p = *std::find_if(Policies().begin(), Policies().end(),
                                  [&](const Policy& q) { return std::string(q.row) == c.row; });
    // The cache is empty here, so this read decodes the row and then fills the cache. Rendering
    // the decoded value must give back the stored text exactly.
    EXPECT_EQ(p.read(*repo_, ctx_), c.document) << c.row;
    EXPECT_EQ(Cached(c.key), c.document) << c.key << ": the read from the table is cached as stored";
  }
}

TEST_F(ConfigRepoTest, ACachedDocumentIsServedWithoutReadingTheTable) {
  ASSERT_TRUE(repo_->SetNTPServerConfig(ctx_, {"ntp.one", "1"}));
  // The write left no entry behind, so this read is the one that caches "ntp.one".
  EXPECT_EQ(repo_->GetNTPServerConfig(ctx_)->Address, "ntp.one");
  // PutRow changes the table behind the repository's back, so nothing clears the cached document.
  // Table and cache now differ, which shows where the next read gets its answer.
  PutRow("ntpserver", R"({"address":"ntp.two","version":"2"})");
  EXPECT_EQ(repo_->GetNTPServerConfig(ctx_)->Address, "ntp.one") << "served from the cache";
  ASSERT_TRUE(repo_->SetNTPServerConfig(ctx_, {"ntp.three", "3"}));
  EXPECT_EQ(repo_->GetNTPServerConfig(ctx_)->Address, "ntp.three") << "the write cleared the cached document";
}

TEST_F(ConfigRepoTest, AnUndecodableCacheEntryIsReplacedByTheTablesDocument) {
  PutRow("velktype", R"({"velk_type":"server","version":""})");
  PutCached("VelkType", "not json");
  EXPECT_EQ(repo_->GetVelkTypeConfig(ctx_)->VelkType, "server");
  EXPECT_EQ(Cached("VelkType"), R"({"velk_type":"server","version":""})");
  // The entry is now a valid cache value, but a number where the documents are kept as text. It is
  // treated as a miss, like the broken text above.
  ASSERT_TRUE(cache_->Set(ctx_, "VelkType", boost::json::value(5)));
  EXPECT_EQ(repo_->GetVelkTypeConfig(ctx_)->VelkType, "server") << "an entry that is not text reads the table";
}

TEST_F(ConfigRepoTest, AMissingMemberStaysUnsetAndUnknownMembersAreIgnored) {
  // Without flush_interval the member stays 0. The default of 30 applies to a document that cannot
  // be read, not to one that lacks a member.
  PutRow("flushinterval", R"({"version":"9","extra":[1,2]})");
  auto flush = repo_->GetFlushIntervalConfig(ctx_);
  EXPECT_EQ(flush->FlushInterval, 0u) << "a readable document is no reason for the default";
  EXPECT_EQ(flush->Version, "9");
  // Inside a group that is present, the missing medium and high count as 0. The groups that are
  // missing, memory and disk, stay unset and are left out when rendered.
  PutRow("threshold", R"({"cpu":{"low":1},"times":2,"frequency":1})");
  EXPECT_EQ(ToJson(*repo_->GetTerminalHardwareThresholdConfig(ctx_)),
            R"({"cpu":{"low":1,"medium":0,"high":0},"times":2,"frequency":1,"version":""})");
  PutRow("filemonitor", R"({"files":null,"version":"3"})");
  EXPECT_FALSE(repo_->GetFileMonitorConfig(ctx_)->Files.has_value());
}

TEST_F(ConfigRepoTest, NoFileListIsStoredAsNull) {
  // The inner braces make an empty optional, meaning no list, and that is stored as null. The
  // explicit empty vector further down is stored as [].
  ASSERT_TRUE(repo_->SetFileMonitorConfig(ctx_, {{}, "1"}));
  ASSERT_TRUE(repo_->SetFileProtectConfig(ctx_, {{}, "2"}));
  EXPECT_EQ(Row("filemonitor"), R"({"files":null,"version":"1"})");
  EXPECT_EQ(Row("fileprotect"), R"({"files":null,"version":"2"})");
  // An empty list is a list: stored and read back as one.
  ASSERT_TRUE(repo_->SetFileMonitorConfig(ctx_, {std::vector<std::string>{}, "3"}));
  EXPECT_EQ(Row("filemonitor"), R"({"files":[],"version":"3"})");
  auto read = repo_->GetFileMonitorConfig(ctx_);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->Files, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
}

TEST_F(ConfigRepoTest, SixtyFourBitMembersKeepTheirWholeValue) {
  // Each number would change if cut to 32 bits: 4294967296 would become 0, which as a local user
  // status means Disabled, and 4294967297 would become 1, the value of AutoVncStatus::On.
  const struct {
    const char* row;
    const char* document;
  } cases[] = {
      {"threshold", R"({"times":2,"frequency":4294967296,"version":"1"})"},
      {"threshold", R"({"times":2,"frequency":-9223372036854775808,"version":"1"})"},
      {"autovnc", R"({"auto_vnc_status":4294967297,"version":"1"})"},
      {"userloginlimit", R"({"login_count":9223372036854775807})"},
      {"localuserstatus", "4294967296"},
  };
  for (const auto& c : cases) {
    const auto& p = *std::find_if(Policies().begin(), Policies().end(),
                                  [&](const Policy& q) { return std::string(q.row) == c.row; });
    PutRow(c.row, c.document);
    // Two cases share the "threshold" row and PutRow leaves the cache alone, so without this the
    // second would be answered with the first one's cached document.
    ClearCached(p.key);
    EXPECT_EQ(p.read(*repo_, ctx_), c.document) << c.row << ": read from the table, not the default";
  }
  entity::TerminalHardwareThresholdConfig t;
  // This is one more than a signed 32-bit integer can hold, so the setter is checked for the full
  // width as well as the reader.
  t.Frequency = 2147483648;
  t.Version = "3";
  ASSERT_TRUE(repo_->SetTerminalHardwareThresholdConfig(ctx_, t));
  EXPECT_EQ(Row("threshold"), R"({"times":0,"frequency":2147483648,"version":"3"})");
}

TEST_F(ConfigRepoTest, AValueOfTheWrongTypeGivesTheDefault) {
  // A member of the wrong type discards the whole document. The readable version "9" is dropped
  // with it, and the answer is the complete default with an empty version.
  PutRow("flushinterval", R"({"flush_interval":"soon","version":"9"})");
  EXPECT_EQ(ToJson(*repo_->GetFlushIntervalConfig(ctx_)), R"({"flush_interval":30,"version":""})");
}

TEST_F(ConfigRepoTest, WritingTheSameDocumentTwiceSucceedsBothTimes) {
  entity::FileMonitorConfig cfg{std::vector<std::string>{"/tmp"}, "5"};
  ASSERT_TRUE(repo_->SetFileMonitorConfig(ctx_, cfg));
  // The second statement finds the row already equal and affects none. That is logged, once for
  // the two writes, but is not an error.
  ASSERT_TRUE(repo_->SetFileMonitorConfig(ctx_, cfg));
  EXPECT_EQ(Row("filemonitor"), R"({"files":["/tmp"],"version":"5"})");
  EXPECT_EQ(logs_.Count("execute sql SetFileMonitorConfig succeed but no rows affected"), 1u);
}

// The entry is invalidated before the statement, so a failed write leaves the next read to the
// table, which still holds the former document.
TEST_F(ConfigRepoTest, AFailedWriteCarriesTheDatabaseErrorAnd300001AndLeavesTheTable) {
  PutRow("filemonitor", R"({"files":["/old"],"version":"1"})");
  PutCached("FileMonitor", R"({"files":["/old"],"version":"1"})");
  // Taking the table away makes the statement fail with error 1146, no such table. It is renamed
  // back before the assertions, since a fatal one would leave the body with the table missing.
  Exec("RENAME TABLE velk_config TO velk_config_saved");
  auto st = repo_->SetFileMonitorConfig(ctx_, {std::vector<std::string>{"/new"}, "2"});
  Exec("RENAME TABLE velk_config_saved TO velk_config");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(entity::ServerInternalDatabaseOperatorFailed));
  // rfind from position 0 tests for a prefix: the text opens with the database's own error in
  // brackets, followed by the name of the failed statement.
  EXPECT_EQ(st.error().Text().rfind("(Error 1146", 0), 0u) << st.error().Text();
  EXPECT_NE(st.error().Text().find(")execute sql SetFileMonitorConfig failed: "), std::string::npos);
  EXPECT_EQ(logs_.Count("execute sql SetFileMonitorConfig failed,err:"), 1u);
  EXPECT_EQ(Row("filemonitor"), R"({"files":["/old"],"version":"1"})");
  EXPECT_EQ(ToJson(*repo_->GetFileMonitorConfig(ctx_)), R"({"files":["/old"],"version":"1"})");
}

// A reader that missed the cache and read the table before a write, and whose cache fill comes
// only after the write has answered (held at the gate), must not put the former document back:
// the read after the write's answer sees the write. The same when the release after the write
// cannot reach Redis (cut during the write).
TEST_F(ConfigRepoTest, AFillFromARowReadBeforeAWriteNeverOutlivesTheWrite) {
  for (bool release_reaches_redis : {true, false}) {
    SCOPED_TRACE(release_reaches_redis ? "release reaches Redis" : "release cut");
    // The case name, and so the key prefix, is the same in both rounds. Row and entry are
    // therefore cleared by hand.
    Exec("DELETE FROM velk_config");
    ClearCached("FlushInterval");
    auto gated = std::make_shared<velk::testsupport::redis::GatedCache>(cache_);
    auto repo = velk::infra::NewConfigRepo(db_, gated, true);
    // Stores 850 and leaves the cache empty, so the reader below has to go to the table. The
    // releases are cut only after this write, so that it still completes normally.
    ASSERT_TRUE(repo->SetFlushIntervalConfig(ctx_, {850, "850"}));
    if (!release_reaches_redis) gated->SendReleasesTo(velk::testsupport::redis::DeadCache());

    // The gate closes before the reader starts, so its fill cannot slip through. Once WaitForFill
    // returns, the reader holds the 850 row and 851 can be written behind its back.
    gated->Close();
    // Starts as a failure, so a reader that never delivered a result would be noticed. It is
    // looked at only after the join, when no other thread can write it.
    velk::Result<entity::FlushIntervalConfig> before = velk::Fail("not read");
    std::thread reader([&] { before = repo->GetFlushIntervalConfig(ctx_); });
    ASSERT_TRUE(gated->WaitForFill()) << "the reader reached its cache fill";
    auto written = repo->SetFlushIntervalConfig(ctx_, {851, "851"});
    // Only now, after the write has answered, does the fill carrying 850 go on to the cache, where
    // it must not take hold.
    gated->Open();
    reader.join();
    ASSERT_TRUE(written) << written.error().Text();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->FlushInterval, 850u) << "that read began before the write";

    // No entry at all is as good as one holding 851; only the former document is ruled out.
    EXPECT_NE(Cached("FlushInterval"), R"({"flush_interval":850,"version":"850"})");
    // The first read may go to the table and fill the cache, and the second may then be served
    // from that entry, so both ways are checked.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(repo->GetFlushIntervalConfig(ctx_)->FlushInterval, 851u) << i;
    // What the cut release owed is paid by the cache, so the next round starts unfenced.
    ASSERT_TRUE(env::Eventually([&] { return cache_->Owed() == 0; }, std::chrono::seconds(10)));
  }
}

// With Redis out of reach for its fence, a policy whose endpoint stamps its version next leaves the
// row alone and fails (the stamp would fail), while the other setters write the row, answer success,
// and owe the invalidation: once paid, the cached document that the write made stale is gone.
TEST_F(ConfigRepoTest, WithoutAFenceStampedPoliciesChangeNothingAndTheOthersWriteAndOweTheInvalidation) {
  struct Case {
    const char* row;
    const char* key;
    // A stamped policy must fail and keep its row, so its `after` is left empty and never
    // compared. For the others `after` is the text expected in the row and in later reads.
    bool stamped;
    std::function<velk::Status(Repo&)> write;
    std::string before, after;
  };
  const Case cases[] = {
      {"flushinterval", "FlushInterval", true, [&](Repo& r) { return r.SetFlushIntervalConfig(ctx_, {851, "851"}); },
       R"({"flush_interval":850,"version":"850"})", ""},
      {"ntpserver", "OstrelNtpAddress", true, [&](Repo& r) { return r.SetNTPServerConfig(ctx_, {"ntp.b", "2"}); },
       R"({"address":"ntp.a","version":"1"})", ""},
      {"agentjson", "Agentjson", false, [&](Repo& r) { return r.SetAgentJsonConfig(ctx_, {"b", ""}); },
       R"({"config_json":"a","version":""})", R"({"config_json":"b","version":""})"},
      {"velktype", "VelkType", false, [&](Repo& r) { return r.SetVelkTypeConfig(ctx_, {"b", ""}); },
       R"({"velk_type":"a","version":""})", R"({"velk_type":"b","version":""})"},
      {"localuserstatus", "LocalUserStatus", false,
       [&](Repo& r) { return r.SetLocalUserStatusConfig(ctx_, entity::UserStatus::Disabled); }, "1", "0"},
      {"userloginlimit", "UserLoginLimit", false,
       [&](Repo& r) { return r.SetUserLoginTerminalLimit(ctx_, {7}); }, R"({"login_count":6})",
       R"({"login_count":7})"},
  };
  auto gated = std::make_shared<velk::testsupport::redis::GatedCache>(cache_);
  auto repo = velk::infra::NewConfigRepo(db_, gated, true);
  const auto& read = [&](const char* row) {
    return std::find_if(Policies().begin(), Policies().end(), [&](const Policy& q) { return std::string(q.row) == row; })
        ->read;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    PutRow(c.row, c.before);
    // This read fills the cache with the former document. Without it the write would make nothing
    // stale, and the checks on the debt would prove nothing.
    ASSERT_EQ(read(c.row)(*repo, ctx_), c.before);
    ASSERT_EQ(Cached(c.key), c.before) << "the read cached the document";
    // The fences are diverted around the write alone; the reads before and after it are not part
    // of what is cut.
    gated->SendFencesTo(velk::testsupport::redis::DeadCache());
    auto st = c.write(*repo);
    gated->SendFencesTo(nullptr);
    if (c.stamped) {
      ASSERT_FALSE(st);
      // The refusal is a ServerInternalError and not the database error, since the row was left
      // unchanged.
      EXPECT_TRUE(st.error().Is(entity::ServerInternalError)) << st.error().Text();
      EXPECT_EQ(Row(c.row), c.before);
      EXPECT_EQ(read(c.row)(*repo, ctx_), c.before);
      continue;
    }
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(Row(c.row), c.after);
    // Reading both before and after the wait covers both states: while the key is owed the old
    // entry must be passed over, and once it is paid the entry must be gone.
    EXPECT_EQ(read(c.row)(*repo, ctx_), c.after) << "a key owed is read from the table";
    ASSERT_TRUE(env::Eventually([&] { return cache_->Owed() == 0; }, std::chrono::seconds(10)));
    // The entry may be missing or may already hold the new document, so only the old text is
    // excluded.
    EXPECT_NE(Cached(c.key), c.before) << "the debt paid removed the stale document";
    EXPECT_EQ(read(c.row)(*repo, ctx_), c.after);
  }
}

// Eight readers and one writer on one policy: every read that began after a write answered
// returns that write or a later one.
TEST_F(ConfigRepoTest, ConcurrentReadersNeverSeeADocumentOlderThanTheLastAnsweredWrite) {
  // The values only rise from here, so a smaller number always means an older document and the
  // readers can compare ages with <.
  ASSERT_TRUE(repo_->SetFlushIntervalConfig(ctx_, {0, "0"}));
  std::atomic<uint32_t> answered{0};
  std::atomic<bool> stop{false};
  std::atomic<int> older{0}, reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 8; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        // The floor is taken before the read begins. If it is 7 and write 8 answers during the
        // read, both 7 and 8 are accepted, while 6 counts as older.
        uint32_t floor = answered.load();
        auto got = repo_->GetFlushIntervalConfig(ctx_);
        ++reads;
        // A failed read is counted as well, and testing it first keeps the value from being
        // dereferenced.
        if (!got || got->FlushInterval < floor) ++older;
      }
    });
  for (uint32_t v = 1; v <= 30; ++v) {
    ASSERT_TRUE(repo_->SetFlushIntervalConfig(ctx_, {v, std::to_string(v)}));
    // Published only after the setter has returned. Set earlier, it would have readers demand a
    // value whose write had not answered yet.
    answered = v;
    // This thread is the only writer, so its own read must return exactly v, not merely something
    // at least as new.
    EXPECT_EQ(repo_->GetFlushIntervalConfig(ctx_)->FlushInterval, v);
  }
  stop = true;
  // All readers have ended before the counters are compared, so the totals are final.
  for (auto& t : readers) t.join();
  EXPECT_EQ(older.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(repo_->GetFlushIntervalConfig(ctx_)->FlushInterval, 30u);
}

TEST_F(ConfigRepoTest, AFailingTableStillAnswersTheDefault) {
  Exec("RENAME TABLE velk_config TO velk_config_saved");
  // A failed query is not passed on to the caller: the read succeeds with the default, and only
  // the log tells of the error. A failed write, in contrast, returns it.
  auto ntp = repo_->GetNTPServerConfig(ctx_);
  Exec("RENAME TABLE velk_config_saved TO velk_config");
  ASSERT_TRUE(ntp);
  EXPECT_EQ(ntp->Address, "");
  EXPECT_EQ(logs_.Count("execute sql query sqlOfGetNTPServerConfig by Id failed,err:"), 1u);
}

TEST_F(ConfigRepoTest, TheInitialisationMarkerIsThePresenceOfItsRow) {
  EXPECT_FALSE(*repo_->GetApiDataInit(ctx_));
  ASSERT_TRUE(repo_->SetApiDataInit(ctx_));
  // The first call stores "0" and the second "1", and both read as initialised. The stored number
  // plays no part in the answer, so "0" must not be taken for false.
  EXPECT_EQ(Row("apidatainit"), "0");
  EXPECT_TRUE(*repo_->GetApiDataInit(ctx_));
  ASSERT_TRUE(repo_->SetApiDataInit(ctx_));
  EXPECT_EQ(Row("apidatainit"), "1");
  EXPECT_TRUE(*repo_->GetApiDataInit(ctx_));
}

}  // namespace
