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
//
//   claim_probe <velkserver> lapse|readback|wait|doubt [items]
// Needs MariaDB and Redis through VELK_TEST_MYSQL_* and VELK_TEST_REDIS_* (run_create_stall.sh
// starts a MariaDB of its own). Works in a database of its own and drops it at the end. The servers have a
// request limit of 3000 ms.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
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
#include "tests/support/mysql/tcp_relay.h"

namespace {

namespace db = velk::framework::database;
using Clock = std::chrono::steady_clock;
using namespace velk::bench;
using namespace velk::bench::probe;
using velk::test::mysql::TcpRelay;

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
  resources.on_create = [&] {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die("usage: claim_probe <velkserver> lapse|readback|wait|doubt [items]");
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
    ServerProcess a = StartServer(binary, dir, "claim-a", database, backend.target, relay.Port(),
                                  mode == "doubt" ? items : 0);
    ServerProcess b = StartServer(binary, dir, "claim-b", database, backend.target);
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
    } else {
      Die("unknown mode " + mode);
    }
    a.Stop();
    b.Stop();
  }
  return 0;
}
