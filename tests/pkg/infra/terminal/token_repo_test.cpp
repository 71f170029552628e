// Exit-domain tokens over the real MariaDB and Redis.
#include "pkg/infra/terminal/token_repo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "framework/cache/cache.h"
#include "framework/redis/client.h"
#include "framework/redis/connector.h"
#include "framework/singleflight/singleflight.h"
#include "framework/utils/time.h"
#include "pkg/entity/error_code.h"
#include "tests/support/mysql/fixture.h"
#include "tests/support/redis/log_capture.h"
#include "tests/support/redis/gated_cache.h"
#include "tests/support/redis/redis_env.h"

namespace {

namespace env = velk::testsupport::redis;
using velk::entity::TerminalExitDomainToken;
using velk::entity::TerminalExitDomainTokenFilter;
using velk::framework::utils::Time;
using namespace std::chrono_literals;

// Also the text the last test searches for in the log, so it must stay distinctive enough to occur
// in no ordinary line.
constexpr const char* kSecret = "s3cr3t-exit-token-value";

// Sets only the fields a caller supplies. CreateTime and UpdateTime keep their defaults, so a
// stamp seen after a lookup must have come from the table.
TerminalExitDomainToken Token(std::string devsn, Time expire, std::string token = kSecret) {
  TerminalExitDomainToken t;
  t.DevSn = std::move(devsn);
  t.Token = std::move(token);
  t.ExpireTime = expire;
  return t;
}

// Returns -1 when the error carries no ErrorCode. The failure test relies on this to show that an
// SQL error was passed through without being given one of the application's codes.
int64_t CodeOf(const velk::Error& e) {
  const auto* c = e.As<velk::entity::ErrorCode>();
  return c ? c->Code() : -1;
}

// Gives each test an empty token table, a repository over database and cache, and two views of the
// same Redis: cache_ for values and raw_ for the stored bytes. Tests write rows with Exec when the
// repository must not notice the change.
class TokenRepo : public velk::test::mysql::DatabaseTest {
 protected:
  // The base runs first because Exec and db_ belong to it. Emptying the table is not enough: a
  // not-exist mark lives in Redis for minutes and would outlast the test that caused it, hiding
  // rows from the next one.
  void SetUp() override {
    DatabaseTest::SetUp();
    Exec("DELETE FROM terminal_exitdomain_token");
    auto connector = velk::framework::redis::NewConnector(env::SingleConfig(),
                                                          velk::framework::singleflight::NewSingleFlightFactory());
    velk::framework::cache::Config cfg;
    cfg.Prefix = env::KeyPrefix();
    cfg.Timeout = 2s;
    cache_ = velk::framework::cache::NewRedisCache(cfg, connector);
    raw_ = velk::framework::redis::Client::New(env::SingleConfig());
    // These are all the device names the tests use. A test with a new name must add it here, or a
    // mark left by an earlier run may answer its first lookup.
    for (const char* d : {"dev-1", "dev-2", "dev-3", "dev-null"}) (void)cache_->Clear(ctx_, Key(d));
    repo_ = velk::infra::NewTokenRepo(db_, cache_);
  }
  // Must match the key the repository builds. The cache adds its own prefix, so this form is for
  // cache_; reads through raw_ wrap it in env::Key.
  static std::string Key(const std::string& devsn) { return "terminalExitDomainToken:" + devsn; }
  // Asks the database directly, past repository and cache. Starting at -1 keeps a failed query
  // from looking like zero rows.
  int64_t CountRows(const std::string& devsn) {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRowxContext(ctx_, "SELECT COUNT(*) FROM terminal_exitdomain_token WHERE devsn = ?", {devsn})
                    .Scan({&n}));
    return n;
  }
  // False covers an absent key, a failed read and any other value alike; only the exact marker
  // string counts as a mark.
  bool Marked(const std::string& devsn) {
    auto v = cache_->Get(ctx_, Key(devsn));
    return v && v->is_string() && v->as_string() == "default:TerminalExitDomainTokenNotExist";
  }

  std::shared_ptr<velk::framework::cache::Cache> cache_;
  std::shared_ptr<velk::framework::redis::Client> raw_;
  std::shared_ptr<velk::repository::TerminalExitDomainTokenRepo> repo_;
};

// Follows one device through a miss, a row the mark hides, and a create that removes the mark so
// that the next lookup reaches the table.
TEST_F(TokenRepo, AMissingTokenIsMarkedForTenMinutesAndCreateClearsTheMark) {
  auto miss = repo_->GetTokenByDevSn(ctx_, "dev-1");
  ASSERT_FALSE(miss);
  EXPECT_EQ(CodeOf(miss.error()), 300064);
  ASSERT_TRUE(Marked("dev-1"));
  // Read as raw bytes because the cache's Get gives only the value, while the check below needs
  // the expiry stored beside it.
  auto bytes = raw_->Get(ctx_, env::Key(Key("dev-1")));
  ASSERT_TRUE(bytes);
  auto entry = velk::framework::cache::DecodeEntry(*bytes);
  ASSERT_TRUE(entry);
  // The stored expiry is an absolute time in nanoseconds, so the remaining life is the difference
  // from now. It can't exceed 600 s, and the lower bound of 590 s allows ten seconds for a slow
  // run.
  const int64_t left = entry->expired - Time::Now().UnixNano();
  EXPECT_GT(left, std::chrono::nanoseconds(590s).count());
  EXPECT_LE(left, std::chrono::nanoseconds(600s).count());

  // A row written behind the repository's back stays unseen while the mark lives.
  Exec("INSERT INTO terminal_exitdomain_token (devsn, token, expire_time) VALUES ('dev-1', 'other', NOW())");
  auto marked = repo_->GetTokenByDevSn(ctx_, "dev-1");
  ASSERT_FALSE(marked);
  EXPECT_EQ(CodeOf(marked.error()), 300064);
  // The row must go before the create below, since a second row for the same devsn is refused as a
  // duplicate.
  Exec("DELETE FROM terminal_exitdomain_token WHERE devsn = 'dev-1'");

  const Time expire = Time::LocalDate(2031, 5, 6, 7, 8, 9);
  auto t = Token("dev-1", expire);
  ASSERT_TRUE(repo_->CreateToken(ctx_, &t));
  EXPECT_FALSE(Marked("dev-1"));
  auto got = repo_->GetTokenByDevSn(ctx_, "dev-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->DevSn, "dev-1");
  EXPECT_EQ(got->Token, kSecret);
  EXPECT_EQ(got->ExpireTime, expire);
  EXPECT_FALSE(got->CreateTime.IsZero()) << "the table stamps its rows";
  EXPECT_FALSE(got->UpdateTime.IsZero());
}

// A lookup that found no row just before a create, and writes its not-exist mark only after the
// create answered (held at the gate), must not hide the new token; a create whose fence cannot
// reach Redis stores the token all the same, and the mark it owes to clear no longer hides it.
TEST_F(TokenRepo, AMarkFromALookupBeforeACreateNeverHidesTheToken) {
  // The gate wraps the same cache_, so Marked still sees whatever the gated repository writes.
  auto gated = std::make_shared<env::GatedCache>(cache_);
  auto repo = velk::infra::NewTokenRepo(db_, gated);
  gated->Close();
  // Runs in its own thread because the lookup is held at the closed gate when it tries to write
  // its mark, until Open lets it go on.
  std::thread reader([&] {
    auto miss = repo->GetTokenByDevSn(ctx_, "dev-1");
    EXPECT_FALSE(miss);
  });
  // Once this returns, the reader has already found no row and is about to write the mark. The
  // create below therefore falls exactly between the read and the late write.
  ASSERT_TRUE(gated->WaitForFill());
  auto t = Token("dev-1", Time::LocalDate(2031, 5, 6, 7, 8, 9));
  // The result is only kept here and asserted after Open and join: leaving the test with the
  // thread still joinable would end the whole process.
  auto created = repo->CreateToken(ctx_, &t);
  gated->Open();
  reader.join();
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_FALSE(Marked("dev-1"));
  auto got = repo->GetTokenByDevSn(ctx_, "dev-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Token, kSecret);

  // Second half: with the gate open, this miss leaves a real mark for dev-2 before the fences are
  // cut off.
  ASSERT_FALSE(repo->GetTokenByDevSn(ctx_, "dev-2"));
  ASSERT_TRUE(Marked("dev-2"));
  // From here on the create's fence goes to an unreachable cache, so the create can't clear the
  // mark in Redis and has to remember it as owed.
  gated->SendFencesTo(env::DeadCache());
  auto t2 = Token("dev-2", Time::LocalDate(2031, 5, 6, 7, 8, 9));
  auto stored = repo->CreateToken(ctx_, &t2);
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(CountRows("dev-2"), 1);
  auto owed = repo->GetTokenByDevSn(ctx_, "dev-2");
  ASSERT_TRUE(owed) << "a mark owed to be cleared is not trusted: " << owed.error().Text();
  // The test makes no call to settle the debt; it only polls until cache_ reports nothing owed.
  // After that the mark itself must be gone, and a plain lookup must still find the token.
  ASSERT_TRUE(env::Eventually([&] { return cache_->Owed() == 0; }, std::chrono::seconds(10)));
  EXPECT_FALSE(Marked("dev-2"));
  EXPECT_TRUE(repo->GetTokenByDevSn(ctx_, "dev-2"));
}

// The lookup doesn't compare the expiry with the clock, so callers must do so. NULL columns come
// back as an empty string or a zero time, not as an error.
TEST_F(TokenRepo, LookupReturnsExpiredTokensAndNullColumnsAsEmpty) {
  auto past = Token("dev-2", Time::LocalDate(2001, 1, 1, 0, 0, 0));
  ASSERT_TRUE(repo_->CreateToken(ctx_, &past));
  auto got = repo_->GetTokenByDevSn(ctx_, "dev-2");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ExpireTime, Time::LocalDate(2001, 1, 1, 0, 0, 0)) << "refusing an expired token is the caller's";

  // The stamps are given as explicit NULLs because columns left out would take the table's own
  // values, as the first test shows.
  Exec(
      "INSERT INTO terminal_exitdomain_token (devsn, token, expire_time, create_at, update_at) "
      "VALUES ('dev-null', NULL, NULL, NULL, NULL)");
  auto null = repo_->GetTokenByDevSn(ctx_, "dev-null");
  ASSERT_TRUE(null);
  EXPECT_EQ(null->DevSn, "dev-null");
  EXPECT_EQ(null->Token, "");
  EXPECT_TRUE(null->ExpireTime.IsZero());
  EXPECT_TRUE(null->CreateTime.IsZero());
}

// The bound is exclusive, and each returned token carries the filter's time instead of its own:
// dev-1 expires at 11:59:59 but is listed with 12:00:00.
TEST_F(TokenRepo, ListGivesTokensExpiringStrictlyBeforeTheFilterTimeWithThatTime) {
  const Time at = Time::LocalDate(2030, 1, 1, 12, 0, 0);
  struct Row {
    const char* devsn;
    Time expire;
  };
  // One row on each side of the bound and one exactly on it: 11:59:59, 12:00:00 and 13:00:00.
  for (const Row& r : {Row{"dev-1", at.Add(-1s)}, Row{"dev-2", at}, Row{"dev-3", at.Add(1h)}}) {
    auto t = Token(r.devsn, r.expire, std::string("tok-") + r.devsn);
    ASSERT_TRUE(repo_->CreateToken(ctx_, &t));
  }
  // Its 2001 expiry lies before the bound, so only the NULL token can be what keeps this row out
  // of the list.
  Exec("INSERT INTO terminal_exitdomain_token (devsn, token, expire_time) VALUES ('dev-null', NULL, '2001-01-01')");

  TerminalExitDomainTokenFilter filter;
  filter.ExpireTime = at;
  auto list = repo_->ListTokensByFilter(ctx_, filter);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 1u) << "the token expiring exactly then and the NULL token are left out";
  EXPECT_EQ((*list)[0].DevSn, "dev-1");
  EXPECT_EQ((*list)[0].Token, "tok-dev-1");
  EXPECT_EQ((*list)[0].ExpireTime, at);

  // With the bound at 13:00:00, dev-1 and dev-2 qualify while dev-3, expiring at that very second,
  // does not.
  filter.ExpireTime = at.Add(1h);
  auto later = repo_->ListTokensByFilter(ctx_, filter);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->size(), 2u);

  // A filter without a time is refused with 300016; it neither lists everything nor returns an
  // empty list.
  auto none = repo_->ListTokensByFilter(ctx_, TerminalExitDomainTokenFilter{});
  ASSERT_FALSE(none);
  EXPECT_EQ(CodeOf(none.error()), 300016);
}

// Rows hold local date-times and the database reads the bound text as one, dropping any zone
// offset: a filter time given in another zone must still compare as the same instant.
TEST_F(TokenRepo, ListComparesTheFilterInstantWhateverItsZone) {
  // Switches the process to a zone eight hours ahead of UTC (POSIX writes that as -8) and restores
  // it in the destructor, so a failed ASSERT can't leave later tests in the wrong zone. On a
  // machine running in UTC the test would otherwise prove nothing.
  struct ZoneOf8 {
    std::string saved;
    bool had = false;
    ZoneOf8() {
      // The flag tells an unset TZ from an empty one, since the two are restored differently.
      if (const char* tz = std::getenv("TZ")) saved = tz, had = true;
      setenv("TZ", "CST-8", 1);
      velk::framework::utils::ReloadLocalZone();
    }
    ~ZoneOf8() {
      if (had)
        setenv("TZ", saved.c_str(), 1);
      else
        unsetenv("TZ");
      velk::framework::utils::ReloadLocalZone();
    }
  } zone;
  const Time expire = Time::LocalDate(2030, 1, 1, 12, 0, 0);
  auto t = Token("dev-1", expire);
  ASSERT_TRUE(repo_->CreateToken(ctx_, &t));
  TerminalExitDomainTokenFilter filter;
  // This is 12:00:01 local, or 04:00:01 in UTC. Bound as the UTC text it would sort before the
  // stored 12:00:00 and the list would come back empty.
  filter.ExpireTime = expire.Add(1s).UTC();
  auto list = repo_->ListTokensByFilter(ctx_, filter);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // The same instant as the stored expiry, so the exclusive bound leaves the row out in this zone
  // as well.
  filter.ExpireTime = expire.UTC();
  auto none = repo_->ListTokensByFilter(ctx_, filter);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size(), 0u);
}

TEST_F(TokenRepo, UpdateAndDeleteOfAMissingDeviceSucceedWithoutChange) {
  auto t = Token("dev-3", Time::LocalDate(2030, 2, 3, 4, 5, 6));
  // The returned copy echoes the argument, so success here is no proof that a row exists; the zero
  // CreateTime shows that nothing came from the table.
  auto copy = repo_->UpdateToken(ctx_, &t);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->DevSn, "dev-3");
  EXPECT_EQ(copy->Token, kSecret);
  EXPECT_EQ(copy->ExpireTime, t.ExpireTime);
  EXPECT_TRUE(copy->CreateTime.IsZero());
  EXPECT_TRUE(repo_->DeleteToken(ctx_, "dev-3"));

  // Succeeding here also shows that the update above inserted no row, as a duplicate devsn would
  // be refused.
  ASSERT_TRUE(repo_->CreateToken(ctx_, &t));
  auto changed = Token("dev-3", Time::LocalDate(2032, 1, 1, 0, 0, 0), "new-token");
  ASSERT_TRUE(repo_->UpdateToken(ctx_, &changed));
  auto got = repo_->GetTokenByDevSn(ctx_, "dev-3");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Token, "new-token");
  EXPECT_EQ(got->ExpireTime, changed.ExpireTime);
  ASSERT_TRUE(repo_->DeleteToken(ctx_, "dev-3"));
  auto gone = repo_->GetTokenByDevSn(ctx_, "dev-3");
  ASSERT_FALSE(gone);
  EXPECT_EQ(CodeOf(gone.error()), 300064);
}

TEST_F(TokenRepo, FailuresAndAbsentRecords) {
  auto nil = repo_->CreateToken(ctx_, nullptr);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().Text(), "create token dto nil");
  auto nil_update = repo_->UpdateToken(ctx_, nullptr);
  ASSERT_FALSE(nil_update);
  EXPECT_EQ(CodeOf(nil_update.error()), 300000);

  auto t = Token("dev-1", Time::LocalDate(2030, 1, 1, 0, 0, 0));
  ASSERT_TRUE(repo_->CreateToken(ctx_, &t));
  auto twice = repo_->CreateToken(ctx_, &t);
  ASSERT_FALSE(twice);
  EXPECT_EQ(CodeOf(twice.error()), -1) << "the SQL client's own error: " << twice.error().Text();
  EXPECT_NE(twice.error().Text().find("Duplicate entry"), std::string::npos) << twice.error().Text();

  // A copy left by an interrupted run would make the rename below fail.
  Exec("DROP TABLE IF EXISTS terminal_exitdomain_token_saved");
  // Without its table every statement on it fails, while the connection and Redis keep working,
  // which isolates the database error path.
  Exec("RENAME TABLE terminal_exitdomain_token TO terminal_exitdomain_token_saved");
  auto del = repo_->DeleteToken(ctx_, "dev-1");
  auto upd = repo_->UpdateToken(ctx_, &t);
  TerminalExitDomainTokenFilter filter;
  filter.ExpireTime = Time::Now();
  auto list = repo_->ListTokensByFilter(ctx_, filter);
  // Uses dev-2 because nothing has marked it in this test, so the lookup has to reach the broken
  // table.
  auto get = repo_->GetTokenByDevSn(ctx_, "dev-2");
  // The table returns before the first assertion. A failing ASSERT leaves the test at once, and
  // would otherwise leave the later tests without their table.
  Exec("RENAME TABLE terminal_exitdomain_token_saved TO terminal_exitdomain_token");
  ASSERT_FALSE(del);
  EXPECT_EQ(CodeOf(del.error()), 300001);
  ASSERT_FALSE(upd);
  EXPECT_EQ(CodeOf(upd.error()), 300001);
  ASSERT_FALSE(list);
  EXPECT_EQ(CodeOf(list.error()), 300001);
  ASSERT_FALSE(get);
  EXPECT_EQ(CodeOf(get.error()), -1) << "a failed read other than a missing row comes back as it is";
  EXPECT_FALSE(Marked("dev-2")) << "only a missing row is marked";
}

TEST_F(TokenRepo, NoLineCarriesTheTokenText) {
  // Must exist before the first repository call, so that every call below is covered by the search
  // for the secret.
  env::LogCapture logs;
  auto t = Token("dev-1", Time::LocalDate(2030, 1, 1, 0, 0, 0));
  ASSERT_TRUE(repo_->CreateToken(ctx_, &t));
  EXPECT_FALSE(repo_->CreateToken(ctx_, &t));  // duplicate: logged by nobody but the caller
  ASSERT_TRUE(repo_->UpdateToken(ctx_, &t));
  auto missing = Token("dev-2", t.ExpireTime);
  ASSERT_TRUE(repo_->UpdateToken(ctx_, &missing));  // "not affected rows" names the device
  ASSERT_TRUE(repo_->GetTokenByDevSn(ctx_, "dev-1"));
  TerminalExitDomainTokenFilter filter;
  filter.ExpireTime = Time::LocalDate(2040, 1, 1, 0, 0, 0);
  ASSERT_TRUE(repo_->ListTokensByFilter(ctx_, filter));
  ASSERT_TRUE(repo_->DeleteToken(ctx_, "dev-1"));
  // The first delete removes the row and the second finds none, which is why exactly one "not
  // affected rows" line is expected for dev-1.
  ASSERT_TRUE(repo_->DeleteToken(ctx_, "dev-1"));

  EXPECT_EQ(logs.Lines(kSecret).size(), 0u);
  EXPECT_EQ(logs.Count("UpdateToken dev-2 not affected rows"), 1u);
  EXPECT_EQ(logs.Count("DeleteToken dev-1 not affected rows"), 1u);
}

}  // namespace
