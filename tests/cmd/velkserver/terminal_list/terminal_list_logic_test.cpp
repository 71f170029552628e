// The two terminal list routes through the real server over a bare context whose terminal, group,
// organization and runtime services are fakes: what each lookup is asked, how the details are joined,
// the empty and failing pages, and that the three detail lookups overlap on the pool.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/svc/group_services.h"
#include "cmd/velkserver/internal/svc/organization_services.h"
#include "cmd/velkserver/internal/svc/runtime_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "cmd/velkserver/internal/svc/terminal_services.h"
#include "framework/pool/pool.h"
#include "tests/cmd/velkserver/terminal_list/service_stubs.h"
#include "tests/support/redis/log_capture.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
using velk::Context;
using velk::Fail;
using velk::Result;
using velk::testing::HttpReply;
using velk::testing::TestServer;
namespace entity = velk::entity;

// Each backend gets its own code, so the code in a reply tells which fake's failure reached the
// client.
constexpr velk::framework::errcode::ErrorCode kTerminalDown{300037};
constexpr velk::framework::errcode::ErrorCode kGroupDown{300043};
constexpr velk::framework::errcode::ErrorCode kOrganizationDown{300029};
constexpr velk::framework::errcode::ErrorCode kHeartbeatDown{300028};

// What one lookup was asked, and whether it met the others running (see Journal::meet).
struct Lookup {
  // Ids exactly as the caller passed them: order and duplicates are kept, because the tests
  // compare both.
  std::vector<std::string> ids;
  // Written only when Journal::meet is set. It stays false when the wait ran out before enough
  // lookups had started.
  bool met = false;
};

// Shared by the fakes: every lookup they receive.
struct Journal {
  // Guards calls. Lookups may arrive from pool threads and from the request's thread at the same
  // time.
  std::mutex mu;
  std::condition_variable started;
  std::map<std::string, std::vector<Lookup>> calls;
  // When set, a lookup waits (up to 20 s) until this many lookups have started: only lookups that
  // run at the same time all meet, whatever the machine's load.
  size_t meet = 0;

  // Records the lookup first and only then waits, so that a waiting lookup already counts for the
  // others. The fakes call this before they decide to fail, which means failing lookups are
  // recorded too.
  void Note(const std::string& name, const std::vector<std::string>& ids) {
    std::unique_lock lk(mu);
    calls[name].push_back({ids});
    // The position is kept rather than a reference: the wait below releases the lock, and another
    // lookup of the same name could then grow the vector and move its elements.
    const size_t at = calls[name].size() - 1;
    // Wakes lookups that are already waiting, since this one may complete their number. The lookup
    // that completes it does not block, because wait_for tests the condition before sleeping.
    started.notify_all();
    if (meet == 0) return;
    // The lock is released while waiting, otherwise no other lookup could get in to be counted.
    // The result is the condition's last value, so a timeout gives false.
    const bool met = started.wait_for(lk, std::chrono::seconds(20), [this] {
      // Counts lookups over all names together: with meet at 3, one each of groups, organizations
      // and heartbeats is enough, and so would be three of one kind.
      size_t n = 0;
      for (const auto& [kind, list] : calls) n += list.size();
      return n >= meet;
    });
    calls[name][at].met = met;
  }
  // Returns a copy, so the caller can read it without the lock. Asking for a name not seen yet
  // inserts an empty list under it, after which calls.empty() is false; a test for no lookups at
  // all has to look at calls directly.
  std::vector<Lookup> Of(const std::string& name) {
    std::lock_guard lk(mu);
    return calls[name];
  }
};

// Hostname and serial number are derived from the id, so "t1" gets "host-t1" and "sn-t1". An empty
// group stands for a terminal that belongs to none.
entity::Terminal MakeTerminal(const std::string& id, const std::string& org, const std::string& group = "") {
  entity::Terminal t;
  t.Id = id;
  t.Hostname = "host-" + id;
  t.DevSn = "sn-" + id;
  t.OrganizationId = org;
  t.GroupId = group;
  return t;
}

// The path holds organization ids from the top down and ends with the organization itself, as in
// root, mid, own.
entity::Organization MakeOrganization(const std::string& id, const std::string& name,
                                      std::vector<std::string> path = {}) {
  entity::Organization o;
  o.Id = id;
  o.Name = name;
  o.FullPathIds = std::move(path);
  return o;
}

// Both list calls share page, total, fail and pagings, but the filter call alone fills filters and
// the keyword call alone fills keywords. Which of the two grew therefore shows which call a route
// made.
class FakeTerminals : public velk::testing::TerminalServiceStub {
 public:
  // Returned as it stands, whatever filter or paging was asked for. total is set separately, so a
  // test can pair an empty page with a total above zero.
  std::vector<entity::Terminal> page;
  int64_t total = 0;
  bool fail = false;
  // The optional is stored as received, which keeps a call without a filter distinct from one with
  // an empty filter.
  std::vector<std::optional<entity::TerminalFilter>> filters;
  std::vector<std::string> keywords;
  std::vector<std::optional<entity::Paging>> pagings;

  Result<std::pair<std::vector<entity::Terminal>, int64_t>> ListTerminalByFilter(
      const Context&, const std::optional<entity::TerminalFilter>& filter,
      const std::optional<entity::Paging>& paging) override {
    // Recorded before the failure check: an empty filters therefore proves that the call was not
    // made, not merely that it failed.
    filters.push_back(filter);
    pagings.push_back(paging);
    if (fail) return Fail(kTerminalDown);
    return std::make_pair(page, total);
  }
  Result<std::pair<std::vector<entity::Terminal>, int64_t>> ListTerminalByMultiInOneCondition(
      const Context&, const std::string& keyword, const std::optional<entity::Paging>& paging) override {
    keywords.push_back(keyword);
    pagings.push_back(paging);
    if (fail) return Fail(kTerminalDown);
    return std::make_pair(page, total);
  }
};

// Only the batch lookup goes to the journal. The lookup by name is kept in by_name, so it neither
// counts towards Journal::meet nor shows up among the detail lookups.
class FakeGroups : public velk::testing::GroupServiceStub {
 public:
  explicit FakeGroups(Journal& j) : journal_(j) {}
  std::vector<entity::TerminalGroup> known;  // what a batch lookup can find
  std::vector<entity::TerminalGroup> named;  // what the name lookup answers
  bool fail_batch = false;
  bool fail_by_name = false;
  std::vector<std::optional<entity::TerminalGroupFilter>> by_name;

  Result<std::vector<entity::TerminalGroup>> BatchGetGroupById(const Context&,
                                                               const std::vector<std::string>& ids) override {
    journal_.Note("groups", ids);
    if (fail_batch) return Fail(kGroupDown);
    std::vector<entity::TerminalGroup> out;
    // Walks the known groups rather than the ids: a repeated id yields its group once, an unknown
    // id yields nothing, and the order is that of known.
    for (const auto& g : known)
      if (std::find(ids.begin(), ids.end(), g.Id) != ids.end()) out.push_back(g);
    return out;
  }
  Result<std::pair<std::vector<entity::TerminalGroup>, int64_t>> ListGroupByFilter(
      const Context&, const std::optional<entity::TerminalGroupFilter>& filter,
      const std::optional<entity::Paging>&) override {
    // The filter is recorded but not applied; the answer is named, whatever name was asked for.
    by_name.push_back(filter);
    if (fail_by_name) return Fail(kGroupDown);
    return std::make_pair(named, static_cast<int64_t>(named.size()));
  }

 private:
  Journal& journal_;
};

// Answers the asked ids it knows, as the organization backend does.
class FakeOrganizations : public velk::testing::OrganizationServiceStub {
 public:
  explicit FakeOrganizations(Journal& j) : journal_(j) {}
  std::vector<entity::Organization> known;
  // Zero means no call fails. The number is compared with the journal's entries for organizations,
  // so clearing the journal starts the count again.
  int fail_on_call = 0;  // 1: the first call fails, 2: the second

  Result<std::vector<entity::Organization>> BatchGetOrganizationByOrganizationIds(
      const Context&, const std::vector<std::string>& ids) override {
    // Has to come before the check below, which counts this call as well: on the first call the
    // journal holds one entry, matching a fail_on_call of 1.
    journal_.Note("organizations", ids);
    if (fail_on_call != 0 && journal_.Of("organizations").size() == static_cast<size_t>(fail_on_call))
      return Fail(kOrganizationDown);
    std::vector<entity::Organization> out;
    for (const auto& o : known)
      if (std::find(ids.begin(), ids.end(), o.Id) != ids.end()) out.push_back(o);
    return out;
  }

 private:
  Journal& journal_;
};

// Unlike the group and organization fakes, this one does not select by id: it returns beats whole,
// and the code under test has to match them to terminals.
class FakeRuntime : public velk::testing::RuntimeServiceStub {
 public:
  explicit FakeRuntime(Journal& j) : journal_(j) {}
  std::vector<entity::TerminalHeartBeat> beats;
  bool fail = false;

  Result<std::vector<entity::TerminalHeartBeat>> BatchGetTerminalLatestHeartbeat(
      const Context&, const std::vector<std::string>& ids) override {
    journal_.Note("heartbeats", ids);
    if (fail) return Fail(kHeartbeatDown);
    return beats;
  }

 private:
  Journal& journal_;
};

// The process pool, counting what is handed to it.
class CountingPool final : public velk::framework::pool::Pool {
 public:
  // Forwards everything to the wrapped pool, so tasks still run on real pool threads while Submit
  // is counted.
  explicit CountingPool(std::shared_ptr<velk::framework::pool::Pool> inner) : inner_(std::move(inner)) {}
  int64_t Cap() const override { return inner_->Cap(); }
  velk::framework::pool::PoolConfig Config() const override { return inner_->Config(); }
  int64_t Free() const override { return inner_->Free(); }
  void Release() override { inner_->Release(); }
  int64_t Running() const override { return inner_->Running(); }
  velk::Status Submit(std::function<void()> task) override {
    // Counted before the task is handed over, so a task the inner pool turns down counts as well.
    // The counter is atomic because requests raise it while the test thread resets and reads it.
    ++submitted;
    return inner_->Submit(std::move(task));
  }
  int64_t Waiting() const override { return inner_->Waiting(); }
  std::atomic<int> submitted{0};

 private:
  std::shared_ptr<velk::framework::pool::Pool> inner_;
};

// Member order matters here. The fakes bind a reference to journal_, and the server's setup reads
// the fakes and the pool, so server_ is declared last; it is also destroyed first, while what it
// uses still exists.
class TerminalListLogic : public ::testing::Test {
 protected:
  Journal journal_;
  std::shared_ptr<CountingPool> pool_ =
      std::make_shared<CountingPool>(*velk::framework::pool::NewCoroutinePool());
  std::shared_ptr<FakeTerminals> terminals_ = std::make_shared<FakeTerminals>();
  std::shared_ptr<FakeGroups> groups_ = std::make_shared<FakeGroups>(journal_);
  std::shared_ptr<FakeOrganizations> organizations_ = std::make_shared<FakeOrganizations>(journal_);
  std::shared_ptr<FakeRuntime> runtime_ = std::make_shared<FakeRuntime>(journal_);
  // With full_context off, the setup supplies the services these routes need. The context shares
  // the fakes with the fixture, so a test can change a fake between requests and the next request
  // sees it.
  TestServer server_{{.full_context = false, .arrange = [this](velk::svc::ServiceContext& ctx) {
                        // The id that need_none_organization adds to the organization filter,
                        // checked in GroupNameAndNoOrganizationExtendTheFilter.
                        ctx.Config->Application.DefaultOrganizationId = "org-none";
                        ctx.CoroutinePool = pool_;
                        ctx.Terminal = std::make_shared<velk::svc::TerminalServices>();
                        ctx.Terminal->TerminalManagementService = terminals_;
                        ctx.Groups = std::make_shared<velk::svc::GroupServices>();
                        ctx.Groups->TerminalGroupService = groups_;
                        ctx.Organizations = std::make_shared<velk::svc::OrganizationServices>();
                        ctx.Organizations->OrganizationService = organizations_;
                        ctx.Runtime = std::make_shared<velk::svc::RuntimeServices>();
                        ctx.Runtime->TerminalRuntimeService = runtime_;
                      }}};

  void SetUp() override { ASSERT_TRUE(server_.ok()) << server_.error(); }

  // Posts and returns the whole reply, code included. Failures reported by the application also
  // come with status 200, so error tests use this too. A body that isn't JSON fails the test and
  // gives a null value.
  json::value List(const std::string& body, const std::string& route = "/api/v2/terminal/list") {
    HttpReply r = server_.Post(route, body);
    EXPECT_EQ(r.status, 200) << r.body;
    try {
      return json::parse(r.body);
    } catch (const std::exception&) {
      ADD_FAILURE() << "not JSON: " << r.body;
      return nullptr;
    }
  }
  // Expects code 0 but carries on if it differs, and gives null when there is no data member. That
  // is why callers check is_object() before reading members.
  static json::value Data(const json::value& body) {
    EXPECT_EQ(body.at("code"), 0) << body;
    return body.as_object().contains("data") ? body.at("data") : json::value();
  }
};

TEST_F(TerminalListLogic, EmptyPageAnswersEmptyListWithTheTotalAndNoDetailLookup) {
  // An offset of 40 lies past a total of 37, so an empty page with a total above zero is a real
  // situation: count describes the page, total the whole result.
  terminals_->total = 37;
  for (const std::string route : {"/api/v2/terminal/list", "/api/v2/terminal/list/multiinone"}) {
    // One body serves both routes: it carries the paging they share and the keyword that only the
    // second one uses.
    auto body = List(R"({"paging":{"offset":40,"limit":20},"multiInOne_condition_fuzzy":"x"})", route);
    EXPECT_EQ(Data(body), json::parse(R"({"count":0,"total":37,"terminal_infos":[]})")) << route;
  }
  EXPECT_TRUE(journal_.calls.empty());
}

TEST_F(TerminalListLogic, JoinsGroupOrganizationPathAndHeartbeat) {
  // The second terminal has no group, names an organization nobody knows and gets no heartbeat, so
  // each of its joins misses.
  terminals_->page = {MakeTerminal("t1", "own", "g1"), MakeTerminal("t2", "lost")};
  terminals_->total = 2;
  entity::TerminalGroup g1;
  g1.Id = "g1";
  g1.Name = "ops";
  groups_->known = {g1};
  // "mid" is known to nobody, even after the extra lookup of the path organizations.
  organizations_->known = {MakeOrganization("own", "Own", {"root", "mid", "own"}), MakeOrganization("root", "Root")};
  // The time is a number whose digits read year, month, day, hour, minute, second: 20240102030405
  // has to come out as 2024-01-02 03:04:05.
  runtime_->beats = {{"t1", "sn-t1", 20240102030405ULL}};

  json::value data = Data(List(R"({"paging":{"offset":0,"limit":20}})"));
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data.at("count"), 2);
  EXPECT_EQ(data.at("total"), 2);
  const auto& infos = data.at("terminal_infos").as_array();
  ASSERT_EQ(infos.size(), 2u);

  EXPECT_EQ(infos[0].at("terminal").at("id"), "t1");
  EXPECT_EQ(infos[0].at("terminal").at("last_online_time"), "2024-01-02 03:04:05");
  EXPECT_EQ(infos[0].at("group").at("name"), "ops");
  EXPECT_EQ(infos[0].at("organization").at("name"), "Own");
  // Each path id is replaced by its organization's name, and an id without a known organization
  // stays as it is: root becomes Root, own becomes Own, mid remains mid.
  EXPECT_EQ(infos[0].at("organization").at("full_path_name"), json::parse(R"(["Root","mid","Own"])"));

  // Nothing found for the second terminal: listed all the same, with null parts.
  EXPECT_EQ(infos[1].at("terminal").at("id"), "t2");
  // A missing heartbeat shows as an empty string, while a missing group or organization is null.
  EXPECT_EQ(infos[1].at("terminal").at("last_online_time"), "");
  EXPECT_TRUE(infos[1].at("group").is_null());
  EXPECT_TRUE(infos[1].at("organization").is_null());

  // One batch per kind, then one more for the path organizations not known yet.
  auto orgs = journal_.Of("organizations");
  ASSERT_EQ(orgs.size(), 2u);
  // The first batch holds the organization ids of the page, in terminal order.
  EXPECT_EQ(orgs[0].ids, (std::vector<std::string>{"own", "lost"}));
  // The second batch asks again for lost, which the first did not find, then for the path ids
  // still unknown. The path's own is left out because the first batch answered it.
  EXPECT_EQ(orgs[1].ids, (std::vector<std::string>{"lost", "root", "mid"}));
  ASSERT_EQ(journal_.Of("heartbeats").size(), 1u);
  EXPECT_EQ(journal_.Of("heartbeats")[0].ids, (std::vector<std::string>{"t1", "t2"}));
}

TEST_F(TerminalListLogic, OrganizationWithoutPathShowsNullPathNames) {
  terminals_->page = {MakeTerminal("t1", "flat")};
  // With no path ids there are no names to resolve, and the client gets null rather than an empty
  // array.
  organizations_->known = {MakeOrganization("flat", "Flat")};
  json::value data = Data(List(R"({"paging":{"offset":0,"limit":20}})"));
  ASSERT_TRUE(data.is_object());
  const auto& org = data.at("terminal_infos").at(0).at("organization");
  EXPECT_EQ(org.at("name"), "Flat");
  EXPECT_TRUE(org.at("full_path_name").is_null());
  EXPECT_EQ(journal_.Of("organizations").size(), 1u);  // nothing missing: no extra lookup
}

// Terminals as the backend delivers them carry no group: the group lookup is not made for them.
TEST_F(TerminalListLogic, EmptyGroupIdsAddNothingToTheGroupLookup) {
  struct Case {
    std::string name;
    std::vector<std::string> groups;  // one per terminal
    // One inner list per lookup made, so {} expects no lookup at all, which differs from one
    // lookup with no ids.
    std::vector<std::vector<std::string>> asked;
  };
  const std::vector<Case> cases = {
      {"none", {"", "", ""}, {}},
      {"some", {"", "g1", "g2"}, {{"g1", "g2"}}},
      {"repeated", {"g1", "", "g1"}, {{"g1", "g1"}}},
  };
  for (const auto& c : cases) {
    // The cases share one fixture, so the lookups and the page of the previous case have to go
    // first.
    journal_.calls.clear();
    terminals_->page.clear();
    for (size_t i = 0; i < c.groups.size(); ++i)
      terminals_->page.push_back(MakeTerminal("t" + std::to_string(i), "", c.groups[i]));
    json::value data = Data(List(R"({"paging":{"offset":0,"limit":20}})"));
    ASSERT_TRUE(data.is_object()) << c.name;
    EXPECT_EQ(data.at("count"), 3) << c.name;
    std::vector<std::vector<std::string>> asked;
    // For g1, "", g1 this collects a single lookup of g1, g1: empty ids are dropped, repeated ones
    // are kept.
    for (const auto& l : journal_.Of("groups")) asked.push_back(l.ids);
    EXPECT_EQ(asked, c.asked) << c.name;
    // No group is known to the fake here, so the part is null even for the terminals whose group
    // was asked for.
    for (const auto& info : data.at("terminal_infos").as_array()) EXPECT_TRUE(info.at("group").is_null()) << c.name;
  }
}

// Each lookup waits for the other two to start: run one after another, none of them would meet.
TEST_F(TerminalListLogic, DetailLookupsRunAtOnce) {
  // Three is one lookup of each kind. With a higher number the lookups would wait out the 20
  // seconds and report that they had not met.
  journal_.meet = 3;
  // The group ids are needed: without them the group lookup is skipped and only two lookups would
  // start.
  terminals_->page = {MakeTerminal("t1", "own", "g1"), MakeTerminal("t2", "own", "g2")};
  // The organization is known and has no path, so no second organization batch follows and each
  // kind has exactly one call to check.
  organizations_->known = {MakeOrganization("own", "Own")};
  json::value data = Data(List(R"({"paging":{"offset":0,"limit":20}})"));
  ASSERT_TRUE(data.is_object());
  for (const char* kind : {"groups", "organizations", "heartbeats"}) {
    auto calls = journal_.Of(kind);
    ASSERT_EQ(calls.size(), 1u) << kind;
    EXPECT_TRUE(calls[0].met) << kind << " ran while another lookup had not started";
  }
}

// The lookups with nothing to look up are not run, and the last one runs on the request's own
// thread: a page without groups hands only the organization lookup to the pool.
TEST_F(TerminalListLogic, DetailLookupsHandOffOnlyWhatRunsBesideTheRequest) {
  struct Case {
    std::string name;
    std::vector<std::string> groups;
    // Number of tasks given to the pool. With g1 on the page these are the group and organization
    // lookups, while heartbeats stay with the request.
    int handed_off;
  };
  for (const auto& c : std::vector<Case>{{"without groups", {"", ""}, 1}, {"with groups", {"g1", ""}, 2}}) {
    journal_.calls.clear();
    terminals_->page = {MakeTerminal("t1", "own", c.groups[0]), MakeTerminal("t2", "own", c.groups[1])};
    organizations_->known = {MakeOrganization("own", "Own")};
    // Starts each case from zero, so that neither server start-up nor the previous case is
    // counted.
    pool_->submitted = 0;
    json::value data = Data(List(R"({"paging":{"offset":0,"limit":20}})"));
    ASSERT_TRUE(data.is_object()) << c.name;
    EXPECT_EQ(data.at("count"), 2) << c.name;
    EXPECT_EQ(pool_->submitted.load(), c.handed_off) << c.name;
    // The heartbeat lookup did run although the pool count leaves it out. The organization check
    // below likewise rules out a second batch.
    EXPECT_EQ(journal_.Of("heartbeats").size(), 1u) << c.name;
    EXPECT_EQ(journal_.Of("organizations").size(), 1u) << c.name;
  }
}

TEST_F(TerminalListLogic, FailedLookupFailsThePage) {
  struct Case {
    std::string name;
    // Run after the common reset, so each case switches on only the failures it names.
    std::function<void()> arrange;
    int code;
  };
  const std::vector<Case> cases = {
      {"terminals", [&] { terminals_->fail = true; }, kTerminalDown.Code()},
      {"groups", [&] { groups_->fail_batch = true; }, kGroupDown.Code()},
      {"organizations", [&] { organizations_->fail_on_call = 1; }, kOrganizationDown.Code()},
      {"path organizations", [&] { organizations_->fail_on_call = 2; }, kOrganizationDown.Code()},
      {"heartbeats only", [&] { runtime_->fail = true; }, kHeartbeatDown.Code()},
      // The first failure in lookup order wins.
      {"groups and heartbeats",
       [&] {
         groups_->fail_batch = true;
         runtime_->fail = true;
       },
       kGroupDown.Code()},
      {"organizations and heartbeats",
       [&] {
         organizations_->fail_on_call = 1;
         runtime_->fail = true;
       },
       kOrganizationDown.Code()},
  };
  for (const auto& c : cases) {
    *terminals_ = FakeTerminals{};
    // The group id makes sure the group lookup is made, otherwise its failure could not show.
    terminals_->page = {MakeTerminal("t1", "own", "g1")};
    // The fake does not know "up", which forces a second organization batch. The "path
    // organizations" case fails exactly that one.
    organizations_->known = {MakeOrganization("own", "Own", {"up", "own"})};
    // These fakes hold a reference to the journal and so cannot be assigned a fresh object as the
    // terminal fake is; their flags are put back one by one.
    groups_->fail_batch = false;
    organizations_->fail_on_call = 0;
    runtime_->fail = false;
    journal_.calls.clear();
    c.arrange();
    for (const std::string route : {"/api/v2/terminal/list", "/api/v2/terminal/list/multiinone"}) {
      // Needed for each route, not just each case: fail_on_call counts journal entries, and with
      // those of the first route still there the second route's first call would no longer be
      // number 1.
      journal_.calls.clear();
      auto body = List(R"({"paging":{"offset":0,"limit":20},"multiInOne_condition_fuzzy":""})", route);
      EXPECT_EQ(body.at("code"), c.code) << c.name << " " << route << ": " << body;
      // The data member may be absent or null, but a failed lookup must not deliver a partial
      // page.
      EXPECT_FALSE(body.as_object().contains("data") && !body.at("data").is_null()) << c.name << ": " << body;
    }
  }
}

TEST_F(TerminalListLogic, GroupNameAndNoOrganizationExtendTheFilter) {
  entity::TerminalGroup a, b;
  a.Id = "ga";
  b.Id = "gb";
  groups_->named = {a, b};
  // The page stays empty because only the request sent to the backend matters here; the total
  // shows that the backend's answer was used.
  terminals_->total = 5;
  auto body = List(R"({"paging":{"offset":3,"limit":7},"filter":{
      "group_filter":{"match_mode":0,"group_ids":["g0","ga"],"group_name_fuzzy":"night"},
      "organization_filter":{"match_mode":0,"organization_ids":["org-none"],"need_none_organization":true}}})");
  EXPECT_EQ(Data(body), json::parse(R"({"count":0,"total":5,"terminal_infos":[]})"));

  ASSERT_EQ(groups_->by_name.size(), 1u);
  ASSERT_TRUE(groups_->by_name[0]);
  EXPECT_EQ(groups_->by_name[0]->NameFilterFuzzy, "night");
  ASSERT_EQ(terminals_->filters.size(), 1u);
  const auto& f = terminals_->filters[0];
  ASSERT_TRUE(f && f->GroupFilter && f->OrganizationFilter);
  // The client's ids come first, then those found by name, without removing duplicates: g0, ga
  // followed by ga, gb.
  EXPECT_EQ(f->GroupFilter->GroupIds, (std::vector<std::string>{"g0", "ga", "ga", "gb"}));
  // The configured default organization is appended even though the client already sent it, hence
  // twice.
  EXPECT_EQ(f->OrganizationFilter->OrganizationIds, (std::vector<std::string>{"org-none", "org-none"}));
  ASSERT_TRUE(terminals_->pagings[0]);
  EXPECT_EQ(terminals_->pagings[0]->Offset, 3u);
  EXPECT_EQ(terminals_->pagings[0]->Limit, 7u);
}

// A group name that names no group cannot widen an in-groups condition to every terminal.
TEST_F(TerminalListLogic, GroupNameMatchingNoGroup) {
  struct Case {
    std::string name;
    std::string group_filter;
    bool lists;                                              // the terminal backend is asked
    // Without a value, the backend must receive a group filter whose ids are not set.
    std::optional<std::vector<std::string>> sent_group_ids;  // when asked
  };
  const std::vector<Case> cases = {
      {"in groups, no ids", R"({"match_mode":0,"group_name_fuzzy":"nothing"})", false, {}},
      {"in groups, empty ids", R"({"match_mode":0,"group_ids":[],"group_name_fuzzy":"nothing"})", false, {}},
      {"in groups, client ids", R"({"match_mode":0,"group_ids":["g1"],"group_name_fuzzy":"nothing"})", true,
       std::vector<std::string>{"g1"}},
      {"not in groups", R"({"match_mode":1,"group_name_fuzzy":"nothing"})", true, std::nullopt},
  };
  // The backend would answer one terminal and a total of 9, so a reply with total 0 can't have
  // come from it. The groups found by name are empty by default.
  terminals_->page = {MakeTerminal("t1", "")};
  terminals_->total = 9;
  for (const auto& c : cases) {
    terminals_->filters.clear();
    terminals_->pagings.clear();
    auto body = List(R"({"paging":{"offset":0,"limit":20},"filter":{"group_filter":)" + c.group_filter + "}}");
    json::value data = Data(body);
    ASSERT_TRUE(data.is_object()) << c.name << ": " << body;
    // An in-groups condition left with no ids matches nothing, so the reply is an empty page made
    // without asking the backend.
    if (!c.lists) {
      EXPECT_EQ(data, json::parse(R"({"count":0,"total":0,"terminal_infos":[]})")) << c.name;
      EXPECT_TRUE(terminals_->filters.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(data.at("count"), 1) << c.name;
    EXPECT_EQ(data.at("total"), 9) << c.name;
    ASSERT_EQ(terminals_->filters.size(), 1u) << c.name;
    ASSERT_TRUE(terminals_->filters[0] && terminals_->filters[0]->GroupFilter) << c.name;
    // With client ids, g1 alone remains and the listing goes ahead. For "not in groups" the ids
    // stay unset, since there is no group to exclude.
    EXPECT_EQ(terminals_->filters[0]->GroupFilter->GroupIds, c.sent_group_ids) << c.name;
  }
}

TEST_F(TerminalListLogic, FilterWithoutGroupOrOrganizationConditions) {
  struct Case {
    std::string name;
    std::string body;
    // Whether the backend receives a filter at all; a request without one must not turn into an
    // empty filter.
    bool filter;
  };
  const std::vector<Case> cases = {
      {"no filter", R"({"paging":{"offset":0,"limit":1}})", false},
      {"other members only", R"({"paging":{"offset":0,"limit":1},"filter":{"hostname_filter":"web"}})", true},
      {"no need of none",
       R"({"paging":{"offset":0,"limit":1},"filter":{"organization_filter":{"match_mode":0,"need_none_organization":false}}})",
       true},
  };
  for (const auto& c : cases) {
    terminals_->filters.clear();
    // Called for its check that the code is 0; the returned data is not needed.
    Data(List(c.body));
    ASSERT_EQ(terminals_->filters.size(), 1u) << c.name;
    const auto& f = terminals_->filters[0];
    EXPECT_EQ(f.has_value(), c.filter) << c.name;
    if (f) {
      EXPECT_FALSE(f->GroupFilter) << c.name;
      // Either form is accepted, no organization filter or one without ids, as long as
      // need_none_organization set to false adds no id.
      EXPECT_TRUE(!f->OrganizationFilter || !f->OrganizationFilter->OrganizationIds) << c.name;
    }
  }
  // Holds over all three cases: without a group name in the request, no lookup by name is made.
  EXPECT_TRUE(groups_->by_name.empty());
}

TEST_F(TerminalListLogic, FailedGroupNameLookupFailsBeforeListing) {
  // The name has to be resolved before the filter is complete, so this failure must end the
  // request before terminals are listed.
  groups_->fail_by_name = true;
  auto body = List(R"({"paging":{"offset":0,"limit":20},"filter":{"group_filter":{"match_mode":0,"group_name_fuzzy":"x"}}})");
  EXPECT_EQ(body.at("code"), kGroupDown.Code()) << body;
  EXPECT_TRUE(terminals_->filters.empty());
}

TEST_F(TerminalListLogic, MultiInOnePassesTheKeywordAsItIs) {
  terminals_->page = {MakeTerminal("t1", "")};
  terminals_->total = 4;
  // The empty keyword is included because it must be passed on as well, not treated as a missing
  // condition.
  for (const std::string keyword : {"10.0.", ""}) {
    terminals_->keywords.clear();
    // The keyword is pasted into the JSON without escaping, so keywords added to the loop must not
    // contain quotes or backslashes.
    json::value data = Data(List(R"({"paging":{"offset":2,"limit":5},"multiInOne_condition_fuzzy":")" + keyword +
                                     R"("})",
                                 "/api/v2/terminal/list/multiinone"));
    ASSERT_TRUE(data.is_object());
    EXPECT_EQ(data.at("count"), 1);
    EXPECT_EQ(data.at("total"), 4);
    EXPECT_EQ(data.at("terminal_infos").at(0).at("terminal").at("id"), "t1");
    EXPECT_EQ(terminals_->keywords, std::vector<std::string>{keyword});
  }
}

TEST_F(TerminalListLogic, UnbindableRequestsAnswer300016) {
  for (const std::string route : {"/api/v2/terminal/list", "/api/v2/terminal/list/multiinone"}) {
    // In order: no paging, paging without a limit, paging of the wrong type, and a body that isn't
    // JSON.
    for (const std::string body : {R"({})", R"({"paging":{"offset":0}})", R"({"paging":"x"})", "not json"}) {
      auto r = List(body, route);
      EXPECT_EQ(r.at("code"), 300016) << route << " " << body << ": " << r;
    }
  }
  // Both services record calls before answering, so empty lists show that neither route got as far
  // as its backend.
  EXPECT_TRUE(terminals_->filters.empty());
  EXPECT_TRUE(terminals_->keywords.empty());
}

TEST_F(TerminalListLogic, LogsBindFailuresOfTheFilterListAndMissingDetails) {
  velk::testsupport::redis::LogCapture logs;
  List(R"({"paging":{"offset":0}})");
  List(R"({"paging":{"offset":0}})", "/api/v2/terminal/list/multiinone");
  // Both routes were sent an unbindable body, yet the shorter text below also counts one: only the
  // filter list logs the failure.
  EXPECT_EQ(logs.Count("ListTerminalInfoByFilterHandler parse request failed, err:"), 1u);
  EXPECT_EQ(logs.Count("parse request failed"), 1u);

  // Group, organization and heartbeat are all unknown to the fakes, so this one terminal yields
  // one log line per missing detail.
  terminals_->page = {MakeTerminal("t9", "lost", "gone")};
  Data(List(R"({"paging":{"offset":0,"limit":20}})"));
  EXPECT_EQ(logs.Count("find group from groups failed, groupId:gone"), 1u);
  EXPECT_EQ(logs.Count("find organization from organizations failed, organizationId:lost"), 1u);
  EXPECT_EQ(logs.Count("find heartbeat from heartbeats failed, terminalId:t9"), 1u);
  // The ids for the second organization batch: lost was asked for in the first and not found. The
  // closing space belongs to the searched text.
  EXPECT_EQ(logs.Count("needQueryOrganizationIds:[lost] "), 1u);
}

}  // namespace
