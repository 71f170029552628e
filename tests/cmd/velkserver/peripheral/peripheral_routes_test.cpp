// The twelve peripheral routes through the real server over HTTP, on this process's MariaDB
// database: peripherals, groups, memberships, the group deletion's one transaction and the batch
// unlink that stops abnormally.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/velkserver/internal/svc/peripheral_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "framework/logger/logger.h"
#include "framework/utils/text.h"
#include "pkg/entity/error_code.h"
#include "pkg/repository/peripheral/peripheral_repository.h"
#include "pkg/service/peripheral/terminal_peripheral_service.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
namespace entity = velk::entity;
using velk::testing::HttpReply;
using velk::testing::TestServer;

// Sends requests to the peripheral routes of a real server and compares the answers with the rows
// in its database. The fixture starts a server for each test and empties the three tables, and its
// helpers build peripherals, groups and links through the routes themselves while SQL counts
// verify the outcome. Refusals arrive as HTTP 200 with a nonzero "code", so the helpers check
// status and code separately. The tests outside the fixture start their own server, because they
// must replace the logger or wrap the repository before it serves.
constexpr const char* kBase = "/api/v2/terminal/peripheral";
// A JSON member without its braces, to be spliced into a larger body: "{" + kPage + "}" is a
// complete list request. The limit of 100 is far above the few rows a test creates, so one page
// holds them all.
constexpr const char* kPage = R"("paging":{"offset":0,"limit":100})";

// Expects status 200 even for a refused request, since the refusal is in the body. Text that is
// not JSON throws and fails the test; JSON that is not an object is reported and replaced by an
// empty object.
json::object Body(const HttpReply& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  json::value v = json::parse(r.body);
  EXPECT_TRUE(v.is_object()) << r.body;
  return v.is_object() ? v.as_object() : json::object{};
}
int64_t Code(const HttpReply& r) { return Body(r)["code"].as_int64(); }
// Checks for success as well as unpacking, so some tests call it and drop the result. An answer
// without "data" gives an empty object.
json::object Data(const HttpReply& r) {
  auto b = Body(r);
  EXPECT_EQ(b["code"].as_int64(), 0) << r.body;
  return b.contains("data") ? b["data"].as_object() : json::object{};
}
std::string Str(const json::value& v) { return std::string(v.as_string()); }

// The character check stands beside the parse so that an upper-case letter is refused whatever the
// parser accepts; the parse must then yield a value too.
bool IsBase36Id(const std::string& id) {
  return !id.empty() && id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") == std::string::npos &&
         velk::framework::utils::ParseBase36(id).has_value();
}

// GoogleTest builds a new fixture object for each test, so each one gets its own server. The
// tables outlive that object, which is why SetUp has to empty them.
class PeripheralRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come first: the deletes below go through the database handle of this server's context.
    ASSERT_TRUE(server_.ok()) << server_.error();
    Sql("DELETE FROM terminal_peripheral");
    Sql("DELETE FROM terminal_peripheral_group");
    Sql("DELETE FROM terminal_peripherals_group_relations");
  }

  // For statements whose rows are not wanted. A failure ends this helper and marks the test as
  // failed, but the test itself goes on.
  void Sql(const std::string& sql, velk::framework::database::Args args = {}) {
    auto r = server_.Context().DB->ExecContext(ctx_, sql, std::move(args));
    ASSERT_TRUE(r) << sql << ": " << r.error().Text();
  }
  int64_t Count(const std::string& sql, velk::framework::database::Args args = {}) {
    // Starts at a value that COUNT(*) cannot give, so a result that was never written does not
    // pass for zero rows.
    int64_t n = -1;
    auto s = server_.Context().DB->QueryRowxContext(ctx_, sql, std::move(args)).Scan({&n});
    EXPECT_TRUE(s) << sql << ": " << (s ? "" : s.error().Text());
    return n;
  }
  bool PeripheralExists(const std::string& id) {
    return Count("SELECT COUNT(*) FROM terminal_peripheral WHERE id = ?", {id}) == 1;
  }
  // Asks for exactly one row, so a pair stored twice counts as not linked and fails the test as
  // well.
  bool Linked(const std::string& peripheral, const std::string& group) {
    return Count("SELECT COUNT(*) FROM terminal_peripherals_group_relations WHERE peripheral_id = ? AND group_id = ?",
                 {peripheral, group}) == 1;
  }

  // The path is appended to kBase; an empty one addresses the peripheral route itself.
  HttpReply Post(const std::string& path, const std::string& body) { return server_.Post(kBase + path, body); }
  HttpReply Put(const std::string& path, const std::string& body) { return server_.Put(kBase + path, body); }
  HttpReply Delete(const std::string& path, const std::string& body) { return server_.Delete(kBase + path, body); }

  // The arguments are pasted into the JSON unescaped, so they must not contain quotes or
  // backslashes. The pair must also be unused in this test: a second creation is refused, and
  // reading its id then fails.
  std::string NewPeripheral(const std::string& pid, const std::string& vid) {
    auto r = Post("", R"({"pid":")" + pid + R"(","vid":")" + vid + R"(","brand":"b"})");
    return Str(Data(r)["peripheral"].as_object()["id"]);
  }
  // The comment is sent even when empty. As above, the name goes in unescaped and must not be
  // taken already.
  std::string NewGroup(const std::string& name, const std::string& comment = "") {
    auto r = Post("/group", R"({"group_name":")" + name + R"(","comment":")" + comment + R"("})");
    return Str(Data(r)["group"].as_object()["id"]);
  }
  void Link(const std::string& peripheral, const std::string& group) {
    auto r = Post("/relation", R"({"peripheral_id":")" + peripheral + R"(","group_id":")" + group + R"("})");
    ASSERT_EQ(Code(r), 0) << r.body;
  }
  // The ids of a list answer, checking that "count" counts them.
  std::multiset<std::string> Listed(const HttpReply& r, int64_t* total = nullptr) {
    // Works for groups as well, because the group list is answered under "peripherals" too. A
    // multiset ignores order but keeps repeats, so an id listed twice differs from one listed
    // once. "count" covers the page, while "total" covers all matches and is handed out on
    // request.
    auto d = Data(r);
    std::multiset<std::string> ids;
    for (const auto& p : d["peripherals"].as_array()) ids.insert(Str(p.as_object().at("id")));
    EXPECT_EQ(d["count"].as_int64(), static_cast<int64_t>(ids.size()));
    if (total) *total = d["total"].as_int64();
    return ids;
  }

  velk::Context ctx_;
  TestServer server_;
};

// ---- peripherals ----------------------------------------------------------------------------------

TEST_F(PeripheralRoutes, CreateStoresSourceTypeOneAndAnswersABase36IdThenRefusesTheSamePair) {
  auto first = Data(Post("", R"({"pid":"0781","vid":"5567","brand":"X"})"));
  auto p = first["peripheral"].as_object();
  const std::string id = Str(p["id"]);
  EXPECT_TRUE(IsBase36Id(id)) << id;
  // Comparing the whole text fixes the set of fields, their order and the empty strings for what
  // was not sent. The source type is not part of the answer, so it is checked in the table below.
  EXPECT_EQ(json::serialize(p), R"({"id":")" + id +
                                    R"(","pid":"0781","vid":"5567","hostname":"","register_code":"","brand":"X",)"
                                    R"("manufacturer":"","comment":""})");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_peripheral WHERE id = ? AND source_type = 1", {id}), 1);

  // Another brand does not make it another peripheral: the pid and vid pair alone decides that it
  // is taken.
  auto again = Body(Post("", R"({"pid":"0781","vid":"5567","brand":"Y"})"));
  EXPECT_EQ(again["code"].as_int64(), 300024);
  EXPECT_FALSE(again.contains("data"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_peripheral"), 1);
  EXPECT_TRUE(PeripheralExists(id)) << "the first keeps its id";
}

TEST_F(PeripheralRoutes, FourByteCharactersAreStoredAndReadBack) {
  // Four bytes in UTF-8, one more than MariaDB's utf8mb3 character set can store, so both the
  // columns and the connection must use utf8mb4.
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600
  auto created = Data(Post("", R"({"pid":"e1","vid":"e2","brand":")" + smile + R"(","comment":"a)" + smile + R"("})"));
  const std::string id = Str(created["peripheral"].as_object()["id"]);
  EXPECT_EQ(Str(created["peripheral"].as_object()["brand"]), smile);
  auto list = Data(Post("/list", std::string("{") + kPage + "}"));
  ASSERT_EQ(list["peripherals"].as_array().size(), 1u);
  auto read = list["peripherals"].as_array()[0].as_object();
  EXPECT_EQ(Str(read["id"]), id);
  EXPECT_EQ(Str(read["brand"]), smile);
  EXPECT_EQ(Str(read["comment"]), "a" + smile);
  // Looks the character up in the table through a bound parameter, so the check does not rest on
  // the routes' own reading.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_peripheral WHERE brand = ?", {smile}), 1);
}

TEST_F(PeripheralRoutes, CreateRefusesEachMissingPartWithItsCode) {
  // The first case leaves both pid and brand empty and gets 300021, so pid and vid are checked
  // before the brand, whose own code is 300022. A field that is absent or of the wrong type gets
  // 300016 instead, which sets it apart from one sent empty.
  struct Case {
    const char* body;
    int64_t code;
  } cases[] = {
      {R"({"pid":"","vid":"1","brand":""})", 300021},  {R"({"pid":"1","vid":"","brand":"X"})", 300021},
      {R"({"pid":"1","vid":"2","brand":""})", 300022}, {R"({"vid":"2","brand":"X"})", 300016},
      {R"({"pid":1,"vid":"2","brand":"X"})", 300016},
  };
  for (const auto& c : cases) {
    auto b = Body(Post("", c.body));
    EXPECT_EQ(b["code"].as_int64(), c.code) << c.body;
    EXPECT_FALSE(b.contains("data")) << c.body;
  }
  // No refused request may have left a row behind.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_peripheral"), 0);
}

// Requests racing on one pair all pass the existence check; the unique key lets one through.
TEST_F(PeripheralRoutes, ConcurrentCreatesOfOnePairStoreOne) {
  constexpr int kClients = 8;
  std::atomic<int> created{0}, refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      // A client for each thread, so the requests do not queue behind one another on a shared one
      // and can overlap in the server.
      velk::testing::HttpClient c(server_.Port());
      auto r = c.Post(std::string(kBase), R"({"pid":"aaaa","vid":"bbbb","brand":"race"})");
      // A reply with any other code raises neither counter, so the expected 1 created and 7
      // refused also prove that all 8 clients got one of the two answers.
      auto code = json::parse(r.body).as_object()["code"].as_int64();
      if (code == 0) ++created;
      if (code == 300024) ++refused;
    });
  }
  // The threads hold references to the counters, so they must end before the totals are read and
  // before the counters go out of scope.
  for (auto& t : clients) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(refused.load(), kClients - 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_peripheral WHERE pid = 'aaaa'"), 1);
}

TEST_F(PeripheralRoutes, BatchCreateRecordsEachItemUnderPidThenVid) {
  const std::string item = R"({"pid":"0781","vid":"5567","brand":"X"})";
  // The first copy is stored and the second meets it as a duplicate, so one failing item does not
  // undo the one before it: total 2, success 1, one error.
  auto twice = Data(Post("/batch", R"({"peripherals":[)" + item + "," + item + "]}"));
  auto resp = twice["response"].as_object();
  EXPECT_EQ(resp["total"].as_int64(), 2);
  EXPECT_EQ(resp["success"].as_int64(), 1);
  EXPECT_TRUE(resp["successes"].is_null());
  ASSERT_EQ(resp["errors"].as_array().size(), 1u);
  auto err = resp["errors"].as_array()[0].as_object();
  // The key is the pid followed directly by the vid: "0781" and "5567" give "07815567".
  EXPECT_EQ(Str(err["key"]), "07815567");
  EXPECT_EQ(err["error"].as_object()["code"].as_int64(), 300024);
  EXPECT_FALSE(Str(err["error"].as_object()["message"]).empty());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_peripheral"), 1);

  auto good =
      Data(Post("/batch", R"({"peripherals":[{"pid":"1","vid":"1","brand":"a"},{"pid":"1","vid":"2","brand":"b"}]})"));
  // With no failed item there is no per-item report at all: the response is null, not a summary
  // with an empty error list.
  EXPECT_TRUE(good["response"].is_null()) << json::serialize(good);
  // One row from the first batch and two from this one; the tables are not emptied within a test.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_peripheral"), 3);

  auto none = Body(Post("/batch", R"({"peripherals":[]})"));
  EXPECT_EQ(none["code"].as_int64(), 300016);
  EXPECT_FALSE(none.contains("data"));
}

TEST_F(PeripheralRoutes, ListsEachPeripheralOnceAndByGroupItsMembers) {
  const std::string a = NewPeripheral("1", "1"), b = NewPeripheral("1", "2"), c = NewPeripheral("2", "1");
  const std::string g1 = NewGroup("one"), g2 = NewGroup("two");
  // Peripheral a belongs to two groups, so a listing that followed memberships would show it twice
  // and give a total of 4 instead of 3.
  Link(a, g1);
  Link(a, g2);
  Link(b, g1);

  int64_t total = 0;
  EXPECT_EQ(Listed(Post("/list", std::string("{") + kPage + "}"), &total), (std::multiset<std::string>{a, b, c}));
  EXPECT_EQ(total, 3);
  EXPECT_EQ(Listed(Post("/list/bygroup", R"({"group_id":")" + g1 + R"(",)" + kPage + "}"), &total),
            (std::multiset<std::string>{a, b}));
  EXPECT_EQ(total, 2);

  // Skipping one and taking one from a, b, c in order of creation leaves b.
  auto page = Data(Post("/list", R"({"paging":{"offset":1,"limit":1}})"));
  EXPECT_EQ(Str(page["peripherals"].as_array()[0].as_object()["id"]), b) << "oldest first";
  // An offset past the end is a success: the page is an empty array, not null, and the total still
  // reports both members.
  auto past = Data(Post("/list/bygroup", R"({"group_id":")" + g1 + R"(","paging":{"offset":5,"limit":5}})"));
  EXPECT_EQ(json::serialize(past), R"({"count":0,"total":2,"peripherals":[]})");

  auto empty_group = Body(Post("/list/bygroup", std::string(R"({"group_id":"",)") + kPage + "}"));
  EXPECT_EQ(empty_group["code"].as_int64(), 300019);
  EXPECT_EQ(Code(Post("/list", "{}")), 300016) << "paging is required";
}

// ---- groups ---------------------------------------------------------------------------------------

TEST_F(PeripheralRoutes, GroupCreateAndUpdateRefuseEmptyAndTakenNames) {
  const std::string g = NewGroup("printers", "first comment");
  EXPECT_TRUE(IsBase36Id(g)) << g;
  const std::string h = NewGroup("scanners", "kept comment");

  // Each reply is fetched while the array is initialised, in the order written, so all requests
  // have been sent before the loop checks the first code. An empty name has different codes on
  // create (300020) and on update (300019), while leaving the field out gives 300016.
  struct Case {
    const char* what;
    HttpReply reply;
    int64_t code;
  } cases[] = {
      {"create: name taken", Post("/group", R"({"group_name":"printers"})"), 300025},
      {"create: empty name", Post("/group", R"({"group_name":""})"), 300020},
      {"update: empty name", Put("/group", R"({"id":")" + h + R"(","group_name":""})"), 300019},
      {"update: empty id", Put("/group", R"({"id":"","group_name":"x"})"), 300019},
      {"update: unknown id", Put("/group", R"({"id":"nope","group_name":"x"})"), 300030},
      {"update: onto a used name", Put("/group", R"({"id":")" + h + R"(","group_name":"printers"})"), 300025},
      {"update: no group_name", Put("/group", R"({"id":")" + h + R"("})"), 300016},
  };
  for (auto& c : cases) {
    auto b = Body(c.reply);
    EXPECT_EQ(b["code"].as_int64(), c.code) << c.what;
    EXPECT_FALSE(b.contains("data")) << c.what;
  }
  // Just the two groups from the start: no refused create added one.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_peripheral_group"), 2);

  // Two rules in one request: a group may be sent its own current name without that counting as
  // taken, and an empty comment leaves the stored one unchanged. The answer carries the id and
  // name but no comment.
  auto kept = Data(Put("/group", R"({"id":")" + h + R"(","group_name":"scanners","comment":""})"));
  EXPECT_EQ(json::serialize(kept), R"({"group":{"id":")" + h + R"(","name":"scanners"}})");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_peripheral_group WHERE id = ? AND comment = 'kept comment'", {h}), 1);

  // A comment that is not empty does replace the stored one, along with the name.
  Data(Put("/group", R"({"id":")" + h + R"(","group_name":"flatbeds","comment":"new"})"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_peripheral_group WHERE id = ? AND name = 'flatbeds' AND "
                  "comment = 'new'",
                  {h}),
            1);
}

TEST_F(PeripheralRoutes, GroupListByExactNamesUnderPeripheralsWithIdAndNameOnly) {
  const std::string a = NewGroup("alpha", "c"), b = NewGroup("beta");
  NewGroup("gamma");
  int64_t total = 0;
  EXPECT_EQ(Listed(Post("/group/list", std::string("{") + kPage + "}"), &total).size(), 3u);
  EXPECT_EQ(total, 3);
  // The filter takes a list of names. The serialized text shows that an entry has an id and a name
  // and nothing more.
  auto one = Data(Post("/group/list", std::string(R"({"group_name":["beta"],)") + kPage + "}"));
  EXPECT_EQ(json::serialize(one), R"({"count":1,"total":1,"peripherals":[{"id":")" + b + R"(","name":"beta"}]})");
  // The total stays at 3, the number of matching groups, although the page lies beyond them.
  auto past = Data(Post("/group/list", R"({"paging":{"offset":9,"limit":9}})"));
  EXPECT_EQ(json::serialize(past), R"({"count":0,"total":3,"peripherals":[]})");
  (void)a;
}

// ---- memberships ----------------------------------------------------------------------------------

TEST_F(PeripheralRoutes, RelationsAreCheckedPeripheralFirstAndUnlinkKeepsThePeripheral) {
  const std::string p = NewPeripheral("1", "1"), g = NewGroup("g"), other = NewGroup("other");
  auto created = Data(Post("/relation", R"({"peripheral_id":")" + p + R"(","group_id":")" + g + R"("})"));
  EXPECT_TRUE(IsBase36Id(Str(created["id"])));
  EXPECT_EQ(Str(created["peripheral_id"]), p);
  EXPECT_EQ(Str(created["group_id"]), g);

  // Builds the body shared by link and unlink, and lets the cases below pass empty or unknown ids.
  auto rel = [&](const std::string& pid, const std::string& gid) {
    return R"({"peripheral_id":")" + pid + R"(","group_id":")" + gid + R"("})";
  };
  // The replies are fetched in order during initialisation, as a sequence against the one link
  // made above. The second case breaks two rules at once, an unknown peripheral and an empty
  // group, and gets the peripheral's code 300029, which shows which side is checked first. Empty
  // ids give 300018 or 300019, an unknown group 300030, and a pair that was never linked 300031.
  struct Case {
    const char* what;
    HttpReply reply;
    int64_t code;
  } cases[] = {
      {"link again", Post("/relation", rel(p, g)), 300026},
      {"unknown peripheral, empty group", Post("/relation", rel("nope", "")), 300029},
      {"empty peripheral", Post("/relation", rel("", g)), 300018},
      {"empty group", Post("/relation", rel(p, "")), 300019},
      {"unknown group", Post("/relation", rel(p, "nope")), 300030},
      {"unlink a pair never linked", Delete("/relation", rel(p, other)), 300031},
      {"unlink without peripheral", Delete("/relation", rel("", g)), 300018},
      {"unlink without group", Delete("/relation", rel(p, "")), 300019},
  };
  for (auto& c : cases) EXPECT_EQ(Code(c.reply), c.code) << c.what;
  // The refused links added nothing and the refused unlinks removed nothing, so the first link is
  // still the only one.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_peripherals_group_relations"), 1);

  auto unlinked = Data(Delete("/relation", rel(p, g)));
  // Unlinking answers with the pair alone, whereas creating the link also answered with the
  // relation's own id.
  EXPECT_EQ(json::serialize(unlinked), R"({"peripheral_id":")" + p + R"(","group_id":")" + g + R"("})");
  EXPECT_FALSE(Linked(p, g));
  EXPECT_TRUE(PeripheralExists(p));
}

TEST_F(PeripheralRoutes, BatchLinkRecordsEachItemUnderItsPeripheral) {
  const std::string p1 = NewPeripheral("1", "1"), p2 = NewPeripheral("2", "2"), g = NewGroup("g");
  auto item = [&](const std::string& pid) { return R"({"peripheral_id":")" + pid + R"(","group_id":")" + g + R"("})"; };
  // The third item repeats the first, so of 3 items 2 succeed. Its error is filed under the id of
  // p1, and both links made earlier in the batch stay.
  auto d = Data(Post("/relation/batch", R"({"relations":[)" + item(p1) + "," + item(p2) + "," + item(p1) + "]}"));
  auto resp = d["response"].as_object();
  EXPECT_EQ(resp["total"].as_int64(), 3);
  EXPECT_EQ(resp["success"].as_int64(), 2);
  ASSERT_EQ(resp["errors"].as_array().size(), 1u);
  EXPECT_EQ(Str(resp["errors"].as_array()[0].as_object()["key"]), p1);
  EXPECT_EQ(resp["errors"].as_array()[0].as_object()["error"].as_object()["code"].as_int64(), 300026);
  EXPECT_TRUE(Linked(p1, g));
  EXPECT_TRUE(Linked(p2, g));
  EXPECT_EQ(Code(Post("/relation/batch", R"({"relations":[]})")), 300016);
}

// The batch unlink is not implemented: once its body binds, the request stops abnormally. The
// server's catch answers 500 with an empty body, logs the failure and keeps serving.
TEST(PeripheralBatchUnlink, AnswersHttp500ChangesNothingAndTheServerKeepsServing) {
  auto sink = std::make_shared<velk::framework::logger::MemorySink>();
  const auto saved = velk::framework::logger::Default();
  // Has to happen before the server starts, so that what the server logs lands in the sink. The
  // previous logger is kept and put back afterwards.
  velk::framework::logger::SetDefault(velk::framework::logger::Logger(sink, velk::framework::logger::Level::Info));
  {
    // The inner block destroys the server before the logger is restored and the collected lines
    // are searched.
    TestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string base = kBase;
    // This test empties no table itself, so it uses a pid, vid and group name that the other tests
    // here do not.
    auto p = Data(server.Post(base, R"({"pid":"u1","vid":"u1","brand":"b"})"))["peripheral"].as_object()["id"];
    auto g = Data(server.Post(base + "/group", R"({"group_name":"unlink"})"))["group"].as_object()["id"];
    const std::string pair = R"({"peripheral_id":")" + Str(p) + R"(","group_id":")" + Str(g) + R"("})";
    Data(server.Post(base + "/relation", pair));

    // The pair is complete and really linked, so the body binds and the request gets as far as the
    // handler that stops.
    auto r = server.Delete(base + "/relation/batch", R"({"relations":[)" + pair + "]}");
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.body.empty()) << r.body;

    // Without group_id the body does not bind, so the usual 300016 comes back and the abnormal
    // stop is not reached. Being answered at all, right after the 500, also shows that the server
    // still runs.
    auto unbound = server.Delete(base + "/relation/batch", R"({"relations":[{"peripheral_id":"x"}]})");
    EXPECT_EQ(Code(unbound), 300016);
    auto listed = Data(server.Post(base + "/list/bygroup", R"({"group_id":")" + Str(g) + R"(",)" + kPage + "}"));
    EXPECT_EQ(listed["total"].as_int64(), 1) << "the membership stays";
  }
  velk::framework::logger::SetDefault(saved);
  bool logged = false;
  // Looks for a fragment of the message in any line, so other log output and its format do not
  // matter.
  for (const auto& line : sink->Lines()) logged = logged || line.find("not implement") != std::string::npos;
  EXPECT_TRUE(logged);
}

// ---- deleting a group -----------------------------------------------------------------------------

TEST_F(PeripheralRoutes, DeletingAGroupRemovesItsMembershipsAndOnlyItsUnsharedMembers) {
  // One peripheral for each outcome: a member of the deleted group alone, a member of both groups,
  // and one in no group.
  const std::string only = NewPeripheral("1", "1"), shared = NewPeripheral("2", "2"), loose = NewPeripheral("3", "3");
  const std::string gone = NewGroup("gone"), kept = NewGroup("kept");
  Link(only, gone);
  Link(shared, gone);
  Link(shared, kept);

  auto d = Body(Delete("/group", R"({"group_id":")" + gone + R"("})"));
  EXPECT_EQ(d["code"].as_int64(), 0);
  // Success carries an empty object as its data, not null and not the deleted group.
  EXPECT_EQ(json::serialize(d["data"]), "{}");

  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_peripheral_group WHERE id = ?", {gone}), 0);
  EXPECT_FALSE(PeripheralExists(only));
  EXPECT_TRUE(PeripheralExists(shared)) << "a member of another group stays";
  EXPECT_TRUE(PeripheralExists(loose));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_peripherals_group_relations WHERE group_id = ?", {gone}), 0);
  EXPECT_TRUE(Linked(shared, kept));
  // The surviving group is also read through its route, to show that the shared member is still
  // listed there.
  EXPECT_EQ(Listed(Post("/list/bygroup", R"({"group_id":")" + kept + R"(",)" + kPage + "}")),
            (std::multiset<std::string>{shared}));
}

TEST_F(PeripheralRoutes, DeletingAnUnknownGroupStillClearsItsLeftOverMemberships) {
  const std::string orphan = NewPeripheral("1", "1");
  // Written by SQL because the link route refuses an unknown group with 300030. No row in the
  // group table has the id 'ghost'.
  Sql("INSERT INTO terminal_peripherals_group_relations (id, peripheral_id, group_id) VALUES ('r1', ?, 'ghost')",
      {orphan});
  EXPECT_EQ(json::serialize(Data(Delete("/group", R"({"group_id":"ghost"})"))), "{}");
  // This was the peripheral's sole membership, so it is removed just as a member of an existing
  // group would be.
  EXPECT_FALSE(PeripheralExists(orphan));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM terminal_peripherals_group_relations"), 0);
  EXPECT_EQ(Code(Delete("/group", R"({"group_id":""})")), 300019);
}

// Forwards to the real repository, with chosen operations failing as a failed statement does.
class Faulty final : public velk::repository::TerminalPeripheralRepository {
 public:
  // Each flag makes one operation fail; with both false the wrapper behaves like the repository
  // inside it.
  struct Faults {
    bool get_group = false;
    bool delete_relations_of_group = false;
  };
  Faulty(std::shared_ptr<velk::repository::TerminalPeripheralRepository> inner, Faults faults)
      : in_(std::move(inner)), faults_(faults) {}

  // The error that a failed statement is expected to produce; the tests below see it from the
  // routes as code 300001.
  static velk::Error DbError() { return entity::ServerInternalDatabaseOperatorFailed.Err(); }

  // Operations without a flag pass their arguments on and hand back the inner result unchanged, so
  // the rows they write are real.
  velk::Status CreatePeripheral(const velk::Context& c, const entity::TerminalPeripheral& p) override {
    return in_->CreatePeripheral(c, p);
  }
  velk::Status DeletePeripheral(const velk::Context& c, const std::string& id) override {
    return in_->DeletePeripheral(c, id);
  }
  velk::Result<entity::TerminalPeripheral> GetPeripheralById(const velk::Context& c, const std::string& id) override {
    return in_->GetPeripheralById(c, id);
  }
  velk::Result<std::vector<entity::TerminalPeripheral>> ListPeripheralsByFilter(
      const velk::Context& c, const entity::TerminalPeripheralFilter* f, const entity::Paging* p) override {
    return in_->ListPeripheralsByFilter(c, f, p);
  }
  velk::Result<int64_t> CountPeripheralsByFilter(const velk::Context& c,
                                                 const entity::TerminalPeripheralFilter* f) override {
    return in_->CountPeripheralsByFilter(c, f);
  }
  velk::Status CreateGroup(const velk::Context& c, const entity::TerminalPeripheralGroup& g) override {
    return in_->CreateGroup(c, g);
  }
  velk::Status UpdateGroup(const velk::Context& c, const entity::TerminalPeripheralGroup& g) override {
    return in_->UpdateGroup(c, g);
  }
  velk::Status DeleteGroup(const velk::Context& c, const std::string& id) override { return in_->DeleteGroup(c, id); }
  velk::Result<entity::TerminalPeripheralGroup> GetGroupById(const velk::Context& c, const std::string& id) override {
    // Fails before the inner repository is called, so no statement runs. This is a database
    // failure and not an empty result, a difference that the update test depends on.
    if (faults_.get_group) return velk::Fail(DbError());
    return in_->GetGroupById(c, id);
  }
  velk::Result<std::vector<entity::TerminalPeripheralGroup>> ListGroupsByFilter(
      const velk::Context& c, const entity::TerminalPeripheralGroupFilter* f, const entity::Paging* p) override {
    return in_->ListGroupsByFilter(c, f, p);
  }
  velk::Result<int64_t> CountGroupsByFilter(const velk::Context& c,
                                            const entity::TerminalPeripheralGroupFilter* f) override {
    return in_->CountGroupsByFilter(c, f);
  }
  velk::Status CreateRelation(const velk::Context& c, const entity::TerminalPeripheralGroupRelations& r) override {
    return in_->CreateRelation(c, r);
  }
  velk::Result<std::string> FindRelation(const velk::Context& c, const std::string& p, const std::string& g) override {
    return in_->FindRelation(c, p, g);
  }
  velk::Status DeleteRelation(const velk::Context& c, const std::string& id) override {
    return in_->DeleteRelation(c, id);
  }
  velk::Status DeleteRelationsByGroupId(const velk::Context& c, const std::string& g) override {
    // The memberships are left in place, and the caller sees a failed step after any work it has
    // already done in the same transaction.
    if (faults_.delete_relations_of_group) return velk::Fail(DbError());
    return in_->DeleteRelationsByGroupId(c, g);
  }
  velk::Status DeleteUnsharedPeripheralsOfGroup(const velk::Context& c, const std::string& g,
                                                entity::PeripheralSourceType s) override {
    return in_->DeleteUnsharedPeripheralsOfGroup(c, g, s);
  }
  // The transaction's repository must be wrapped again with the same flags. Returning the inner
  // one directly would drop the faults as soon as the service entered a transaction, and the
  // rollback test would see a normal deletion.
  std::shared_ptr<velk::repository::TerminalPeripheralRepository> UseTransaction(
      std::shared_ptr<velk::framework::database::ExtContext> ext) const override {
    return std::make_shared<Faulty>(in_->UseTransaction(std::move(ext)), faults_);
  }

 private:
  std::shared_ptr<velk::repository::TerminalPeripheralRepository> in_;
  Faults faults_;
};

// A full context whose peripheral service runs over the real repository wrapped in Faulty.
velk::testing::ServerOptions WithFaults(Faulty::Faults faults) {
  // The callback keeps its own copy of the flags because it is called after this function has
  // returned. It builds a new service over the wrapped repository, with the context's own id
  // generator and database, and leaves the context's repository as it was.
  velk::testing::ServerOptions o;
  o.arrange = [faults](velk::svc::ServiceContext& ctx) {
    auto& area = *ctx.Peripherals;
    auto repo = std::make_shared<Faulty>(area.PeripheralRepo, faults);
    area.TerminalPeripheralService = velk::service::NewTerminalPeripheralService(ctx.IDGenerator, repo, ctx.DB);
  };
  return o;
}

TEST(PeripheralGroupDeletion, AFailingLastStepRollsTheWholeDeletionBack) {
  // Creating and linking do not use the failing operation, so the setup below works through this
  // same server.
  TestServer server(WithFaults({.get_group = false, .delete_relations_of_group = true}));
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string base = kBase;
  const std::string p =
      Str(Data(server.Post(base, R"({"pid":"t1","vid":"t1","brand":"b"})"))["peripheral"].as_object()["id"]);
  const std::string g = Str(Data(server.Post(base + "/group", R"({"group_name":"tx"})"))["group"].as_object()["id"]);
  Data(server.Post(base + "/relation", R"({"peripheral_id":")" + p + R"(","group_id":")" + g + R"("})"));

  // The failure has to reach the client as the database code, not as a success with part of the
  // work done.
  EXPECT_EQ(Code(server.Delete(base + "/group", R"({"group_id":")" + g + R"("})")), 300001);

  auto& db = *server.Context().DB;
  velk::Context ctx;
  // Reads the tables directly through the server's database handle, since this test has no fixture
  // helpers. The start value of -1 cannot be taken for a count.
  auto count = [&](const char* sql, const std::string& id) {
    int64_t n = -1;
    EXPECT_TRUE(db.QueryRowxContext(ctx, sql, {id}).Scan({&n}));
    return n;
  };
  EXPECT_EQ(count("SELECT COUNT(*) FROM terminal_peripheral_group WHERE id = ?", g), 1) << "the group is back";
  EXPECT_EQ(count("SELECT COUNT(*) FROM terminal_peripheral WHERE id = ?", p), 1) << "its member is back";
  // The membership must still be there too, so that the group comes back with its member and not
  // as an empty group.
  EXPECT_EQ(count("SELECT COUNT(*) FROM terminal_peripherals_group_relations WHERE group_id = ?", g), 1);
}

// A failed statement is answered as the database failure it is, not as "group does not exist".
TEST(PeripheralGroupUpdate, AFailedLookupIsTheDatabaseCodeNotNotFound) {
  TestServer server(WithFaults({.get_group = true, .delete_relations_of_group = false}));
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string base = kBase;
  // Works although group lookups by id fail on this server: creating a group does not depend on
  // that lookup.
  const std::string g =
      Str(Data(server.Post(base + "/group", R"({"group_name":"lookup"})"))["group"].as_object()["id"]);
  // The group does exist. Taking the failed lookup for "no such group" would give 300030, the code
  // for an unknown id, and mislead the client.
  EXPECT_EQ(Code(server.Put(base + "/group", R"({"id":")" + g + R"(","group_name":"renamed"})")), 300001);
}

}  // namespace
