// Write fences, fill generations and owed invalidations of the shared cache against real Redis
// servers: the shared single node and cluster, and private servers this test stops, kills and
// flushes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "framework/cache/cache.h"
#include "framework/cache/debt_table.h"
#include "framework/cache/write_fence.h"
#include "framework/database/database.h"
#include "framework/redis/errors.h"
#include "framework/redis/slots.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/redis/log_capture.h"
#include "tests/support/redis/redis_env.h"

namespace ca = velk::framework::cache;
namespace rd = velk::framework::redis;
namespace sf = velk::framework::singleflight;
namespace env = velk::testsupport::redis;
namespace json = boost::json;
using velk::Context;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<ca::Cache> CacheOn(rd::Config redis, std::chrono::nanoseconds timeout = 2s,
                                   std::chrono::nanoseconds fence_lifetime = ca::kWriteFenceLifetime,
                                   std::shared_ptr<const ca::Families> filled = nullptr) {
  ca::Config cfg;
  cfg.Prefix = env::KeyPrefix();
  cfg.Timeout = timeout;
  cfg.FenceLifetime = fence_lifetime;
  cfg.Filled = std::move(filled);
  return ca::NewRedisCache(cfg, rd::NewConnector(redis, sf::NewSingleFlightFactory()));
}

// A cache whose Redis nobody serves: every debt it takes stays owed.
std::shared_ptr<ca::Cache> UnreachableCache() {
  auto cfg = env::SingleConfig();
  cfg.Host = "127.0.0.1:" + std::to_string(env::FreePort());
  cfg.Retries = 0;
  return CacheOn(cfg, 200ms);
}

rd::Config On(const env::PrivateServer& server) {
  auto cfg = env::SingleConfig();
  cfg.Host = server.Addr();
  return cfg;
}

// The entry's value as a number, or -1 when there is none.
int Value(ca::Cache& c, const std::string& key) {
  auto g = c.Get(Context(), key);
  return g && g->is_double() ? static_cast<int>(g->as_double()) : -1;
}

// Ticket, then fill: true when the entry landed.
bool Cached(ca::Cache& c, const std::string& key, int v) {
  auto t = c.Ticket(Context(), key);
  if (!t.Usable) return false;
  auto r = c.Fill(Context(), key, t, json::value(v), {ca::WithCacheValidity(60s)});
  return r && *r;
}

// A TCP peer that sends every byte back: a self-connection behaves the same.
class EchoServer {
 public:
  EchoServer() {
    fd_ = env::ListenOnLoopback(port_);
    accept_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::thread([c] {
          char buf[4096];
          for (ssize_t n; (n = read(c, buf, sizeof(buf))) > 0;)
            if (write(c, buf, static_cast<size_t>(n)) != n) break;
          close(c);
        }).detach();
      }
    });
  }
  ~EchoServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    accept_.join();
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread accept_;
};

}  // namespace

// A key's generation and fences live in the key's own cluster slot whatever bytes the key holds,
// so one script can reach all three: a '}' before any tag, an empty tag, a key of braces alone.
TEST(CompanionKeys, LandInTheSlotOfTheirKey) {
  std::vector<std::string> keys = {"a}b", "a{}b", "{}", "}{", "a{b}c", "plain", "{tag}x", "a{b", "", "}", "{",
                                   "{{}}", "x{}{y}", "terminalExitDomainToken:SN}01", "{}{a}", "a{}}"};
  std::mt19937 rng(54);
  const std::string alphabet = "{}ab:";
  for (int i = 0; i < 20000; ++i) {
    std::string k;
    for (int n = rng() % 9; n > 0; --n) k.push_back(alphabet[rng() % alphabet.size()]);
    keys.push_back(k);
  }
  for (const auto& k : keys)
    for (const char* suffix : {"#generation", "#writers"})
      ASSERT_EQ(rd::KeySlot(ca::CompanionKey(k, suffix)), rd::KeySlot(k)) << "key \"" << k << "\" " << suffix;
  EXPECT_EQ(ca::CompanionKey("OstrelNtpAddress", "#writers"), "{OstrelNtpAddress}#writers");
  EXPECT_EQ(ca::CompanionKey("a{b}c", "#writers"), "a{b}c#writers");
}

TEST(CompanionKeys, KeysWithBracesFenceAndFillOnTheCluster) {
  auto c = CacheOn(env::ClusterConfig());
  for (const std::string key : {"SN}01", "a}b", "a{}b", "{}", "}{", "a{b}c"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(Cached(*c, key, 1));
    EXPECT_EQ(Value(*c, key), 1);
    auto before = c->Ticket(Context(), key);
    ASSERT_TRUE(before.Usable) << before.Failure.Text();
    auto fenced = c->Fence(Context(), "w", {key});
    ASSERT_TRUE(fenced) << fenced.error().Text();
    EXPECT_EQ(Value(*c, key), -1);
    auto released = c->Release(Context(), "w", {key});
    ASSERT_TRUE(released) << released.error().Text();
    EXPECT_FALSE(c->Fill(Context(), key, before, json::value(2)).value_or(true));
    EXPECT_TRUE(Cached(*c, key, 3));
    EXPECT_EQ(Value(*c, key), 3);
    ASSERT_TRUE(c->Clear(Context(), key));
  }
}

// A writer that never lifts its fence holds the key only for the fence's lifetime from when it took
// it, however often later writers fence and release the key meanwhile.
TEST(WriteFences, EachWritersFenceLapsesOnItsOwnWhateverLaterWritersDo) {
  constexpr auto kLifetime = 2s;
  auto c = CacheOn(env::SingleConfig(), 2s, kLifetime);
  const std::string key = "leaked";
  ASSERT_TRUE(c->Fence(Context(), "leak", {key}));
  ASSERT_TRUE(c->Fence(Context(), "leak", {key})) << "the same writer sent twice (a retried pipeline)";
  auto taken = std::chrono::steady_clock::now();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int n = 0; !stop; ++n) {
      std::string w = "w" + std::to_string(n);
      EXPECT_TRUE(c->Fence(Context(), w, {key}));
      EXPECT_TRUE(c->Release(Context(), w, {key}));
      std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_FALSE(c->Ticket(Context(), key).Usable);
  bool usable = env::Eventually([&] { return c->Ticket(Context(), key).Usable; }, 20s);
  auto lapsed = std::chrono::steady_clock::now() - taken;
  stop = true;
  writer.join();
  ASSERT_TRUE(usable) << "the leaked fence never lapsed";
  EXPECT_GE(lapsed, kLifetime - 200ms);
  EXPECT_TRUE(Cached(*c, key, 1));
  ASSERT_TRUE(c->Clear(Context(), key));
}

// A ticket from before Redis lost its data (a restart without persistence, FLUSHALL, eviction)
// never fills afterwards, however many writes came since.
TEST(WriteFences, GenerationsSurviveRedisLosingItsData) {
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  auto c = CacheOn(On(server));
  auto raw = rd::Client::New(On(server));
  const std::string key = "lost";
  ASSERT_TRUE(c->Fence(Context(), "w0", {key}));
  ASSERT_TRUE(c->Release(Context(), "w0", {key}));
  auto before = c->Ticket(Context(), key);
  ASSERT_TRUE(before.Usable);
  ASSERT_TRUE(raw->Do(Context(), {"FLUSHALL"}));
  EXPECT_FALSE(c->Fill(Context(), key, before, json::value(1)).value_or(true)) << "no write since the loss";
  for (int n = 1; n <= 3; ++n) {
    std::string w = "w" + std::to_string(n);
    ASSERT_TRUE(c->Fence(Context(), w, {key}));
    ASSERT_TRUE(c->Release(Context(), w, {key}));
    EXPECT_FALSE(c->Fill(Context(), key, before, json::value(1)).value_or(true)) << n << " writes since the loss";
  }
  EXPECT_TRUE(Cached(*c, key, 2));
}

// Scripts go by their digest; after SCRIPT FLUSH the first call of each sends its text once.
TEST(WriteFences, ScriptsGoByDigestAndAreSentAgainAfterAFlush) {
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  auto c = CacheOn(On(server));
  auto raw = rd::Client::New(On(server));
  auto calls = [&](const std::string& cmd) -> int64_t {
    auto info = raw->Do(Context(), {"INFO", "commandstats"});
    if (!info) return -1;
    std::string text(info->Str());
    auto at = text.find("cmdstat_" + cmd + ":calls=");
    if (at == std::string::npos) return 0;
    return std::stoll(text.substr(at + cmd.size() + 15));
  };
  auto round = [&] {
    for (int i = 0; i < 5; ++i) {
      std::string w = "w" + std::to_string(i);
      ASSERT_TRUE(Cached(*c, "k", i));
      ASSERT_TRUE(c->Fence(Context(), w, {"k"}));
      ASSERT_TRUE(c->Release(Context(), w, {"k"}));
    }
  };
  round();
  EXPECT_LE(calls("eval"), 4) << "each script's text at most once";
  EXPECT_GE(calls("evalsha"), 16);
  ASSERT_TRUE(raw->Do(Context(), {"SCRIPT", "FLUSH"}));
  round();
  EXPECT_LE(calls("eval"), 8);
  EXPECT_GE(calls("evalsha"), 32);
}

// A peer that echoes (a TCP self-connection does) answers every command with the command itself:
// no fence, release or fill may take that for done.
TEST(WriteFences, AnEchoIsNoAnswer) {
  EchoServer echo;
  auto cfg = env::SingleConfig();
  cfg.Host = echo.Addr();
  cfg.Retries = 0;
  auto c = CacheOn(cfg, 1s);
  EXPECT_FALSE(c->Fence(Context(), "w", {"k"}));
  EXPECT_FALSE(c->Release(Context(), "w", {"k"}));
  auto t = c->Ticket(Context(), "k");
  EXPECT_FALSE(t.Usable);
  EXPECT_TRUE(t.Failure);
  EXPECT_FALSE(c->Fill(Context(), "k", ca::FillTicket{true, "g", {}}, json::value(1)));
}

// A batch fences in chunks, each under the operation's deadline, so a long batch passes where one
// pipeline under that deadline could not; and a batch that fails part-way leaves no fence behind.
// The deadline leaves a chunk of 500 keys room for the stalls of a loaded machine, while the whole
// batch takes several times as long; a Redis of its own and fences that outlive the slowest batch
// keep the count of fences from depending on what the rest of the suite does meanwhile.
TEST(WriteFences, ABatchFencesInChunksAndLiftsWhatItSetWhenItFails) {
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  auto c = CacheOn(On(server), 5s, std::chrono::minutes(30));
  auto raw = rd::Client::New(On(server));
  auto fenced = [&](const std::vector<std::string>& keys) {
    int64_t n = 0;
    for (size_t at = 0; at < keys.size(); at += 1000) {
      std::vector<rd::Command> cmds;
      for (size_t i = at; i < keys.size() && i < at + 1000; ++i)
        cmds.push_back({"EXISTS", ca::CompanionKey(env::Key(keys[i]), "#writers")});
      for (auto& r : raw->Pipeline(Context(), cmds)) n += r ? r->Integer() : 1;
    }
    return n;
  };
  std::vector<std::string> keys;
  for (int i = 0; i < 80000; ++i) keys.push_back("batch:" + std::to_string(i));
  {
    auto fence = ca::WriteFence::Take(Context(), c, nullptr, keys);
    ASSERT_TRUE(fence) << fence.error().Text();
    EXPECT_EQ(fenced(keys), 80000);
  }
  EXPECT_EQ(c->Owed(), 0u);
  EXPECT_EQ(fenced(keys), 0) << "the release lifted every fence";

  // A key whose fences cannot be written (another type sits there) fails the third chunk.
  std::vector<std::string> some(keys.begin(), keys.begin() + 1200);
  const std::string poisoned = ca::CompanionKey(env::Key(some[1100]), "#writers");
  ASSERT_TRUE(raw->Set(Context(), poisoned, "not a fence"));
  env::LogCapture log;
  auto fence = ca::WriteFence::Take(Context(), c, nullptr, some);
  ASSERT_FALSE(fence);
  ASSERT_TRUE(env::Eventually([&] { return c->Owed() == 0; }, 10s));
  ASSERT_TRUE(raw->Del(Context(), {poisoned}));
  EXPECT_EQ(fenced(some), 0) << "what the failed batch set was lifted";
  EXPECT_EQ(log.Count("redis refused a cache invalidation owed, dropped"), 1u);
}

// With Redis stopped, a write owes its invalidation; this process reads the owed key from the
// source meanwhile, and once Redis answers again the debt is paid at once: the former entry is
// deleted and a fill from a ticket taken before the write never lands.
TEST(OwedInvalidations, ArePaidAsSoonAsRedisAnswersAgain) {
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  auto c = CacheOn(On(server), 200ms);
  auto raw = rd::Client::New(On(server));
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed" : "stopped");
    ASSERT_TRUE(Cached(*c, "k", 1));
    auto before = c->Ticket(Context(), "k");
    ASSERT_TRUE(before.Usable);
    if (kill) {
      server.Kill();
    } else {
      server.Pause();
    }
    {
      auto fence = ca::WriteFence::TakeOrOwe(Context(), c, nullptr, {"k"});
      EXPECT_TRUE(fence.Failure());
    }
    EXPECT_EQ(c->Owed(), 1u);
    EXPECT_EQ(Value(*c, "k"), -1) << "an owed key is a miss at once";
    EXPECT_FALSE(c->Ticket(Context(), "k").Usable);
    if (kill) {
      ASSERT_TRUE(server.Start());  // without the data: the former entry and generation are gone
    } else {
      server.Resume();
    }
    auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(env::Eventually([&] { return c->Owed() == 0; }, 10s));
    auto paid = std::chrono::steady_clock::now() - back;
    EXPECT_LT(paid, 5s);
    EXPECT_TRUE(rd::IsNotExistsError(env::ErrorOf(raw->Get(Context(), env::Key("k")))));
    EXPECT_FALSE(c->Fill(Context(), "k", before, json::value(1)).value_or(true));
    EXPECT_TRUE(Cached(*c, "k", 2));
    EXPECT_EQ(Value(*c, "k"), 2);
  }
}

// A fence script sent while Redis stalled can run when Redis resumes, after the debt of its writer
// was first paid: the debt is paid a second time shortly after, so that fence does not keep the key
// uncached for its whole lifetime.
TEST(OwedInvalidations, AFenceThatLandsAfterTheFirstPaymentIsLiftedSoon) {
  auto c = CacheOn(env::SingleConfig(), 2s);
  auto raw = rd::Client::New(env::SingleConfig());
  const std::string key = "late";
  ASSERT_TRUE(Cached(*c, key, 1));
  c->Owe("late-writer", {key});
  ASSERT_TRUE(env::Eventually(
      [&] { return rd::IsNotExistsError(env::ErrorOf(raw->Get(Context(), env::Key(key)))); }, 10s))
      << "first payment";
  ASSERT_TRUE(c->Fence(Context(), "late-writer", {key}));  // the stalled fence, run only now
  auto landed = std::chrono::steady_clock::now();
  ASSERT_TRUE(env::Eventually([&] { return c->Owed() == 0 && c->Ticket(Context(), key).Usable; }, 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - landed, 20s);
  EXPECT_TRUE(Cached(*c, key, 2));
  ASSERT_TRUE(c->Clear(Context(), key));
}

// Owed keys are bounded: beyond the bound a debt is dropped with an error line. A cache destroyed
// with debts it cannot pay names them in an error line.
TEST(OwedInvalidations, AreBoundedAndWhatStaysUnpaidAtTheEndIsLogged) {
  env::LogCapture log;
  auto c = UnreachableCache();
  std::vector<std::string> keys;
  for (size_t i = 0; i < ca::kMaxOwedKeys + 5; ++i) keys.push_back("owed:" + std::to_string(i));
  c->Owe("w", keys);
  EXPECT_EQ(c->Owed(), ca::kMaxOwedKeys);
  EXPECT_EQ(log.Count("too many cache invalidations owed"), 1u);
  EXPECT_EQ(Value(*c, "owed:7"), -1);
  c.reset();
  auto lines = log.Lines("cache invalidations left unpaid at stop");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"count\":" + std::to_string(ca::kMaxOwedKeys)), std::string::npos) << lines[0];
}

// So are the writers a payment names: many failed writes of one key, or of many keys, during one
// outage keep a bounded number of names, and owing again is cheap however many wrote.
TEST(OwedInvalidations, KeepBoundedWriterNames) {
  struct Case {
    const char* name;
    size_t writers;
    size_t keys;
    size_t kept;
  };
  for (const Case& k : {Case{"one key", 5000, 1, 16}, Case{"many keys", 20, ca::kMaxOwedKeys, 2 * ca::kMaxOwedKeys}}) {
    SCOPED_TRACE(k.name);
    env::LogCapture log;
    auto c = UnreachableCache();
    std::vector<std::string> keys;
    for (size_t i = 0; i < k.keys; ++i) keys.push_back("hot:" + std::to_string(i));
    for (size_t w = 0; w < k.writers; ++w) c->Owe("writer-" + std::to_string(w), keys);
    EXPECT_EQ(c->Owed(), k.keys);
    c.reset();
    auto lines = log.Lines("cache invalidations left unpaid at stop");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"writers\":" + std::to_string(k.kept) + ","), std::string::npos) << lines[0];
  }
}

// A read whose lookup went unanswered does not wait for a ticket as well.
TEST(OwedInvalidations, AReadWhoseLookupWentUnansweredTakesNoTicket) {
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  auto c = CacheOn(On(server), 1s);
  ASSERT_TRUE(Cached(*c, "k", 1));
  server.Pause();
  auto got = c->Get(Context(), "k");
  ASSERT_FALSE(got);
  auto asked = std::chrono::steady_clock::now();
  auto t = c->Ticket(Context(), "k");
  auto waited = std::chrono::steady_clock::now() - asked;
  server.Resume();
  EXPECT_FALSE(t.Usable);
  EXPECT_TRUE(t.Failure);
  EXPECT_LT(waited, 500ms);
  EXPECT_TRUE(env::Eventually([&] { return c->Ticket(Context(), "k").Usable; }, 10s));
}

namespace {

// One INFO field of a server ("" when it cannot be read).
std::string Info(rd::Client& c, const std::string& section, const std::string& field) {
  auto r = c.Do(Context(), {"INFO", section});
  if (!r) return "";
  std::string text(r->Str());
  auto at = text.find(field + ":");
  if (at == std::string::npos) return "";
  at += field.size() + 1;
  return text.substr(at, text.find_first_of("\r\n", at) - at);
}

// A state in which Redis answers writes "not now", and how a test puts a private server in and
// out of it.
struct NotNowState {
  const char* name;
  std::vector<std::string> args;  // the server's start arguments
  bool cluster = false;
  std::function<void(env::PrivateServer&, rd::Client&, const std::string& key)> enter;
  std::function<void(env::PrivateServer&, rd::Client&, const std::string& key)> leave;
};

}  // namespace

// While Redis answers "not now" (loading its data, running a long script, a replica without its
// master or a read-only one, short of replicas, refusing writes after a failed save, a cluster
// without the key's slot), a write whose fence it declines owes its invalidation, and the debt is
// kept until Redis takes writes again, then paid: the entry Redis held all along is gone.
TEST(OwedInvalidations, AreKeptWhileRedisSaysNotNowAndPaidOnceItTakesWrites) {
  const std::string key = "notnow";
  auto cmd = [](rd::Client& c, rd::Command command) {
    auto r = c.Do(Context(), command);
    ASSERT_TRUE(r) << command[0] << ": " << r.error().Text();
  };
  std::thread busy;
  const NotNowState states[] = {
      {"LOADING", {}, false,
       [&](env::PrivateServer& s, rd::Client& c, const std::string& rkey) {
         // Enough keys to load for a while, one millisecond each.
         std::vector<rd::Command> fill;
         for (int i = 0; i < 1500; ++i) fill.push_back({"SET", env::Key("filler:" + std::to_string(i)), "x"});
         ASSERT_FALSE(rd::FirstError(c.Pipeline(Context(), fill)));
         cmd(c, {"SAVE"});
         s.Kill();
         ASSERT_TRUE(s.Start({"--key-load-delay", "1000", "--loading-process-events-interval-bytes", "1024"}, false));
       },
       [](env::PrivateServer&, rd::Client&, const std::string&) {}},
      {"BUSY", {}, false,
       [&](env::PrivateServer& s, rd::Client& c, const std::string&) {
         cmd(c, {"CONFIG", "SET", "busy-reply-threshold", "50"});
         busy = std::thread([addr = s.Addr()] {
           auto cfg = env::SingleConfig();
           cfg.Host = addr;
           cfg.Timeout = 30s;
           cfg.Retries = 0;
           (void)rd::Client::New(cfg)->Do(Context(), {"EVAL", "while true do end", "0"});
         });
         ASSERT_TRUE(env::Eventually([&] { return rd::IsNotNow(env::ErrorOf(c.Do(Context(), {"PING"}))); }, 10s));
       },
       [&](env::PrivateServer&, rd::Client& c, const std::string&) {
         cmd(c, {"SCRIPT", "KILL"});
         busy.join();
       }},
      {"MASTERDOWN", {}, false,
       [&](env::PrivateServer&, rd::Client& c, const std::string&) {
         cmd(c, {"CONFIG", "SET", "replica-serve-stale-data", "no"});
         cmd(c, {"REPLICAOF", "127.0.0.1", std::to_string(env::FreePort())});
       },
       [&](env::PrivateServer&, rd::Client& c, const std::string&) {
         cmd(c, {"REPLICAOF", "NO", "ONE"});
         cmd(c, {"CONFIG", "SET", "replica-serve-stale-data", "yes"});
       }},
      {"READONLY", {}, false,
       [&](env::PrivateServer&, rd::Client& c, const std::string&) {
         cmd(c, {"REPLICAOF", "127.0.0.1", std::to_string(env::FreePort())});
       },
       [&](env::PrivateServer&, rd::Client& c, const std::string&) { cmd(c, {"REPLICAOF", "NO", "ONE"}); }},
      {"NOREPLICAS", {}, false,
       [&](env::PrivateServer&, rd::Client& c, const std::string&) {
         cmd(c, {"CONFIG", "SET", "min-replicas-to-write", "1"});
       },
       [&](env::PrivateServer&, rd::Client& c, const std::string&) {
         cmd(c, {"CONFIG", "SET", "min-replicas-to-write", "0"});
       }},
      {"MISCONF", {"--save", "3600 1", "--enable-protected-configs", "yes"}, false,
       [&](env::PrivateServer&, rd::Client& c, const std::string&) {
         // A background save that cannot write its file: Redis refuses writes until one succeeds.
         cmd(c, {"CONFIG", "SET", "dir", "/proc"});
         cmd(c, {"BGSAVE"});
         ASSERT_TRUE(env::Eventually([&] { return Info(c, "persistence", "rdb_last_bgsave_status") == "err"; }, 10s));
       },
       [&](env::PrivateServer& s, rd::Client& c, const std::string&) {
         cmd(c, {"CONFIG", "SET", "dir", s.Dir()});
         ASSERT_TRUE(env::Eventually(
             [&] {
               (void)c.Do(Context(), {"BGSAVE"});
               return Info(c, "persistence", "rdb_last_bgsave_status") == "ok";
             },
             10s));
       }},
      {"CLUSTERDOWN", {"--cluster-enabled", "yes", "--cluster-require-full-coverage", "no"}, true,
       [&](env::PrivateServer&, rd::Client& c, const std::string& rkey) {
         cmd(c, {"CLUSTER", "DELSLOTS", std::to_string(rd::KeySlot(rkey))});
       },
       [&](env::PrivateServer&, rd::Client& c, const std::string& rkey) {
         cmd(c, {"CLUSTER", "ADDSLOTS", std::to_string(rd::KeySlot(rkey))});
       }},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.name);
    env::LogCapture log;
    env::PrivateServer server(env::FreePort());
    auto args = state.args;
    // The bus port would be the port plus 10000, past the last port for a high one.
    if (state.cluster) args.insert(args.end(), {"--cluster-port", std::to_string(env::FreePort())});
    ASSERT_TRUE(server.Start(args));
    auto raw = rd::Client::New(On(server));
    const std::string rkey = env::Key(key);
    if (state.cluster) {
      cmd(*raw, {"CLUSTER", "ADDSLOTSRANGE", "0", "16383"});
      ASSERT_TRUE(env::Eventually(
          [&] {
            auto r = raw->Do(Context(), {"CLUSTER", "INFO"});
            return r && std::string(r->Str()).find("cluster_state:ok") != std::string::npos;
          },
          10s));
    }
    // The entry a read cached before the write.
    ASSERT_TRUE(raw->Set(Context(), rkey, *ca::EncodeEntry(json::value("before"), 0)));
    state.enter(server, *raw, rkey);
    if (HasFatalFailure()) return;
    // A server that meets Redis in this state.
    auto cfg = On(server);
    cfg.ForceCluster = state.cluster;
    auto c = CacheOn(cfg, 500ms);
    {
      auto fence = ca::WriteFence::TakeOrOwe(Context(), c, nullptr, {key});
      EXPECT_TRUE(fence.Failure()) << "Redis declined the fence";
    }
    EXPECT_EQ(c->Owed(), 1u);
    if (std::string_view(state.name) != "LOADING") {
      // The payer has met the refusal and keeps the debt.
      ASSERT_TRUE(env::Eventually([&] { return log.Count("cache invalidations are owed until redis answers") > 0; },
                                  10s));
      EXPECT_EQ(c->Owed(), 1u);
      EXPECT_EQ(Value(*c, key), -1) << "an owed key is read from the source";
    }
    state.leave(server, *raw, rkey);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(env::Eventually([&] { return c->Owed() == 0; }, 20s));
    EXPECT_TRUE(env::Eventually([&] { return rd::IsNotExistsError(env::ErrorOf(raw->Get(Context(), rkey))); }, 5s))
        << "the entry saved before the write is gone";
    EXPECT_EQ(log.Count("redis refused a cache invalidation owed, dropped"), 0u);
  }
}

// A server that stops while Redis is out of reach keeps what it owes in the database. The next
// start takes the debts on, reads their keys from the source meanwhile, and pays them once Redis
// answers: the entry cached before the write is gone, and so are the rows.
TEST(OwedInvalidations, LeftAtAStopArePaidAfterTheNextStart) {
  auto& database = velk::test::mysql::TestDatabase::Shared();
  ASSERT_TRUE(database.ok()) << database.error();
  ASSERT_TRUE(database.Exec("DELETE FROM cache_invalidation_owed"));
  auto rows = [&] {
    int64_t n = -1;
    (void)database.Handle()->QueryRowxContext(Context(), "SELECT COUNT(*) FROM cache_invalidation_owed").Scan({&n});
    return n;
  };
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  auto raw = rd::Client::New(On(server));
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed, back with what it saved" : "stopped");
    env::LogCapture log;
    {
      auto first = CacheOn(On(server), 200ms);
      first->KeepDebtsIn(ca::NewDebtTable(database.Handle()));
      ASSERT_TRUE(Cached(*first, "k", 1));
      if (kill) {
        ASSERT_TRUE(raw->Do(Context(), {"SAVE"}));
        server.Kill();
      } else {
        server.Pause();
      }
      {
        auto fence = ca::WriteFence::TakeOrOwe(Context(), first, nullptr, {"k"});
        EXPECT_TRUE(fence.Failure());
      }
      EXPECT_EQ(first->Owed(), 1u);
      first->FinishDebts();  // the stop
    }
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(log.Count("cache invalidations owed at stop are kept for the next start"), 1u);
    EXPECT_EQ(log.Count("cache invalidations left unpaid at stop"), 0u);

    auto next = CacheOn(On(server), 200ms);
    next->KeepDebtsIn(ca::NewDebtTable(database.Handle()));
    EXPECT_EQ(next->Owed(), 1u);
    EXPECT_EQ(Value(*next, "k"), -1) << "an owed key is read from the source";
    if (kill) {
      ASSERT_TRUE(server.Start());
    } else {
      server.Resume();
    }
    EXPECT_TRUE(env::Eventually([&] { return next->Owed() == 0; }, 10s));
    EXPECT_TRUE(rd::IsNotExistsError(env::ErrorOf(raw->Get(Context(), env::Key("k")))))
        << "the entry cached before the write is gone";
    EXPECT_TRUE(env::Eventually([&] { return rows() == 0; }, 10s));
  }
}

// Redis killed and started again from data it saved before a write: it holds the entry the write
// removed. The cache sees a new instance at its first connection to it, reads the source instead
// of that entry, and removes the cache's entries and fill generations, and nothing else: not a
// lock, a writer's fences, the regulator's counters or any other key.
TEST(NewRedisInstances, HaveTheirRestoredEntriesRemovedAndNothingElse) {
  env::PrivateServer server(env::FreePort());
  ASSERT_TRUE(server.Start());
  auto c = CacheOn(On(server), 2s, ca::kWriteFenceLifetime,
                   std::make_shared<ca::Families>(std::initializer_list<std::string_view>{},
                                                  std::initializer_list<std::string_view>{"k", "other", "fenced"}));
  auto raw = rd::Client::New(On(server));
  ASSERT_TRUE(Cached(*c, "k", 1));
  ASSERT_TRUE(Cached(*c, "other", 7));
  const std::map<std::string, std::string> kept = {
      {"TessalyLocker:" + env::KeyPrefix() + "lock", "2025-03-01T08:15:30.12345+08:00"},
      {env::Key("ClientHeartbeatCycleTimeSeconds"), "30"},
      {env::Key("regulator:count"), "7"},
      {env::Key("json"), R"({"a":1,"expired":2})"},
      {env::Key("almost#generation"), "not a generation"},
  };
  for (const auto& [k, v] : kept) ASSERT_TRUE(raw->Set(Context(), k, v));
  ASSERT_TRUE(raw->Do(Context(), {"ZADD", env::Key("regulator:history"), "1", "5,6"}));
  ASSERT_TRUE(c->Fence(Context(), "held", {"fenced"}));  // a writer still at work
  ASSERT_TRUE(raw->Do(Context(), {"SAVE"}));
  // A write after the save: its invalidation is lost with the restart.
  ASSERT_TRUE(c->Fence(Context(), "w", {"k"}));
  ASSERT_TRUE(c->Release(Context(), "w", {"k"}));
  server.Kill();
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(raw->Get(Context(), env::Key("k"))) << "restored from the saved data";

  EXPECT_NE(Value(*c, "k"), 1) << "the entry removed before the restart is not read";
  ASSERT_TRUE(env::Eventually(
      [&] {
        return rd::IsNotExistsError(env::ErrorOf(raw->Get(Context(), env::Key("k")))) &&
               rd::IsNotExistsError(env::ErrorOf(raw->Get(Context(), env::Key("other"))));
      },
      10s))
      << "the restored entries are removed";
  EXPECT_TRUE(env::Eventually([&] { return c->Ticket(Context(), "k").Usable; }, 10s));
  int64_t generations = 0;
  ASSERT_TRUE(raw->Scan(Context(), "*" + env::KeyPrefix() + "*#generation", 100, [&](const std::string& k) {
    generations += k.find("almost") == std::string::npos ? 1 : 0;
  }));
  EXPECT_LE(generations, 1) << "the restored generations are gone; one ticket may have made a new one";
  for (const auto& [k, v] : kept) {
    auto got = raw->Get(Context(), k);
    EXPECT_TRUE(got && *got == v) << k;
  }
  auto history = raw->Do(Context(), {"ZCARD", env::Key("regulator:history")});
  EXPECT_TRUE(history && history->Integer() == 1);
  auto fences = raw->Do(Context(), {"EXISTS", ca::CompanionKey(env::Key("fenced"), "#writers")});
  EXPECT_TRUE(fences && fences->Integer() == 1) << "a writer's fence stays";
  EXPECT_TRUE(Cached(*c, "k", 2));
  EXPECT_EQ(Value(*c, "k"), 2);
}

// Redis back from its saved data, loading it, with a debt still owed: the payer meets the new
// instance while it loads, and pays the debt once it takes writes, before (and however long) the
// removal of its restored entries takes; until then a server that never saw the former instance
// reads the stale entry. Here the removal never ends: the key scan is renamed away.
TEST(NewRedisInstances, OwedInvalidationsArePaidWithoutWaitingForTheRemoval) {
  env::LogCapture log;
  env::PrivateServer server(env::FreePort());
  const std::vector<std::string> no_scan = {"--rename-command", "SCAN", "SCAN-RENAMED"};
  ASSERT_TRUE(server.Start(no_scan));
  auto raw = rd::Client::New(On(server));
  auto c = CacheOn(On(server), 500ms, ca::kWriteFenceLifetime,
                   std::make_shared<ca::Families>(std::initializer_list<std::string_view>{},
                                                  std::initializer_list<std::string_view>{"k"}));
  ASSERT_TRUE(Cached(*c, "k", 1));
  // Enough keys to load for a while, one millisecond each.
  std::vector<rd::Command> fill;
  for (int i = 0; i < 1500; ++i) fill.push_back({"SET", env::Key("filler:" + std::to_string(i)), "x"});
  ASSERT_FALSE(rd::FirstError(raw->Pipeline(Context(), fill)));
  ASSERT_TRUE(raw->Do(Context(), {"SAVE"}));
  server.Kill();
  {
    auto fence = ca::WriteFence::TakeOrOwe(Context(), c, nullptr, {"k"});
    EXPECT_TRUE(fence.Failure());
  }
  EXPECT_EQ(c->Owed(), 1u);
  auto loading = no_scan;
  loading.insert(loading.end(), {"--key-load-delay", "1000", "--loading-process-events-interval-bytes", "1024"});
  ASSERT_TRUE(server.Start(loading, false));

  EXPECT_TRUE(env::Eventually([&] { return c->Owed() == 0; }, 20s));
  EXPECT_TRUE(rd::IsNotExistsError(env::ErrorOf(raw->Get(Context(), env::Key("k")))))
      << "the entry saved before the write is gone: no server reads it stale";
  EXPECT_GE(log.Count("the cache entries of a redis that came back as another instance are not removed yet"), 1u);
  EXPECT_FALSE(Cached(*c, "k", 2)) << "nothing is filled until the restored entries are removed";
}
