// The client against the single Redis node of scripts/services.sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <thread>

#include "framework/redis/client.h"
#include "framework/redis/connection.h"
#include "framework/redis/errors.h"
#include "framework/redis/node_pool.h"
#include "tests/support/redis/redis_env.h"

namespace rd = velk::framework::redis;
namespace env = velk::testsupport::redis;
using velk::Context;
using namespace std::chrono_literals;

namespace {

// Each call builds a new client, so a test that calls this twice can act on the server from a
// second connection. `adjust` is a plain function pointer, so the lambdas passed in can't capture;
// with nullptr the shared config is used as it stands.
std::shared_ptr<rd::Client> Single(void (*adjust)(rd::Config&) = nullptr) {
  auto cfg = env::SingleConfig();
  if (adjust) adjust(cfg);
  return rd::Client::New(cfg);
}

}  // namespace

TEST(SingleNode, MissingKeyIsItsOwnReply) {
  auto c = Single();
  Context ctx;
  auto missing = c->Get(ctx, env::Key("absent"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(rd::ErrNil()));
  // Wrapping the error must not hide it: callers add context to errors and still have to tell a
  // missing key from a failure.
  EXPECT_TRUE(rd::IsNotExistsError(velk::Error::Wrap("step", missing.error())));
  EXPECT_EQ(missing.error().Text(), "redis: nil");

  // An empty value is a value. It has to read back as success, or callers could not tell it from
  // an absent key.
  ASSERT_TRUE(c->Set(ctx, env::Key("empty"), ""));
  auto empty = c->Get(ctx, env::Key("empty"));
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(*empty, "");

  // Do hands back the server's nil as a successful reply; it is Get that turns the same answer
  // into ErrNil.
  auto raw = c->Do(ctx, {"GET", env::Key("absent")});
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->IsNil());
}

TEST(SingleNode, ExpiryAndSetIfAbsent) {
  auto c = Single();
  Context ctx;
  ASSERT_TRUE(c->Set(ctx, env::Key("ex"), "v", 30s));
  // TTL rounds to the nearest second, so the exact 30 holds even though some milliseconds have
  // passed since the write.
  EXPECT_EQ(c->Do(ctx, {"TTL", env::Key("ex")})->Integer(), 30);
  // 1500ms is not a whole number of seconds, and the two bounds catch rounding either way: cut
  // down to 1s, PTTL could not exceed 1000; rounded up to 2s, it would read close to 2000.
  ASSERT_TRUE(c->Set(ctx, env::Key("px"), "v", 1500ms));
  auto pttl = c->Do(ctx, {"PTTL", env::Key("px")})->Integer();
  EXPECT_GT(pttl, 1000);
  EXPECT_LE(pttl, 1500);
  ASSERT_TRUE(c->Set(ctx, env::Key("forever"), "v"));
  // -1 is Redis's answer for a key that exists without an expiry; an absent key would give -2.
  EXPECT_EQ(c->Do(ctx, {"TTL", env::Key("forever")})->Integer(), -1);

  auto first = c->SetNX(ctx, env::Key("nx"), "a", 10s);
  auto second = c->SetNX(ctx, env::Key("nx"), "b", 10s);
  // Losing the race is no error. Both calls succeed, and the bool inside tells whether the key was
  // written.
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*second);
  EXPECT_EQ(*c->Get(ctx, env::Key("nx")), "a");
  // DEL counts the keys it removed: "nx" existed and "absent" did not, hence 1.
  EXPECT_EQ(*c->Del(ctx, {env::Key("nx"), env::Key("absent")}), 1);
}

TEST(SingleNode, PipelineAnswersInOrderWithPerCommandErrors) {
  auto c = Single();
  Context ctx;
  auto k = env::Key("pipe");
  // LPUSH on a string key fails in the middle, and the commands after it must still run: GET sees
  // "1" and INCR makes it 2.
  auto replies = c->Pipeline(ctx, {{"SET", k, "1"},
                                   {"LPUSH", k, "x"},
                                   {"GET", k},
                                   {"GET", env::Key("absent")},
                                   {"INCR", k}});
  ASSERT_EQ(replies.size(), 5u);
  ASSERT_TRUE(replies[0]);
  EXPECT_EQ(replies[0]->Str(), "OK");
  ASSERT_FALSE(replies[1]);
  ASSERT_NE(replies[1].error().As<rd::ReplyError>(), nullptr);
  EXPECT_EQ(replies[1].error().As<rd::ReplyError>()->Prefix(), "WRONGTYPE");
  EXPECT_EQ(*replies[2]->AsString(), "1");
  EXPECT_TRUE(replies[3]->IsNil());
  EXPECT_EQ(replies[4]->Integer(), 2);
  // Index 1 is the sole error here; the nil at index 3 counts as a reply, as it does with Do.
  EXPECT_TRUE(rd::FirstError(replies).Is(replies[1].error()));
  EXPECT_TRUE(c->Pipeline(ctx, {}).empty());
}

TEST(SingleNode, MultiGetByPipelineKeepsKeyOrder) {
  auto c = Single();
  Context ctx;
  ASSERT_TRUE(c->Set(ctx, env::Key("mg1"), "one"));
  ASSERT_TRUE(c->Set(ctx, env::Key("mg3"), "three"));
  // mg2 is never written. The gap is in the middle so that dropping it, rather than reporting it
  // in place, would shift "three" to index 1.
  auto r = c->MultiGetByPipeline(ctx, {env::Key("mg1"), env::Key("mg2"), env::Key("mg3")});
  ASSERT_EQ(r.values.size(), 3u);
  EXPECT_EQ(*r.values[0], "one");
  ASSERT_FALSE(r.values[1]);
  EXPECT_TRUE(rd::IsNotExistsError(r.values[1].error()));
  EXPECT_EQ(*r.values[2], "three");
  // One missing key is enough to set the overall error, even though the other two values are
  // there. A caller that accepts gaps has to look at the values one by one.
  EXPECT_TRUE(rd::IsNotExistsError(r.err));

  auto none = c->MultiGetByPipeline(ctx, {});
  EXPECT_TRUE(none.values.empty());
  EXPECT_FALSE(none.err);
}

TEST(SingleNode, EvalPassesKeysAndArguments) {
  auto c = Single();
  Context ctx;
  // "b c" shows that an argument with a space arrives whole, and #KEYS that keys and arguments are
  // counted apart. A Lua number comes back as an integer reply.
  auto r = c->Eval(ctx, "return {KEYS[1], ARGV[1], ARGV[2], #KEYS}", {env::Key("e")}, {"a", "b c"});
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0].Str(), env::Key("e"));
  EXPECT_EQ((*r)[1].Str(), "a");
  EXPECT_EQ((*r)[2].Str(), "b c");
  EXPECT_EQ((*r)[3].Integer(), 1);

  auto bad = c->Eval(ctx, "return redis.call('nosuchcommand')", {}, {});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().As<rd::ReplyError>(), nullptr);
}

TEST(SingleNode, ScanFollowsTheCursorToTheEnd) {
  auto c = Single();
  Context ctx;
  std::vector<rd::Command> sets;
  for (int i = 0; i < 250; ++i) sets.push_back({"SET", env::Key("scan:" + std::to_string(i)), "x"});
  ASSERT_FALSE(rd::FirstError(c->Pipeline(ctx, sets)));
  // SCAN may report a key more than once, so the keys are gathered in a set before they are
  // counted. The count hint of 10 is far below the 250 keys, so the scan has to go through many
  // cursor rounds.
  std::set<std::string> seen;
  auto st = c->Scan(ctx, env::Key("scan:*"), 10, [&](const std::string& k) { seen.insert(k); });
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(seen.size(), 250u);
  EXPECT_TRUE(seen.count(env::Key("scan:249")));
}

TEST(SingleNode, SelectsTheConfiguredDatabase) {
  auto db0 = Single();
  auto db5 = Single([](rd::Config& c) { c.DB = 5; });
  Context ctx;
  auto k = env::Key("db5");
  ASSERT_TRUE(db5->Set(ctx, k, "five"));
  EXPECT_EQ(*db5->Get(ctx, k), "five");
  EXPECT_TRUE(rd::IsNotExistsError(env::ErrorOf(db0->Get(ctx, k))));
  // The key was written to database 5 alone, so it has to be deleted through the same client.
  EXPECT_EQ(*db5->Del(ctx, {k}), 1);
}

TEST(SingleNode, AuthenticatesWithUserAndPassword) {
  struct Case {
    std::string user, password;
    std::string error_prefix;  // empty: authenticated
  };
  const Case cases[] = {
      {env::PairUser(), env::PairPassword(), ""},
      {"", env::PairPassword(), ""},  // the default user has the same password
      {env::PairUser(), "wrong", "WRONGPASS"},
      {"", "", "NOAUTH"},
  };
  for (const auto& c : cases) {
    auto cfg = env::SingleConfig();
    cfg.Host = env::PairAddrs().front();
    cfg.Username = c.user;
    cfg.Password = c.password;
    cfg.Retries = 0;
    auto client = rd::Client::New(cfg);
    // New returns no error of its own, so a refused login shows up on the first command. WHOAMI
    // then names the user the connection is logged in as.
    auto r = client->Do(Context(), {"ACL", "WHOAMI"});
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(r) << c.user << ": " << r.error().Text();
      EXPECT_EQ(r->Str(), c.user.empty() ? "default" : c.user);
    } else {
      ASSERT_FALSE(r) << c.user;
      // A refused login has to arrive as the server's own reply, not as a network error.
      ASSERT_NE(r.error().As<rd::ReplyError>(), nullptr) << r.error().Text();
      EXPECT_EQ(r.error().As<rd::ReplyError>()->Prefix(), c.error_prefix);
    }
  }
}

TEST(SingleNode, ReadTimeOutAndCallerDeadlineBreakTheConnection) {
  auto c = Single([](rd::Config& cfg) {
    cfg.Timeout = 150ms;
    cfg.Retries = 0;
  });
  // BLPOP on a list nobody fills holds its answer back for 5 seconds, so the client's 150ms runs
  // out first.
  auto r = c->Do(Context(), {"BLPOP", env::Key("never"), "5"});
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().As<rd::NetError>(), nullptr) << r.error().Text();
  EXPECT_TRUE(r.error().As<rd::NetError>()->timeout);
  EXPECT_EQ(r.error().Text(), "read tcp " + env::Addr() + ": i/o timeout");
  // Were it kept, the late BLPOP answer could be read as the answer to the next command.
  EXPECT_EQ(c->Stats().total, 0u);  // the connection with an unread answer is gone

  auto slow = Single();  // Timeout 3s; the caller's deadline is shorter
  Context deadline = Context().WithTimeout(150ms);
  auto d = slow->Do(deadline, {"BLPOP", env::Key("never"), "5"});
  ASSERT_FALSE(d);
  // The caller's own deadline is reported as the context's error, so it can be told from the
  // configured timeout above, which gives a NetError.
  EXPECT_TRUE(d.error().Is(velk::framework::context::ErrDeadlineExceeded())) << d.error().Text();
  // A context that has already ended sends nothing.
  auto late = slow->Do(deadline, {"PING"});
  EXPECT_TRUE(env::ErrorOf(late).Is(velk::framework::context::ErrDeadlineExceeded()));
}

TEST(SingleNode, AWriteToAConnectionTheServerClosedFailsWithoutSigpipe) {
  // A large write to a connection the server has closed fails with EPIPE; it must come back as
  // an error, never as a SIGPIPE that ends the process.
  const std::string big(4 << 20, 'x');
  Context ctx;
  rd::detail::DialOptions opts;
  opts.timeout = 3s;
  // Dialled directly, without a pool, so that nothing can swap the connection for a new one before
  // the write.
  auto conn = rd::detail::Connection::Dial(ctx, env::Addr(), opts);
  ASSERT_TRUE(conn) << conn.error().Text();
  auto id = (*conn)->Exec(ctx, rd::Command{"CLIENT", "ID"});
  ASSERT_TRUE(id);
  // The kill comes from another client. The answer is the number of connections closed, so 1
  // proves that the right one is gone.
  ASSERT_EQ(Single()->Do(ctx, {"CLIENT", "KILL", "ID", std::to_string(id->Integer())})->Integer(), 1);
  auto r = (*conn)->Exec(ctx, rd::Command{"SET", env::Key("big"), big});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().As<rd::NetError>(), nullptr) << r.error().Text();
  EXPECT_TRUE((*conn)->Broken());
}

TEST(SingleNode, APooledConnectionTheServerClosedIsReplacedBeforeTheCommandIsSent) {
  const std::string big(4 << 20, 'x');
  // With 0 retries the Set can't be rescued by a second attempt, so passing shows that the
  // replacement happens before sending.
  for (int64_t retries : {0, 1}) {
    SCOPED_TRACE("retries " + std::to_string(retries));
    auto cfg = env::SingleConfig();
    // With room for one connection, the Set can't pass by picking another that is still open.
    cfg.PoolSize = 1;
    cfg.Retries = retries;
    auto c = rd::Client::New(cfg);
    Context ctx;
    auto id = c->Do(ctx, {"CLIENT", "ID"});
    ASSERT_TRUE(id);
    ASSERT_EQ(Single()->Do(ctx, {"CLIENT", "KILL", "ID", std::to_string(id->Integer())})->Integer(), 1);
    // Idle as long as a connection is across a restart: one used a moment ago is not looked at.
    std::this_thread::sleep_for(2 * rd::detail::kLookAtIdleAfter);
    auto r = c->Set(ctx, env::Key("big"), big);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(c->Get(ctx, env::Key("big"))->size(), big.size());
    // The first miss is the dial for CLIENT ID, the second the replacement; the Get after it
    // reuses that connection.
    EXPECT_EQ(c->Stats().misses, 2u) << "the closed connection was replaced by a new one";
  }
}

TEST(SingleNode, PoolNeverOpensMoreThanItsSize) {
  auto c = Single([](rd::Config& cfg) { cfg.PoolSize = 2; });
  std::vector<std::thread> threads;
  // The threads only count failures; the check is made once all of them have joined.
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        if (!c->Set(Context(), env::Key("pool:" + std::to_string(t)), std::to_string(i))) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto s = c->Stats();
  EXPECT_LE(s.total, 2u);
  EXPECT_LE(s.misses, 2u);
  // Each command takes a connection once, as a hit or as a miss: 8 threads times 50 writes make
  // 400.
  EXPECT_EQ(s.hits + s.misses, 400u);
}

TEST(SingleNode, WarmOpensTheIdleConnections) {
  auto c = Single([](rd::Config& cfg) {
    cfg.PoolSize = 4;
    cfg.IdleConn = 3;
  });
  c->Warm(Context());
  // Three, not the four the pool could hold. Stats is read right after Warm, so Warm has to return
  // with the connections already open.
  EXPECT_EQ(c->Stats().idle, 3u);
}

TEST(SingleNode, ClosedClientRefusesCommands) {
  auto c = Single();
  Context ctx;
  // The ping makes sure the client worked before Close, so the later refusal comes from closing
  // it.
  ASSERT_TRUE(c->Ping(ctx));
  ASSERT_TRUE(c->Close());
  auto r = c->Get(ctx, env::Key("x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(rd::ErrClientClosed()));
}

TEST(SingleNode, UnreachableServerIsANetworkError) {
  int port = env::FreePort();
  auto cfg = env::SingleConfig();
  cfg.Host = "127.0.0.1:" + std::to_string(port);
  cfg.Retries = 0;
  auto r = rd::Client::New(cfg)->Ping(Context());
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().As<rd::NetError>(), nullptr);
  EXPECT_EQ(r.error().Text(), "dial tcp 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

// A dial to a loopback port inside the kernel's ephemeral range that nobody serves is sometimes
// given that port as its own source: a TCP self-connection, on which every command comes back as
// its own answer. Dialling such a port over and over must never hand out a connection.
TEST(SingleNode, ADialNeverConnectsToItself) {
  int low = 32768, high = 60999;
  if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    // A partial read may already have overwritten `low`, so both bounds are put back together.
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768, high = 60999;
    std::fclose(f);
  }
  // Linux hands even source ports to connect(): the port to aim at is an even one nobody serves.
  // The kernel's own pick for a socket bound to port 0 lies in that range.
  int port = -1;
  // The listener is closed at once, which leaves its port with nobody serving it. Odd ports and
  // ports outside the range are thrown away, for at most 50 tries.
  for (int tries = 0; tries < 50 && port < 0; ++tries) {
    int p = -1;
    ::close(env::ListenOnLoopback(p));
    if (p % 2 == 0 && p >= low && p <= high) port = p;
  }
  // The fallback is near the middle of the range, at an even offset, so it is even when `low` is.
  // For 32768 to 60999: half of 28231 is 14115, cleared to 14114, which gives port 46882.
  if (port < 0) port = low + ((high - low) / 2 & ~1);
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  rd::detail::DialOptions opts;
  opts.timeout = 1s;
  int refused_itself = 0;
  auto until = std::chrono::steady_clock::now() + 60s;
  // Which source port a dial gets is up to the kernel, so this repeats until one self-connection
  // has been refused, bounded by both a count and a minute.
  for (int n = 0; n < 400000 && refused_itself == 0 && std::chrono::steady_clock::now() < until; ++n) {
    auto c = rd::detail::Connection::Dial(Context(), addr, opts);
    ASSERT_FALSE(c) << "dial " << n << " to " << addr << " nobody serves handed out a connection";
    if (c.error().Text().find("connected to itself") != std::string::npos) ++refused_itself;
  }
  // Without this check the test would also pass when no dial ever met the case it is about.
  EXPECT_EQ(refused_itself, 1) << "no dial to " << addr << " was given its own port";
}
