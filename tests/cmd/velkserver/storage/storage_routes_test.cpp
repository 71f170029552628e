// The network storage routes through the real server over the test database.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <latch>
#include <set>
#include <thread>

#include "cmd/velkserver/internal/svc/service_context.h"
#include "cmd/velkserver/internal/svc/storage_services.h"
#include "framework/database/database.h"
#include "pkg/entity/error_code.h"
#include "pkg/repository/storage/network_storage_repository.h"
#include "pkg/service/storage/network_storage_authorized_relation_service.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
using velk::testing::HttpClient;
using velk::testing::HttpReply;
using velk::testing::TestServer;

// The object is copied out of the local value, so callers can keep it after the reply is gone.
json::object Body(const HttpReply& r) {
  auto v = json::parse(r.body);
  return v.as_object();
}
int64_t Code(const HttpReply& r) { return Body(r).at("code").as_int64(); }

// All tests of the suite share one server and its database. Each test starts with both tables
// empty, and TearDown puts back a table that a test renamed, since the next SetUp could not delete
// from it otherwise.
class StorageRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_->ok()) << server_->error();
    // Storages and their grants live in separate tables, and both are cleared so that tests can
    // compare plain row counts.
    Sql("DELETE FROM network_storage");
    Sql("DELETE FROM network_storage_relation");
  }
  // gtest runs this even after a fatal assertion in the test body. Where nothing was renamed the
  // statements fail, which is expected and why they pass may_fail.
  void TearDown() override {
    // Tables a test took away come back for the next one.
    Sql("RENAME TABLE ns_saved TO network_storage", true);
    Sql("RENAME TABLE nsr_saved TO network_storage_relation", true);
  }
  // With may_fail set, the result is dropped and an error goes unreported. Otherwise the failing
  // statement is printed together with the database's error text.
  void Sql(const std::string& sql, bool may_fail = false) {
    auto r = server_->Context().DB->ExecContext(velk::Context::Background(), sql);
    if (!may_fail) {
      ASSERT_TRUE(r) << sql << ": " << r.error().Text();
    }
  }
  // Runs a query that yields a single number, such as a COUNT(*). The -1 remains if the query
  // fails, and no count can equal it.
  int64_t Rows(const std::string& sql) {
    int64_t n = -1;
    EXPECT_TRUE(server_->Context().DB->QueryRowxContext(velk::Context::Background(), sql).Scan({&n})) << sql;
    return n;
  }
  // Builds a valid create request in which only the name and the grants vary. The objects argument
  // is raw JSON array text, and neither argument is escaped.
  static std::string CreateBody(const std::string& name, const std::string& objects = "") {
    std::string b = R"({"name":")" + name +
                    R"(","address":"10.1.1.1:/export","protocol":"NFS","mount_mode":"RO","create_by_user_id":5,)"
                    R"("create_by_user_name":"root")";
    // An empty argument leaves the "objects" member out altogether, which is a different request
    // from sending an empty array.
    if (!objects.empty()) b += R"(,"objects":)" + objects;
    return b + "}";
  }
  // Creates through the route; the new storage's id.
  std::string Create(const std::string& name, const std::string& objects = "") {
    auto r = server_->Post("/api/v2/storage/create", CreateBody(name, objects));
    // A fatal assertion cannot be used in a function that returns a value, so a wrong code is
    // recorded here. If the answer also lacks "data", the lookup below throws and ends the test.
    EXPECT_EQ(Code(r), 0) << r.body;
    return std::string(Body(r).at("data").at("network_storage").at("id").as_string());
  }
  // Reads the grants back through the id route and flattens each to "type:id", so
  // {"object_type":4,"object_id":"u1"} becomes "4:u1". A set makes the comparison independent of
  // the order in which the server lists them.
  std::set<std::string> Objects(const std::string& id) {
    auto r = server_->Post("/api/v2/storage/id", R"({"id":")" + id + R"(","response_option":{"need_objects":true}})");
    std::set<std::string> out;
    auto data = Body(r).at("data").at("data").as_object();
    // The member may be missing when a storage has no grants, and that gives an empty set.
    if (auto* objs = data.if_contains("objects"))
      for (const auto& o : objs->as_array())
        out.insert(std::to_string(o.at("object_type").as_int64()) + ":" + std::string(o.at("object_id").as_string()));
    return out;
  }

  static std::unique_ptr<TestServer> server_;
  static void SetUpTestSuite() { server_ = std::make_unique<TestServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
};
std::unique_ptr<TestServer> StorageRoutes::server_;

TEST_F(StorageRoutes, CreateAnswersTheRecordWithoutObjectsAndGrantsThem) {
  // The two grants use different object types, 4 and 5, so the read below also shows that each
  // type is stored with its own id.
  auto r = server_->Post("/api/v2/storage/create", CreateBody("share", R"([{"object_type":4,"object_id":"u1"},)"
                                                                       R"({"object_type":5,"object_id":"g1"}])"));
  ASSERT_EQ(r.status, 200);
  auto body = Body(r);
  ASSERT_EQ(body.at("code").as_int64(), 0) << r.body;
  auto s = body.at("data").at("network_storage").as_object();
  EXPECT_FALSE(s.at("id").as_string().empty());
  EXPECT_EQ(s.at("name").as_string(), "share");
  EXPECT_EQ(s.at("protocol").as_string(), "NFS");
  EXPECT_EQ(s.at("mount_mode").as_string(), "RO");
  EXPECT_EQ(s.at("create_by_user_id").as_int64(), 5);
  // 19 is the length of a time written like "2021-05-06 07:08:09". The value depends on the clock,
  // so only its length is checked.
  EXPECT_EQ(s.at("create_time").as_string().size(), 19u);
  EXPECT_FALSE(s.contains("objects")) << "the create answer never carries the objects";
  const std::string id(s.at("id").as_string());
  // The create answer leaves the grants out, so a second request has to show that they were
  // stored.
  EXPECT_EQ(Objects(id), (std::set<std::string>{"4:u1", "5:g1"}));

  // Without a response_option the same route omits the objects, even though this storage has two.
  auto plain = server_->Post("/api/v2/storage/id", R"({"id":")" + id + R"("})");
  EXPECT_FALSE(Body(plain).at("data").at("data").as_object().contains("objects")) << plain.body;
  auto created_without = Create("bare");
  EXPECT_TRUE(Objects(created_without).empty());
}

TEST_F(StorageRoutes, CreateRefusals) {
  // This storage occupies the name for the "name taken" case and is the one row that may exist at
  // the end.
  Create("taken");
  // Empty required text answers 300002, a name in use 300122, and a missing member or a value
  // outside the accepted set 300016. The mount mode is matched by case: "RW" is accepted
  // elsewhere, "rw" is refused. Object type 1 is refused, while other tests create grants of types
  // 4, 5 and 6.
  struct Case {
    const char* name;
    std::string body;
    int64_t code;
  } cases[] = {
      {"empty name", CreateBody(""), 300002},
      {"empty address",
       R"({"name":"n","address":"","protocol":"SMB","mount_mode":"RW","create_by_user_id":1,"create_by_user_name":"a"})",
       300002},
      {"name taken", CreateBody("taken", R"([{"object_type":4,"object_id":"u9"}])"), 300122},
      {"protocol FTP",
       R"({"name":"n","address":"a","protocol":"FTP","mount_mode":"RW","create_by_user_id":1,"create_by_user_name":"a"})",
       300016},
      {"mount mode in lower case",
       R"({"name":"n","address":"a","protocol":"NFS","mount_mode":"rw","create_by_user_id":1,"create_by_user_name":"a"})",
       300016},
      {"object type 1", CreateBody("n", R"([{"object_type":1,"object_id":"t"}])"), 300016},
      {"creator missing", R"({"name":"n","address":"a","protocol":"NFS","mount_mode":"RW","create_by_user_name":"a"})",
       300016},
  };
  for (const auto& c : cases) {
    auto r = server_->Post("/api/v2/storage/create", c.body);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(Code(r), c.code) << c.name << ": " << r.body;
    EXPECT_FALSE(Body(r).contains("data")) << c.name;
  }
  // Only "taken" is stored, so no refused request left a row behind.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage"), 1);
  // The "name taken" case carried a grant for "u9", so zero rows here show that a refused create
  // grants nothing either.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage_relation"), 0);
}

TEST_F(StorageRoutes, AFailedNameLookupFailsTheCreateWithTheDatabaseCode) {
  // With the table gone, the lookup of the name fails instead of finding nothing. The create must
  // report that as the database error 300001 and not treat the name as free. TearDown renames the
  // table back.
  Sql("RENAME TABLE network_storage TO ns_saved");
  auto r = server_->Post("/api/v2/storage/create", CreateBody("share"));
  EXPECT_EQ(Code(r), 300001) << r.body;
}

TEST_F(StorageRoutes, ListPagesWithTheTotalOfAllMatches) {
  // Creates "lst-0" to "lst-11", each with one grant of its own, "o0" to "o11".
  for (int i = 0; i < 12; ++i) Create("lst-" + std::to_string(i), R"([{"object_type":6,"object_id":"o)" +
                                                                     std::to_string(i) + R"("}])");
  // This name does not contain "lst", so the fuzzy filter must leave it out: 12 filtered matches
  // against 13 storages in all.
  Create("other");
  // Offset 10 leaves 2 of the 12 matches, and offset 20 leaves none while the total is still 12. A
  // limit of 0 gives an empty page here, whereas the approval list takes it as no limit.
  struct Case {
    const char* name;
    std::string body;
    int64_t count, total;
  } cases[] = {
      {"second page", R"({"filter":{"name_filter_fuzzy":"lst"},"paging":{"offset":10,"limit":5}})", 2, 12},
      {"past the end", R"({"filter":{"name_filter_fuzzy":"lst"},"paging":{"offset":20,"limit":5}})", 0, 12},
      {"no filter", R"({"paging":{"offset":0,"limit":50}})", 13, 13},
      {"limit 0", R"({"paging":{"offset":0,"limit":0}})", 0, 13},
  };
  for (const auto& c : cases) {
    auto r = server_->Post("/api/v2/storage/list", c.body);
    auto body = Body(r);
    ASSERT_EQ(body.at("code").as_int64(), 0) << c.name << ": " << r.body;
    auto data = body.at("data").as_object();
    EXPECT_EQ(data.at("count").as_int64(), c.count) << c.name;
    EXPECT_EQ(data.at("total").as_int64(), c.total) << c.name;
    if (c.count == 0) {
      // An empty page is sent as null, not as an empty array.
      EXPECT_TRUE(data.at("datas").is_null()) << c.name;
    } else {
      EXPECT_EQ(data.at("datas").as_array().size(), static_cast<size_t>(c.count)) << c.name;
    }
  }
  // Grants can be requested for a whole page as well. Each storage was created with exactly one,
  // so a size of 1 on all three shows that the grants of different storages are not mixed
  // together.
  auto with = server_->Post("/api/v2/storage/list", R"({"filter":{"name_filter_fuzzy":"lst"},)"
                                                    R"("paging":{"offset":0,"limit":3},"response_option":{"need_objects":true}})");
  const auto listed = Body(with);
  ASSERT_EQ(listed.at("data").at("datas").as_array().size(), 3u) << with.body;
  for (const auto& s : listed.at("data").at("datas").as_array())
    EXPECT_EQ(s.at("objects").as_array().size(), 1u) << with.body;
  auto missing = server_->Post("/api/v2/storage/list", R"({"filter":{"name_filter_fuzzy":"lst"}})");
  EXPECT_EQ(Code(missing), 300016) << "paging is required";
}

// The name check and the insert are two steps; the database's unique name settles the race.
TEST_F(StorageRoutes, ConcurrentCreatesOfOneNameStoreOneRow) {
  constexpr int kCreates = 50;
  // Every thread writes only its own slot, so the vector needs no lock. The -1 start value matches
  // neither code counted below, so a slot that was never filled would show up.
  std::vector<int64_t> codes(kCreates, -1);
  // The latch holds each thread until all 50 have built their client, so the requests go out close
  // together and many can pass the name check before the first insert.
  std::latch start(kCreates);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCreates; ++i) {
    threads.emplace_back([&, i] {
      HttpClient client(server_->Port());
      start.arrive_and_wait();
      auto r = client.Do("POST", "/api/v2/storage/create", CreateBody("raced"), {{"Content-Type", "application/json"}});
      codes[i] = Code(r);
    });
  }
  // The joins must come before the codes are read, since the threads are still writing them until
  // then.
  for (auto& t : threads) t.join();
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage WHERE name = 'raced'"), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), 1);
  // One success and 49 refusals add up to all 50 requests. A create that loses at the insert must
  // therefore answer the same "already exists" code as one stopped by the name check, not a
  // general database error.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), velk::entity::NetworkStorageAlreadyExist.Code()), kCreates - 1);
}

TEST_F(StorageRoutes, RenamingOntoAnotherStoragesNameIsRefused) {
  // The update below takes this name for the second storage, so the uniqueness rule has to hold
  // for renames as well as for creates.
  Create("first");
  const std::string id = Create("second");
  auto r = server_->Put("/api/v2/storage/update",
                        R"({"id":")" + id + R"(","name":"first","update_by_user_id":8,"update_by_user_name":"ed"})");
  EXPECT_EQ(Code(r), velk::entity::NetworkStorageAlreadyExist.Code()) << r.body;
  // The refused storage keeps its old name in the table.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage WHERE name = 'second'"), 1);
}

TEST_F(StorageRoutes, UpdateChangesWhatIsSentAndReplacesGrantsOnlyWhenObjectsAreSent) {
  const std::string id = Create("share", R"([{"object_type":4,"object_id":"u1"}])");
  // Moves the creation time to a fixed date in the past. Otherwise an update that rewrote it with
  // the current time could look the same as one that kept it.
  Sql("UPDATE network_storage SET create_at = '2021-05-06 07:08:09' WHERE id = '" + id + "'");

  // Sends only the name and the updating user, leaving out the address, the protocol and the
  // objects.
  auto r = server_->Put("/api/v2/storage/update",
                        R"({"id":")" + id + R"(","name":"renamed","update_by_user_id":8,"update_by_user_name":"ed"})");
  auto body = Body(r);
  ASSERT_EQ(body.at("code").as_int64(), 0) << r.body;
  // The answer is built from what was sent and not from the stored row. The address that was not
  // sent comes back empty, the creator's name shows the updating user "ed", and the creation time
  // is the zero time.
  auto echo = body.at("data").at("data").as_object();
  EXPECT_EQ(echo.at("name").as_string(), "renamed");
  EXPECT_EQ(echo.at("address").as_string(), "");
  EXPECT_EQ(echo.at("create_by_user_name").as_string(), "ed");
  EXPECT_EQ(echo.at("create_time").as_string(), "0001-01-01 00:00:00");
  EXPECT_FALSE(echo.contains("objects"));

  // Reading the storage again shows what was really kept: the new name, next to the old address,
  // protocol, creator and creation time.
  auto stored =
      Body(server_->Post("/api/v2/storage/id", R"({"id":")" + id + R"("})")).at("data").at("data").as_object();
  EXPECT_EQ(stored.at("name").as_string(), "renamed");
  EXPECT_EQ(stored.at("address").as_string(), "10.1.1.1:/export");
  EXPECT_EQ(stored.at("protocol").as_string(), "NFS");
  EXPECT_EQ(stored.at("create_by_user_name").as_string(), "root");
  EXPECT_EQ(stored.at("create_time").as_string(), "2021-05-06 07:08:09") << "the creation time is kept";
  EXPECT_EQ(Objects(id), std::set<std::string>{"4:u1"}) << "no objects sent: grants unchanged";

  // Sending objects replaces the whole set and does not add to it: "4:u1" disappears, and "5:g1"
  // and "6:o1" take its place.
  r = server_->Put("/api/v2/storage/update", R"({"id":")" + id +
                                                 R"(","update_by_user_id":8,"update_by_user_name":"ed",)"
                                                 R"("objects":[{"object_type":5,"object_id":"g1"},{"object_type":6,"object_id":"o1"}]})");
  ASSERT_EQ(Code(r), 0) << r.body;
  EXPECT_EQ(Body(r).at("data").at("data").at("objects").as_array().size(), 2u);
  EXPECT_EQ(Objects(id), (std::set<std::string>{"5:g1", "6:o1"}));

  // An empty array counts as sent, so it removes all grants, while the first update left the
  // member out and changed none.
  r = server_->Put("/api/v2/storage/update",
                   R"({"id":")" + id + R"(","update_by_user_id":8,"update_by_user_name":"ed","objects":[]})");
  ASSERT_EQ(Code(r), 0) << r.body;
  // The emptied list is left out of the answer, so a client sees no "objects" member rather than
  // an empty array.
  EXPECT_FALSE(Body(r).at("data").at("data").as_object().contains("objects"));
  EXPECT_TRUE(Objects(id).empty());
}

// Grants whose removal fails, so an update must not add new ones on top of them.
class StuckGrants final : public velk::service::NetworkStorageAuthorizedRelationService {
 public:
  // Counts the calls that add grants, so the test can tell that none was made after the failed
  // removal.
  int adds = 0;
  velk::Status BatchAddAuthorizedObjectToNetworkStorage(const velk::Context&, const std::string&,
                                                        const std::vector<velk::entity::AuthorizedObject>&) override {
    // Adding succeeds, so a wrong call shows up only in the counter and cannot be confused with
    // the removal's error.
    ++adds;
    return {};
  }
  velk::Status BatchRemoveAuthorizedObjectFromNetworkStorage(
      const velk::Context&, const std::string&, const std::vector<velk::entity::AuthorizedObject>&) override {
    // The test expects this error to reach the client as code 300001.
    return velk::Fail(velk::entity::ServerInternalDatabaseOperatorFailed.Err());
  }
  velk::Result<std::vector<velk::entity::AuthorizedObject>> ListAuthorizedObjectByNetworkStorageId(
      const velk::Context&, const std::string&) override {
    // Listing succeeds with no grants, which leaves the removal as the one grant operation that
    // can fail.
    return std::vector<velk::entity::AuthorizedObject>{};
  }
};

// Runs on a server of its own, because the replaced service must not affect the tests that share
// the fixture's server.
TEST(StorageRoutesWithStuckGrants, AnUpdateWhoseOldGrantsCannotBeRemovedFailsWithoutAdding) {
  // Ownership is shared with the service context, so the test can still read the counter after
  // handing the object over.
  auto stuck = std::make_shared<StuckGrants>();
  velk::testing::ServerOptions options;
  // Only the grant service is swapped; the rest of the context stays as the server set it up. The
  // lambda refers to the local pointer, which is declared before the server and so outlives it.
  options.arrange = [&](velk::svc::ServiceContext& ctx) { ctx.Storage->NetworkStorageAuthorizedRelationService = stuck; };
  TestServer server(options);
  ASSERT_TRUE(server.ok()) << server.error();
  // The request sends objects, which is what makes the update replace the old grants and run into
  // the failing removal.
  auto r = server.Put("/api/v2/storage/update", R"({"id":"x","update_by_user_id":1,"update_by_user_name":"a",)"
                                                R"("objects":[{"object_type":4,"object_id":"u1"}]})");
  EXPECT_EQ(Code(r), 300001) << r.body;
  EXPECT_EQ(stuck->adds, 0);
  // The same request without objects succeeds although removal would still fail, so the update did
  // not attempt it.
  auto without = server.Put("/api/v2/storage/update", R"({"id":"x","update_by_user_id":1,"update_by_user_name":"a"})");
  EXPECT_EQ(Code(without), 0) << "no objects sent: the grants are not touched";
}

TEST(StorageRoutesWithoutServices, EveryRouteAnswersAnErrorInsteadOfFailing) {
  velk::testing::ServerOptions options;
  // Starts the server without its full context. The routes still exist and must answer an error
  // code when the services they need are not there.
  options.full_context = false;
  TestServer server(options);
  ASSERT_TRUE(server.ok()) << server.error();
  // The bodies are well-formed requests, so a refusal for bad input (300016) cannot come first and
  // hide the 300000 expected from each route. The table covers the storage routes and the approval
  // routes.
  struct Case {
    const char* method;
    const char* path;
    const char* body;
  } cases[] = {
      {"POST", "/api/v2/storage/create",
       R"({"name":"n","address":"a","protocol":"NFS","mount_mode":"RW","create_by_user_id":1,"create_by_user_name":"a"})"},
      {"PUT", "/api/v2/storage/update", R"({"id":"x","update_by_user_id":1,"update_by_user_name":"a"})"},
      {"DELETE", "/api/v2/storage/delete", R"({"id":"x"})"},
      {"DELETE", "/api/v2/storage/batch", R"({"ids":["x"]})"},
      {"POST", "/api/v2/storage/id", R"({"id":"x"})"},
      {"POST", "/api/v2/storage/name", R"({"name":"x"})"},
      {"POST", "/api/v2/storage/list", R"({"paging":{"offset":0,"limit":1}})"},
      {"POST", "/api/v2/approval/file/accept", R"({"approval_id":"x"})"},
      {"POST", "/api/v2/approval/file/reject", R"({"approval_id":"x"})"},
      {"POST", "/api/v2/approval/file/list", R"({"paging":{"offset":0,"limit":1}})"},
  };
  for (const auto& c : cases) {
    // The general call takes the HTTP method from the table, since the routes use POST, PUT and
    // DELETE.
    auto r = server.Do(c.method, c.path, c.body, {{"Content-Type", "application/json"}});
    ASSERT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(Code(r), 300000) << c.path << ": " << r.body;
  }
}

TEST_F(StorageRoutes, DeletesRemoveStoragesWithTheirGrants) {
  // Four storages with one grant each, so the storage and grant counts at the end should fall in
  // step.
  const std::string a = Create("a", R"([{"object_type":4,"object_id":"u1"}])");
  const std::string b = Create("b", R"([{"object_type":4,"object_id":"u2"}])");
  const std::string c = Create("c", R"([{"object_type":4,"object_id":"u3"}])");
  const std::string keep = Create("keep", R"([{"object_type":4,"object_id":"u4"}])");
  // Deleting an unknown id or an empty list of ids succeeds and removes nothing. In the last case
  // the unknown id does not stop "b" and "c" from being deleted.
  struct Case {
    const char* path;
    std::string body;
  } cases[] = {
      {"/api/v2/storage/delete", R"({"id":")" + a + R"("})"},
      {"/api/v2/storage/delete", R"({"id":"unknown"})"},
      {"/api/v2/storage/batch", R"({"ids":[]})"},
      {"/api/v2/storage/batch", R"({"ids":[")" + b + R"(",")" + c + R"(","unknown"]})"},
  };
  for (const auto& cs : cases) {
    auto r = server_->Delete(cs.path, cs.body);
    auto body = Body(r);
    EXPECT_EQ(body.at("code").as_int64(), 0) << cs.body << ": " << r.body;
    EXPECT_EQ(json::serialize(body.at("data")), "{}") << cs.body;
  }
  // Of the four storages, one went by the single delete and two by the batch, which leaves one.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage"), 1);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM network_storage_relation"), 1);
  // The remaining grant row still belongs to "keep", so the deletes removed the right grants and
  // not merely the right number.
  EXPECT_EQ(Objects(keep), std::set<std::string>{"4:u4"});
  // A body without "ids" is refused, although an empty "ids" array was accepted above.
  EXPECT_EQ(Code(server_->Delete("/api/v2/storage/batch", "{}")), 300016);
}

TEST_F(StorageRoutes, ReadsByIdAndByName) {
  const std::string id = Create("known", R"([{"object_type":5,"object_id":"g7"}])");
  // The two lookups treat a missing storage differently: by id it is the error 300123 with no
  // data, by name it is a success saying "exist" is false. A response_option must contain its
  // need_objects flag, or the request is refused with 300016.
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    int64_t code;
    const char* data;  // the "data" answered, as JSON text ("" for none)
  } cases[] = {
      {"unknown id", "/api/v2/storage/id", R"({"id":"unknown"})", 300123, ""},
      {"option without its flag", "/api/v2/storage/id", R"({"id":")" + id + R"(","response_option":{}})", 300016, ""},
      {"unknown name", "/api/v2/storage/name", R"({"name":"unknown"})", 0, R"({"exist":false})"},
  };
  for (const auto& c : cases) {
    auto r = server_->Post(c.path, c.body);
    auto body = Body(r);
    EXPECT_EQ(body.at("code").as_int64(), c.code) << c.name << ": " << r.body;
    // An empty expected text means that the "data" member must be missing, not that it is empty.
    if (*c.data == '\0') {
      EXPECT_FALSE(body.contains("data")) << c.name;
    } else {
      EXPECT_EQ(json::serialize(body.at("data")), c.data) << c.name;
    }
  }
  auto plain = Body(server_->Post("/api/v2/storage/name", R"({"name":"known"})")).at("data").as_object();
  EXPECT_TRUE(plain.at("exist").as_bool());
  // When the name is known, the record is nested one level deeper, beside "exist".
  EXPECT_EQ(plain.at("data").at("id").as_string(), id);
  EXPECT_FALSE(plain.at("data").as_object().contains("objects"));
  auto with = Body(server_->Post("/api/v2/storage/name", R"({"name":"known","response_option":{"need_objects":true}})"))
                  .at("data")
                  .as_object();
  // The comparison is on serialized text, so the member order, object_type before object_id, is
  // part of what is checked.
  EXPECT_EQ(json::serialize(with.at("data").at("objects")), R"([{"object_type":5,"object_id":"g7"}])");
}

}  // namespace
