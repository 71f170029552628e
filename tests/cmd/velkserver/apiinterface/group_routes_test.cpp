// The seven routes of "/api/v2/application/apiinterface/group" and the three group routes of
// "/api/v2/application/apiinterface/relation" through the real server, over this process's
// database and Redis. Groups are local: no route here calls a backend.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <map>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "tests/support/http/posts_at_once.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
using velk::testing::FakeBackends;
using velk::testing::HttpReply;
using velk::testing::TestServer;

// Drives the group and relation routes of a real server over HTTP and checks the outcome twice: in
// the JSON answer, and in the rows read back with SQL. Tests seed groups and interfaces straight
// into the tables under ids they choose, call a route, then compare the answer's code and data
// with what the tables hold. The fixture is built anew for each test, so each gets its own server,
// while the database outlives them; the tables are therefore emptied before a test and the trigger
// one test plants is dropped on both sides of it.
class ApiInterfaceGroupRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    for (const char* t : {"api_interface", "api_interface_group", "api_interface_application_relation"})
      Sql(std::string("DELETE FROM ") + t);
    Sql("DROP TRIGGER IF EXISTS api_interface_refuse_update");
  }
  // The trigger lives in the database, not in the fixture: left behind, it would refuse updates of
  // api_interface in whatever runs next on the same tables.
  void TearDown() override { Sql("DROP TRIGGER IF EXISTS api_interface_refuse_update"); }

  // `path` is only the part after the common prefix, so "/group/id" and "/relation/group/add" both
  // go through here.
  HttpReply Call(const std::string& method, const std::string& path, const std::string& body) {
    return server_.Do(method, "/api/v2/application/apiinterface" + path, body,
                      {{"Content-Type", "application/json"}, {"Accept-Language", "en"}});
  }
  // Parsing throws on an answer that is not JSON, and `at` throws on a missing member, so such an
  // answer fails the test instead of passing as some code.
  static json::value Body(const HttpReply& r) { return json::parse(r.body); }
  static int64_t Code(const HttpReply& r) { return Body(r).at("code").to_number<int64_t>(); }
  // The data as compact text. Boost.JSON keeps members in the order they were parsed, so comparing
  // with a literal also pins the member order of the answer.
  static std::string Data(const HttpReply& r) { return json::serialize(Body(r).at("data")); }

  // A failed ASSERT returns from this helper only: the test is marked failed, but its next lines
  // still run.
  void Sql(const std::string& sql) { ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(sql)) << sql; }
  // Starts at -1 so that a query that fails cannot pass for a count of zero rows.
  int64_t Count(const std::string& sql) {
    int64_t n = -1;
    EXPECT_TRUE(server_.Context().DB->QueryRowxContext(velk::Context::Background(), sql).Scan({&n})) << sql;
    return n;
  }
  // Reads one text column of one row. A query that fails is reported and gives "", so an expected
  // "" rests on the check inside as well.
  std::string Text(const std::string& sql) {
    std::string v;
    EXPECT_TRUE(server_.Context().DB->QueryRowxContext(velk::Context::Background(), sql).Scan({&v})) << sql;
    return v;
  }
  std::string GroupOf(const std::string& id) { return Text("SELECT group_id FROM api_interface WHERE id = '" + id + "'"); }
  // Writes the row directly, without the create route, which gives the test a fixed id and lets it
  // make a group with editable = 0. The values are pasted into the statement, so they must hold no
  // quote.
  void SeedGroup(const std::string& id, const std::string& name, bool editable = true) {
    Sql("INSERT INTO api_interface_group (id, name, `comment`, create_by_user_id, create_by_user_name, editable) "
        "VALUES ('" + id + "', '" + name + "', 'c', 7, 'admin', " + (editable ? "1" : "0") + ")");
  }
  // Name and path are derived from the id, so distinct ids never clash: "i1" gets the path
  // "/p/i1". The group "0" stands for no group; it is also what an interface gets when it is
  // removed from one.
  void SeedApi(const std::string& id, const std::string& group, bool editable = true) {
    Sql("INSERT INTO api_interface (id, name, api_path, api_method, `comment`, group_id, editable, create_by_user_id, "
        "create_by_user_name) VALUES ('" + id + "', '" + id + "', '/p/" + id + "', 'GET', '', '" + group + "', " +
        (editable ? "1" : "0") + ", 1, 'admin')");
  }
  // Creates through the route, for tests that need a group as the server itself stores it. No
  // comment is sent, so the stored one is empty. The id is picked by the server and has to be
  // taken from the answer.
  std::string CreateGroup(const std::string& name) {
    auto r = Call("POST", "/group/create",
                  R"({"name":")" + name + R"(","editable":true,"create_by_user_id":7,"create_by_user_name":"admin"})");
    EXPECT_EQ(Code(r), 0) << r.body;
    return std::string(Body(r).at("data").at("api_interface_group").at("id").as_string());
  }

  // Declared before the server, which is given its address: members are built in this order and
  // destroyed in reverse, so the backends outlive the server.
  FakeBackends backends_;
  TestServer server_{{.backends = &backends_}};
};

TEST_F(ApiInterfaceGroupRoutes, CreateStoresTheGroupUnderANewIdAndRefusesATakenName) {
  auto r = Call("POST", "/group/create",
                R"({"name":"ops","comment":"c","editable":true,"create_by_user_id":7,"create_by_user_name":"admin"})");
  ASSERT_EQ(Code(r), 0) << r.body;
  auto group = Body(r).at("data").at("api_interface_group");
  std::string id(group.at("id").as_string());
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << id;
  // The id differs from run to run; a fixed one in its place lets the rest of the object be
  // compared as a single string.
  group.as_object()["id"] = "X";
  // The create answers with empty times, although a later read by id fills create_time. The
  // interfaces are null and the count is 0.
  EXPECT_EQ(json::serialize(group),
            R"({"id":"X","name":"ops","comment":"c","editable":true,"create_by_user_id":7,)"
            R"("create_by_user_name":"admin","create_time":"","update_time":"","api_interfaces":null,)"
            R"("api_interface_count":0})");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface_group WHERE id = '" + id +
                  "' AND name = 'ops' AND editable = 1 AND create_by_user_id = 7"),
            1);

  struct Case {
    const char* what;
    std::string body;
    int64_t code;
  };
  // A taken name has a code of its own, 300089, while a missing required field gives 300016. These
  // run after the first create, so the name "ops" is already held.
  const Case cases[] = {
      {"the same name again", R"({"name":"ops","create_by_user_id":7,"create_by_user_name":"admin"})", 300089},
      {"no name", R"({"create_by_user_id":7,"create_by_user_name":"admin"})", 300016},
      {"no creator name", R"({"name":"x","create_by_user_id":7})", 300016},
  };
  for (const auto& c : cases) EXPECT_EQ(Code(Call("POST", "/group/create", c.body)), c.code) << c.what;
  // Still the one row of the first create: the refused requests stored nothing.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface_group"), 1);
  EXPECT_TRUE(backends_->Calls().empty());
}

// Identical creates released at once, on one server or split over two sharing the database, store
// one group; the others answer "already exists".
TEST_F(ApiInterfaceGroupRoutes, ConcurrentCreatesOfOneNameStoreOneGroup) {
  TestServer second({.backends = &backends_});
  ASSERT_TRUE(second.ok()) << second.error();
  // The second round shows that the name is guarded across processes' connections to the shared
  // database, not just within one server.
  for (bool two_servers : {false, true}) {
    SCOPED_TRACE(two_servers ? "two servers" : "one server");
    // The first round leaves its group behind; without this delete the second round would see 50
    // refusals and no success.
    Sql("DELETE FROM api_interface_group");
    constexpr int kClients = 50;
    auto replies = velk::testing::PostAtOnce(kClients, [&](int i) {
      // With two servers the odd indices go to the second one, so 50 requests split 25 and 25.
      return velk::testing::RacedPost{
          two_servers && i % 2 ? second.Port() : server_.Port(), "/api/v2/application/apiinterface/group/create",
          R"({"name":"same","editable":true,"create_by_user_id":7,"create_by_user_name":"a"})"};
    });
    // Exactly one 0 and 49 times 300089: a timeout or any other code among the replies would add
    // an entry to the map and fail the comparison.
    EXPECT_EQ(velk::testing::CodesOf(replies), (std::map<int64_t, int>{{0, 1}, {300089, kClients - 1}}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface_group"), 1);
  }
}

TEST_F(ApiInterfaceGroupRoutes, ReadsFillCountAndInterfacesOnlyWhenAsked) {
  SeedGroup("g1", "ops");
  SeedGroup("g2", "empty");
  for (const char* id : {"i1", "i2", "i3"}) SeedApi(id, "g1");
  // Belongs to no group, so the counts of 3 below also show that interfaces outside g1 are left
  // out.
  SeedApi("i4", "0");

  auto plain = Call("POST", "/group/id", R"({"id":"g1"})");
  ASSERT_EQ(Code(plain), 0) << plain.body;
  auto g = Body(plain).at("data").at("api_interface_group");
  EXPECT_EQ(g.at("name").as_string(), "ops");
  EXPECT_TRUE(g.at("api_interfaces").is_null());
  // Zero here means "not asked for", not "empty": g1 holds three interfaces.
  EXPECT_EQ(g.at("api_interface_count").to_number<int64_t>(), 0);
  EXPECT_FALSE(g.at("create_time").as_string().empty());

  // The two options are independent: asking for the count leaves the list null.
  auto counted = Body(Call("POST", "/group/id", R"({"id":"g1","response_option":{"need_api_interface_count":true}})"));
  EXPECT_EQ(counted.at("data").at("api_interface_group").at("api_interface_count").to_number<int64_t>(), 3);
  EXPECT_TRUE(counted.at("data").at("api_interface_group").at("api_interfaces").is_null());

  auto listed = Body(Call("POST", "/group/id", R"({"id":"g1","response_option":{"need_api_interfaces":true}})"));
  const auto& apis = listed.at("data").at("api_interface_group").at("api_interfaces").as_array();
  ASSERT_EQ(apis.size(), 3u);
  for (const auto& a : apis) EXPECT_EQ(a.at("group_id").as_string(), "g1");

  // Even when the list is asked for, a group without interfaces answers null, not an empty array.
  auto none = Body(Call("POST", "/group/id", R"({"id":"g2","response_option":{"need_api_interfaces":true}})"));
  EXPECT_TRUE(none.at("data").at("api_interface_group").at("api_interfaces").is_null());

  EXPECT_EQ(Code(Call("POST", "/group/id", R"({"id":"nope"})")), 300088);
  EXPECT_EQ(Code(Call("POST", "/group/id", R"({})")), 300016);

  // A free name is a normal answer with code 0, unlike an unknown id, and the data then carries no
  // group member at all.
  auto free = Call("POST", "/group/name", R"({"name":"nobody"})");
  EXPECT_EQ(Code(free), 0);
  EXPECT_EQ(Data(free), R"({"exist":false})");
  auto held = Body(Call("POST", "/group/name", R"({"name":"ops","response_option":{"need_api_interface_count":true}})"));
  EXPECT_TRUE(held.at("data").at("exist").as_bool());
  EXPECT_EQ(held.at("data").at("api_interface_group").at("id").as_string(), "g1");
  EXPECT_EQ(held.at("data").at("api_interface_group").at("api_interface_count").to_number<int64_t>(), 3);
}

TEST_F(ApiInterfaceGroupRoutes, ListFiltersByNamePagesAndFillsEveryGroup) {
  SeedGroup("g1", "ops-a");
  SeedGroup("g2", "ops-b");
  SeedGroup("g3", "dev");
  // Gives the groups distinct creation times, 10:00:01 to 10:00:03, so that the order of the pages
  // does not hang on rows inserted within the same moment.
  for (int i = 1; i <= 3; ++i)
    Sql("UPDATE api_interface_group SET create_at = DATE_ADD('2024-03-05 10:00:00', INTERVAL " + std::to_string(i) +
        " SECOND) WHERE id = 'g" + std::to_string(i) + "'");
  SeedApi("i1", "g1");
  SeedApi("i2", "g2");
  SeedApi("i3", "g2");

  auto all = Body(Call("POST", "/group/list", R"({})"));
  EXPECT_EQ(all.at("data").at("total").to_number<int64_t>(), 3);
  EXPECT_EQ(all.at("data").at("count").to_number<int64_t>(), 3);

  // The filter keeps ops-a and ops-b, and offset 1 skips the first. So total is 2, the matches
  // before paging, while count is 1, the groups on this page, and the one left is g2.
  auto page = Call("POST", "/group/list",
                   R"({"filter":{"name_filter_fuzzy":"ops"},"paging":{"offset":1,"limit":5},)"
                   R"("response_option":{"need_api_interface_count":true}})");
  ASSERT_EQ(Code(page), 0) << page.body;
  auto data = Body(page).at("data");
  EXPECT_EQ(data.at("total").to_number<int64_t>(), 2);
  EXPECT_EQ(data.at("count").to_number<int64_t>(), 1);
  ASSERT_EQ(data.at("api_interface_groups").as_array().size(), 1u);
  EXPECT_EQ(data.at("api_interface_groups").at(0).at("id").as_string(), "g2");
  EXPECT_EQ(data.at("api_interface_groups").at(0).at("api_interface_count").to_number<int64_t>(), 2);

  auto nothing = Body(Call("POST", "/group/list", R"({"filter":{"name_filter_fuzzy":"zz"}})"));
  EXPECT_EQ(json::serialize(nothing.at("data")), R"({"total":0,"count":0,"api_interface_groups":null})");
}

TEST_F(ApiInterfaceGroupRoutes, DeleteChecksEveryGroupFirst) {
  SeedGroup("full", "full");
  SeedGroup("empty", "empty");
  SeedGroup("empty2", "empty2");
  SeedGroup("system", "system", false);
  SeedApi("i1", "full");
  struct Case {
    const char* what;
    std::string method, path, body;
    int64_t code;
  };
  // A group that still holds interfaces and one that is not editable share the code 300121. In the
  // batch, "empty" could be deleted by itself, but "full" beside it refuses the whole request.
  const Case cases[] = {
      {"a group that still holds an interface", "DELETE", "/group/delete", R"({"id":"full","delete_by_user_id":1})",
       300121},
      {"an unknown group", "DELETE", "/group/delete", R"({"id":"nope","delete_by_user_id":1})", 300088},
      {"a system group", "DELETE", "/group/delete", R"({"id":"system","delete_by_user_id":1})", 300121},
      {"no ids", "DELETE", "/group/delete/batch", R"({"ids":[],"delete_by_user_id":1})", 300016},
      {"one bad id among good ones", "DELETE", "/group/delete/batch",
       R"({"ids":["empty","full"],"delete_by_user_id":1})", 300121},
      {"no deleting user", "DELETE", "/group/delete", R"({"id":"empty"})", 300016},
  };
  for (const auto& c : cases) EXPECT_EQ(Code(Call(c.method, c.path, c.body)), c.code) << c.what;
  // All four seeded groups remain, including "empty", which the mixed batch listed before the bad
  // id.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface_group"), 4) << "nothing was deleted";

  auto one = Call("DELETE", "/group/delete", R"({"id":"empty","delete_by_user_id":1})");
  EXPECT_EQ(Code(one), 0) << one.body;
  EXPECT_EQ(Data(one), "{}");
  EXPECT_EQ(Code(Call("DELETE", "/group/delete/batch", R"({"ids":["empty2"],"delete_by_user_id":1})")), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface_group WHERE id IN ('empty', 'empty2')"), 0);
  EXPECT_EQ(Code(Call("POST", "/group/id", R"({"id":"empty"})")), 300088) << "the cached copy went with the row";
}

TEST_F(ApiInterfaceGroupRoutes, UpdateChangesTheGroupAndMovesOnlyEditableInterfacesTogether) {
  auto id = CreateGroup("ops");
  SeedGroup("other", "other");
  // The three interfaces cover a move out of another group, a move from no group, and one that is
  // not editable.
  SeedApi("e1", "other");
  SeedApi("e2", "0");
  SeedApi("s1", "other", false);
  ASSERT_EQ(Code(Call("POST", "/group/id", R"({"id":")" + id + R"("})")), 0);  // cached now

  auto r = Call("PUT", "/group/update",
                R"({"id":")" + id + R"(","name":"ops2","api_interface_ids":["e1","e2","s1"],"update_by_user_id":3})");
  ASSERT_EQ(Code(r), 0) << r.body;
  auto g = Body(r).at("data").at("api_interface_group");
  EXPECT_EQ(g.at("name").as_string(), "ops2");
  // The answer does not list the moved interfaces, so the moves are checked in the table.
  EXPECT_TRUE(g.at("api_interfaces").is_null());
  EXPECT_EQ(GroupOf("e1"), id);
  EXPECT_EQ(GroupOf("e2"), id);
  EXPECT_EQ(GroupOf("s1"), "other") << "a system interface keeps its group";
  auto read = Body(Call("POST", "/group/id", R"({"id":")" + id + R"("})"));
  EXPECT_EQ(read.at("data").at("api_interface_group").at("name").as_string(), "ops2") << "no stale cached copy";

  // An empty id is answered with code 0 and a null group, whereas an unknown id is refused with
  // 300088.
  auto blank = Call("PUT", "/group/update", R"({"id":"","name":"x","update_by_user_id":3})");
  EXPECT_EQ(Code(blank), 0);
  EXPECT_EQ(Data(blank), R"({"api_interface_group":null})");
  EXPECT_EQ(Code(Call("PUT", "/group/update", R"({"id":"nope","name":"x","update_by_user_id":3})")), 300088);

  // The move fails half way: the group's own change is rolled back with it.
  SeedApi("e3", "0");
  // Fires on updates of api_interface only: e3 had to be inserted before as a plain seed, and
  // changes to the group's own table still go through, so just the move fails.
  Sql("CREATE TRIGGER api_interface_refuse_update BEFORE UPDATE ON api_interface FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
  auto failed = Call("PUT", "/group/update",
                     R"({"id":")" + id + R"(","name":"ops3","comment":"new","api_interface_ids":["e3"],"update_by_user_id":3})");
  EXPECT_EQ(Code(failed), 300001) << failed.body;
  // Name and comment are read from the table, not through a route, so a cached copy cannot hide a
  // change that was kept. The old comment is "" because CreateGroup sent none.
  EXPECT_EQ(Text("SELECT name FROM api_interface_group WHERE id = '" + id + "'"), "ops2");
  EXPECT_EQ(Text("SELECT `comment` FROM api_interface_group WHERE id = '" + id + "'"), "");
  EXPECT_EQ(GroupOf("e3"), "0");
}

TEST_F(ApiInterfaceGroupRoutes, RelationRoutesMoveInterfacesInAndOutOfAGroup) {
  SeedGroup("gA", "a");
  SeedGroup("gB", "b");
  SeedApi("i1", "0");
  SeedApi("i2", "0");
  SeedApi("i3", "gB");

  struct Case {
    const char* what;
    std::string method, path, body;
    int64_t code;
  };
  // An empty list and an absent one are told apart: remove and update answer 300001 to [], while a
  // request without the field gets 300016.
  const Case refusals[] = {
      {"add to an unknown group", "POST", "/relation/group/add", R"({"group_id":"nope","api_interface_ids":["i1"]})",
       300088},
      {"remove from an unknown group", "DELETE", "/relation/group/remove",
       R"({"group_id":"nope","api_interface_ids":["i1"]})", 300088},
      {"update an unknown group", "PUT", "/relation/group/update", R"({"group_id":"nope","api_interface_ids":["i1"]})",
       300088},
      {"remove nothing", "DELETE", "/relation/group/remove", R"({"group_id":"gB","api_interface_ids":[]})", 300001},
      {"update with nothing", "PUT", "/relation/group/update", R"({"group_id":"gB","api_interface_ids":[]})", 300001},
      {"no ids at all", "POST", "/relation/group/add", R"({"group_id":"gA"})", 300016},
  };
  for (const auto& c : refusals) EXPECT_EQ(Code(Call(c.method, c.path, c.body)), c.code) << c.what;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM api_interface WHERE group_id = '0'"), 2) << "nothing moved";

  // Unlike remove and update, add accepts an empty list and does nothing.
  auto empty_add = Call("POST", "/relation/group/add", R"({"group_id":"gA","api_interface_ids":[]})");
  EXPECT_EQ(Code(empty_add), 0);
  EXPECT_EQ(Data(empty_add), "{}");

  ASSERT_EQ(Code(Call("POST", "/relation/group/add", R"({"group_id":"gA","api_interface_ids":["i1","i2"]})")), 0);
  EXPECT_EQ(GroupOf("i1"), "gA");
  EXPECT_EQ(GroupOf("i2"), "gA");

  // Taking i3 out of gA leaves it in gB, where it is.
  ASSERT_EQ(Code(Call("DELETE", "/relation/group/remove", R"({"group_id":"gA","api_interface_ids":["i1","i3"]})")), 0);
  // Removal puts the interface back to "0". The request as a whole succeeds even though i3 was not
  // in gA.
  EXPECT_EQ(GroupOf("i1"), "0");
  EXPECT_EQ(GroupOf("i2"), "gA");
  EXPECT_EQ(GroupOf("i3"), "gB");

  // i2 goes from gA to gB in one step, without being removed first. Update adds to the group
  // rather than replacing its contents.
  ASSERT_EQ(Code(Call("PUT", "/relation/group/update", R"({"group_id":"gB","api_interface_ids":["i2"]})")), 0);
  EXPECT_EQ(GroupOf("i2"), "gB");
  EXPECT_EQ(GroupOf("i3"), "gB") << "the group keeps what is not listed";
  EXPECT_TRUE(backends_->Calls().empty());
}

}  // namespace
