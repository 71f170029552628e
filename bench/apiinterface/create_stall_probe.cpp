// Creates while the authorization backend is slow, against two velkserver processes of any build
// sharing one database, their backends faked in this process; prints what the servers answered,
// their threads and the database's connections meanwhile, and what the backend holds once it has
// answered every call:
//  - stall: every CreateResource that comes within <hang s> of the start is held until then (a
//    backend that hangs); <creates> API-interface creates of distinct names at once, half on each
//    server, while one application create on server A and one interface-group create on server B
//    start every second for <others> s (from 0.5 s on). Then the resources without their row and
//    the rows without their resource. With "drop", a call whose caller gave up makes nothing when
//    its hang ends; with "make" (the default) it makes its resource all the same.
//  - batch: every BatchCreateResource makes its resources at once and answers <answer ms> after
//    it came; <batches> batches of 10 distinct names at once, half on each server; then the
//    orphans, and how many batches were stored whole, in part or not at all; then the batches not
//    answered 0 are sent again with a prompt backend.
//
//  - retry: create X of an application on A, whose CreateApplication makes it at once and answers
//    at <answer ms>, past the request's limit; Y, the same create on B once X has answered; the
//    first CreateRole makes its role <role ms> after it came. Once the backend is quiet, what it
//    holds of the name, then what a later create of the name on each server answers.
//  - grants: the permission backend's grants and their removals held <hold s>; <creates>
//    application creates at once, half on each server, while one group and one API-interface
//    create start on each server every second for <monitor s> s. Then the applications and roles
//    the backend holds without a row.
//  - deletes: CreateResource answering at <answer ms> (making its resource), DeleteResource held
//    <hold s>; <creates> API-interface creates at once, half on each server, while one application
//    and one group create start on each server every second for <monitor s> s; then the orphans.
//  - trickle: CreateResource held for the run; <per s> API-interface creates a second over both
//    servers for <seconds> s, one application and one group create on each server every second.
//  - cost: <creates> API-interface creates, then as many application creates, one after another on
//    server A (B stopped), a prompt backend: per create, the backend calls, MariaDB's statements
//    (its global counters: on a database of the run's own, the server's and the probe's alone)
//    and the server's CPU time.
//
//   create_stall_probe <velkserver> stall [creates] [hang s] [others] [make|drop]
//   create_stall_probe <velkserver> batch [answer ms] [batches]
//   create_stall_probe <velkserver> retry [answer ms] [role ms]
//   create_stall_probe <velkserver> grants [creates] [hold s] [monitor s]
//   create_stall_probe <velkserver> deletes [creates] [answer ms] [hold s] [monitor s]
//   create_stall_probe <velkserver> trickle [per s] [seconds]
//   create_stall_probe <velkserver> cost [creates]
// Needs MariaDB and Redis through VELK_TEST_MYSQL_* and VELK_TEST_REDIS_* (run_create_stall.sh
// starts a MariaDB of its own with max_connections 151). Works in a database of its own and drops
// it at the end. The servers have the configuration's defaults: a request limit of 3000 ms and
// pools of at most 50 connections, 10 kept idle.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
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

namespace {

namespace db = velk::framework::database;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using velk::bench::Applications;
using velk::bench::Die;
using velk::bench::Grants;
using velk::bench::Resources;
using velk::bench::RoleRelations;
using velk::bench::Roles;
using namespace velk::bench::probe;

// The servers' threads and the database's connections, sampled until stopped: the most seen, and
// the values at the given seconds from the start.
class Sampler {
 public:
  Sampler(db::DB& database, const ServerProcess& a, const ServerProcess& b, std::vector<int> at_s)
      : db_(database), a_(a), b_(b), at_s_(std::move(at_s)), start_(Clock::now()) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Sampler() { Stop(); }
  void Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string Report() const {
    std::string out = fmt::format("most threads A/B {}/{}, most database connections {} (the probe's own aside)",
                                  most_a_, most_b_, most_conns_);
    for (const auto& [s, v] : points_) out += fmt::format("; {} s: {}", s, v);
    return out;
  }
  int ThreadsAtStart() const { return start_a_; }

 private:
  void Run() {
    start_a_ = a_.Threads();
    size_t next = 0;
    while (!done_) {
      const int ta = a_.Threads(), tb = b_.Threads();
      const int64_t conns = Connected(db_) - 1;
      most_a_ = std::max(most_a_, ta);
      most_b_ = std::max(most_b_, tb);
      most_conns_ = std::max(most_conns_, conns);
      const double t = std::chrono::duration<double>(Clock::now() - start_).count();
      if (next < at_s_.size() && t >= at_s_[next]) {
        points_.emplace_back(at_s_[next], fmt::format("threads {}/{}, connections {}", ta, tb, conns));
        ++next;
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  db::DB& db_;
  const ServerProcess &a_, &b_;
  std::vector<int> at_s_;
  Clock::time_point start_;
  std::atomic<bool> done_{false};
  std::thread thread_;
  int most_a_ = 0, most_b_ = 0, start_a_ = 0;
  int64_t most_conns_ = 0;
  std::vector<std::pair<int, std::string>> points_;
};

std::string AppBody(const std::string& name) {
  return fmt::format(R"({{"name":"{}","authorization_expire_option":{{"never_expire":true}},)"
                     R"("create_by_user_id":7,"create_by_user_name":"probe","api_interface_ids":["i1"]}})",
                     name);
}
std::string AppBody(int i) { return AppBody(fmt::format("app-{}", i)); }

std::string GroupBody(int i) {
  return fmt::format(R"({{"name":"group-{}","create_by_user_id":7,"create_by_user_name":"probe"}})", i);
}

std::string BatchBody(int batch) {
  std::string out = R"({"api_interfaces":[)";
  for (int i = 0; i < 10; ++i) {
    const std::string name = fmt::format("batch-{}-{}", batch, i);
    out += fmt::format(R"({}{{"name":"{}","api_path":"/{}","api_method":"GET","create_by_user_id":7,)"
                       R"("create_by_user_name":"probe"}})",
                       i > 0 ? "," : "", name, name);
  }
  return out + "]}";
}

// Outcomes with the seconds each request was sent at, for those not answered 0.
std::string NotZero(const std::vector<std::string>& outcomes, const std::vector<double>& sent) {
  std::string out;
  for (size_t i = 0; i < outcomes.size(); ++i)
    if (outcomes[i] != "0") out += fmt::format("{}{} at {:.1f} s", out.empty() ? "" : ", ", outcomes[i], sent[i]);
  return out.empty() ? "none" : out;
}

void Stall(Resources& resources, db::DB& sampler, ServerProcess& a, ServerProcess& b, int creates, int hang_s,
           int others) {
  std::printf("stall: CreateResource held %d s from the start (a call given up %s); %d API-interface creates at "
              "once, half on each server; one application create on A and one group create on B every second "
              "for %d s\n",
              hang_s, resources.drop_cut_calls ? "makes nothing" : "makes its resource all the same", creates,
              others);
  Sampler watch(sampler, a, b, {1, 2, 3, 4, 5, 10, 20, 29, 31, 40, hang_s - 1, hang_s + 1, hang_s + 5});
  const auto start = Clock::now();
  resources.HangCreatesUntil(start + std::chrono::seconds(hang_s));
  std::vector<std::string> apps(static_cast<size_t>(others)), groups(static_cast<size_t>(others));
  std::vector<double> sent(static_cast<size_t>(others));
  std::thread stream([&] {
    std::vector<std::thread> calls;
    for (int i = 0; i < others; ++i) {
      std::this_thread::sleep_until(start + 500ms + std::chrono::seconds(i));
      sent[static_cast<size_t>(i)] = std::chrono::duration<double>(Clock::now() - start).count();
      calls.emplace_back([&, i] {
        apps[static_cast<size_t>(i)] = Outcome(Post(a.port, "/api/v2/application/create", AppBody(i)));
      });
      calls.emplace_back([&, i] {
        groups[static_cast<size_t>(i)] =
            Outcome(Post(b.port, "/api/v2/application/apiinterface/group/create", GroupBody(i)));
      });
    }
    for (auto& t : calls) t.join();
  });
  auto answers = AtOnce(creates, [&](int i) {
    return Post(i % 2 == 0 ? a.port : b.port, "/api/v2/application/apiinterface/create",
                CreateBody(fmt::format("stall-{}", i)));
  });
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  stream.join();
  // The creates and their undos run on after their answers: once the backend has answered every
  // call, what is left is left for good.
  std::this_thread::sleep_until(start + std::chrono::seconds(hang_s));
  resources.WaitAnswered(2s, 180s);
  const double quiet = std::chrono::duration<double>(Clock::now() - start).count() - 2.0;
  watch.Stop();
  std::printf("  API-interface creates answered (%.1f s): %s; calls that reached the backend: %d\n", took,
              Counted(answers).c_str(), resources.Creates());
  std::printf("  application creates on A: %s; not 0: %s\n", Counted(apps).c_str(), NotZero(apps, sent).c_str());
  std::printf("  group creates on B: %s; not 0: %s\n", Counted(groups).c_str(), NotZero(groups, sent).c_str());
  std::printf("  threads of A before: %d; %s\n", watch.ThreadsAtStart(), watch.Report().c_str());
  std::printf("  once the backend had answered every call (%.1f s): %s; rows %lld, backend resources %zu, "
              "resources deleted by undos %d, calls given up that made nothing %d\n",
              quiet, Orphans(resources, sampler).c_str(),
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM api_interface")), resources.Ids().size(),
              resources.Deletes(), resources.Dropped());
}

void Batch(Resources& resources, db::DB& sampler, ServerProcess& a, ServerProcess& b, int answer_ms, int batches) {
  std::printf("batch: BatchCreateResource answering %d ms after it came (request limit 3000 ms); %d batches of 10 "
              "at once, half on each server\n",
              answer_ms, batches);
  Sampler watch(sampler, a, b, {});
  resources.batch_ms = answer_ms;
  const auto start = Clock::now();
  auto answers = AtOnce(batches, [&](int i) {
    return Post(i % 2 == 0 ? a.port : b.port, "/api/v2/application/apiinterface/create/batch", BatchBody(i));
  });
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  resources.WaitAnswered(2s, 120s);
  watch.Stop();
  int whole = 0, part = 0, none = 0;
  for (int i = 0; i < batches; ++i) {
    const int64_t rows = Count(sampler, fmt::format("SELECT COUNT(*) FROM api_interface WHERE name LIKE 'batch-{}-%'", i));
    (rows == 10 ? whole : rows == 0 ? none : part) += 1;
  }
  std::printf("  batches answered (%.1f s): %s; %s\n", took, Counted(answers).c_str(), watch.Report().c_str());
  std::printf("  once the backend had answered every call: %s; rows %lld, backend resources %zu, resources deleted "
              "by undos %d; batches stored whole %d, in part %d, not at all %d\n",
              Orphans(resources, sampler).c_str(),
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM api_interface")), resources.Ids().size(),
              resources.Deletes(), whole, part, none);
  std::vector<int> again;
  for (int i = 0; i < batches; ++i)
    if (answers[static_cast<size_t>(i)] != "0") again.push_back(i);
  resources.batch_ms = 0;
  auto resent = AtOnce(static_cast<int>(again.size()), [&](int i) {
    const int batch = again[static_cast<size_t>(i)];
    return Post(batch % 2 == 0 ? a.port : b.port, "/api/v2/application/apiinterface/create/batch", BatchBody(batch));
  });
  resources.WaitAnswered(1s, 60s);
  std::printf("  the %zu batches not answered 0, sent again with a prompt backend: %s; rows %lld, backend resources "
              "%zu; %s\n",
              again.size(), Counted(resent).c_str(),
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM api_interface")), resources.Ids().size(),
              Orphans(resources, sampler).c_str());
}


// Creates of other kinds beside a probe's: one of each kind on each server every second (from
// 0.5 s on) for the seconds given; what they answered, by server and kind, with when those not
// answered 0 were sent. Kinds: "application", "group", "interface".
class Monitor {
 public:
  Monitor(const ServerProcess& a, const ServerProcess& b, std::vector<std::string> kinds, int seconds)
      : kinds_(std::move(kinds)), seconds_(seconds), start_(Clock::now()) {
    for (const auto* s : {&a, &b})
      for (const auto& kind : kinds_) lanes_.push_back(Lane{s == &a ? "A" : "B", kind, s->port, {}, {}});
    for (auto& lane : lanes_) {
      lane.outcomes.resize(static_cast<size_t>(seconds_));
      lane.sent.resize(static_cast<size_t>(seconds_));
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Monitor() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  std::string Report() const {
    std::string out;
    for (const auto& l : lanes_)
      out += fmt::format("  {} creates on {}: {}; not 0: {}\n", l.kind, l.server, Counted(l.outcomes),
                         NotZero(l.outcomes, l.sent));
    return out;
  }

 private:
  struct Lane {
    std::string server, kind;
    uint16_t port;
    std::vector<std::string> outcomes;
    std::vector<double> sent;
  };
  static velk::bench::Reply Send(const Lane& l, int i) {
    const std::string name = fmt::format("mon-{}-{}-{}", l.server, l.kind, i);
    if (l.kind == "application") return Post(l.port, "/api/v2/application/create", AppBody(name));
    if (l.kind == "group")
      return Post(l.port, "/api/v2/application/apiinterface/group/create",
                  fmt::format(R"({{"name":"{}","create_by_user_id":7,"create_by_user_name":"probe"}})", name));
    return Post(l.port, "/api/v2/application/apiinterface/create", CreateBody(name));
  }
  void Run() {
    std::vector<std::thread> calls;
    for (int i = 0; i < seconds_; ++i) {
      std::this_thread::sleep_until(start_ + 500ms + std::chrono::seconds(i));
      const double at = std::chrono::duration<double>(Clock::now() - start_).count();
      for (auto& lane : lanes_) {
        lane.sent[static_cast<size_t>(i)] = at;
        calls.emplace_back([&lane, i] { lane.outcomes[static_cast<size_t>(i)] = Outcome(Send(lane, i)); });
      }
    }
    for (auto& t : calls) t.join();
  }

  std::vector<std::string> kinds_;
  int seconds_;
  Clock::time_point start_;
  std::vector<Lane> lanes_;
  std::thread thread_;
};

std::set<std::string> Ids(db::DB& sampler, const std::string& sql) {
  std::set<std::string> out;
  auto rows = sampler.QueryContext(velk::Context::Background(), sql);
  if (!rows) Die("rows: " + rows.error().Text());
  while (rows->Next()) {
    std::string id;
    (void)rows->Scan({&id});
    out.insert(id);
  }
  return out;
}

// The backend's applications without their row, and its roles coded with an application that has
// no row.
std::string LoneApplications(Applications& apps, Roles& roles, db::DB& sampler) {
  const auto rows = Ids(sampler, "SELECT id FROM application_authorization");
  const auto held = apps.Held();
  const auto coded = roles.Held();
  size_t lone_apps = 0, lone_roles = 0;
  for (const auto& [id, name] : held)
    if (!rows.contains(id)) ++lone_apps;
  for (const auto& [code, name] : coded)
    if (!rows.contains(code)) ++lone_roles;
  return fmt::format("{} applications and {} roles without their row (backend: {} applications, {} roles; rows {})",
                     lone_apps, lone_roles, held.size(), coded.size(), rows.size());
}

// Waits until the application fakes have served no call for `quiet` (at most `limit`).
void WaitAppBackendQuiet(std::chrono::milliseconds quiet, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  int seen = velk::bench::app_backend_calls.load();
  auto since = Clock::now();
  while (Clock::now() < until) {
    std::this_thread::sleep_for(100ms);
    if (const int now = velk::bench::app_backend_calls.load(); now != seen) {
      seen = now;
      since = Clock::now();
    } else if (Clock::now() - since >= quiet) {
      return;
    }
  }
}


// A create whose application call answers after the request's limit, retried on the other server
// while that call runs; the retry's role call is made late; then a later create of the name.
void Retry(Applications& apps, Roles& roles, db::DB& sampler, ServerProcess& a, ServerProcess& b, int answer_ms,
           int role_ms) {
  const std::string name = "retried";
  std::printf("retry: X creates application %s on A, CreateApplication makes it at once and answers at %d ms "
              "(request limit 3000 ms); Y, the same create on B once X has answered; the first CreateRole makes "
              "its role %d ms after it came; then a later create of the name on A\n",
              name.c_str(), answer_ms, role_ms);
  apps.first_answer_ms = answer_ms;
  roles.first_make_ms = role_ms;
  const auto start = Clock::now();
  const auto x = Outcome(Post(a.port, "/api/v2/application/create", AppBody(name)));
  const double x_at = Since(start);
  const auto y = Outcome(Post(b.port, "/api/v2/application/create", AppBody(name)));
  const double y_at = Since(start);
  std::this_thread::sleep_until(start + std::chrono::milliseconds(answer_ms + role_ms + 2000));
  WaitAppBackendQuiet(2s, 60s);
  auto held = [&] {
    const auto ids = apps.Held();
    const auto coded = roles.Held();
    std::string app_id;
    int n_apps = 0, n_roles = 0, coded_with = 0, coded_with_none = 0;
    for (const auto& [id, n] : ids)
      if (n == name) ++n_apps, app_id = id;
    for (const auto& [code, n] : coded)
      if (n == name) {
        ++n_roles;
        if (!ids.contains(code))
          ++coded_with_none;
        else if (code == app_id)
          ++coded_with;
      }
    return fmt::format("backend applications of the name {}, roles of the name {} (coded with that application {}, "
                       "with an application the backend no longer holds {}); rows of the name {}",
                       n_apps, n_roles, coded_with, coded_with_none,
                       static_cast<long long>(Count(sampler, fmt::format(
                           "SELECT COUNT(*) FROM application_authorization WHERE name = '{}'", name))));
  };
  std::printf("  X answered %s at %.1f s; Y answered %s at %.1f s\n", x.c_str(), x_at, y.c_str(), y_at);
  std::printf("  once the backend was quiet (%.1f s): %s\n", Since(start) - 2.0, held().c_str());
  // A prompt backend from here on, also where the held calls never came.
  apps.first_answer_ms = 0;
  roles.first_make_ms = 0;
  const auto later = Outcome(Post(a.port, "/api/v2/application/create", AppBody(name)));
  const auto again = Outcome(Post(b.port, "/api/v2/application/create", AppBody(name)));
  std::printf("  a later create of the name on A: %s; the same on B after it: %s\n", later.c_str(), again.c_str());
  std::printf("  then: %s\n", held().c_str());
}

// Application creates whose grants are held (the permission backend stalled), beside group and
// API-interface creates on both servers.
void HeldGrants(Applications& apps, Roles& roles, Grants& grants, db::DB& sampler, ServerProcess& a, ServerProcess& b,
                int creates, int hold_s, int monitor_s) {
  std::printf("grants: BatchCreateResourcePermission and BatchRemoveResourcePermission held %d s from the start; "
              "%d application creates at once, half on each server; one group and one API-interface create on each "
              "server every second for %d s\n",
              hold_s, creates, monitor_s);
  Sampler watch(sampler, a, b, {1, 5, 20, 35, 40});
  const auto start = Clock::now();
  grants.HoldUntil(start + std::chrono::seconds(hold_s));
  Monitor monitor(a, b, {"group", "interface"}, monitor_s);
  auto answers = AtOnce(creates, [&](int i) {
    return Post(i % 2 == 0 ? a.port : b.port, "/api/v2/application/create", AppBody(fmt::format("held-{}", i)));
  });
  const double took = Since(start);
  monitor.Join();
  std::this_thread::sleep_until(start + std::chrono::seconds(hold_s));
  WaitAppBackendQuiet(2s, 120s);
  watch.Stop();
  std::printf("  application creates answered (%.1f s): %s\n", took, Counted(answers).c_str());
  std::printf("%s", monitor.Report().c_str());
  std::printf("  %s\n", watch.Report().c_str());
  std::printf("  once the backend had answered every call (%.1f s): %s\n", Since(start) - 2.0,
              LoneApplications(apps, roles, sampler).c_str());
}

// API-interface creates whose CreateResource answers late (making its resource) while every
// DeleteResource is held, beside application and group creates on both servers.
void LateDeletes(Resources& resources, db::DB& sampler, ServerProcess& a, ServerProcess& b, int creates, int answer_ms,
                 int hold_s, int monitor_s) {
  std::printf("deletes: CreateResource answering at %d ms, DeleteResource held %d s from the start; %d API-interface "
              "creates at once, half on each server; one application and one group create on each server every "
              "second for %d s\n",
              answer_ms, hold_s, creates, monitor_s);
  Sampler watch(sampler, a, b, {1, 5, 10, 20, 35, 40});
  const auto start = Clock::now();
  resources.delay_ms = answer_ms;
  resources.HangDeletesUntil(start + std::chrono::seconds(hold_s));
  Monitor monitor(a, b, {"application", "group"}, monitor_s);
  auto answers = AtOnce(creates, [&](int i) {
    return Post(i % 2 == 0 ? a.port : b.port, "/api/v2/application/apiinterface/create",
                CreateBody(fmt::format("late-{}", i)));
  });
  const double took = Since(start);
  monitor.Join();
  std::this_thread::sleep_until(start + std::chrono::seconds(hold_s));
  resources.WaitAnswered(2s, 120s);
  watch.Stop();
  std::printf("  API-interface creates answered (%.1f s): %s\n", took, Counted(answers).c_str());
  std::printf("%s", monitor.Report().c_str());
  std::printf("  %s\n", watch.Report().c_str());
  std::printf("  once the backend had answered every call (%.1f s): %s; rows %lld, backend resources %zu, deletes %d\n",
              Since(start) - 2.0, Orphans(resources, sampler).c_str(),
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM api_interface")), resources.Ids().size(),
              resources.Deletes());
}

// API-interface creates sent at a steady rate while CreateResource hangs, beside application and
// group creates on both servers.
void Trickle(Resources& resources, db::DB& sampler, ServerProcess& a, ServerProcess& b, int per_s, int seconds) {
  std::printf("trickle: CreateResource held until %d s from the start (a call given up makes its resource all the "
              "same); %d API-interface creates a second over both servers for %d s; one application and one group "
              "create on each server every second meanwhile\n",
              seconds + 2, per_s, seconds);
  Sampler watch(sampler, a, b, {1, 5, 10, 20, 30});
  const auto start = Clock::now();
  resources.HangCreatesUntil(start + std::chrono::seconds(seconds + 2));
  Monitor monitor(a, b, {"application", "group"}, seconds);
  const int total = per_s * seconds;
  std::vector<std::string> answers(static_cast<size_t>(total));
  std::vector<std::thread> sends;
  for (int i = 0; i < total; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * i / per_s));
    sends.emplace_back([&, i] {
      answers[static_cast<size_t>(i)] = Outcome(Post(i % 2 == 0 ? a.port : b.port,
                                                     "/api/v2/application/apiinterface/create",
                                                     CreateBody(fmt::format("trickle-{}", i))));
    });
  }
  for (auto& t : sends) t.join();
  const double took = Since(start);
  monitor.Join();
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds + 2));
  resources.WaitAnswered(2s, 120s);
  watch.Stop();
  std::printf("  API-interface creates answered (%.1f s): %s\n", took, Counted(answers).c_str());
  std::printf("%s", monitor.Report().c_str());
  std::printf("  %s\n", watch.Report().c_str());
  std::printf("  once the backend had answered every call (%.1f s): %s; rows %lld, backend resources %zu, deletes %d\n",
              Since(start) - 2.0, Orphans(resources, sampler).c_str(),
              static_cast<long long>(Count(sampler, "SELECT COUNT(*) FROM api_interface")), resources.Ids().size(),
              resources.Deletes());
}

// MariaDB's statement counters now (every client's).
std::map<std::string, int64_t> Statements(db::DB& sampler) {
  std::map<std::string, int64_t> out;
  auto rows = sampler.QueryContext(
      velk::Context::Background(),
      "SHOW GLOBAL STATUS WHERE Variable_name IN ('Questions','Com_select','Com_insert','Com_update','Com_delete',"
      "'Com_begin','Com_commit','Com_rollback','Com_replace','Com_insert_select','Com_show_status')");
  if (!rows) Die("status: " + rows.error().Text());
  while (rows->Next()) {
    std::string name;
    int64_t n = 0;
    (void)rows->Scan({&name, &n});
    out[name] = n;
  }
  return out;
}

// What one create costs: <creates> creates of distinct names sent one after another to server A
// (B stopped), a prompt backend; per create: backend calls, statements and server CPU.
void Cost(Resources& resources, db::DB& sampler, ServerProcess& a, ServerProcess& b, int creates) {
  b.Stop();
  std::printf("cost: %d creates of each kind sent one after another to server A (B stopped), a prompt backend; "
              "per create\n",
              creates);
  for (const std::string kind : {"interface", "application"}) {
    const auto before = Statements(sampler);
    const int calls_before = resources.Calls() + velk::bench::app_backend_calls.load();
    const double cpu_before = a.CpuSeconds();
    const auto start = Clock::now();
    std::vector<std::string> answers;
    for (int i = 0; i < creates; ++i) {
      const std::string name = fmt::format("cost-{}-{}", kind, i);
      answers.push_back(Outcome(kind == "interface"
                                    ? Post(a.port, "/api/v2/application/apiinterface/create", CreateBody(name))
                                    : Post(a.port, "/api/v2/application/create", AppBody(name))));
    }
    const double wall = Since(start);
    const double cpu = a.CpuSeconds() - cpu_before;
    const int calls = resources.Calls() + velk::bench::app_backend_calls.load() - calls_before;
    const auto after = Statements(sampler);
    const double n = creates;
    // The sampler's own SHOW STATUS is one question.
    auto per = [&](const std::string& k) {
      return static_cast<double>(after.at(k) - before.at(k) - (k == "Questions" ? 1 : 0)) / n;
    };
    std::printf("  %s creates (%s): backend calls %.2f, statements %.2f (select %.2f, insert %.2f, update %.2f, "
                "delete %.2f, begin %.2f, commit %.2f, rollback %.2f), server CPU %.3f ms, wall %.2f ms\n",
                kind.c_str(), Counted(answers).c_str(), calls / n, per("Questions"), per("Com_select"),
                per("Com_insert"), per("Com_update"), per("Com_delete"), per("Com_begin"), per("Com_commit"),
                per("Com_rollback"), cpu * 1000 / n, wall * 1000 / n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die("usage: create_stall_probe <velkserver> stall|batch|retry|grants|deletes|trickle|cost [...]");
  const std::string binary = argv[1], mode = argv[2];
  auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  velk::bench::RequireServices();
  velk::bench::PrepareProcess();

  {
    ProbeSite site("stall");
    auto& [database, dir, resources, applications, roles, relations, grants, backend] = site;
    ServerProcess a = StartServer(binary, dir, "stall-a", database, backend.target);
    ServerProcess b = StartServer(binary, dir, "stall-b", database, backend.target);
    std::shared_ptr<db::DB> sampler = OpenSampler(database);
    std::printf("velkserver: %s; database connections with both servers idle: %lld\n", binary.c_str(),
                static_cast<long long>(Connected(*sampler) - 1));
    if (mode == "stall") {
      resources.drop_cut_calls = argc > 6 && std::string(argv[6]) == "drop";
      Stall(resources, *sampler, a, b, arg(3, 300), arg(4, 60), arg(5, 36));
    } else if (mode == "batch") {
      Batch(resources, *sampler, a, b, arg(3, 4000), arg(4, 20));
    } else if (mode == "retry") {
      Retry(applications, roles, *sampler, a, b, arg(3, 5000), arg(4, 40000));
    } else if (mode == "grants") {
      HeldGrants(applications, roles, grants, *sampler, a, b, arg(3, 200), arg(4, 60), arg(5, 40));
    } else if (mode == "deletes") {
      LateDeletes(resources, *sampler, a, b, arg(3, 200), arg(4, 5000), arg(5, 60), arg(6, 40));
    } else if (mode == "trickle") {
      Trickle(resources, *sampler, a, b, arg(3, 20), arg(4, 30));
    } else if (mode == "cost") {
      Cost(resources, *sampler, a, b, arg(3, 200));
    } else {
      Die("unknown mode " + mode);
    }
    a.Stop();
    b.Stop();
  }
  return 0;
}
