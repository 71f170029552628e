// The claims of creates, against two velkserver processes of any build sharing one database; server
// A reaches it through a relay of this probe's (its link can be black-holed, or one statement held
// on its way), B directly; their backends are faked in this process. Prints what each create
// answered and when, and what the backend and the tables hold afterwards:
//  - lapse: X creates an application on A; its CreateApplication makes it at once and answers at
//    4 s, past the request's limit, so X takes it back. X's role lookup answers "no role" 25 s
//    after it came, and A's link is black-holed from when it came. Y, the same create on B, is sent
//    again every 0.5 s until it answers other than 503 (X's claim lapses meanwhile). Removals of
//    applications are carried out only once Y has answered (a backend that runs them late). Then
//    whether X sent a removal, what the backend holds of the name and what a later create answers.
//  - readback: the first statement on A that reads claim rows back is held on its way (and cut at
//    the request's limit); an API-interface create of a name on A, then, while A keeps creating
//    interface groups one after another, the same create on B every 0.5 s until it answers 0 (at
//    most 60 s), and the claim rows left once both are idle.
//  - wait: an API-interface create on B holds a name about 1 s, then the backend refuses it; a
//    batch of <items> on A whose first item has that name: what it answered, and when.
//  - doubt: A cannot tell which database server its sessions ran on (the relay makes @@hostname
//    unknown to the server) and takes at most <items> requests in handlers at once; <items>
//    API-interface creates at once on A; once every one has reached the backend, the answers to
//    COMMIT on A's link are held (each create's write then stays in doubt past its answer). A's
//    threads over time, reads on A every 0.35 s for 35 s from the start (refused: not answered
//    200), and when a create of the first name on B, sent every 0.5 s, is served (other than 503).
//  - late: <items> API-interface creates at once on A; CreateResource makes each resource at once
//    and answers at 3.5 s, past the request's limit ("lost": answers UNAVAILABLE then, so the code
//    must be looked up); lookups and deletes take 2 s each. Then "again": each name created again
//    on A, at most once a second, until served (answered other than 503, or than "timed out waiting
//    for another create", for at most 150 s), when each name was served from the burst's start;
//    "term": SIGTERM to A 2 s (or as given) after the last answer, how long until it exits, the
//    claim rows left then, and when B served each name (sent again at most once a second); "kill":
//    kill -9 to A 2 s (or as given) after the last answer, and once the backend is quiet, the
//    resources without their row and how long after its late answer each removal came. A's
//    threads sampled every 0.1 s throughout.
//  - renew: both servers with a request limit of 60 s (VELK_RENEW_LIMIT_MS if set; the batch
//    answered after VELK_RENEW_BATCH_MS if set), A's link
//    slowed by the relay (<ms> per round trip, 10 by default); a batch of <items> API-interface
//    creates (two names each) on A whose BatchCreateResource makes them at once and answers at
//    20 s, beside 6 single creates on A and 3
//    on B whose CreateResource is held 40 s; once the batch has reached the backend, a create of its
//    first name on B, sent again until served or the batch answers. The seconds left of the claims
//    every 0.5 s (the batch's, the least of A's other creates', of B's), what the batch answered and
//    when, when B's create of its name went ahead, and once the backend is quiet, the resources
//    without their row.
//  - start: A's link slowed by the relay (<ms> per round trip, 10 by default), both servers with the
//    renew mode's limit; a batch of <items> on A answered at once, whose first row ("lock") another
//    session holds locked until <hold ms> after the backend made the batch's resources, or whose
//    link ("slow") is 100 ms slower a round trip for that long from then. What the batch answered,
//    when, the rows stored, and once the backend is quiet, the resources without their row.
//    The late mode also prints the statements the database took each second from the burst on.
//  - pool: A with a pool of 3 connections (or as many as given), both servers with a request limit of 120 s, A's link
//    slowed by the relay (<ms> per round trip, 200 by default); <items> API-interface creates of
//    distinct names at once on A, and the same create of each name on B once A holds its claim, while
//    A's create of it still runs.
//    The least seconds left of the claims of A's creates still running, every 0.5 s, the names B
//    served before A's create of the name answered, what each server answered, the connections A opened (and the most open at
//    once), and once the backend is quiet, the resources without their row.
//
//  - limit: A reaches the database as a user limited to <items> sessions (MAX_USER_CONNECTIONS, 3
//    by default) with a pool of as many; "limit-server": A's pool as large, the database's
//    max_connections set to the sessions open once A's pool is open (B's and the probe's among
//    them). A's pool opens its connections first (30 lists at once, its link slowed). Then 5 API-interface creates on A one after another, each name created on B right after
//    A's answer, again every 0.5 s for 35 s at most until answered other than 503 ("code 300085":
//    it already exists); the claim rows left 1 s after A's last answer; 4 rounds of 40 lists and 40
//    creates at once on A (the backend answering at once); what each answered, the resources
//    without their row, and A's log lines (errors). "limit-server-idle": as "limit-server", A's
//    pool holding the one connection it opened at its start.
//  - hold: A with a pool of 3 and a request limit of 300 s, its link 30 ms slower; three batches of
//    1,500 API-interface creates on A answered at 20 s, whose writes then hold A's connections for
//    about 50 s, and six single creates on A answered at 30 s; each single's name created on B every
//    1 s until served or A's create of it answered. What each answered and when, the least seconds
//    left of the singles' claims, the names B served first, the resources without their row, A's
//    log lines (errors).
//  - stop-<kind>: A's log at warn; SIGTERM to A with work under way: how long until A exits, its
//    status, its lines from the SIGTERM on, and what stays. "apps": <items> application creates on
//    A (20 by default) whose CreateApplication makes the application at once and answers only 0.3 s
//    after the SIGTERM: what they answered, the applications without their row. "batch": a batch of
//    <items> interfaces (2,000) on A, its link slowed to 30 ms a round trip once BatchCreateResource
//    came, answered 1.5 s after it came (the SIGTERM goes as it comes): its answer, the resources
//    without their row once A exited and once A has started again. "stall": 4 creates on A held
//    at the backend while the claim keeper renews their claims; MariaDB stopped (SIGSTOP, its pid
//    in VELK_PROBE_DB_PID) 0.5 s before a renewal, the SIGTERM 1 s after it, MariaDB resumed once
//    A exited. "claims": a batch of <items> (2,000) on A's link at 20 ms, the SIGTERM 3 s after its
//    first claim rows: its answer, the resources made, the claim rows left. "idle": 20 creates
//    served, then the SIGTERM. A request limit of 30 s, or VELK_STOP_LIMIT_MS.
//
//  - grace-<kind>: what the stop's grace leaves of creates under way, or of many take-backs (the
//    kinds and their knobs are said at Grace below).
//  - cost: B stopped, A's link <ms> slower a round trip (0 by default); <creates> API-interface creates
//    and as many application creates, one after another on A, a prompt backend; per create, the
//    statements the database took by kind, among them the settings (SET) and the preparations.
//  - beside: A with a pool of 2 and a request limit of 30 s (VELK_BESIDE_LIMIT_MS), its link 30 ms
//    slower; <singles> workers each sending single API-interface creates one after another, beside
//    one worker sending batches of <items>, for 30 s (none sent after), a prompt backend: the
//    singles and batches served, the slowest, the statements and settings the database took
//    meanwhile, and once the backend is quiet, the resources without their row and the claim rows
//    left (then, and after the keeper's next turn).
//  The pool mode's limit is VELK_POOL_LIMIT_MS where set. In the pool and beside modes A reaches the
//  database as a user of its own, and the database's general log is on while the creates run: they
//  print what A sent meanwhile (statements by kind, settings, preparations).
//
//   claim_probe <velkserver> cost <creates> [ms]
//   claim_probe <velkserver> beside <singles> <items>
//   claim_probe <velkserver> stop-apps|stop-batch|stop-stall|stop-claims|stop-idle [items]
//   claim_probe <velkserver> grace-answered|grace-slow|grace-late|grace-many|grace-doubt [items]
//   claim_probe <velkserver> lapse|readback|wait|doubt [items]
//   claim_probe <velkserver> limit|limit-server|limit-server-idle [items]
//   claim_probe <velkserver> hold
//   claim_probe <velkserver> late <items> answered|lost again|term|kill [seconds after the last answer]
//   claim_probe <velkserver> renew <items> [ms]
//   claim_probe <velkserver> start <items> [ms] [lock|slow|none] [hold ms]
//   claim_probe <velkserver> pool <items> [ms] [pool]
// Needs MariaDB and Redis through VELK_TEST_MYSQL_* and VELK_TEST_REDIS_* (run_create_stall.sh
// starts a MariaDB of its own). Works in a database of its own and drops it at the end. The servers have a
// request limit of 3000 ms unless said otherwise.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/apiinterface/app_backend.h"
#include "bench/apiinterface/create_probe.h"
#include "bench/apiinterface/resource_backend.h"
#include "bench/apiinterface/server_process.h"
#include "bench/support/bench_support.h"
#include "bench/support/grpc_backend.h"
#include "framework/database/database.h"
#include "tests/cmd/velkserver/apiinterface/claims.h"
#include "tests/support/mysql/tcp_relay.h"

namespace {

namespace db = velk::framework::database;
using Clock = std::chrono::steady_clock;
using namespace velk::bench;
using namespace velk::bench::probe;
using velk::test::mysql::TcpRelay;

}  // namespace

std::string JoinBatch(int items, const std::string& prefix);

namespace {

std::string AppBody(const std::string& name) {
  return fmt::format(R"({{"name":"{}","authorization_expire_option":{{"never_expire":true}},)"
                     R"("create_by_user_id":7,"create_by_user_name":"probe","api_interface_ids":["i1"]}})",
                     name);
}

// Sends `send` every 0.5 s until `done` says its outcome ends it or `limit` has passed; the last
// outcome, when it came and how many were sent.
struct Repeated {
  std::string outcome;
  double at = 0;
  int sent = 0;
};
Repeated Repeat(Clock::time_point start, std::chrono::seconds limit, const std::function<Reply()>& send,
                const std::function<bool(const std::string&)>& done) {
  Repeated r;
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    const auto next = Clock::now() + 500ms;
    r.outcome = Outcome(send());
    r.at = Since(start);
    ++r.sent;
    if (done(r.outcome)) break;
    std::this_thread::sleep_until(next);
  }
  return r;
}

void Lapse(Applications& apps, Roles& roles, TcpRelay& relay, db::DB& sampler, ServerProcess& a, ServerProcess& b) {
  const std::string name = "lapsed";
  std::printf("lapse: X creates application %s on A, answered at 4 s (request limit 3 s); X's role lookup answers "
              "\"no role\" 25 s after it came, A's link black-holed from then; Y, the same create on B every 0.5 s "
              "until it answers other than 503; removals carried out once Y has answered\n",
              name.c_str());
  apps.first_answer_ms = 4000;
  roles.first_lookup_ms = 25000;
  apps.hold_removals = true;
  const auto start = Clock::now();
  const auto x = Outcome(Post(a.port, "/api/v2/application/create", AppBody(name)));
  const double x_at = Since(start);
  while (!roles.first_lookup_came && Since(start) < 20) std::this_thread::sleep_for(5ms);
  relay.BlackHole();
  const double hole_at = Since(start);
  const auto y = Repeat(
      start, 60s, [&] { return Post(b.port, "/api/v2/application/create", AppBody(name)); },
      [](const std::string& o) { return o != "503"; });
  apps.hold_removals = false;
  relay.Resume();
  // X's take-back is over within its own time.
  std::this_thread::sleep_until(start + 45s);
  const auto held = apps.Held();
  std::string app_id;
  int of_name = 0;
  for (const auto& [id, n] : held)
    if (n == name) ++of_name, app_id = id;
  int coded = 0;
  for (const auto& [code, n] : roles.Held())
    if (n == name && code == app_id) ++coded;
  std::printf("  X answered %s at %.1f s; A's link black-holed at %.1f s; Y answered %s at %.1f s (%d sent)\n",
              x.c_str(), x_at, hole_at, y.outcome.c_str(), y.at, y.sent);
  std::printf("  removals of applications sent: %d; backend applications of the name %d, roles coded with it %d; "
              "rows of the name holding it %lld\n",
              apps.removals.load(), of_name, coded,
              static_cast<long long>(Count(sampler, fmt::format("SELECT COUNT(*) FROM application_authorization "
                                                                "WHERE name = '{}' AND id = '{}'",
                                                                name, app_id))));
  std::printf("  a later create of the name on B: %s\n",
              Outcome(Post(b.port, "/api/v2/application/create", AppBody(name))).c_str());
}

void Readback(TcpRelay& relay, db::DB& sampler, ServerProcess& a, ServerProcess& b) {
  const std::string name = "readback";
  std::printf("readback: the first read-back of claim rows on A held on its way; an API-interface create of %s on "
              "A, then the same create on B every 0.5 s until it answers 0 while A creates groups one after "
              "another\n",
              name.c_str());
  relay.HoldFrom("SELECT name FROM create_claim");
  const auto start = Clock::now();
  const auto x = Outcome(Post(a.port, "/api/v2/application/apiinterface/create", CreateBody(name)));
  const double x_at = Since(start);
  relay.Resume();
  std::atomic<bool> stop{false};
  std::atomic<int> groups{0};
  std::thread busy([&] {
    for (int i = 0; !stop; ++i) {
      (void)Post(a.port, "/api/v2/application/apiinterface/group/create",
                 fmt::format(R"({{"name":"busy-{}","create_by_user_id":7,"create_by_user_name":"probe"}})", i));
      ++groups;
    }
  });
  const auto y = Repeat(
      start, 60s, [&] { return Post(b.port, "/api/v2/application/apiinterface/create", CreateBody(name)); },
      [](const std::string& o) { return o == "0"; });
  stop = true;
  busy.join();
  std::printf("  X on A answered %s at %.1f s; the same create on B answered %s at %.1f s (%d sent), while A made "
              "%d groups\n",
              x.c_str(), x_at, y.outcome.c_str(), y.at, y.sent, groups.load());
  std::this_thread::sleep_for(1s);
  std::printf("  claim rows once both are idle: %lld\n",
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM create_claim")));
}

void Wait(Resources& resources, ServerProcess& a, ServerProcess& b, int items) {
  std::printf("wait: an API-interface create of wait-0 on B, refused by the backend 1 s after it came; a batch of "
              "%d on A from wait-0 on, sent once that create reached the backend\n",
              items);
  resources.refuse_next_ms = 1000;
  const auto start = Clock::now();
  std::string holder;
  std::thread hold(
      [&] { holder = Outcome(Post(b.port, "/api/v2/application/apiinterface/create", CreateBody("wait-0"))); });
  while (resources.Creates() == 0 && Since(start) < 10) std::this_thread::sleep_for(1ms);
  std::string batch = R"({"api_interfaces":[)";
  for (int i = 0; i < items; ++i) {
    const std::string n = fmt::format("wait-{}", i);
    batch += fmt::format(R"({}{{"name":"{}","api_path":"/{}","api_method":"GET","create_by_user_id":7,)"
                         R"("create_by_user_name":"probe"}})",
                         i > 0 ? "," : "", n, n);
  }
  batch += "]}";
  const auto sent = Clock::now();
  const auto answer = Outcome(Post(a.port, "/api/v2/application/apiinterface/create/batch", batch));
  const double took = Since(sent);
  hold.join();
  std::printf("  the create on B answered %s; the batch answered %s after %.2f s; backend resources %zu\n",
              holder.c_str(), answer.c_str(), took, resources.Ids().size());
}

void Doubt(Resources& resources, TcpRelay& relay, ServerProcess& a, ServerProcess& b, int creates) {
  std::printf("doubt: A with MaxConns %d and its server's name unreadable; %d API-interface creates at once on A, "
              "the answers to the COMMITs sent on A's link in the 2 s after all reached the backend held; reads on "
              "A every 0.35 s from then on; the create of doubt-0 on B every 0.5 s until it is served\n",
              creates, creates);
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  bool held = false;
  Clock::time_point held_at;
  resources.on_create = [&](const Resources::Resource&) {
    std::unique_lock lk(mu);
    ++arrived;
    cv.notify_all();
    cv.wait_for(lk, 2s, [&] { return arrived >= creates || held; });
    if (!held) {
      relay.HoldAnswersTo("COMMIT");
      held = true;
      held_at = Clock::now();
      cv.notify_all();
    }
  };
  (void)Post(a.port, "/api/v2/application/apiinterface/id", R"({"id":"none"})");
  std::this_thread::sleep_for(3s);
  const int threads_before = a.Threads();
  const auto start = Clock::now();
  std::atomic<bool> stop{false};
  std::vector<std::pair<double, int>> threads;
  std::thread sampler([&] {
    while (!stop) {
      threads.emplace_back(Since(start), a.Threads());
      std::this_thread::sleep_for(250ms);
    }
  });
  // From the hold on: the creates' writes are held, later statements are not.
  std::vector<std::pair<double, std::string>> reads;
  std::thread reader([&] {
    {
      std::unique_lock lk(mu);
      if (!cv.wait_for(lk, 10s, [&] { return held; })) return;
    }
    std::thread unhold([&] {
      std::this_thread::sleep_until(held_at + 2s);
      relay.HoldAnswersTo("");
    });
    while (Since(start) < 35) {
      const auto next = Clock::now() + 350ms;
      const auto o = Outcome(Post(a.port, "/api/v2/application/apiinterface/id", R"({"id":"none"})"));
      reads.emplace_back(Since(start), o);
      std::this_thread::sleep_until(next);
    }
    unhold.join();
  });
  std::vector<double> answered_at(static_cast<size_t>(creates));
  auto answers = AtOnce(creates, [&](int i) {
    auto r = Post(a.port, "/api/v2/application/apiinterface/create", CreateBody(fmt::format("doubt-{}", i)));
    answered_at[static_cast<size_t>(i)] = Since(start);
    return r;
  });
  const double last = *std::max_element(answered_at.begin(), answered_at.end());
  const auto y = Repeat(
      start, 60s, [&] { return Post(b.port, "/api/v2/application/apiinterface/create", CreateBody("doubt-0")); },
      [](const std::string& o) { return o != "503"; });
  reader.join();
  std::this_thread::sleep_until(start + 36s);
  stop = true;
  sampler.join();
  relay.Resume();

  std::printf("  creates on A (%s), the last answered at %.1f s; COMMIT answers held on %d connections\n",
              Counted(answers).c_str(), last, relay.AnswersHeld());
  int peak = 0;
  for (const auto& [t, n] : threads) peak = std::max(peak, n);
  std::string points;
  for (const double at : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0, 15.0, 20.0, 25.0, 30.0, 33.0, 35.0}) {
    for (const auto& [t, n] : threads)
      if (t >= at) {
        points += fmt::format("{}{:.0f} s: {}", points.empty() ? "" : ", ", at, n);
        break;
      }
  }
  std::printf("  A's threads: %d before, most %d; %s\n", threads_before, peak, points.c_str());
  int refused = 0;
  double first = -1, end = -1;
  for (const auto& [t, o] : reads) {
    if (o == "0" || o.starts_with("code")) continue;
    ++refused;
    if (first < 0) first = t;
    end = t;
  }
  std::printf("  reads on A: %d of %zu refused", refused, reads.size());
  if (refused > 0) std::printf(", from %.1f s to %.1f s", first, end);
  std::printf("\n  the create of doubt-0 on B: %s at %.1f s (%.1f s after the last answer), %d sent\n",
              y.outcome.c_str(), y.at, y.at - last, y.sent);
}


// A's threads every 0.1 s until stopped: the most seen and when.
class ThreadWatch {
 public:
  ThreadWatch(const ServerProcess& s, Clock::time_point start) : s_(s), start_(start) {
    thread_ = std::thread([this] {
      while (!done_) {
        if (const int n = s_.Threads(); n > most_) most_ = n, at_ = Since(start_);
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~ThreadWatch() { Stop(); }
  void Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string Report() const { return fmt::format("most threads of A {} (at {:.1f} s)", most_, at_); }

 private:
  const ServerProcess& s_;
  Clock::time_point start_;
  std::atomic<bool> done_{false};
  std::thread thread_;
  int most_ = 0;
  double at_ = 0;
};

// Waiting for another create's claim until the request's limit: answered 503, by the handler or
// by the server's watch of the limit, whichever comes first; a failed connection says nothing.
bool Blocked(const Reply& r) {
  return r.status == 0 || r.status == 503 || r.body.find("timed out waiting for another create") != std::string::npos;
}

std::string Spread(std::vector<double> at) {
  if (at.empty()) return "none";
  std::sort(at.begin(), at.end());
  return fmt::format("first {:.1f} s, median {:.1f} s, latest {:.1f} s", at.front(), at[at.size() / 2], at.back());
}

// Creates each name of `name` on the server at `port`, all at once, each again at most once a
// second until served (for at most `limit`); answers the outcomes, when each was served (since
// `start`) and the blocked answers.
struct Served {
  std::vector<double> at;
  std::vector<std::string> outcomes, blocked;
};
Served ServeAgain(uint16_t port, int items, const std::function<std::string(int)>& name, Clock::time_point start,
                  std::chrono::seconds limit) {
  Served s;
  std::mutex mu;
  const auto until = Clock::now() + limit;
  AtOnce(items, [&](int i) {
    while (Clock::now() < until) {
      const auto next = Clock::now() + 1s;
      const auto r = Post(port, "/api/v2/application/apiinterface/create", CreateBody(name(i)));
      {
        std::lock_guard lk(mu);
        if (!Blocked(r)) {
          s.at.push_back(Since(start));
          s.outcomes.push_back(Outcome(r));
          break;
        }
        s.blocked.push_back(r.status == 0 ? "no answer" : std::to_string(r.status));
      }
      std::this_thread::sleep_until(next);
    }
    return Reply{};
  });
  return s;
}

// The statements the database has taken so far (its own counter, every client's).
int64_t Questions(db::DB& sampler) {
  std::string name;
  int64_t n = -1;
  (void)sampler.QueryRowxContext(velk::Context::Background(), "SHOW GLOBAL STATUS LIKE 'Questions'").Scan({&name, &n});
  return n;
}

void Late(Resources& resources, db::DB& sampler, const std::string& sampler_database, ServerProcess& a,
          ServerProcess& b, int items, bool lost, const std::string& then, double after_s) {
  std::printf("late: %d API-interface creates at once on A, CreateResource making each at once and answering at "
              "3.5 s%s; lookups and deletes 2 s each; then %s\n",
              items, lost ? " UNAVAILABLE (the answer lost)" : "", then.c_str());
  resources.answer_ms = 3500;
  resources.lose_answers = lost;
  resources.lookup_ms = 2000;
  resources.delete_ms = 2000;
  (void)Post(a.port, "/api/v2/application/apiinterface/id", R"({"id":"none"})");
  const int threads_before = a.Threads();
  const auto start = Clock::now();
  ThreadWatch watch(a, start);
  // The statements the database takes each second, from the burst on.
  std::atomic<bool> counting{true};
  std::vector<int64_t> per_second;
  std::thread counter([&] {
    auto own = OpenSampler(sampler_database);
    int64_t before = Questions(*own);
    for (auto next = Clock::now() + 1s; counting; next += 1s) {
      std::this_thread::sleep_until(next);
      const int64_t now = Questions(*own);
      per_second.push_back(now - before - 1);  // the count's own statement aside
      before = now;
    }
  });
  auto name = [](int i) { return fmt::format("late-{}", i); };
  std::vector<double> answered_at(static_cast<size_t>(items));
  const auto answers = AtOnce(items, [&](int i) {
    auto r = Post(a.port, "/api/v2/application/apiinterface/create", CreateBody(name(i)));
    answered_at[static_cast<size_t>(i)] = Since(start);
    return r;
  });
  const double last = *std::max_element(answered_at.begin(), answered_at.end());
  // Prompt from here on: what is left to see is the hold of the take-backs.
  resources.answer_ms = 0;
  resources.lose_answers = false;
  std::printf("  burst answered (%s), the last at %.1f s; A's threads before %d\n", Counted(answers).c_str(), last,
              threads_before);
  if (then == "again") {
    const auto again = ServeAgain(a.port, items, name, start, 150s - std::chrono::seconds(static_cast<int>(last)));
    watch.Stop();
    std::printf("  the names created again on A: %zu of %d served (%s): %s; blocked answers %s\n", again.at.size(),
                items, Counted(again.outcomes).c_str(), Spread(again.at).c_str(), Counted(again.blocked).c_str());
  } else {
    std::this_thread::sleep_until(start + std::chrono::duration<double>(last + after_s));
    const auto sent = Clock::now();
    const pid_t pid = a.pid;
    if (then == "term") {
      a.Stop();
    } else {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      a.pid = -1;
    }
    const double took = Since(sent);
    watch.Stop();
    std::printf("  %s sent at %.1f s; A exited %.2f s later\n", then == "term" ? "SIGTERM" : "kill -9",
                Since(start) - took, took);
    if (then == "term") {
      std::printf("  claim rows left once A exited: %lld\n",
                  static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM create_claim")));
      const auto exited = Clock::now();
      const auto on_b = ServeAgain(b.port, items, name, exited, 60s);
      std::printf("  the names created on B from A's exit: %zu of %d served (%s): %s; blocked answers %s\n",
                  on_b.at.size(), items, Counted(on_b.outcomes).c_str(), Spread(on_b.at).c_str(),
                  Counted(on_b.blocked).c_str());
    }
  }
  std::printf("  %s\n", watch.Report().c_str());
  resources.WaitAnswered(3s, 180s);
  counting = false;
  counter.join();
  std::printf("  once the backend was quiet (%.1f s): %s; deletes %d, backend resources %zu\n", Since(start) - 3.0,
              Orphans(resources, sampler).c_str(), resources.Deletes(), resources.Ids().size());
  {
    int64_t most = 0, all = 0;
    std::string each;
    for (size_t i = 0; i < per_second.size(); ++i) {
      most = std::max(most, per_second[i]);
      all += per_second[i];
      each += fmt::format("{}{}", i > 0 ? " " : "", per_second[i]);
    }
    std::printf("  statements the database took: %lld in %zu s, at most %lld in a second; each second: %s\n",
                static_cast<long long>(all), per_second.size(), static_cast<long long>(most), each.c_str());
  }
  if (const auto d = resources.RemovalDelays(); !d.empty())
    std::printf("  removals came after the late answer by: median %.2f s, p90 %.2f s, most %.2f s (%zu)\n",
                d[d.size() / 2], d[d.size() * 9 / 10], d.back(), d.size());
}

void Renew(Resources& resources, TcpRelay& relay, db::DB& sampler, const std::string& database, ServerProcess& a,
           ServerProcess& b, int items, int ms) {
  const char* batch_ms = std::getenv("VELK_RENEW_BATCH_MS");
  const char* limit_ms = std::getenv("VELK_RENEW_LIMIT_MS");
  resources.batch_ms = batch_ms != nullptr ? std::atoi(batch_ms) : 20000;
  std::printf("renew: A's link %d ms per round trip, request limit %d s; a batch of %d on A (%d names) answered at "
              "%d s; 6 creates on A and 3 on B held 40 s at the backend; a create of the batch's first name on B "
              "once the batch reached the backend, again until served or the batch answered\n",
              ms, limit_ms != nullptr ? std::atoi(limit_ms) / 1000 : 60, items, 2 * items,
              resources.batch_ms.load() / 1000);
  const auto start = Clock::now();
  resources.on_create = [&](const Resources::Resource& r) {
    if (r.name().starts_with("other-")) std::this_thread::sleep_until(start + 40s);
  };
  relay.Delay(std::chrono::milliseconds(ms));
  std::string batch = R"({"api_interfaces":[)";
  for (int i = 0; i < items; ++i)
    batch += fmt::format(R"({}{{"name":"big-{}","api_path":"/big-{}","api_method":"GET","create_by_user_id":7,)"
                         R"("create_by_user_name":"probe"}})",
                         i > 0 ? "," : "", i, i);
  batch += "]}";
  // The least seconds left of each kind of claim over the run; the claims of the batch's owner are
  // the many, A's other creates share its process.
  std::atomic<bool> stop{false};
  double batch_least = 1e9, a_least = 1e9, b_least = 1e9;
  std::string trace;
  std::thread claims([&] {
    auto own = OpenSampler(database);
    while (!stop) {
      const auto next = Clock::now() + 500ms;
      auto rows = own->QueryContext(velk::Context::Background(),
                                    "SELECT owner, process, COUNT(*), TIMESTAMPDIFF(MICROSECOND, UTC_TIMESTAMP(3), "
                                    "MIN(expires_at)) FROM create_claim GROUP BY owner, process");
      if (rows) {
        struct Row {
          std::string owner, process;
          int64_t n = 0, left_us = 0;
        };
        std::vector<Row> all;
        std::string batch_process;
        while (rows->Next()) {
          Row r;
          (void)rows->Scan({&r.owner, &r.process, &r.n, &r.left_us});
          if (r.n > 100) batch_process = r.process;
          all.push_back(std::move(r));
        }
        double bl = 1e9, al = 1e9, ol = 1e9;
        for (const auto& r : all) {
          const double left = static_cast<double>(r.left_us) / 1e6;
          double& slot = r.n > 100 ? bl : r.process == batch_process ? al : ol;
          slot = std::min(slot, left);
        }
        if (!batch_process.empty()) {
          batch_least = std::min(batch_least, bl);
          a_least = std::min(a_least, al);
          b_least = std::min(b_least, ol);
          const int t = static_cast<int>(Since(start) * 2);
          auto shown = [](double left) { return left < 1e9 ? fmt::format("{:.1f}", left) : std::string("-"); };
          if (t % 10 == 0)
            trace += fmt::format("{}{:.0f} s: {}/{}/{}", trace.empty() ? "" : "; ", Since(start), shown(bl), shown(al),
                                 shown(ol));
        }
      }
      std::this_thread::sleep_until(next);
    }
  });
  std::vector<std::string> others(9);
  std::vector<std::thread> sends;
  for (int i = 0; i < 9; ++i)
    sends.emplace_back([&, i] {
      others[static_cast<size_t>(i)] = Outcome(Post(i < 6 ? a.port : b.port, "/api/v2/application/apiinterface/create",
                                                    CreateBody(fmt::format("other-{}", i))));
    });
  std::string batch_outcome;
  double batch_at = 0;
  std::atomic<bool> batch_done{false};
  std::thread big([&] {
    batch_outcome = Outcome(Post(a.port, "/api/v2/application/apiinterface/create/batch", batch));
    batch_at = Since(start);
    batch_done = true;
  });
  while (resources.Ids().size() < static_cast<size_t>(items) && !batch_done) std::this_thread::sleep_for(50ms);
  const double reached = Since(start);
  std::string y = "not sent";
  double y_at = 0;
  int y_sent = 0;
  while (!batch_done) {
    const auto next = Clock::now() + 1s;
    const auto r = Post(b.port, "/api/v2/application/apiinterface/create", CreateBody("big-0"));
    ++y_sent;
    y = Outcome(r);
    y_at = Since(start);
    if (!Blocked(r)) break;
    std::this_thread::sleep_until(next);
  }
  big.join();
  for (auto& t : sends) t.join();
  stop = true;
  claims.join();
  relay.Delay(0ms);
  std::printf("  the batch reached the backend at %.1f s and answered %s at %.1f s; the create of big-0 on B "
              "answered %s at %.1f s (%d sent); the other creates: %s\n",
              reached, batch_outcome.c_str(), batch_at, y.c_str(), y_at, y_sent, Counted(others).c_str());
  std::printf("  least seconds left of the claims: the batch's %.1f, A's other creates' %.1f, B's creates' %.1f; "
              "every 5 s (batch/A's others/B's): %s\n",
              batch_least, a_least, b_least, trace.c_str());
  resources.WaitAnswered(3s, 120s);
  std::printf("  once the backend was quiet: %s\n", Orphans(resources, sampler).c_str());
}

void Start(Resources& resources, TcpRelay& relay, db::DB& sampler, const std::string& database, ServerProcess& a,
           int items, int ms, const std::string& how, int hold_ms) {
  const char* limit_ms = std::getenv("VELK_RENEW_LIMIT_MS");
  std::printf("start: A's link %d ms per round trip, request limit %d s; a batch of %d on A answered at once; its "
              "first row %s\n",
              ms, limit_ms != nullptr ? std::atoi(limit_ms) / 1000 : 60, items,
              how == "lock"   ? fmt::format("locked by another session until {} ms after the backend's answer", hold_ms).c_str()
              : how == "slow" ? fmt::format("and all for {} ms after the backend's answer 100 ms slower a round trip", hold_ms).c_str()
                              : "as ever");
  relay.Delay(std::chrono::milliseconds(ms));
  std::string batch = R"({"api_interfaces":[)";
  for (int i = 0; i < items; ++i)
    batch += fmt::format(R"({}{{"name":"start-{}","api_path":"/start-{}","api_method":"GET","create_by_user_id":7,)"
                         R"("create_by_user_name":"probe"}})",
                         i > 0 ? "," : "", i, i);
  batch += "]}";
  // The batch's first resource is the backend's first: its row is taken by another session first.
  std::unique_ptr<db::Tx> other;
  auto holder = OpenSampler(database);
  if (how == "lock") {
    auto begun = holder->Begin();
    if (!begun) Die("begin: " + begun.error().Text());
    other = std::move(*begun);
    if (!other->ExecContext(velk::Context::Background(), "INSERT INTO api_interface (id, name) VALUES ('res-1', 'held')"))
      Die("hold the first row failed");
  }
  const auto start = Clock::now();
  std::string outcome;
  double at = 0;
  std::atomic<bool> done{false};
  std::thread big([&] {
    outcome = Outcome(Post(a.port, "/api/v2/application/apiinterface/create/batch", batch));
    at = Since(start);
    done = true;
  });
  while (resources.Ids().size() < static_cast<size_t>(items) && !done) std::this_thread::sleep_for(5ms);
  const double reached = Since(start);
  if (how == "slow") relay.Delay(std::chrono::milliseconds(ms + 100));
  std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
  if (other) (void)other->Rollback();
  if (how == "slow") relay.Delay(std::chrono::milliseconds(ms));
  big.join();
  relay.Delay(0ms);
  std::printf("  the batch reached the backend at %.1f s and answered %s at %.1f s; rows %lld\n", reached,
              outcome.c_str(), at, static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM api_interface")));
  resources.WaitAnswered(3s, 120s);
  std::printf("  once the backend was quiet (%.1f s): %s; backend resources %zu\n", Since(start),
              Orphans(resources, sampler).c_str(), resources.Ids().size());
}

// MariaDB's statement counters now (every client's; the sampler's own SHOW STATUS is one question).
std::map<std::string, int64_t> Statements(db::DB& sampler) {
  std::map<std::string, int64_t> out;
  auto rows = sampler.QueryContext(
      velk::Context::Background(),
      "SHOW GLOBAL STATUS WHERE Variable_name IN ('Questions','Com_select','Com_insert','Com_update','Com_delete',"
      "'Com_delete_multi','Com_begin','Com_commit','Com_rollback','Com_set_option','Com_stmt_prepare')");
  if (!rows) Die("status: " + rows.error().Text());
  while (rows->Next()) {
    std::string name;
    int64_t n = 0;
    (void)rows->Scan({&name, &n});
    out[name] = n;
  }
  return out;
}

// The statements taken between two readings, in all and per `per` (creates).
std::string StatementsTaken(const std::map<std::string, int64_t>& before, const std::map<std::string, int64_t>& after,
                            int per) {
  auto n = [&](const std::string& k) {
    return static_cast<double>(after.at(k) - before.at(k) - (k == "Questions" ? 1 : 0));
  };
  const double of = std::max(per, 1);
  return fmt::format("{:.0f} statements, {:.0f} of them settings (SET), {:.0f} preparations; per create {:.2f} "
                     "statements (select {:.2f}, insert {:.2f}, update {:.2f}, delete {:.2f}, begin {:.2f}, commit "
                     "{:.2f}, rollback {:.2f}, SET {:.2f}), {:.2f} preparations",
                     n("Questions"), n("Com_set_option"), n("Com_stmt_prepare"), n("Questions") / of,
                     n("Com_select") / of, n("Com_insert") / of, n("Com_update") / of,
                     (n("Com_delete") + n("Com_delete_multi")) / of, n("Com_begin") / of, n("Com_commit") / of,
                     n("Com_rollback") / of, n("Com_set_option") / of, n("Com_stmt_prepare") / of);
}

// What A sent, as the database's general log has it (A reaches the database as a user of its own,
// kAUser): from Start to Stop, every session's statements by kind, the settings among them (of the
// statements' bounds, and of the isolation level), and the statements prepared.
constexpr const char* kAUser = "probe_a";
struct SentByA {
  void Start() { RunScript("", "SET GLOBAL log_output = 'TABLE'; TRUNCATE TABLE mysql.general_log; SET GLOBAL general_log = ON"); }
  void Stop() { RunScript("", "SET GLOBAL general_log = OFF"); }
  std::string Report(db::DB& sampler, int per) {
    auto rows = sampler.QueryContext(velk::Context::Background(),
                                     "SELECT command_type, CONVERT(argument USING utf8mb4) FROM mysql.general_log WHERE "
                                     "user_host LIKE ?",
                                     {std::string(kAUser) + "[%"});
    if (!rows) Die("general log: " + rows.error().Text());
    std::map<std::string, int> n;
    while (rows->Next()) {
      std::string command, text;
      (void)rows->Scan({&command, &text});
      if (command == "Prepare") {
        ++n["prepared"];
        continue;
      }
      if (command != "Query" && command != "Execute") continue;
      ++n["all"];
      std::string upper = text.substr(0, 200);
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // A statement's bounds in its own text: counted as the statement it carries.
      if (upper.starts_with("SET STATEMENT ")) {
        const auto at = upper.find(" FOR ");
        upper = at == std::string::npos ? "" : upper.substr(at + 5);
      }
      const std::string word = upper.substr(0, upper.find_first_of(" (\n"));
      if (word == "SET") {
        ++n[upper.find("ISOLATION") != std::string::npos ? "SET isolation" : "SET bounds"];
      } else if (word == "START") {
        ++n["begin"];
      } else {
        ++n[word];
      }
    }
    const double of = std::max(per, 1);
    auto at = [&](const char* k) { return n.contains(k) ? n.at(k) : 0; };
    return fmt::format("{} statements ({:.2f} a create: select {:.2f}, insert {:.2f}, update {:.2f}, delete {:.2f}, "
                       "begin {:.2f}, commit {:.2f}, rollback {:.2f}), {} settings of bounds ({:.2f} a create), {} of "
                       "the isolation level ({:.2f} a create), {} statements prepared",
                       at("all"), at("all") / of, at("SELECT") / of, at("INSERT") / of, at("UPDATE") / of,
                       at("DELETE") / of, at("begin") / of, at("COMMIT") / of, at("ROLLBACK") / of, at("SET bounds"),
                       at("SET bounds") / of, at("SET isolation"), at("SET isolation") / of, at("prepared"));
  }
};

void Cost(TcpRelay& relay, db::DB& sampler, ServerProcess& a, ServerProcess& b, int creates, int ms) {
  b.Stop();
  std::printf("cost: %d creates of each kind sent one after another to A (B stopped), its link %d ms slower a round "
              "trip, a prompt backend\n",
              creates, ms);
  relay.Delay(std::chrono::milliseconds(ms));
  for (const std::string kind : {"interface", "application"}) {
    const auto before = Statements(sampler);
    const auto start = Clock::now();
    std::vector<std::string> answers;
    for (int i = 0; i < creates; ++i) {
      const std::string name = fmt::format("cost-{}-{}", kind, i);
      answers.push_back(Outcome(kind == "interface"
                                    ? Post(a.port, "/api/v2/application/apiinterface/create", CreateBody(name))
                                    : Post(a.port, "/api/v2/application/create", AppBody(name))));
    }
    const double wall = Since(start);
    const auto after = Statements(sampler);
    std::printf("  %s creates (%s), wall %.2f ms each: %s\n", kind.c_str(), Counted(answers).c_str(),
                wall * 1000 / creates, StatementsTaken(before, after, creates).c_str());
  }
  relay.Delay(0ms);
}

void Beside(Resources& resources, TcpRelay& relay, db::DB& sampler, ServerProcess& a, int singles, int items,
            int limit_ms) {
  constexpr auto kFor = 30s;
  std::printf("beside: A with a pool of 2, a request limit of %.0f s, its link 30 ms slower; %d workers sending single "
              "creates one after another beside one sending batches of %d, for %lld s\n",
              limit_ms / 1000.0, singles, items, static_cast<long long>(kFor.count()));
  relay.Delay(30ms);
  SentByA sent_by_a;
  sent_by_a.Start();
  const auto start = Clock::now();
  std::mutex mu;
  std::vector<std::string> single_out, batch_out;
  std::vector<double> single_took, batch_at;
  std::vector<std::thread> workers;
  for (int w = 0; w < singles; ++w)
    workers.emplace_back([&, w] {
      for (int n = 0; Clock::now() - start < kFor; ++n) {
        const auto sent = Clock::now();
        auto r = Outcome(Post(a.port, "/api/v2/application/apiinterface/create",
                              CreateBody(fmt::format("beside-s{}-{}", w, n))));
        std::lock_guard lk(mu);
        single_out.push_back(r);
        single_took.push_back(Since(sent));
      }
    });
  workers.emplace_back([&] {
    for (int k = 0; Clock::now() - start < kFor; ++k) {
      auto r = Outcome(Post(a.port, "/api/v2/application/apiinterface/create/batch",
                            JoinBatch(items, fmt::format("beside-b{}", k))));
      std::lock_guard lk(mu);
      batch_out.push_back(r);
      batch_at.push_back(Since(start));
    }
  });
  for (auto& t : workers) t.join();
  sent_by_a.Stop();
  const double ended = Since(start);
  relay.Delay(0ms);
  std::string batches;
  for (size_t k = 0; k < batch_out.size(); ++k)
    batches += fmt::format("{}{} at {:.1f} s", k > 0 ? ", " : "", batch_out[k], batch_at[k]);
  const auto served = std::count(single_out.begin(), single_out.end(), "0");
  std::printf("  singles served %lld of %zu (%s), the slowest %.1f s; batches answered %s; the last answer at %.1f "
              "s\n",
              static_cast<long long>(served), single_out.size(), Counted(single_out).c_str(),
              single_took.empty() ? 0.0 : *std::max_element(single_took.begin(), single_took.end()), batches.c_str(),
              ended);
  std::printf("  meanwhile A sent %s (per create: per single create)\n",
              sent_by_a.Report(sampler, static_cast<int>(single_out.size())).c_str());
  resources.WaitAnswered(3s, 120s);
  std::printf("  once the backend was quiet: %s; claim rows left %lld", Orphans(resources, sampler).c_str(),
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM create_claim")));
  // The keeper removes the claims of ended creates at its next turn (every 10 s).
  std::this_thread::sleep_for(12s);
  std::printf(", 12 s later %lld\n", static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM create_claim")));
}

void Pool(Resources& resources, TcpRelay& relay, db::DB& sampler, const std::string& database, ServerProcess& a,
          ServerProcess& b, int items, int ms, int connections, int limit_ms) {
  std::printf("pool: A with a pool of %d connections, its link %d ms per round trip, both with a request limit of "
              "%.0f s; %d creates of distinct names at once on A, and the create of each name on B once A holds its "
              "claim while A's create of it still runs\n",
              connections, ms, limit_ms / 1000.0, items);
  // At rest: past the keeper's first turn, nothing asked of A yet.
  std::this_thread::sleep_for(11s);
  std::printf("  at rest, 11 s after its start: A holds %d connections to the database\n", relay.Open());
  const int opened_before = relay.Accepted();
  SentByA sent_by_a;
  sent_by_a.Start();
  const auto start = Clock::now();
  relay.Delay(std::chrono::milliseconds(ms));
  auto name = [](int i) { return fmt::format("pool-{}", i); };
  std::mutex mu;
  std::vector<double> a_at(static_cast<size_t>(items), 0), b_at(static_cast<size_t>(items), 0);
  auto answered = [&](int i) {
    std::lock_guard lk(mu);
    return a_at[static_cast<size_t>(i)] > 0;
  };
  // The claims of A's creates still running: their names' rows, as the table names them.
  std::map<std::string, int> of;
  for (int i = 0; i < items; ++i) {
    std::string claimed;
    (void)sampler
        .QueryRowxContext(velk::Context::Background(), std::string("SELECT ") + velk::test::claims::kNameSql,
                          {std::string(velk::test::claims::kInterfaceName), name(i)})
        .Scan({&claimed});
    of[claimed] = i;
  }
  std::atomic<bool> stop{false};
  std::atomic<int> open_most{relay.Open()};
  double least = 1e9;
  std::thread claims([&] {
    while (!stop) {
      const auto next = Clock::now() + 500ms;
      open_most = std::max(open_most.load(), relay.Open());
      auto rows = sampler.QueryContext(velk::Context::Background(),
                                       "SELECT name, TIMESTAMPDIFF(MICROSECOND, UTC_TIMESTAMP(3), expires_at) FROM "
                                       "create_claim");
      while (rows && rows->Next()) {
        std::string n;
        int64_t left_us = 0;
        if (!rows->Scan({&n, &left_us})) break;
        if (auto it = of.find(n); it != of.end() && !answered(it->second))
          least = std::min(least, static_cast<double>(left_us) / 1e6);
      }
      std::this_thread::sleep_until(next);
    }
  });
  std::vector<std::string> a_out;
  std::thread on_a([&] {
    a_out = AtOnce(items, [&](int i) {
      auto r = Post(a.port, "/api/v2/application/apiinterface/create", CreateBody(name(i)));
      std::lock_guard lk(mu);
      a_at[static_cast<size_t>(i)] = Since(start);
      return r;
    });
  });
  auto looks = OpenSampler(database);
  int sent = 0;
  const auto b_out = AtOnce(items, [&](int i) {
    while (!answered(i) && velk::test::claims::Count(*looks, velk::test::claims::kInterfaceName, name(i)) < 1)
      std::this_thread::sleep_for(200ms);
    if (answered(i)) return Reply{-1, ""};
    {
      std::lock_guard lk(mu);
      ++sent;
    }
    auto r = Post(b.port, "/api/v2/application/apiinterface/create", CreateBody(name(i)));
    std::lock_guard lk(mu);
    b_at[static_cast<size_t>(i)] = Since(start);
    return r;
  });
  on_a.join();
  sent_by_a.Stop();
  stop = true;
  claims.join();
  relay.Delay(0ms);
  std::printf("  while its creates ran A sent %s\n", sent_by_a.Report(sampler, items).c_str());
  int ahead = 0;
  for (size_t i = 0; i < b_out.size(); ++i)
    if (b_out[i] == "0" && b_at[i] < a_at[i]) ++ahead;
  std::printf("  A answered %s (the last at %.1f s); B sent %d creates while A's of the name ran, answered %s; B "
              "served %d names before A's create of the name answered\n",
              Counted(a_out).c_str(), *std::max_element(a_at.begin(), a_at.end()), sent, Counted(b_out).c_str(), ahead);
  std::printf("  least seconds left of the claims of A's creates still running %.1f; A opened %d connections to "
              "the database (%d at most at once)\n",
              least, relay.Accepted() - opened_before, open_most.load());
  resources.WaitAnswered(3s, 120s);
  std::printf("  once the backend was quiet: %s\n", Orphans(resources, sampler).c_str());
}

// A's log lines (errors), counted by their message.
void PrintLogLines(const std::string& log) {
  std::ifstream in(log);
  std::map<std::string, int> lines;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("\"msg\":\"");
    if (at == std::string::npos) continue;
    ++lines[line.substr(at + 7, std::min<size_t>(100, line.find('"', at + 7) - at - 7))];
  }
  std::printf("  A's log lines:%s\n", lines.empty() ? " none" : "");
  for (const auto& [msg, n] : lines) std::printf("    %d x %s\n", n, msg.c_str());
}

void Limit(Resources& resources, TcpRelay& relay, db::DB& sampler, ServerProcess& a, ServerProcess& b,
           const std::string& log, bool server_limit, bool fill) {
  // A's pool opens every connection it may (lists on a slowed link), before any create.
  if (fill) {
    relay.Delay(30ms);
    const auto filled = AtOnce(8, [&](int) { return Post(a.port, "/api/v2/application/apiinterface/list", "{}"); });
    relay.Delay(0ms);
    std::printf("  8 lists at once, the link 30 ms slower: %s\n", Counted(filled).c_str());
  }
  std::printf("  A holds %d connections to the database\n", relay.Open());
  // Sessions of others fill the database up to its max_connections (its least, 10), beside A's pool.
  std::vector<std::shared_ptr<db::DB>> others;
  if (server_limit) {
    if (!sampler.ExecContext(velk::Context::Background(), "SET GLOBAL max_connections = 10"))
      Die("set max_connections failed");
    db::Config cfg = sampler.Config();
    for (auto other = db::NewDatabase(cfg); other && others.size() < 20; other = db::NewDatabase(cfg))
      others.push_back(*other);
    std::printf("  max_connections 10: %lld sessions open, then refused\n",
                static_cast<long long>(Connected(sampler)));
  }
  const auto start = Clock::now();
  for (int i = 0; i < 5; ++i) {
    const std::string name = fmt::format("limit-{}", i);
    const auto x = Outcome(Post(a.port, "/api/v2/application/apiinterface/create", CreateBody(name)));
    const double x_at = Since(start);
    const auto y = Repeat(start, 35s, [&] { return Post(b.port, "/api/v2/application/apiinterface/create",
                                                         CreateBody(name)); },
                          [](const std::string& o) { return o != "503"; });
    std::printf("  %s: A answered %s at %.1f s; B answered %s at %.1f s (%.1f s later, %d sent)\n", name.c_str(),
                x.c_str(), x_at, y.outcome.c_str(), y.at, y.at - x_at, y.sent);
  }
  std::this_thread::sleep_for(1s);
  std::printf("  claim rows 1 s after the last: %lld\n",
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM create_claim")));
  std::vector<std::string> lists, creates;
  for (int round = 0; round < 4; ++round) {
    std::vector<std::string> l, c;
    std::thread listing([&] {
      l = AtOnce(40, [&](int) { return Post(a.port, "/api/v2/application/apiinterface/list", "{}"); });
    });
    c = AtOnce(40, [&](int i) {
      return Post(a.port, "/api/v2/application/apiinterface/create", CreateBody(fmt::format("round-{}-{}", round, i)));
    });
    listing.join();
    lists.insert(lists.end(), l.begin(), l.end());
    creates.insert(creates.end(), c.begin(), c.end());
  }
  std::printf("  4 rounds of 40 lists and 40 creates on A: lists %s; creates %s\n", Counted(lists).c_str(),
              Counted(creates).c_str());
  resources.WaitAnswered(3s, 60s);
  std::printf("  once the backend was quiet: %s; claim rows %lld\n", Orphans(resources, sampler).c_str(),
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM create_claim")));
  if (server_limit) (void)sampler.ExecContext(velk::Context::Background(), "SET GLOBAL max_connections = 151");
  PrintLogLines(log);
}

// Three batches of 1,500 whose writes hold every connection of A's pool of 3 for about 50 s (A's
// link 30 ms slower, a statement a row), and six single creates whose backend answers at 30 s,
// when those writes have begun; B creates each single's name again every second until served or
// A's create of it has answered.
void Hold(Resources& resources, TcpRelay& relay, db::DB& sampler, const std::string& database, ServerProcess& a,
          ServerProcess& b, const std::string& log) {
  constexpr int kBatches = 3, kItems = 1500, kSingles = 6;
  std::printf("hold: A with a pool of 3, its link 30 ms per round trip, both with a request limit of 300 s; %d "
              "batches of %d on A answered at 20 s, %d single creates on A answered at 30 s; each single's name "
              "created on B every 1 s until served or A's create of it answered\n",
              kBatches, kItems, kSingles);
  resources.batch_ms = 20000;
  const auto start = Clock::now();
  resources.on_create = [&](const Resources::Resource& r) {
    if (r.name().starts_with("single-")) std::this_thread::sleep_until(start + 30s);
  };
  relay.Delay(30ms);
  auto single = [](int i) { return fmt::format("single-{}", i); };
  std::map<std::string, int> of;
  for (int i = 0; i < kSingles; ++i) {
    std::string claimed;
    (void)sampler
        .QueryRowxContext(velk::Context::Background(), std::string("SELECT ") + velk::test::claims::kNameSql,
                          {std::string(velk::test::claims::kInterfaceName), single(i)})
        .Scan({&claimed});
    of[claimed] = i;
  }
  std::mutex mu;
  std::vector<double> a_at(kSingles, 0), b_at(kSingles, 0);
  std::vector<std::string> b_out(kSingles, "not sent");
  auto answered = [&](int i) {
    std::lock_guard lk(mu);
    return a_at[static_cast<size_t>(i)] > 0;
  };
  std::atomic<bool> stop{false};
  double least = 1e9;
  std::thread claims([&] {
    auto own = OpenSampler(database);
    while (!stop) {
      const auto next = Clock::now() + 500ms;
      auto rows = own->QueryContext(velk::Context::Background(),
                                    "SELECT name, TIMESTAMPDIFF(MICROSECOND, UTC_TIMESTAMP(3), expires_at) FROM "
                                    "create_claim");
      while (rows && rows->Next()) {
        std::string n;
        int64_t left_us = 0;
        if (!rows->Scan({&n, &left_us})) break;
        if (auto it = of.find(n); it != of.end() && !answered(it->second))
          least = std::min(least, static_cast<double>(left_us) / 1e6);
      }
      std::this_thread::sleep_until(next);
    }
  });
  std::vector<std::string> batches(kBatches);
  std::vector<double> batch_at(kBatches, 0);
  std::vector<std::thread> sends;
  for (int k = 0; k < kBatches; ++k)
    sends.emplace_back([&, k] {
      std::string body = R"({"api_interfaces":[)";
      for (int i = 0; i < kItems; ++i)
        body += fmt::format(R"({}{{"name":"hold-{}-{}","api_path":"/hold-{}-{}","api_method":"GET",)"
                            R"("create_by_user_id":7,"create_by_user_name":"probe"}})",
                            i > 0 ? "," : "", k, i, k, i);
      body += "]}";
      batches[static_cast<size_t>(k)] = Outcome(Post(a.port, "/api/v2/application/apiinterface/create/batch", body));
      batch_at[static_cast<size_t>(k)] = Since(start);
    });
  std::vector<std::string> a_out(kSingles);
  for (int i = 0; i < kSingles; ++i)
    sends.emplace_back([&, i] {
      // After the batches have taken their claims.
      std::this_thread::sleep_for(2s);
      auto r = Outcome(Post(a.port, "/api/v2/application/apiinterface/create", CreateBody(single(i))));
      std::lock_guard lk(mu);
      a_out[static_cast<size_t>(i)] = r;
      a_at[static_cast<size_t>(i)] = Since(start);
    });
  auto looks = OpenSampler(database);
  for (int i = 0; i < kSingles; ++i)
    sends.emplace_back([&, i] {
      while (!answered(i) && velk::test::claims::Count(*looks, velk::test::claims::kInterfaceName, single(i)) < 1)
        std::this_thread::sleep_for(200ms);
      while (!answered(i)) {
        const auto next = Clock::now() + 1s;
        const auto r = Post(b.port, "/api/v2/application/apiinterface/create", CreateBody(single(i)));
        {
          std::lock_guard lk(mu);
          b_out[static_cast<size_t>(i)] = Outcome(r);
          b_at[static_cast<size_t>(i)] = Since(start);
        }
        if (!Blocked(r)) break;
        std::this_thread::sleep_until(next);
      }
    });
  for (auto& t : sends) t.join();
  stop = true;
  claims.join();
  relay.Delay(0ms);
  int ahead = 0;
  std::string singles;
  for (int i = 0; i < kSingles; ++i) {
    if (b_out[static_cast<size_t>(i)] == "0" && b_at[static_cast<size_t>(i)] < a_at[static_cast<size_t>(i)]) ++ahead;
    singles += fmt::format("{}{} at {:.1f} s (B: {} at {:.1f} s)", i > 0 ? ", " : "", a_out[static_cast<size_t>(i)],
                           a_at[static_cast<size_t>(i)], b_out[static_cast<size_t>(i)], b_at[static_cast<size_t>(i)]);
  }
  std::string answers;
  for (int k = 0; k < kBatches; ++k)
    answers += fmt::format("{}{} at {:.1f} s", k > 0 ? ", " : "", batches[static_cast<size_t>(k)],
                           batch_at[static_cast<size_t>(k)]);
  std::printf("  the batches answered %s\n  the singles on A answered %s\n", answers.c_str(), singles.c_str());
  std::printf("  least seconds left of the singles' claims while they ran: %.1f; B served %d of their names before "
              "A's create answered\n",
              least, ahead);
  resources.WaitAnswered(3s, 120s);
  std::printf("  once the backend was quiet: %s\n", Orphans(resources, sampler).c_str());
  PrintLogLines(log);
}

}  // namespace

// SIGTERM to `a`: how long until it exited and its status, and its lines from then on (those at
// warn and above).
void Terminate(ServerProcess& a, const std::string& log) {
  std::ifstream in(log);
  in.seekg(0, std::ios::end);
  const auto from = in.tellg();
  const auto sent = Clock::now();
  ::kill(a.pid, SIGTERM);
  int status = 0;
  ::waitpid(a.pid, &status, 0);
  a.pid = -1;
  std::printf("  A exited %.2f s after the SIGTERM, %s\n", Since(sent),
              WIFEXITED(status) ? fmt::format("status {}", WEXITSTATUS(status)).c_str()
                                : fmt::format("signal {}", WTERMSIG(status)).c_str());
  std::ifstream again(log);
  again.seekg(from);
  std::vector<std::string> lines;
  for (std::string line; std::getline(again, line);)
    if (line.find("\"level\":\"WARN") != std::string::npos || line.find("\"level\":\"ERROR") != std::string::npos)
      lines.push_back(line.substr(0, 260));
  // The first few and the last ones, which say how the stop ended.
  for (size_t i = 0; i < lines.size(); ++i)
    if (i < 4 || i + 8 >= lines.size()) std::printf("    %s\n", lines[i].c_str());
  std::printf("  %zu lines at warn and above from the SIGTERM on\n", lines.size());
}

std::string JoinBatch(int items, const std::string& prefix) {
  std::string batch = R"({"api_interfaces":[)";
  for (int i = 0; i < items; ++i)
    batch += fmt::format(R"({}{{"name":"{}-{}","api_path":"/{}/{}","api_method":"GET","create_by_user_id":7,)"
                         R"("create_by_user_name":"probe"}})",
                         i > 0 ? "," : "", prefix, i, prefix, i);
  return batch + "]}";
}

void Stop(Resources& resources, Applications& apps, TcpRelay& relay, db::DB& sampler, ServerProcess& a,
          const std::string& kind, int items, const std::function<ServerProcess()>& restart, const std::string& log) {
  const auto start = Clock::now();
  if (kind == "apps") {
    items = items > 0 ? items : 20;
    std::printf("stop-apps: %d application creates on A, CreateApplication answered 0.3 s after the SIGTERM\n", items);
    apps.hold_answers = true;
    std::vector<std::string> answers;
    std::thread creates([&] {
      answers = AtOnce(items, [&](int i) {
        return Post(a.port, "/api/v2/application/create", AppBody(fmt::format("stopping-{}", i)));
      });
    });
    while (apps.Creates() < items && Since(start) < 30) std::this_thread::sleep_for(5ms);
    std::thread term([&] { Terminate(a, log); });
    std::this_thread::sleep_for(300ms);
    apps.hold_answers = false;
    creates.join();
    term.join();
    size_t without = 0;
    const auto held = apps.Held();
    for (const auto& [id, name] : held)
      if (Count(sampler, fmt::format("SELECT COUNT(*) FROM application_authorization WHERE id = '{}'", id)) != 1)
        ++without;
    std::printf("  answers: %s; applications at the backend %zu, without their row %zu\n", Counted(answers).c_str(),
                held.size(), without);
  } else if (kind == "batch") {
    items = items > 0 ? items : 2000;
    std::printf("stop-batch: a batch of %d on A, its link at 30 ms once BatchCreateResource came, answered 1.5 s "
                "after it came; the SIGTERM as it comes\n", items);
    resources.batch_ms = 1500;
    const std::string batch = JoinBatch(items, "grace");
    Reply answer;
    std::thread sent([&] { answer = Post(a.port, "/api/v2/application/apiinterface/create/batch", batch); });
    while (resources.Ids().size() < static_cast<size_t>(items) && Since(start) < 60) std::this_thread::sleep_for(2ms);
    relay.Delay(30ms);
    Terminate(a, log);
    sent.join();
    relay.Delay(0ms);
    std::printf("  the batch answered %s; once A exited: %s\n", Outcome(answer).c_str(),
                Orphans(resources, sampler).c_str());
    ServerProcess again = restart();
    std::this_thread::sleep_for(5s);
    std::printf("  A started again, 5 s later: %s\n", Orphans(resources, sampler).c_str());
    again.Stop();
  } else if (kind == "stall") {
    const char* pid_text = std::getenv("VELK_PROBE_DB_PID");
    if (pid_text == nullptr) Die("stop-stall: VELK_PROBE_DB_PID names the MariaDB to stop");
    const pid_t db_pid = std::atoi(pid_text);
    std::printf("stop-stall: 4 creates on A held at the backend; MariaDB stopped 0.5 s before a renewal of their "
                "claims, the SIGTERM 1 s after it\n");
    resources.HangCreatesUntil(Clock::now() + 60s);
    std::thread creates([&] {
      (void)AtOnce(4, [&](int i) {
        return Post(a.port, "/api/v2/application/apiinterface/create", CreateBody(fmt::format("stall-{}", i)));
      });
    });
    // A renewal moves the rows' expiry: the next comes a turn (10 s) later.
    auto expiry = [&] {
      std::string e;
      (void)sampler.QueryRowxContext(velk::Context::Background(), "SELECT COALESCE(MAX(expires_at), '') FROM create_claim")
          .Scan({&e});
      return e;
    };
    while (Count(sampler, "SELECT COUNT(*) FROM create_claim") < 8 && Since(start) < 30)
      std::this_thread::sleep_for(20ms);
    const std::string first = expiry();
    while (expiry() == first && Since(start) < 40) std::this_thread::sleep_for(20ms);
    const auto renewed = Clock::now();
    std::this_thread::sleep_until(renewed + 9500ms);
    ::kill(db_pid, SIGSTOP);
    std::this_thread::sleep_until(renewed + 11s);
    Terminate(a, log);
    ::kill(db_pid, SIGCONT);
    resources.HangCreatesUntil(Clock::now());
    creates.join();
  } else if (kind == "claims") {
    items = items > 0 ? items : 2000;
    std::printf("stop-claims: a batch of %d on A's link at 20 ms, the SIGTERM 3 s after its first claim rows\n", items);
    relay.Delay(20ms);
    const std::string batch = JoinBatch(items, "claiming");
    Reply answer;
    std::thread sent([&] { answer = Post(a.port, "/api/v2/application/apiinterface/create/batch", batch); });
    while (Count(sampler, "SELECT COUNT(*) FROM create_claim") <= 0 && Since(start) < 60)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(3s);
    std::printf("  claim rows at the SIGTERM: %lld\n",
                static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM create_claim")));
    Terminate(a, log);
    sent.join();
    relay.Delay(0ms);
    std::printf("  the batch answered %s; resources made %zu; claim rows left %lld\n", Outcome(answer).c_str(),
                resources.Ids().size(), static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM create_claim")));
  } else if (kind == "idle") {
    std::printf("stop-idle: 20 creates served, then the SIGTERM\n");
    const auto answers = AtOnce(20, [&](int i) {
      return Post(a.port, "/api/v2/application/apiinterface/create", CreateBody(fmt::format("idle-{}", i)));
    });
    std::printf("  answers: %s\n", Counted(answers).c_str());
    std::this_thread::sleep_for(1s);
    Terminate(a, log);
    std::printf("  claim rows left %lld\n", static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM create_claim")));
  } else {
    Die("unknown stop kind " + kind);
  }
}

// ---- grace-<kind>: what the stop's grace leaves of creates under way (or of many take-backs) ----

int KnobMs(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : fallback;
}

// A number field of A's /proc status in kB ("VmSize:"), -1 when it is not there.
long StatusKb(const ServerProcess& a, const char* field) {
  std::ifstream in(fmt::format("/proc/{}/status", a.pid));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Applications and roles the backends hold without the row of their application.
std::string AppOrphans(Applications& apps, Roles& roles, db::DB& sampler) {
  size_t lone_apps = 0, lone_roles = 0;
  auto row = [&](const std::string& id) {
    return Count(sampler, fmt::format("SELECT COUNT(*) FROM application_authorization WHERE id = '{}'", id)) == 1;
  };
  for (const auto& [id, name] : apps.Held())
    if (!row(id)) ++lone_apps;
  for (const auto& [code, name] : roles.Held())
    if (!row(code)) ++lone_roles;
  return fmt::format("{} applications and {} roles without their row", lone_apps, lone_roles);
}

bool GraceKind(const std::string& kind) {
  return kind == "answered" || kind == "slow" || kind == "late" || kind == "many" || kind == "doubt";
}

//  - answered: a batch of <items> (1,000) on A whose BatchCreateResource makes them at once and is
//    answered VELK_GRACE_ANSWER_MS (7000) after the SIGTERM, the SIGTERM VELK_GRACE_TERM_MS (0)
//    after it came; A's link VELK_GRACE_LINK_MS (0) slower from then; each delete
//    VELK_GRACE_DELETE_MS (30); with VELK_GRACE_SEED_MS, first a batch of 4 whose answer is lost
//    is taken back, each of its deletes that long. Its answer, the rows, the resources without
//    their row once A exited and 5 s after it started again, A's most threads, the most deletes in
//    flight.
//  - slow: a user's delete of an API interface and one removal of an application's take-back take
//    VELK_GRACE_SLOW_MS (2000); then <items> (3) application creates whose CreateApplication
//    answers VELK_GRACE_ANSWER_MS (300) after the SIGTERM. Their answers, the applications without
//    their row.
//  - late: VELK_GRACE_SEEDS (4) creates whose answers are lost, taken back first; then <items>
//    (200) API-interface creates at once on A (the limit VELK_STOP_LIMIT_MS), each CreateResource
//    making its resource at once and answered VELK_GRACE_ANSWER_MS (9000) after it came, lookups
//    and deletes VELK_GRACE_DELETE_MS (2000) each (the burst's lookups VELK_GRACE_LOOKUP_MS if
//    given), A's link VELK_GRACE_LINK_MS (0) slower, the
//    SIGTERM VELK_GRACE_TERM_MS (2500) after the burst began. The answers, the calls that came
//    after the SIGTERM, the resources without their row once the backend was quiet and 5 s after A
//    started again.
//  - many: <items> (100) batches of 20 on A whose answers are lost, taken back at once, each delete
//    VELK_GRACE_DELETE_MS (200): A's threads and virtual memory before and at most, the most deletes
//    in flight, when the last resource went, then the SIGTERM.
//  - doubt: <items> (10) application creates and as many API-interface creates on A whose writes'
//    COMMIT reaches the database but whose answer is held across the stop (the SIGTERM once all
//    have committed; the relay lets the answers go 9.3 s after it); application removals
//    VELK_GRACE_DELETE_MS (0) each. Their answers, and once A exited and 5 s after it started again,
//    the applications, roles and resources without their row.
void Grace(ProbeSite& site, TcpRelay& relay, db::DB& sampler, ServerProcess& a, const std::string& kind, int items,
           const std::function<ServerProcess()>& restart, const std::string& log) {
  Resources& resources = site.resources;
  Applications& apps = site.applications;
  Roles& roles = site.roles;
  const auto start = Clock::now();
  auto again = [&](const std::function<std::string()> what) {
    ServerProcess second = restart();
    std::this_thread::sleep_for(5s);
    std::printf("  A started again, 5 s later: %s\n", what().c_str());
    second.Stop();
  };
  if (kind == "answered") {
    items = items > 0 ? items : 1000;
    const int answer_ms = KnobMs("VELK_GRACE_ANSWER_MS", 7000), term_ms = KnobMs("VELK_GRACE_TERM_MS", 0);
    const int link_ms = KnobMs("VELK_GRACE_LINK_MS", 0), seed_ms = KnobMs("VELK_GRACE_SEED_MS", 0);
    resources.delete_ms = KnobMs("VELK_GRACE_DELETE_MS", 30);
    std::printf("grace-answered: a batch of %d on A answered %d ms after the SIGTERM, the SIGTERM %d ms after it came; "
                "link +%d ms from then; deletes %d ms; removals seen before: %s\n",
                items, answer_ms, term_ms, link_ms, resources.delete_ms.load(),
                seed_ms > 0 ? fmt::format("4 of {} ms", seed_ms).c_str() : "none");
    if (seed_ms > 0) {
      const int deletes = resources.delete_ms;
      resources.delete_ms = seed_ms;
      resources.lose_batches = true;
      const auto lost = Outcome(Post(a.port, "/api/v2/application/apiinterface/create/batch", JoinBatch(4, "seed")));
      resources.lose_batches = false;
      while (!resources.Ids().empty() && Since(start) < 60) std::this_thread::sleep_for(5ms);
      std::printf("  the lost batch answered %s, its resources taken back by %.1f s\n", lost.c_str(), Since(start));
      resources.delete_ms = deletes;
    }
    resources.HoldBatchesUntil(Clock::now() + 600s);
    const size_t before = resources.Ids().size();
    ThreadWatch watch(a, start);
    const std::string batch = JoinBatch(items, "grace");
    Reply answer;
    std::thread sent([&] { answer = Post(a.port, "/api/v2/application/apiinterface/create/batch", batch); });
    while (resources.Ids().size() < before + static_cast<size_t>(items) && Since(start) < 120)
      std::this_thread::sleep_for(2ms);
    relay.Delay(std::chrono::milliseconds(link_ms));
    std::this_thread::sleep_for(std::chrono::milliseconds(term_ms));
    resources.HoldBatchesUntil(Clock::now() + std::chrono::milliseconds(answer_ms));
    Terminate(a, log);
    sent.join();
    watch.Stop();
    relay.Delay(0ms);
    resources.WaitAnswered(1s, 60s);
    std::printf("  the batch answered %s; rows %lld; once A exited: %s; %s, most deletes in flight %d\n",
                Outcome(answer).c_str(), static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM api_interface")),
                Orphans(resources, sampler).c_str(), watch.Report().c_str(), resources.MostDeletesInFlight());
    again([&] { return Orphans(resources, sampler); });
  } else if (kind == "slow") {
    items = items > 0 ? items : 3;
    const int slow_ms = KnobMs("VELK_GRACE_SLOW_MS", 2000), answer_ms = KnobMs("VELK_GRACE_ANSWER_MS", 300);
    std::printf("grace-slow: a user's delete and one application take-back's removal of %d ms; then %d application "
                "creates on A, CreateApplication answered %d ms after the SIGTERM\n",
                slow_ms, items, answer_ms);
    const auto made = Post(a.port, "/api/v2/application/apiinterface/create",
                           R"({"name":"deleted","api_path":"/deleted","api_method":"GET","editable":true,)"
                           R"("create_by_user_id":7,"create_by_user_name":"probe"})");
    std::string id;
    if (const auto at = made.body.find("\"id\":\""); at != std::string::npos)
      id = made.body.substr(at + 6, made.body.find('"', at + 6) - at - 6);
    resources.delete_ms = slow_ms;
    const auto deleted = Fetch(a.port, "DELETE", "/api/v2/application/apiinterface/delete",
                               fmt::format(R"({{"id":"{}","delete_by_user_id":7}})", id));
    resources.delete_ms = 0;
    roles.refused_name = "refused";
    apps.remove_ms = slow_ms;
    const auto refused = Outcome(Post(a.port, "/api/v2/application/create", AppBody("refused")));
    while (!apps.Held().empty() && Since(start) < 30) std::this_thread::sleep_for(5ms);
    apps.remove_ms = 0;
    std::printf("  the user's delete answered %s; the refused create %s, its application taken back by %.1f s\n",
                Outcome(deleted).c_str(), refused.c_str(), Since(start));
    apps.hold_answers = true;
    const int before = apps.Creates();
    std::vector<std::string> answers;
    std::thread creates([&] {
      answers = AtOnce(items, [&](int i) {
        return Post(a.port, "/api/v2/application/create", AppBody(fmt::format("stopping-{}", i)));
      });
    });
    while (apps.Creates() < before + items && Since(start) < 60) std::this_thread::sleep_for(5ms);
    std::thread term([&] { Terminate(a, log); });
    std::this_thread::sleep_for(std::chrono::milliseconds(answer_ms));
    apps.hold_answers = false;
    creates.join();
    term.join();
    std::printf("  answers: %s; applications at the backend %zu; %s\n", Counted(answers).c_str(), apps.Held().size(),
                AppOrphans(apps, roles, sampler).c_str());
  } else if (kind == "late") {
    items = items > 0 ? items : 200;
    const int answer_ms = KnobMs("VELK_GRACE_ANSWER_MS", 9000), term_ms = KnobMs("VELK_GRACE_TERM_MS", 2500);
    const int link_ms = KnobMs("VELK_GRACE_LINK_MS", 0);
    const int slow_ms = KnobMs("VELK_GRACE_DELETE_MS", 2000), lookup_ms = KnobMs("VELK_GRACE_LOOKUP_MS", slow_ms);
    const int seeds = KnobMs("VELK_GRACE_SEEDS", 4);
    std::printf("grace-late: %d creates whose answers are lost taken back first; %d API-interface creates at once "
                "on A, each CreateResource making its resource at once and answered %d ms after it came; deletes %d ms, "
                "lookups %d ms after the lost ones'; link +%d ms; the SIGTERM %d ms after the burst began\n",
                seeds, items, answer_ms, slow_ms, lookup_ms, link_ms, term_ms);
    resources.lookup_ms = slow_ms;
    resources.delete_ms = slow_ms;
    if (seeds > 0) {
      resources.lose_answers = true;
      const auto lost = AtOnce(seeds, [&](int i) {
        return Post(a.port, "/api/v2/application/apiinterface/create", CreateBody(fmt::format("lost-{}", i)));
      });
      resources.lose_answers = false;
      while (!resources.Ids().empty() && Since(start) < 60) std::this_thread::sleep_for(5ms);
      std::printf("  the lost creates answered %s, taken back by %.1f s\n", Counted(lost).c_str(), Since(start));
    }
    resources.answer_ms = answer_ms;
    resources.lookup_ms = lookup_ms;
    const auto burst = Clock::now();
    relay.Delay(std::chrono::milliseconds(link_ms));
    std::atomic<Clock::rep> term_at{Clock::time_point::max().time_since_epoch().count()};
    std::atomic<int> after{0};
    resources.on_create = [&](const Resources::Resource&) {
      if (Clock::now().time_since_epoch().count() >= term_at.load()) ++after;
    };
    std::vector<std::string> answers;
    std::thread creates([&] {
      answers = AtOnce(items, [&](int i) {
        return Post(a.port, "/api/v2/application/apiinterface/create", CreateBody(fmt::format("late-{}", i)));
      });
    });
    std::this_thread::sleep_until(burst + std::chrono::milliseconds(term_ms));
    term_at = Clock::now().time_since_epoch().count();
    Terminate(a, log);
    creates.join();
    relay.Delay(0ms);
    resources.WaitAnswered(3s, 120s);
    std::printf("  answers: %s; calls that came after the SIGTERM %d; once the backend was quiet: %s\n",
                Counted(answers).c_str(), after.load(), Orphans(resources, sampler).c_str());
    resources.answer_ms = 0;
    resources.lookup_ms = 0;
    resources.delete_ms = 0;
    again([&] { return Orphans(resources, sampler); });
  } else if (kind == "many") {
    items = items > 0 ? items : 100;
    resources.delete_ms = KnobMs("VELK_GRACE_DELETE_MS", 200);
    std::printf("grace-many: %d batches of 20 on A whose answers are lost, taken back at once; deletes %d ms\n", items,
                resources.delete_ms.load());
    (void)Post(a.port, "/api/v2/application/apiinterface/id", R"({"id":"none"})");
    const int threads_before = a.Threads();
    const long vm_before = StatusKb(a, "VmSize:");
    std::atomic<long> vm_most{vm_before};
    std::atomic<bool> watching{true};
    std::thread vm([&] {
      while (watching) {
        vm_most = std::max(vm_most.load(), StatusKb(a, "VmSize:"));
        std::this_thread::sleep_for(50ms);
      }
    });
    ThreadWatch watch(a, start);
    resources.lose_batches = true;
    const auto answers = AtOnce(items, [&](int k) {
      return Post(a.port, "/api/v2/application/apiinterface/create/batch", JoinBatch(20, fmt::format("many{}", k)));
    });
    const double answered = Since(start);
    while (!resources.Ids().empty() && Since(start) < 300) std::this_thread::sleep_for(20ms);
    const double gone = Since(start);
    watching = false;
    vm.join();
    watch.Stop();
    resources.lose_batches = false;
    std::printf("  answers: %s (the last at %.1f s); the last resource removed at %.1f s, %zu left\n",
                Counted(answers).c_str(), answered, gone, resources.Ids().size());
    std::printf("  A's threads before %d, %s; virtual memory before %ld MiB, at most %ld MiB; most deletes in "
                "flight %d\n",
                threads_before, watch.Report().c_str(), vm_before / 1024, vm_most.load() / 1024,
                resources.MostDeletesInFlight());
    Terminate(a, log);
  } else if (kind == "doubt") {
    items = items > 0 ? items : 10;
    apps.remove_ms = KnobMs("VELK_GRACE_DELETE_MS", 0);
    roles.delete_ms = apps.remove_ms.load();
    std::printf("grace-doubt: %d application and %d API-interface creates on A whose writes' COMMIT answers are held "
                "across the stop; application removals %d ms\n",
                items, items, apps.remove_ms.load());
    // Each create's calls wait until all have come, their claims behind them; from then on every
    // COMMIT's answer is held, until 9.3 s after the SIGTERM (past the handlers' answers).
    apps.hold_answers = true;
    resources.HangCreatesUntil(Clock::now() + 600s);
    std::vector<std::string> answers;
    std::thread creates([&] {
      answers = AtOnce(2 * items, [&](int i) {
        const std::string name = fmt::format("doubt-{}", i / 2);
        return i % 2 == 0 ? Post(a.port, "/api/v2/application/create", AppBody(name))
                          : Post(a.port, "/api/v2/application/apiinterface/create", CreateBody(name));
      });
    });
    while ((apps.Creates() < items || resources.Creates() < items) && Since(start) < 60)
      std::this_thread::sleep_for(2ms);
    relay.HoldAnswersTo("COMMIT");
    apps.hold_answers = false;
    resources.HangCreatesUntil(Clock::now());
    while ((Count(sampler, "SELECT COUNT(*) FROM application_authorization") < items ||
            Count(sampler, "SELECT COUNT(*) FROM api_interface") < items) &&
           Since(start) < 60)
      std::this_thread::sleep_for(2ms);
    std::printf("  writes committed with their answers held: %d\n", relay.AnswersHeld());
    const auto term = Clock::now();
    std::thread release([&] {
      std::this_thread::sleep_until(term + 9300ms);
      relay.HoldAnswersTo("");
      relay.Resume();
    });
    Terminate(a, log);
    release.join();
    creates.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(apps.remove_ms.load() + 1000));
    std::printf("  answers: %s; once A exited: %s; %s; rows: %lld applications, %lld interfaces\n",
                Counted(answers).c_str(), AppOrphans(apps, roles, sampler).c_str(),
                Orphans(resources, sampler).c_str(),
                static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM application_authorization")),
                static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM api_interface")));
    apps.remove_ms = 0;
    roles.delete_ms = 0;
    again([&] { return AppOrphans(apps, roles, sampler) + "; " + Orphans(resources, sampler); });
  }
}

int main(int argc, char** argv) {
  if (argc < 3) Die("usage: claim_probe <velkserver> lapse|readback|wait|doubt|late|renew|pool [items] [...]");
  const std::string binary = argv[1], mode = argv[2];
  RequireServices();
  PrepareProcess();

  {
    ProbeSite site("claim");
    auto& [database, dir, resources, applications, roles, relations, grants, backend] = site;
    TcpRelay relay(Env("VELK_TEST_MYSQL_HOST"),
                   static_cast<uint16_t>(std::atoi(Env("VELK_TEST_MYSQL_PORT").c_str())));
    if (!relay.ok()) Die("relay failed");
    const int items = argc > 3 ? std::atoi(argv[3]) : 0;
    if (mode == "doubt") relay.Rewrite("@@hostname", "@@hostnamx");
    const char* renew_limit = std::getenv("VELK_RENEW_LIMIT_MS");
    const char* pool_limit = std::getenv("VELK_POOL_LIMIT_MS");
    const char* beside_limit = std::getenv("VELK_BESIDE_LIMIT_MS");
    const int timeout_ms = mode == "renew" || mode == "start" ? (renew_limit != nullptr ? std::atoi(renew_limit) : 60000)
                           : mode == "pool"   ? (pool_limit != nullptr ? std::atoi(pool_limit) : 120000)
                           : mode == "hold"   ? 300000
                           : mode == "beside" ? (beside_limit != nullptr ? std::atoi(beside_limit) : 30000)
                                              : 3000;
    const bool limit = mode == "limit" || mode == "limit-server" || mode == "limit-server-idle";
    const int limited = items > 0 ? items : 3;
    // The pool's size: the pool mode's fifth argument (3 unless given), the limit's sessions.
    const int pool = mode == "pool"     ? (argc > 5 ? std::atoi(argv[5]) : 3)
                     : limit              ? limited
                     : mode == "hold"     ? 3
                     : mode == "beside"   ? 2
                                          : 50;
    const std::string user = Env("VELK_TEST_MYSQL_USER"), password = Env("VELK_TEST_MYSQL_PASSWORD");
    if (mode == "pool" || mode == "beside") {
      // A's statements told apart from B's in the general log.
      RunScript("", fmt::format("CREATE USER '{0}'@'%' IDENTIFIED BY '{0}-pass'; GRANT ALL ON `{1}`.* TO '{0}'@'%'",
                                kAUser, database));
      ::setenv("VELK_TEST_MYSQL_USER", kAUser, 1);
      ::setenv("VELK_TEST_MYSQL_PASSWORD", (std::string(kAUser) + "-pass").c_str(), 1);
    }
    if (mode == "limit") {
      RunScript("", fmt::format("CREATE USER 'limited'@'%' IDENTIFIED BY 'limited-pass' WITH MAX_USER_CONNECTIONS {}; "
                                "GRANT ALL ON `{}`.* TO 'limited'@'%'",
                                limited, database));
      ::setenv("VELK_TEST_MYSQL_USER", "limited", 1);
      ::setenv("VELK_TEST_MYSQL_PASSWORD", "limited-pass", 1);
    }
    const bool stop = mode.rfind("stop-", 0) == 0 || mode.rfind("grace-", 0) == 0;
    // The stop modes' request limit: 30 s, or VELK_STOP_LIMIT_MS.
    const char* stop_limit = std::getenv("VELK_STOP_LIMIT_MS");
    const int stop_ms = stop_limit != nullptr ? std::atoi(stop_limit) : 30000;
    ServerProcess a = StartServer(binary, dir, "claim-a", database, backend.target, relay.Port(),
                                  mode == "doubt" ? items : 0, stop ? stop_ms : timeout_ms, pool,
                                  stop ? "warn" : "error");
    ::setenv("VELK_TEST_MYSQL_USER", user.c_str(), 1);
    ::setenv("VELK_TEST_MYSQL_PASSWORD", password.c_str(), 1);
    ServerProcess b = StartServer(binary, dir, "claim-b", database, backend.target, 0, 0, timeout_ms);
    std::shared_ptr<db::DB> sampler = OpenSampler(database);
    std::printf("velkserver: %s\n", binary.c_str());
    if (mode == "lapse") {
      Lapse(applications, roles, relay, *sampler, a, b);
    } else if (mode == "readback") {
      Readback(relay, *sampler, a, b);
    } else if (mode == "wait") {
      Wait(resources, a, b, items > 0 ? items : 200);
    } else if (mode == "doubt") {
      Doubt(resources, relay, a, b, items > 0 ? items : 30);
    } else if (mode == "late") {
      const std::string how = argc > 4 ? argv[4] : "answered", then = argc > 5 ? argv[5] : "again";
      if (then != "again" && then != "term" && then != "kill") Die("late: again|term|kill");
      Late(resources, *sampler, database, a, b, items > 0 ? items : 200, how == "lost", then,
           argc > 6 ? std::atof(argv[6]) : 2.0);
    } else if (mode == "start") {
      Start(resources, relay, *sampler, database, a, items > 0 ? items : 1000, argc > 4 ? std::atoi(argv[4]) : 10,
            argc > 5 ? argv[5] : "none", argc > 6 ? std::atoi(argv[6]) : 0);
    } else if (mode == "renew") {
      Renew(resources, relay, *sampler, database, a, b, items > 0 ? items : 8900, argc > 4 ? std::atoi(argv[4]) : 10);
    } else if (limit) {
      Limit(resources, relay, *sampler, a, b, dir + "/claim-a.log", mode != "limit", mode != "limit-server-idle");
      if (mode == "limit") RunScript("", "DROP USER 'limited'@'%'");
    } else if (mode == "hold") {
      Hold(resources, relay, *sampler, database, a, b, dir + "/claim-a.log");
    } else if (stop && GraceKind(mode.substr(6))) {
      Grace(site, relay, *sampler, a, mode.substr(6), items,
            [&] {
              return StartServer(binary, dir, "claim-a2", database, backend.target, relay.Port(), 0, stop_ms, pool,
                                 "warn");
            },
            dir + "/claim-a.log");
    } else if (stop) {
      Stop(resources, applications, relay, *sampler, a, mode.substr(5), items,
           [&] {
             return StartServer(binary, dir, "claim-a2", database, backend.target, relay.Port(), 0, stop_ms, pool,
                                "warn");
           },
           dir + "/claim-a.log");
    } else if (mode == "pool") {
      Pool(resources, relay, *sampler, database, a, b, items > 0 ? items : 50, argc > 4 ? std::atoi(argv[4]) : 200,
           pool, timeout_ms);
    } else if (mode == "cost") {
      Cost(relay, *sampler, a, b, items > 0 ? items : 200, argc > 4 ? std::atoi(argv[4]) : 0);
    } else if (mode == "beside") {
      Beside(resources, relay, *sampler, a, items > 0 ? items : 6, argc > 4 ? std::atoi(argv[4]) : 400, timeout_ms);
    } else {
      Die("unknown mode " + mode);
    }
    a.Stop();
    b.Stop();
    if (mode == "pool" || mode == "beside") RunScript("", fmt::format("DROP USER '{}'@'%'", kAUser));
  }
  return 0;
}
