// The shared cache against the real Redis servers.
#include "framework/cache/cache.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>

#include "framework/redis/errors.h"
#include "tests/support/redis/log_capture.h"
#include "tests/support/redis/redis_env.h"

namespace ca = velk::framework::cache;
namespace rd = velk::framework::redis;
namespace sf = velk::framework::singleflight;
namespace env = velk::testsupport::redis;
namespace json = boost::json;
using velk::Context;
using velk::framework::utils::Time;
using namespace std::chrono_literals;

namespace {

// Gives each test a cache over a single Redis server, plus a separate plain client that bypasses
// the cache. Through raw_ a test can inspect the exact stored bytes or plant records that the
// cache itself would not write.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connector_ = rd::NewConnector(env::SingleConfig(), sf::NewSingleFlightFactory());
    cache_ = Make();
    raw_ = rd::Client::New(env::SingleConfig());
  }

  // Builds a cache on the shared connector. The adjust function runs after the defaults are filled
  // in, so it can override any of them; being a plain function pointer, it accepts only lambdas
  // without captures.
  std::shared_ptr<ca::Cache> Make(void (*adjust)(ca::Config&) = nullptr) {
    ca::Config cfg;
    cfg.Prefix = env::KeyPrefix();
    cfg.Timeout = 2s;
    if (adjust) adjust(cfg);
    return ca::NewRedisCache(cfg, connector_);
  }

  // The stored bytes under the cache key `key`.
  velk::Result<std::string> Raw(const std::string& key) { return raw_->Get(Context(), env::Key(key)); }
  // A fatal assertion returns only from this helper, so the calling test carries on after a failed
  // write.
  void PutRaw(const std::string& key, const std::string& bytes) { ASSERT_TRUE(raw_->Set(Context(), env::Key(key), bytes)); }

  std::shared_ptr<rd::Connector> connector_;
  std::shared_ptr<ca::Cache> cache_;
  std::shared_ptr<rd::Client> raw_;
  Context ctx_;
};

}  // namespace

TEST_F(CacheTest, SetStoresTheExactRecordWithATimeToLiveOfTheValidity) {
  // The clock is read on both sides of the write, because the moment Set uses lies somewhere
  // between. The stored expiry must then fall between before + 30 s and after + 30 s, in
  // nanoseconds.
  int64_t before = Time::Now().UnixNano();
  ASSERT_TRUE(cache_->Set(ctx_, "k", json::value("hello"), {ca::WithCacheValidity(30s)}));
  int64_t after = Time::Now().UnixNano();

  auto bytes = Raw("k");
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->rfind("{\"value\":\"hello\",\"expired\":", 0), 0u) << *bytes;
  auto stored = json::parse(*bytes).as_object();
  ASSERT_EQ(stored.size(), 2u);
  int64_t expired = stored.at("expired").as_int64();
  EXPECT_GE(expired, before + int64_t{30'000'000'000});
  EXPECT_LE(expired, after + int64_t{30'000'000'000});
  // Rebuilding the whole record from the parsed expiry pins member order and spacing, and rules
  // out trailing bytes.
  EXPECT_EQ(*bytes, "{\"value\":\"hello\",\"expired\":" + std::to_string(expired) + "}");
  // The Redis key gets the same lifetime as the record, so Redis drops it without help from the
  // cache.
  EXPECT_EQ(raw_->Do(ctx_, {"TTL", env::Key("k")})->Integer(), 30);

  ASSERT_TRUE(cache_->Set(ctx_, "day", json::value(1)));  // the configured validity, 24 h
  // No option is passed here, so the default applies: 24 * 3600 = 86400 seconds.
  EXPECT_EQ(raw_->Do(ctx_, {"TTL", env::Key("day")})->Integer(), 86400);

  auto got = cache_->Get(ctx_, "k");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, json::value("hello"));
}

// Numbers lose their integer kind on the way through the cache: 5 goes in and the double 5.0 comes
// out, which Boost.JSON serializes as 5E0. Callers must therefore read numbers back as doubles,
// also inside arrays and objects.
TEST_F(CacheTest, GetGivesTheGenericDecodedForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"5", "5E0"},  // a stored 5 comes back as a double
      {"\"hello\"", "\"hello\""},
      {"true", "true"},
      {"null", "null"},
      {"[1,\"a\",[2]]", "[1E0,\"a\",[2E0]]"},
      {"{\"a\":{\"b\":-3},\"c\":1.5}", "{\"a\":{\"b\":-3E0},\"c\":1.5E0}"},
  };
  for (const auto& [stored, want] : cases) {
    ASSERT_TRUE(cache_->Set(ctx_, "g", json::parse(stored)));
    auto got = cache_->Get(ctx_, "g");
    ASSERT_TRUE(got) << stored << ": " << got.error().Text();
    EXPECT_EQ(json::serialize(*got), want) << stored;
  }
  ASSERT_TRUE(cache_->Set(ctx_, "five", json::value(5)));
  auto five = cache_->Get(ctx_, "five");
  // The success check comes first, so a failed Get is never dereferenced.
  ASSERT_TRUE(five && five->is_double());
  EXPECT_EQ(five->get_double(), 5.0);
}

TEST_F(CacheTest, ExpiryInTheRecordDecidesForReaders) {
  int64_t now = Time::Now().UnixNano();
  // Expiry values are in nanoseconds: the first lies one second in the past, the second sixty
  // seconds ahead.
  const std::pair<int64_t, bool> cases[] = {
      {now - 1'000'000'000, false},  // passed, although Redis still holds the key
      {now + 60'000'000'000, true},
      {0, true},   // never
      {-5, true},  // 0 or less: never
  };
  for (const auto& [expired, live] : cases) {
    // Planted with no expiry in Redis, so only the member inside the record can make the entry
    // count as gone.
    PutRaw("e", "{\"value\":\"x\",\"expired\":" + std::to_string(expired) + "}");
    auto got = cache_->Get(ctx_, "e");
    // Exists follows the same rule as Get, but reports an expired entry as a successful false,
    // where Get returns the not-exists error.
    auto exists = cache_->Exists(ctx_, "e");
    ASSERT_TRUE(exists) << expired;
    EXPECT_EQ(*exists, live) << expired;
    if (live) {
      ASSERT_TRUE(got) << expired;
      EXPECT_EQ(*got, json::value("x"));
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(ca::IsNotExistsErr(got.error()));
      EXPECT_EQ(got.error().Text(), "key is not exists in cache");
    }
  }
}

TEST_F(CacheTest, MissingKeyIsNeitherAnErrorToClearNorLogged) {
  env::LogCapture log;
  auto got = cache_->Get(ctx_, "nothing");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ca::ErrKeyNotExists()));
  auto exists = cache_->Exists(ctx_, "nothing");
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
  EXPECT_TRUE(cache_->Clear(ctx_, "nothing"));
  EXPECT_EQ(log.Count("invoke redis Get key failed"), 0u);
  // Three calls leave two of these lines: Get and Exists look the entry up, while Clear deletes
  // without reading.
  EXPECT_EQ(log.Count("handing the cache.getRedisCacheEntry done"), 2u);
}

TEST_F(CacheTest, UndecodableEntryFailsAndItsBytesStayOutOfTheLog) {
  env::LogCapture log;
  // Three ways to be undecodable: not JSON at all, valid JSON that is no object, and an expiry
  // that is not an integer.
  const std::pair<std::string, std::string> cases[] = {
      {"secret-password-123", "unmarshal cache entry failed: "},
      {"5", "unmarshal cache entry failed: json: cannot unmarshal number into a cache entry"},
      {"{\"value\":1,\"expired\":1.5}",
       "unmarshal cache entry failed: json: cannot unmarshal number into the expired member of a cache entry"},
  };
  for (const auto& [bytes, text] : cases) {
    PutRaw("bad", bytes);
    auto got = cache_->Get(ctx_, "bad");
    ASSERT_FALSE(got) << bytes;
    // Only the start is compared, since for the first case the parser's own message follows.
    EXPECT_EQ(got.error().Text().rfind(text, 0), 0u) << got.error().Text();
  }
  auto lines = log.Lines("invoke redis Get key failed");
  ASSERT_EQ(lines.size(), 3u);
  // The log describes the bad bytes by length alone; "secret-password-123" has 19 characters.
  EXPECT_NE(lines[0].find("\"size\":19"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"key\":\"" + env::Key("bad") + "\""), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("secret-password"), std::string::npos) << lines[0];
}

// A validity of zero or less makes the expiry pass at the moment of writing. Set and MultiSet then
// report success but leave Redis untouched, whether the validity comes from the configuration or
// from an option. This differs from a stored expiry of 0, which readers take as never expiring.
TEST_F(CacheTest, AnExpiryAlreadyPassedWritesNothing) {
  auto zero = Make([](ca::Config& c) { c.Validity = 0s; });
  ASSERT_TRUE(zero->Set(ctx_, "z", json::value("v")));
  ASSERT_TRUE(cache_->Set(ctx_, "n", json::value("v"), {ca::WithCacheValidity(-1s)}));
  ASSERT_TRUE(zero->MultiSet(ctx_, {{"m", json::value(1)}}));
  // Read through the raw client, because Get would hide a record that was written but already
  // expired.
  for (const char* k : {"z", "n", "m"}) EXPECT_TRUE(rd::IsNotExistsError(env::ErrorOf(Raw(k)))) << k;
}

// Each result sits at the position of its key. Missing, expired and undecodable entries all come
// back as not existing, and none of them fails the call as a whole.
TEST_F(CacheTest, MultiGetAnswersPerKeyInOrder) {
  env::LogCapture log;
  ASSERT_TRUE(cache_->Set(ctx_, "a", json::value("A")));
  ASSERT_TRUE(cache_->Set(ctx_, "c", json::parse("{\"n\":2}")));
  // An expiry of 1 is one nanosecond after the epoch, long past.
  PutRaw("old", "{\"value\":1,\"expired\":1}");
  PutRaw("junk", "not json");
  auto got = cache_->MultiGet(ctx_, {"a", "missing", "c", "old", "junk"});
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 5u);
  EXPECT_TRUE((*got)[0].Exists);
  EXPECT_EQ((*got)[0].Value, json::value("A"));
  EXPECT_FALSE((*got)[1].Exists);
  EXPECT_TRUE((*got)[2].Exists);
  EXPECT_EQ(json::serialize((*got)[2].Value), "{\"n\":2E0}");
  EXPECT_FALSE((*got)[3].Exists);
  EXPECT_FALSE((*got)[4].Exists);
  EXPECT_EQ(log.Count("invoke redis Get key failed"), 1u);  // only the undecodable one
  EXPECT_EQ(log.Count("multi set keys found error"), 0u);    // a missing key is no failure
  // An empty key list is a success with an empty answer.
  EXPECT_TRUE(cache_->MultiGet(ctx_, {})->empty());
}

TEST_F(CacheTest, MultiSetWritesEveryEntryOrNone) {
  ASSERT_TRUE(cache_->MultiSet(ctx_, {{"m1", json::value(1)}, {"m2", json::value("two")}}, {ca::WithCacheValidity(40s)}));
  EXPECT_EQ(*cache_->Get(ctx_, "m2"), json::value("two"));
  EXPECT_EQ(raw_->Do(ctx_, {"TTL", env::Key("m1")})->Integer(), 40);

  // NaN has no JSON form, so n2 cannot be encoded. Neither n1 nor n3 may be stored then, although
  // both are valid.
  auto st = cache_->MultiSet(ctx_, {{"n1", json::value(1)}, {"n2", json::value(std::nan(""))}, {"n3", json::value(3)}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "marshal cache entry n2 failed: json: unsupported value: NaN");
  for (const char* k : {"n1", "n2", "n3"}) EXPECT_TRUE(rd::IsNotExistsError(env::ErrorOf(Raw(k)))) << k;

  auto one = cache_->Set(ctx_, "inf", json::value(-INFINITY));
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().Text(), "marshal the value failed: json: unsupported value: -Inf");
}

TEST_F(CacheTest, ClearAndMultiClearDeleteTheKeys) {
  ASSERT_TRUE(cache_->MultiSet(ctx_, {{"d1", json::value(1)}, {"d2", json::value(2)}, {"d3", json::value(3)}}));
  ASSERT_TRUE(cache_->Clear(ctx_, "d1"));
  // Deleting a key that was never stored is no error, and neither is the empty list below.
  ASSERT_TRUE(cache_->MultiClear(ctx_, {"d2", "d3", "never-there"}));
  for (const char* k : {"d1", "d2", "d3"}) EXPECT_TRUE(env::ErrorOf(cache_->Get(ctx_, k)).Is(ca::ErrKeyNotExists())) << k;
  EXPECT_TRUE(cache_->MultiClear(ctx_, {}));
}

TEST_F(CacheTest, UnreachableRedisFailsEveryOperationWithTheShapeOfTheValueLogged) {
  // Pairs a configured level name with the one expected in the log line.
  struct Level {
    std::string configured, logged;
  };
  // Names match without regard to case, and an empty or unknown name falls back to ERROR.
  for (const auto& lv : {Level{"", "ERROR"}, Level{"Warn", "WARN"}, Level{"info", "INFO"}, Level{"verbose", "ERROR"}}) {
    // Created anew in each round, so the single-line check below concerns this level only.
    env::LogCapture log;
    auto cfg = env::SingleConfig();
    // A free port has no server behind it, so connecting fails.
    cfg.Host = "127.0.0.1:" + std::to_string(env::FreePort());
    // Without retries the failure comes back sooner.
    cfg.Retries = 0;
    ca::Config cc;
    cc.Prefix = env::KeyPrefix();
    cc.ErrorLogLevel = lv.configured;
    auto down = ca::NewRedisCache(cc, rd::NewConnector(cfg, sf::NewSingleFlightFactory()));

    auto set = down->Set(ctx_, "k", json::value("secret-value"));
    ASSERT_FALSE(set);
    // The rest of the text comes from the failed connection, so only the wrapping is compared. The
    // cause stays recognizable through the wrapping, as the Is check shows.
    EXPECT_EQ(set.error().Text().rfind("call redis client save key failed: redis server unreachable: build redis client failed: ", 0), 0u)
        << set.error().Text();
    EXPECT_TRUE(set.error().Is(rd::ErrRedisServerUnreachable()));
    auto lines = log.Lines("invoke redis Set save key failed");
    ASSERT_EQ(lines.size(), 1u);
    const auto& l = lines[0];
    EXPECT_NE(l.find("\"level\":\"" + lv.logged + "\""), std::string::npos) << l;
    // A failed Set logs the caller's key without the prefix, unlike the undecodable-entry line,
    // which shows the full Redis key.
    EXPECT_NE(l.find("\"key\":\"k\""), std::string::npos) << l;
    EXPECT_NE(l.find("\"type\":\"string\""), std::string::npos) << l;
    EXPECT_NE(l.find("\"size\":"), std::string::npos) << l;
    EXPECT_NE(l.find("\"expiration\":"), std::string::npos) << l;
    // Type, size and expiration are logged in place of the value.
    EXPECT_EQ(l.find("secret-value"), std::string::npos) << l;

    auto get = down->Get(ctx_, "k");
    EXPECT_EQ(env::ErrorOf(get).Text().rfind("invoke redis Get to get cache failed: redis server unreachable: ", 0), 0u);
    EXPECT_TRUE(env::ErrorOf(down->Exists(ctx_, "k")).Is(rd::ErrRedisServerUnreachable()));
    EXPECT_EQ(env::ErrorOf(down->Clear(ctx_, "k")).Text().rfind("call redis client clear key failed: redis server unreachable", 0), 0u);
    EXPECT_TRUE(env::ErrorOf(down->MultiGet(ctx_, {"k"})).Is(rd::ErrRedisServerUnreachable()));
    EXPECT_TRUE(env::ErrorOf(down->MultiClear(ctx_, {"k"})).Is(rd::ErrRedisServerUnreachable()));
  }
}

TEST_F(CacheTest, ClosedConnectorFailsTheOperations) {
  // The cache was built on this same connector, so closing it here reaches the cache. The error is
  // a different one from that of an unreachable server.
  ASSERT_TRUE(connector_->Close());
  auto got = cache_->Get(ctx_, "k");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(rd::ErrRedisConnectorIsClosed()));
  EXPECT_EQ(got.error().Text(), "invoke redis Get to get cache failed: redis connector is closed");
}

// Cluster keys may live on different nodes, so a multi-key call has to gather its answers and
// return them in the order asked.
TEST_F(CacheTest, WorksOverTheCluster) {
  ca::Config cfg;
  cfg.Prefix = env::KeyPrefix();
  cfg.Timeout = 2s;  // the first operation also waits for the client's build
  auto cluster = ca::NewRedisCache(cfg, rd::NewConnector(env::ClusterConfig(), sf::NewSingleFlightFactory()));
  std::map<std::string, json::value> values;
  std::vector<std::string> keys;
  for (int i = 0; i < 9; ++i) {
    keys.push_back("cl" + std::to_string(i));
    values[keys.back()] = json::value(i);
  }
  ASSERT_TRUE(cluster->MultiSet(ctx_, values));
  // Shifts the later keys by one: index 4 is now "absent" and index 5 holds "cl4".
  keys.insert(keys.begin() + 4, "absent");
  auto got = cluster->MultiGet(ctx_, keys);
  ASSERT_TRUE(got) << got.error().Text();
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == "absent") {
      EXPECT_FALSE((*got)[i].Exists);
      continue;
    }
    ASSERT_TRUE((*got)[i].Exists) << keys[i];
    // The expected number is read from the key name, not from the index. For "cl4" at index 5 that
    // is 4, so an answer in the wrong place would show.
    EXPECT_EQ((*got)[i].Value.as_double(), std::stod(keys[i].substr(2)));
  }
  ASSERT_TRUE(cluster->MultiClear(ctx_, keys));
  EXPECT_TRUE(env::ErrorOf(cluster->Get(ctx_, "cl3")).Is(ca::ErrKeyNotExists()));
}

// A fill lands only when no write has fenced or released the key since its ticket; a fence
// removes the entry at once, holds off fills while its writers are under way, and lapses by itself.
// Over a single node and a cluster, with and without a hash tag in the prefix.
TEST_F(CacheTest, AFillLandsOnlyWhenNoWriteTouchedTheKeySinceItsTicket) {
  ca::Config single;
  single.Prefix = env::KeyPrefix();
  single.Timeout = 2s;
  ca::Config tagged = single;
  // Redis Cluster hashes only the part between the braces, so all keys under this prefix share one
  // slot.
  tagged.Prefix = "{" + env::KeyPrefix() + "}:";
  struct Topology {
    const char* name;
    rd::Config redis;
    ca::Config cache;
  };
  for (const auto& t : {Topology{"single", env::SingleConfig(), single}, Topology{"cluster", env::ClusterConfig(), single},
                        Topology{"cluster, tagged prefix", env::ClusterConfig(), tagged}}) {
    SCOPED_TRACE(t.name);
    auto c = ca::NewRedisCache(t.cache, rd::NewConnector(t.redis, sf::NewSingleFlightFactory()));
    // A refused fill is a successful call that returns false. The helper reports real errors as
    // test failures and returns whether the value landed.
    auto fill = [&](const ca::FillTicket& ticket, int v) {
      auto r = c->Fill(ctx_, "fk", ticket, json::value(v), {ca::WithCacheValidity(30s)});
      EXPECT_TRUE(r) << r.error().Text();
      return r && *r;
    };
    // Gives -1 for no entry, which cannot be mistaken for a value since the test stores only
    // positive numbers.
    auto value = [&]() -> int {
      auto g = c->Get(ctx_, "fk");
      return g ? static_cast<int>(g->as_double()) : -1;
    };
    ASSERT_TRUE(c->Clear(ctx_, "fk"));

    auto first = c->Ticket(ctx_, "fk");
    ASSERT_TRUE(first.Usable);
    EXPECT_TRUE(fill(first, 1));
    EXPECT_EQ(value(), 1);

    // Taken before any fence, then tried twice below: while a write is under way and after all
    // writers have released.
    auto before = c->Ticket(ctx_, "fk");
    ASSERT_TRUE(c->Fence(ctx_, "w1", {"fk"}));
    EXPECT_EQ(value(), -1) << "the fence removes the entry";
    EXPECT_FALSE(c->Ticket(ctx_, "fk").Usable) << "no fill while a write is under way";
    EXPECT_FALSE(fill(before, 2));
    // Fences are held per writer. With w1 and w2 both in place, releasing w2 leaves w1's, and
    // releasing w2 again changes nothing, so a repeated release cannot lift another writer's
    // fence.
    ASSERT_TRUE(c->Fence(ctx_, "w2", {"fk"}));  // a second writer
    ASSERT_TRUE(c->Release(ctx_, "w2", {"fk"}));
    EXPECT_FALSE(c->Ticket(ctx_, "fk").Usable) << "the first writer's fence still stands";
    ASSERT_TRUE(c->Release(ctx_, "w2", {"fk"})) << "a release sent twice";
    EXPECT_FALSE(c->Ticket(ctx_, "fk").Usable) << "lifts only its own writer's fence";
    // A fence holds off fills but not a plain Set. This 7 is stored in the middle of the write,
    // and the release must remove it.
    ASSERT_TRUE(c->Set(ctx_, "fk", json::value(7)));
    ASSERT_TRUE(c->Release(ctx_, "w1", {"fk"}));
    EXPECT_EQ(value(), -1) << "the release removes the entry again";
    // No fence stands any more, yet the old ticket stays void; otherwise a value read before the
    // write could overwrite the newer state.
    EXPECT_FALSE(fill(before, 2)) << "a ticket from before the write never fills";

    auto after = c->Ticket(ctx_, "fk");
    ASSERT_TRUE(after.Usable);
    EXPECT_TRUE(fill(after, 3));
    EXPECT_EQ(value(), 3);
    // An error would turn into true here and fail the check, so the refusal has to be a successful
    // false.
    EXPECT_FALSE(c->Fill(ctx_, "fk", ca::FillTicket{}, json::value(4)).value_or(true)) << "an unusable ticket";
    EXPECT_EQ(value(), 3);
    ASSERT_TRUE(c->Clear(ctx_, "fk"));
  }

  // An unreleased fence lapses: its key carries a time to live no longer than the lifetime.
  ASSERT_TRUE(cache_->Fence(ctx_, "w", {"lapse"}));
  // The fence lives under a companion key derived from the full Redis key, not in the entry
  // itself.
  const std::string fences = ca::CompanionKey(env::Key("lapse"), "#writers");
  auto pttl = raw_->Do(ctx_, {"PTTL", fences});
  ASSERT_TRUE(pttl);
  // PTTL answers in milliseconds, with -1 for a key without expiry and -2 for a missing one, so a
  // positive number proves that the fence exists and will lapse.
  EXPECT_GT(pttl->Integer(), 0);
  EXPECT_LE(pttl->Integer(), std::chrono::milliseconds(ca::kWriteFenceLifetime).count());
  ASSERT_TRUE(cache_->Release(ctx_, "w", {"lapse"}));
  // The release of the last writer deletes the companion key at once.
  EXPECT_EQ(raw_->Do(ctx_, {"EXISTS", fences})->Integer(), 0);

  auto cfg = env::SingleConfig();
  cfg.Host = "127.0.0.1:" + std::to_string(env::FreePort());
  cfg.Retries = 0;
  auto down = ca::NewRedisCache(single, rd::NewConnector(cfg, sf::NewSingleFlightFactory()));
  // Ticket has no separate error result: on failure it returns an unusable ticket that carries the
  // cause in Failure.
  auto t = down->Ticket(ctx_, "fk");
  EXPECT_FALSE(t.Usable);
  EXPECT_TRUE(t.Failure.Is(rd::ErrRedisServerUnreachable())) << t.Failure.Text();
  EXPECT_TRUE(env::ErrorOf(down->Fence(ctx_, "w", {"fk"})).Is(rd::ErrRedisServerUnreachable()));
  EXPECT_TRUE(env::ErrorOf(down->Release(ctx_, "w", {"fk"})).Is(rd::ErrRedisServerUnreachable()));
  // The ticket is built by hand and marked usable, because the unreachable cache cannot issue one.
  EXPECT_TRUE(env::ErrorOf(down->Fill(ctx_, "fk", ca::FillTicket{true, "0", {}}, json::value(1)))
                  .Is(rd::ErrRedisServerUnreachable()));
}

TEST(CacheEntry, EncodesAndDecodesTheRecord) {
  auto bytes = ca::EncodeEntry(json::parse("{\"b\":\"<x>\",\"a\":[1,2.5,true,null]}"), 42);
  ASSERT_TRUE(bytes);
  // Angle brackets are written as unicode escapes, and members keep their given order, b before a.
  EXPECT_EQ(*bytes, "{\"value\":{\"b\":\"\\u003cx\\u003e\",\"a\":[1,2.5,true,null]},\"expired\":42}");
  auto e = ca::DecodeEntry("{\"Value\":7,\"EXPIRED\":9}");  // member names match without regard to case
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value, json::value(7.0));
  EXPECT_EQ(e->expired, 9);
  // A bare null decodes to a null value with expiry 0, which readers take as never expiring. Other
  // non-objects, such as 5, are rejected.
  auto n = ca::DecodeEntry("null");
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->value.is_null());
  EXPECT_EQ(n->expired, 0);
}
