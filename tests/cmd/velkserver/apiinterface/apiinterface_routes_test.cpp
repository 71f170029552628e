// The nine routes of "/api/v2/application/apiinterface" through the real server, over this
// process's database and Redis, with the authorization backend faked in process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/authorization/resource.pb.h"
#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "framework/redis/client.h"
#include "tests/cmd/velkserver/apiinterface/claims.h"
#include "tests/cmd/velkserver/apiinterface/resource_store.h"
#include "tests/support/http/posts_at_once.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/redis/redis_env.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
namespace pb = brel::svc::authorization;
namespace env = velk::testsupport::redis;
using velk::test::apiinterface::Refused;
using velk::test::apiinterface::ResourceStore;
using velk::test_support::Answer;
using velk::testing::FakeBackends;
using velk::testing::HttpReply;
using velk::testing::TestServer;

const std::string kBase = "/api/v2/application/apiinterface";
// Full gRPC method names, the keys under which backends_ takes its answers and lists the calls it
// received. They must match the service's own spelling, because a test that expects no call looks
// only under these names.
const std::string kCreate = "/brel.svc.authorization.ResourceService/CreateResource";
const std::string kBatchCreate = "/brel.svc.authorization.ResourceService/BatchCreateResource";
const std::string kUpdate = "/brel.svc.authorization.ResourceService/UpdateResource";
const std::string kDelete = "/brel.svc.authorization.ResourceService/DeleteResource";

// A backend answer whose resource has nothing but an id. Whatever else a create answers or stores
// must therefore come from the request and not from this reply.
Answer CreatedAs(const std::string& id) {
  pb::CreateResourceResponse r;
  r.mutable_resource()->set_id(id);
  return Answer::Reply(r);
}

// Each test gets a fresh fixture with its own fake backends and server, while the database behind
// them is shared and has to be emptied by SetUp. Tests that loop over cases call SetUp again
// themselves to start every round with empty tables.
class ApiInterfaceRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    // Rows are removed from all three tables, because a left-over grant or group would change what
    // later deletes and lists answer. Recorded backend calls are not cleared here, so looping
    // tests call ClearCalls as well.
    for (const char* t : {"api_interface", "api_interface_group", "api_interface_application_relation"})
      ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(std::string("DELETE FROM ") + t));
    // A trigger left by a test that stopped early would refuse the inserts of the tests after it.
    Sql("DROP TRIGGER IF EXISTS api_interface_refuse_insert");
    // Updates and deletes succeed unless a test says otherwise. This replaces an earlier answer
    // for these two methods, so a test that wants its own must set it after SetUp.
    backends_->SetAnswer(kUpdate, Answer::Reply(pb::UpdateResourceResponse()));
    backends_->SetAnswer(kDelete, Answer::Reply(pb::DeleteResourceResponse()));
  }

  // Every request asks for English; the first create test checks that this header reaches the
  // backend as the "lang" metadata.
  HttpReply Call(const std::string& method, const std::string& path, const std::string& body) {
    return server_.Do(method, kBase + path, body, {{"Content-Type", "application/json"}, {"Accept-Language", "en"}});
  }
  static json::value Body(const HttpReply& r) { return json::parse(r.body); }
  // Reads the program code in the body, which is separate from the HTTP status: a refused create
  // still has a JSON body with a code. The parse throws on text that is not JSON, so tests that
  // expect a 503 look at the status first.
  static int64_t Code(const HttpReply& r) { return Body(r).at("code").to_number<int64_t>(); }

  // A failed statement marks the test as failed but leaves only this helper; the calling test goes
  // on.
  void Sql(const std::string& sql) { ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(sql)) << sql; }
  // The argument is a whole WHERE clause, or empty to count the table. The count starts at -1 so
  // that a query that fails cannot pass for "no rows".
  int64_t Rows(const std::string& where) {
    int64_t n = -1;
    EXPECT_TRUE(server_.Context()
                    .DB->QueryRowxContext(velk::Context::Background(), "SELECT COUNT(*) FROM api_interface " + where)
                    .Scan({&n}));
    return n;
  }
  // An interface row as another route (or an installer) left it.
  void Seed(const std::string& id, const std::string& name, const std::string& group = "0", bool editable = true,
            const std::string& path = "") {
    // Writes the row directly, so no backend resource and no cache key come with it. Without a
    // path the row gets one made from its id: Seed("a", "a") stores "/p/a" with GET, which keeps
    // seeded rows from sharing a path and method by accident.
    Sql("INSERT INTO api_interface (id, name, api_path, api_method, `comment`, group_id, editable, create_by_user_id, "
        "create_by_user_name) VALUES ('" + id + "', '" + name + "', '" + (path.empty() ? "/p/" + id : path) +
        "', 'GET', '', '" + group + "', " + (editable ? "1" : "0") + ", 1, 'admin')");
  }
  // Asks Redis through a client of the test's own, because a read by id through the server would
  // itself put the key there.
  bool Cached(const std::string& id) {
    auto r = redis_->Get(velk::Context::Background(), env::Key("apiInterface:id:" + id));
    return r.has_value();
  }
  // Makes an interface through the real route, with the backend told to answer the given id. The
  // extra text is pasted into the JSON object as it is, so it must begin with a comma, as in
  // ,"editable":true. The backend keeps giving this id to later creates until a test sets another
  // answer.
  std::string Create(const std::string& name, const std::string& path, const std::string& id,
                     const std::string& extra = "", const std::string& method = "GET") {
    backends_->SetAnswer(kCreate, CreatedAs(id));
    auto r = Call("POST", "/create",
                  R"({"name":")" + name + R"(","api_path":")" + path + R"(","api_method":")" + method +
                      R"(","create_by_user_id":7,"create_by_user_name":"admin")" + extra + "}");
    EXPECT_EQ(Code(r), 0) << r.body;
    return id;
  }

  // A create of a name holds its claim until it is over, its undo included.
  void WaitUntilTheNamesAreFree(const std::vector<std::string>& names) {
    for (const auto& name : names)
      EXPECT_TRUE(velk::test::claims::WaitUntilFree(*server_.Context().DB, velk::test::claims::kInterfaceName, name))
          << "a create of " << name << " still runs";
  }

  // Declared before server_, which is handed its address: members are built in this order and
  // destroyed in reverse, so the fake backends exist for the server's whole life.
  FakeBackends backends_;
  TestServer server_{{.backends = &backends_}};
  std::shared_ptr<velk::framework::redis::Client> redis_ = velk::framework::redis::Client::New(env::SingleConfig());
};

// Follows one create through its three results: the answer to the client, the resource request to
// the backend and the stored row. The request names neither "editable" nor a group, so the
// defaults are checked too.
TEST_F(ApiInterfaceRoutes, CreateMakesTheResourceThenStoresTheRowUnderItsId) {
  backends_->SetAnswer(kCreate, CreatedAs("r1"));
  auto r = Call("POST", "/create",
                R"({"name":"ab","api_path":"/api/v2/foo","api_method":"GET","comment":"c",)"
                R"("create_by_user_id":7,"create_by_user_name":"admin"})");
  ASSERT_EQ(r.status, 200);
  auto body = Body(r);
  ASSERT_EQ(body.at("code").to_number<int64_t>(), 0) << r.body;
  // Compared as serialized text, so the order of the fields counts as well as their values. The
  // group and both times are empty in the answer of a create, and "editable" is false when it was
  // not asked for.
  EXPECT_EQ(json::serialize(body.at("data")),
            R"({"api_interface":{"id":"r1","name":"ab","api_path":"/api/v2/foo","api_method":"GET","comment":"c",)"
            R"("editable":false,"group_id":"","create_by_user_id":7,"create_by_user_name":"admin","create_time":"",)"
            R"("update_time":""}})");

  auto calls = backends_->Calls(kCreate);
  ASSERT_EQ(calls.size(), 1u);
  auto sent = calls[0].Request<pb::CreateResourceRequest>().resource();
  // The resource's code differs from the name as typed. Later tests get the code of a name from
  // ResourceStore::Code instead of writing it out.
  EXPECT_EQ(sent.code(), "YWI=");
  EXPECT_EQ(sent.name(), "ab");
  EXPECT_EQ(sent.auth_space_id(), "1");
  EXPECT_EQ(sent.api_identifier(), "/api/v2/foo");
  EXPECT_EQ(sent.description(), "c");
  EXPECT_EQ(sent.create_by(), "7");
  // The HTTP method travels as the "name" field of a single action, with no other field in it.
  ASSERT_EQ(sent.actions_size(), 1);
  ASSERT_EQ(sent.actions(0).fields().size(), 1u);
  EXPECT_EQ(sent.actions(0).fields().at("name").string_value(), "GET");
  EXPECT_TRUE(sent.has_create_time());
  EXPECT_EQ(calls[0].Metadata("lang"), "en");

  EXPECT_EQ(Rows(""), 1);
  EXPECT_EQ(Rows("WHERE id = 'r1' AND name = 'ab' AND api_path = '/api/v2/foo' AND editable = 0"), 1);
  // A create leaves the cache alone; the key appears with the first read by id.
  EXPECT_FALSE(Cached("r1"));
}

TEST_F(ApiInterfaceRoutes, CreateRefusalsThatNeverReachTheBackend) {
  Create("ab", "/api/v2/foo", "r1");
  // The setup create above has already called the backend; without this the check for no calls at
  // the end would count it.
  backends_->ClearCalls();
  // Fills in every required field, so that each case below is refused for the one thing it gets
  // wrong.
  auto body = [](const std::string& name, const std::string& path, const std::string& method) {
    return R"({"name":")" + name + R"(","api_path":")" + path + R"(","api_method":")" + method +
           R"(","create_by_user_id":7,"create_by_user_name":"admin"})";
  };
  struct Case {
    const char* what;
    std::string body;
    int64_t code;
  };
  // The first two cases collide with the stored "ab" in one respect each: one shares only the
  // name, the other only "/api/v2/foo" with GET. Either is enough for 300085. A bad or missing
  // field answers 300016 before any of that matters.
  const Case cases[] = {
      {"the same name", body("ab", "/api/v2/other", "GET"), 300085},
      {"the same path and method", body("other", "/api/v2/foo", "GET"), 300085},
      {"a method outside the four", body("x", "/x", "PATCH"), 300016},
      {"a method in lower case", body("x", "/x", "get"), 300016},
      {"no creator name", R"({"name":"x","api_path":"/x","api_method":"GET","create_by_user_id":7})", 300016},
      // A path of the wrong form is refused without a program code.
      {"a single slash", body("x", "/", "GET"), 300000},
      {"a trailing slash", body("x", "/a/", "GET"), 300000},
      {"no leading slash", body("x", "a/b", "GET"), 300000},
      {"an empty segment", body("x", "/a//b", "GET"), 300000},
      {"a placeholder", body("x", "/a/{id}", "GET"), 300000},
      {"a query", body("x", "/a?b=1", "GET"), 300000},
  };
  for (const auto& c : cases) {
    auto r = Call("POST", "/create", c.body);
    EXPECT_EQ(Code(r), c.code) << c.what << ": " << r.body;
  }
  EXPECT_TRUE(backends_->Calls(kCreate).empty());
  EXPECT_EQ(Rows(""), 1);

  // Another method on the same path is another interface.
  Create("ab-post", "/api/v2/foo", "r2", R"(,"editable":true)", "POST");
  EXPECT_EQ(Rows("WHERE id = 'r2'"), 1);
}

// Two different backend refusals, 29 and 33, end in the same "already exists" code. A successful
// reply without a resource has no id to store the row under, so it must fail too.
TEST_F(ApiInterfaceRoutes, CreateStoresNothingWhenTheBackendRefusesOrNamesNoResource) {
  struct Case {
    const char* what;
    Answer answer;
    int64_t code;
  };
  const Case cases[] = {
      {"the code exists there", Refused(29), 300085},
      {"a duplicated code", Refused(33), 300085},
      {"a reply without a resource", Answer::Reply(pb::CreateResourceResponse()), 300000},
  };
  for (const auto& c : cases) {
    // Each case replaces the answer of the one before. The rounds can share one table because none
    // of them may leave a row, which the count after the loop confirms.
    backends_->SetAnswer(kCreate, c.answer);
    auto r = Call("POST", "/create",
                  R"({"name":"ab","api_path":"/ab","api_method":"PUT","create_by_user_id":7,"create_by_user_name":"a"})");
    EXPECT_EQ(Code(r), c.code) << c.what << ": " << r.body;
  }
  EXPECT_EQ(Rows(""), 0);
}

// Identical creates released at once, on one server or split over two that share the database,
// against a backend that makes a resource for every call or refuses a second one of one name: one
// resource and one row; every other create answers "already exists" and makes nothing.
TEST_F(ApiInterfaceRoutes, ConcurrentCreatesOfOneNameOrOnePathAndMethodStoreOneRow) {
  // Both servers use the same database and the same fake backend. A lock held inside one server
  // object could not order creates that arrive at both, so these cases need a claim that the two
  // share.
  TestServer second({.backends = &backends_});
  ASSERT_TRUE(second.ok()) << second.error();
  struct Case {
    const char* what;
    bool same_name;      // else the same path and method under different names
    bool two_servers;
    bool refusing;       // the backend refuses a second resource of one name
  };
  for (const auto& c : {Case{"one name", true, false, false}, Case{"one path and method", false, false, false},
                        Case{"one name, two servers", true, true, false},
                        Case{"one path and method, two servers, refusing backend", false, true, true},
                        Case{"one name, refusing backend", true, false, true}}) {
    SCOPED_TRACE(c.what);
    // The rounds reuse the same names and paths, so the row of the previous round has to go first
    // or every create would be a duplicate.
    SetUp();
    backends_->ClearCalls();
    std::mutex mu;
    std::set<std::string> codes;
    std::atomic<int> next{0};
    // The handler may run on several threads at once, so the mutex guards the set of codes. Only
    // created resources advance the counter, which makes the first one "race-0". When the names
    // differ the codes do too, and then even the refusing backend refuses nothing: the shared path
    // must be caught by the service.
    backends_->SetHandler(kCreate, [&](const velk::test_support::ReceivedCall& call) {
      const auto code = call.Request<pb::CreateResourceRequest>().resource().code();
      std::lock_guard lk(mu);
      if (c.refusing && !codes.insert(code).second) return Refused(29);
      return CreatedAs("race-" + std::to_string(next++));
    });
    constexpr int kClients = 50;
    auto replies = velk::testing::PostAtOnce(kClients, [&](int i) {
      // Exactly one of the two uniqueness rules is put under load. With one name, the posts are
      // "dup" on "/dup/0" to "/dup/49"; otherwise they are "dup-0" to "dup-49", all on "/dup".
      const std::string name = c.same_name ? "dup" : "dup-" + std::to_string(i);
      const std::string path = c.same_name ? "/dup/" + std::to_string(i) : "/dup";
      // With two servers the odd posts go to the second one, so the 50 clients are split 25 and
      // 25.
      return velk::testing::RacedPost{c.two_servers && i % 2 ? second.Port() : server_.Port(), kBase + "/create",
                                      R"({"name":")" + name + R"(","api_path":")" + path +
                                          R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"admin"})"};
    });
    // Of 50 posts one answers 0 and 49 answer 300085; any other code, such as a database error
    // from the contention, would add a key to the map and fail the comparison.
    EXPECT_EQ(velk::testing::CodesOf(replies), (std::map<int64_t, int>{{0, 1}, {300085, kClients - 1}}));
    EXPECT_EQ(Rows(""), 1);
    EXPECT_EQ(backends_->Calls(kCreate).size(), 1u) << "the others met the row before the backend";
    EXPECT_TRUE(backends_->Calls(kDelete).empty());
    // The row must carry the id of the one resource that was made, not just exist.
    EXPECT_EQ(Rows("WHERE id = 'race-0'"), 1);
  }
}

// Covers the undo of a create whose resource was made but whose row could not be stored, first
// with a failing insert and then with an id that is already in use.
TEST_F(ApiInterfaceRoutes, AFailedInsertTakesTheNewResourceBack) {
  const std::string body =
      R"({"name":"ab","api_path":"/ab","api_method":"PUT","create_by_user_id":7,"create_by_user_name":"a"})";
  // The trigger makes only the insert fail. The duplicate checks before it read the table as
  // usual, so the create gets as far as making its resource.
  Sql("CREATE TRIGGER api_interface_refuse_insert BEFORE INSERT ON api_interface FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
  backends_->SetAnswer(kCreate, CreatedAs("r-new"));
  auto refused = Call("POST", "/create", body);
  // Dropped before the checks and before the second half, whose Seed has to insert a row into the
  // same table.
  Sql("DROP TRIGGER api_interface_refuse_insert");
  EXPECT_EQ(Code(refused), 300000) << refused.body;
  auto deleted = backends_->Calls(kDelete);
  ASSERT_EQ(deleted.size(), 1u);
  auto sent = deleted[0].Request<pb::DeleteResourceRequest>();
  EXPECT_EQ(sent.id(), "r-new");
  EXPECT_EQ(sent.auth_space_id(), "1");
  // The undo deletes in the name of the user who asked for the create, here 7.
  EXPECT_EQ(sent.delete_by(), "7");
  EXPECT_EQ(Rows(""), 0);

  // A backend that answers the id of a stored interface: that row's resource is not ours to remove.
  Seed("held", "held");
  backends_->ClearCalls();
  backends_->SetAnswer(kCreate, CreatedAs("held"));
  // "ab" and "/ab" collide with neither the name nor the path of the seeded row, so the create
  // passes its checks and fails on the id alone.
  auto held = Call("POST", "/create", body);
  EXPECT_EQ(Code(held), 300000) << held.body;
  EXPECT_TRUE(backends_->Calls(kDelete).empty());
  EXPECT_EQ(Rows("WHERE id = 'held' AND name = 'held'"), 1);
}

// A resource call that fails without saying whether it acted may have made the resource: the undo
// finds the resource of the create's code and takes it back only when it is exactly what this
// create sent (its creator included) and no row holds it; another owner's resource, or one that
// differs in any field, stays.
TEST_F(ApiInterfaceRoutes, TheUndoOfAnUnknownOutcomeTakesBackOnlyWhatThisCreateSent) {
  const std::string kLookup = "/brel.svc.authorization.ResourceService/BatchGetResourceByCode";
  // Shares the name, the code and the space with what the create asks for, and differs in type,
  // path, actions and creator. A lookup by code therefore finds it, and only comparing the fields
  // can tell it apart.
  pb::Resource foreign;
  foreign.set_id("found-1");
  foreign.set_auth_space_id("1");
  foreign.set_name("slow");
  foreign.set_code(ResourceStore::Code("slow"));
  foreign.set_type(7);
  foreign.set_api_identifier("/other-system/orders");
  for (const char* m : {"POST", "DELETE"}) (*foreign.add_actions()->mutable_fields())["name"].set_string_value(m);
  foreign.set_create_by("other-system");
  struct Case {
    const char* what;
    std::function<void(ResourceStore&)> put;  // what the backend holds of the create's code
    Answer answer;                            // of the create's call
    bool taken_back;
  };
  // Both failures are plain gRPC statuses without the backend's error record, so the server cannot
  // know whether the resource was made. Refused, used in other tests, carries that record.
  const auto unknown = Answer::Fail(grpc::StatusCode::UNKNOWN, "stream reset");
  const auto unavailable = Answer::Fail(grpc::StatusCode::UNAVAILABLE, "connection reset");
  // Each case that must stay differs from the first in one respect: who holds the resource, its
  // owner, its path or its creator. The last one is stored with creator "8", while the create is
  // sent by user 7.
  const std::vector<Case> cases = {
      {"exactly what was sent", [](ResourceStore& s) { s.Put("found-1", "slow", "/slow", "GET"); }, unknown, true},
      {"exactly what was sent, the connection lost",
       [](ResourceStore& s) { s.Put("found-1", "slow", "/slow", "GET"); }, unavailable, true},
      {"held by a row", [](ResourceStore& s) { s.Put("found-1", "slow", "/slow", "GET"); }, unknown, false},
      {"another owner's", [&](ResourceStore& s) { s.PutAs(foreign); }, unknown, false},
      {"another owner's, the connection lost", [&](ResourceStore& s) { s.PutAs(foreign); }, unavailable, false},
      {"another path", [](ResourceStore& s) { s.Put("found-1", "slow", "/other", "GET"); }, unknown, false},
      {"made by another user of ours", [](ResourceStore& s) { s.Put("found-1", "slow", "/slow", "GET", "8"); },
       unknown, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    backends_->ClearCalls();
    // The store comes after SetUp, whose fixed answer to deletes would otherwise replace the
    // store's. The create's answer is set after the store for the same reason: it has to take
    // precedence.
    ResourceStore store(*backends_);
    c.put(store);
    const auto before = store.OfName("slow");
    // The row holds the resource's id under another name and with the path "/p/found-1". The
    // duplicate checks do not see it, so the create reaches the backend, and only the undo's own
    // check can find that a row holds the resource.
    if (std::string(c.what) == "held by a row") Seed("found-1", "renamed");
    backends_->SetAnswer(kCreate, c.answer);
    auto r = Call("POST", "/create",
                  R"({"name":"slow","api_path":"/slow","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})");
    EXPECT_NE(Code(r), 0) << r.body;
    // The undo looks the resource up once in every case, whether or not it then deletes anything.
    ASSERT_EQ(backends_->Calls(kLookup).size(), 1u);
    EXPECT_TRUE(backends_->Calls(kUpdate).empty());
    if (c.taken_back) {
      ASSERT_EQ(backends_->Calls(kDelete).size(), 1u);
      EXPECT_EQ(backends_->Calls(kDelete)[0].Request<pb::DeleteResourceRequest>().id(), "found-1");
      EXPECT_FALSE(store.OfName("slow"));
    } else {
      EXPECT_TRUE(backends_->Calls(kDelete).empty());
      auto now = store.OfName("slow");
      ASSERT_TRUE(now);
      // The text form covers every set field, so a change to any one of them would show.
      EXPECT_EQ(now->ShortDebugString(), before->ShortDebugString()) << "left as it was";
    }
  }
}

// A refusal that carries the backend's error record is its answer, whatever its status code: the
// call made nothing, so nothing is taken back, not even a resource of the create's code that no
// row holds.
TEST_F(ApiInterfaceRoutes, ARefusalCarryingTheBackendsRecordRemovesNothing) {
  const std::string kLookup = "/brel.svc.authorization.ResourceService/BatchGetResourceByCode";
  // Answers any code it is asked for with the resource "pre-1". A server that wrongly started an
  // undo would thus find something to delete, and the check for no deletes would catch it.
  backends_->SetHandler(kLookup, [](const velk::test_support::ReceivedCall& call) {
    pb::BatchGetResourceByCodeResponse r;
    const auto asked = call.Request<pb::BatchGetResourceByCodeRequest>();
    for (const auto& code : asked.code()) (*r.mutable_resource_map())[code].set_id("pre-1");
    return Answer::Reply(r);
  });
  struct Case {
    const char* what;
    grpc::StatusCode status;
    int sub_code;
    bool held;  // a row holds the resource of the create's code
    int64_t code;
  };
  // The program code follows the backend's record and not the gRPC status: sub-code 30 answers
  // 300084 under four different statuses, and 29 answers 300085.
  const Case cases[] = {
      {"unknown", grpc::StatusCode::UNKNOWN, 30, false, 300084},
      {"deadline exceeded", grpc::StatusCode::DEADLINE_EXCEEDED, 30, false, 300084},
      {"unavailable", grpc::StatusCode::UNAVAILABLE, 30, false, 300084},
      {"cancelled", grpc::StatusCode::CANCELLED, 30, false, 300084},
      {"unknown, the code's resource held by a row", grpc::StatusCode::UNKNOWN, 29, true, 300085},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    backends_->ClearCalls();
    // The row has another name and path than the create, so the create is not stopped as a
    // duplicate before it calls the backend.
    if (c.held) Seed("pre-1", "renamed");
    backends_->SetAnswer(kCreate, Refused(c.sub_code, c.status));
    auto r = Call("POST", "/create",
                  R"({"name":"pre","api_path":"/pre","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})");
    EXPECT_EQ(Code(r), c.code) << r.body;
    EXPECT_TRUE(backends_->Calls(kDelete).empty());
    EXPECT_TRUE(backends_->Calls(kUpdate).empty());
    EXPECT_EQ(Rows(""), c.held ? 1 : 0);
  }
}

// A resource of the create's code that no row holds is taken over by the create only when it is
// what a create of ours left: every field as this create asks for it, made by a user of ours.
// Anything else (another owner's resource, another path, method, comment or type) answers
// "already exists" and is neither changed nor removed, whatever status carries the refusal.
TEST_F(ApiInterfaceRoutes, ACreateTakesOverOnlyAResourceOfOursMadeAsItAsks) {
  // Has the same name and code as the resource the create wants, but another type, path, set of
  // actions and creator.
  pb::Resource foreign;
  foreign.set_id("left-1");
  foreign.set_auth_space_id("1");
  foreign.set_name("left");
  foreign.set_code(ResourceStore::Code("left"));
  foreign.set_type(7);
  foreign.set_api_identifier("/other-system/orders");
  for (const char* m : {"POST", "DELETE"}) (*foreign.add_actions()->mutable_fields())["name"].set_string_value(m);
  foreign.set_create_by("other-system");
  // Builds a setup step from a single change: it stores the resource as this create would ask for
  // it, reads it back, alters it and stores it again. Each case is thereby one field away from a
  // resource that may be taken over. The change is captured by value because the returned function
  // runs long after this call.
  auto ours = [](auto change) {
    return [change](ResourceStore& s) {
      s.Put("left-1", "left", "/left", "GET");
      auto r = *s.OfName("left");
      change(r);
      s.PutAs(r);
    };
  };
  struct Case {
    const char* what;
    std::function<void(ResourceStore&)> put;
    bool held;
    int64_t code;
  };
  // The creator may be another user than the one asking: "12" is accepted although the create
  // comes from 7. It must still have the form of our user ids, so "007" and a missing creator are
  // both refused.
  const std::vector<Case> cases = {
      {"ours, as asked", ours([](pb::Resource&) {}), false, 0},
      {"ours, made by another user of ours", ours([](pb::Resource& r) { r.set_create_by("12"); }), false, 0},
      {"another owner's", [&](ResourceStore& s) { s.PutAs(foreign); }, false, 300085},
      {"another path", ours([](pb::Resource& r) { r.set_api_identifier("/old"); }), false, 300085},
      {"another method", ours([](pb::Resource& r) {
         (*r.mutable_actions(0)->mutable_fields())["name"].set_string_value("POST");
       }), false, 300085},
      {"a second action", ours([](pb::Resource& r) {
         (*r.add_actions()->mutable_fields())["name"].set_string_value("DELETE");
       }), false, 300085},
      {"another comment", ours([](pb::Resource& r) { r.set_description("theirs"); }), false, 300085},
      {"a type set", ours([](pb::Resource& r) { r.set_type(7); }), false, 300085},
      {"no creator", ours([](pb::Resource& r) { r.clear_create_by(); }), false, 300085},
      {"a creator not in our form", ours([](pb::Resource& r) { r.set_create_by("007"); }), false, 300085},
      {"ours, held by a renamed row", ours([](pb::Resource&) {}), true, 300085},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    backends_->ClearCalls();
    ResourceStore store(*backends_);
    c.put(store);
    const auto before = store.OfName("left");
    // The row owns the same resource under another name, so the resource is ours and matches, and
    // is still not free to take over.
    if (c.held) Seed("left-1", "renamed");
    auto r = Call("POST", "/create",
                  R"({"name":"left","api_path":"/left","api_method":"GET","create_by_user_id":7,)"
                  R"("create_by_user_name":"a"})");
    ASSERT_EQ(Code(r), c.code) << r.body;
    // Taking over writes nothing to the backend: the existing resource is used as it stands, which
    // the comparison below confirms for the refused cases as well.
    EXPECT_TRUE(backends_->Calls(kDelete).empty());
    EXPECT_TRUE(backends_->Calls(kUpdate).empty());
    auto now = store.OfName("left");
    ASSERT_TRUE(now);
    EXPECT_EQ(now->ShortDebugString(), before->ShortDebugString()) << "left as it was";
    if (c.code == 0) {
      // The answer and the row must use the id of the resource that was already there, not a new
      // one.
      EXPECT_EQ(Body(r).at("data").at("api_interface").at("id").as_string(), "left-1");
      EXPECT_EQ(Rows("WHERE id = 'left-1' AND name = 'left' AND api_path = '/left' AND api_method = 'GET'"), 1);
    }
    // One row is expected after a takeover, which stores its own, and when the case seeded one;
    // the remaining refusals leave the table empty.
    EXPECT_EQ(Rows(""), c.code == 0 || c.held ? 1 : 0);
  }
}

// Creates whose resource call answers after the request's deadline, released together: each
// answers 0 or 503, and once the backend has answered every call no resource is left without its
// row (the call ran to its answer, and what it made went back) nor a row without its resource. A
// create answered 503 and sent again answers 0 (or "already exists") and leaves one row.
TEST_F(ApiInterfaceRoutes, CreatesAnsweredAfterTheDeadlineLeaveNoResourceWithoutItsRow) {
  ResourceStore store(*backends_);
  // With a deadline of 800 ms, only the delays of 100 and 300 ms below fit; the other six, from
  // 1000 to 2500 ms, go past it.
  TestServer hasty({.backends = &backends_, .timeout = std::chrono::milliseconds(800)});
  ASSERT_TRUE(hasty.ok()) << hasty.error();
  const std::vector<int> delays_ms = {100, 300, 1200, 1500, 1800, 2500, 1000, 1400};
  std::map<std::string, int> delay;  // by code
  for (size_t i = 0; i < delays_ms.size(); ++i) delay[ResourceStore::Code("late" + std::to_string(i))] = delays_ms[i];
  // The hook is given the resource's code, so the delays are kept by code. The map is complete
  // before the first request and only read afterwards, so concurrent calls need no lock. A code
  // outside the map is not delayed.
  store.BeforeCreate([&](const std::string& code) {
    auto it = delay.find(code);
    if (it != delay.end()) std::this_thread::sleep_for(std::chrono::milliseconds(it->second));
  });
  auto body = [](size_t i) {
    return R"({"name":"late)" + std::to_string(i) + R"(","api_path":"/late/)" + std::to_string(i) +
           R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})";
  };
  auto replies = velk::testing::PostAtOnce(static_cast<int>(delays_ms.size()), [&](int i) {
    return velk::testing::RacedPost{hasty.Port(), kBase + "/create", body(static_cast<size_t>(i))};
  });
  std::vector<size_t> timed_out;
  for (size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    // Any other status would be a failure of its own. The body is read for its code only when the
    // status is 200.
    ASSERT_TRUE(replies[i].status == 200 || replies[i].status == 503) << replies[i].status << " " << replies[i].body;
    if (replies[i].status == 503) {
      timed_out.push_back(i);
    } else {
      EXPECT_EQ(Code(replies[i]), 0) << replies[i].body;
    }
  }
  // Six calls are slower than the deadline; asking for four leaves room for timing on a busy
  // machine and still proves that the late path was taken.
  EXPECT_GE(timed_out.size(), 4u) << "calls past the deadline";
  // Every call has been answered once the slowest has; what it made is kept or taken back then.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // Compares the ids of all rows with the ids of all resources the backend holds. Equal sets rule
  // out both a resource without a row and a row without a resource.
  auto agree = [&] {
    std::set<std::string> rows;
    auto all = server_.Context().DB->QueryContext(velk::Context::Background(), "SELECT id FROM api_interface");
    EXPECT_TRUE(all);
    while (all && all->Next()) {
      std::string id;
      EXPECT_TRUE(all->Scan({&id}));
      rows.insert(id);
    }
    return rows == store.Ids();
  };
  bool agreed = false;
  // Cleaning up goes on after the requests have been answered, so the comparison is repeated for
  // up to 40 times 50 ms, two seconds more.
  for (int i = 0; i < 40 && !(agreed = agree()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(agreed) << "a resource without its row, or a row without its resource";
  // Just the creates answered 0 keep their rows. If six of the eight timed out, two rows remain.
  EXPECT_EQ(Rows(""), static_cast<int64_t>(delays_ms.size() - timed_out.size()));

  // Without the hook the second attempts are answered at once. They go through Call, so to server_
  // and not to the hasty server.
  store.BeforeCreate(nullptr);
  for (size_t i : timed_out) {
    SCOPED_TRACE(i);
    auto again = Call("POST", "/create", body(i));
    EXPECT_TRUE(Code(again) == 0 || Code(again) == 300085) << again.body;
    EXPECT_EQ(Rows("WHERE name = 'late" + std::to_string(i) + "'"), 1);
  }
  EXPECT_TRUE(agree());
}

// A batch takes the locks of every name (and path with its method) it creates, as single creates
// do: a single create of a name the batch is making waits for the batch, then finds its row
// ("already exists"), and never takes over the resource the batch made.
TEST_F(ApiInterfaceRoutes, ABatchAndASingleCreateOfOneNameTakeTurns) {
  ResourceStore store(*backends_);
  // Set by the backend's hooks while the test thread and the other hook read them, hence atomic.
  std::atomic<bool> single_called{false}, batch_held{false};
  store.BeforeCreate([&](const std::string&) { single_called = true; });
  // Runs when the batch's resources are made but not yet answered. Codes other than that of "b1"
  // pass straight through, so the batch is held once. When the locks work the single create does
  // not reach the backend, and the full 30 times 50 ms, 1.5 seconds, go by.
  store.BeforeBatchAnswer([&](const std::string& code) {
    if (code != ResourceStore::Code("b1")) return;
    batch_held = true;
    // Held until the single create reaches the backend, or long enough for it to.
    for (int i = 0; i < 30 && !single_called; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  auto item = [](const std::string& name) {
    return R"({"name":")" + name + R"(","api_path":"/)" + name +
           R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})";
  };
  velk::testing::HttpReply batch;
  // Listed out of order: the locks are taken in one order.
  std::thread t([&] {
    velk::testing::HttpClient client(server_.Port());
    batch = client.Post(kBase + "/create/batch",
                        R"({"api_interfaces":[)" + item("b2") + "," + item("b1") + "]}");
  });
  // The single create may start only when the batch is known to be inside its backend call,
  // otherwise it could win the name and the test would prove nothing. The wait is bounded at two
  // seconds.
  for (int i = 0; i < 200 && !batch_held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(batch_held);
  auto single = Call("POST", "/create", item("b1"));
  // The thread writes the batch's reply, which may be read only after the join.
  t.join();
  EXPECT_EQ(Code(batch), 0) << batch.body;
  EXPECT_EQ(Code(single), 300085) << single.body;
  EXPECT_FALSE(single_called) << "the single create reached the backend while the batch made the name";
  EXPECT_TRUE(backends_->Calls(kUpdate).empty());
  EXPECT_EQ(Rows(""), 2);
  EXPECT_EQ(store.Ids().size(), 2u);
  // The row of "b1" must point at the resource the batch made for it, so the losing create has not
  // swapped in another.
  EXPECT_EQ(Rows("WHERE name = 'b1' AND id = '" + store.OfName("b1")->id() + "'"), 1);

}

TEST_F(ApiInterfaceRoutes, AFailedNameCheckStopsTheCreateBeforeTheBackend) {
  backends_->SetAnswer(kCreate, CreatedAs("r1"));
  // With the table gone the check for an existing name fails as a query, which is different from
  // finding no row. The create must stop there and not treat the name as free.
  Sql("RENAME TABLE api_interface TO api_interface_away");
  auto r = Call("POST", "/create",
                R"({"name":"ab","api_path":"/ab","api_method":"PUT","create_by_user_id":7,"create_by_user_name":"a"})");
  // Put back before the checks, because every later test needs the table.
  Sql("RENAME TABLE api_interface_away TO api_interface");
  EXPECT_EQ(Code(r), 300001) << r.body;
  EXPECT_TRUE(backends_->Calls(kCreate).empty());
}

TEST_F(ApiInterfaceRoutes, BatchCreateStoresEachInterfaceUnderItsNamesResource) {
  // Answers each resource under its code with the id "b-" plus its name, so "x" becomes "b-x". The
  // name "lost" is left out of the reply, which plays a backend that did not answer for every
  // item.
  backends_->SetHandler(kBatchCreate, [](const velk::test_support::ReceivedCall& call) {
    pb::BatchCreateResourceResponse out;
    auto req = call.Request<pb::BatchCreateResourceRequest>();
    for (const auto& res : req.resource())
      if (res.name() != "lost") (*out.mutable_resource_map())[res.code()].set_id("b-" + res.name());
    return Answer::Reply(out);
  });
  auto empty = Call("POST", "/create/batch", R"({"api_interfaces":[]})");
  EXPECT_EQ(Code(empty), 0) << empty.body;
  EXPECT_EQ(json::serialize(Body(empty).at("data")), "{}");
  ASSERT_EQ(backends_->Calls(kBatchCreate).size(), 1u) << "an empty list is sent all the same";

  // Leaves the object open after a comma so that each caller adds the name, any further fields and
  // the closing brace. The path has no leading slash, a form that the single create refuses.
  auto item = [](const std::string& method) {
    return R"({"api_path":"no-slash","api_method":")" + method + R"(","create_by_user_id":7,"create_by_user_name":"a",)";
  };
  auto two = Call("POST", "/create/batch",
                  R"({"api_interfaces":[)" + item("GET") + R"("name":"x"},)" + item("POST") +
                      R"("name":"y","editable":true}]})");
  EXPECT_EQ(Code(two), 0) << two.body;
  // The empty batch above was also recorded, so the call of interest is the latest one.
  auto sent = backends_->Calls(kBatchCreate).back().Request<pb::BatchCreateResourceRequest>();
  ASSERT_EQ(sent.resource_size(), 2);
  EXPECT_EQ(sent.resource(1).auth_space_id(), "1");
  EXPECT_EQ(Rows("WHERE id IN ('b-x', 'b-y') AND api_path = 'no-slash'"), 2) << "a batch checks no path";

  // A batch checks no duplicates: two interfaces of one path and method are both stored.
  auto same = Call("POST", "/create/batch",
                   R"({"api_interfaces":[{"api_path":"/same","api_method":"GET","create_by_user_id":7,)"
                   R"("create_by_user_name":"a","name":"s1"},{"api_path":"/same","api_method":"GET",)"
                   R"("create_by_user_id":7,"create_by_user_name":"a","name":"s2"}]})");
  EXPECT_EQ(Code(same), 0) << same.body;
  EXPECT_EQ(Rows("WHERE api_path = '/same' AND api_method = 'GET'"), 2);

  // "z" gets its resource and "lost" gets none. The one missing entry fails the batch as a whole,
  // so "z" must not be stored either.
  auto lost = Call("POST", "/create/batch",
                   R"({"api_interfaces":[)" + item("PUT") + R"("name":"z"},)" + item("DELETE") + R"("name":"lost"}]})");
  EXPECT_EQ(Code(lost), 300000) << lost.body;
  EXPECT_EQ(Rows("WHERE id = 'b-z'"), 0) << "a batch that fails part-way stores none of its rows";
}

// A batch's resource call runs to its answer, as a single create's does, and what it made is kept
// with its row or taken back: once the backend has answered, no resource is left without its row,
// and a batch answered as failed and sent again makes one resource of each name.
TEST_F(ApiInterfaceRoutes, ABatchKeepsWhatItMadeWithItsRowsOrTakesItBack) {
  TestServer hasty({.backends = &backends_, .timeout = std::chrono::milliseconds(800)});
  ASSERT_TRUE(hasty.ok()) << hasty.error();
  const std::vector<std::string> names = {"kb1", "kb2", "kb3"};
  std::string batch = R"({"api_interfaces":[)";
  // Builds one body for all cases; the comma goes before every item but the first, which works
  // because the names differ.
  for (const auto& n : names)
    batch += std::string(n == names.front() ? "" : ",") + R"({"name":")" + n + R"(","api_path":"/)" + n +
             R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})";
  batch += "]}";
  struct Case {
    const char* what;
    int answer_ms;                      // how long the backend takes to answer what it made
    std::optional<Answer> answer;       // what it answers instead
    std::string refused;                // the name whose row the database refuses
    std::vector<std::string> kept;      // the names whose resources and rows stay
  };
  const std::vector<Case> cases = {
      {"answered after the request's deadline", 1500, std::nullopt, "", {}},
      {"its answer lost on the way", 0, Answer::Fail(grpc::StatusCode::UNAVAILABLE, "connection reset"), "", {}},
      {"answered after the deadline, its answer lost", 1500, Answer::Fail(grpc::StatusCode::UNAVAILABLE, "reset"),
       "", {}},
      {"a row refused", 0, std::nullopt, "kb2", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ResourceStore store(*backends_);
    // Sleeps for "kb1" alone, so the batch is delayed once and not once per name. 1500 ms is
    // beyond the hasty server's 800 ms deadline, while 0 answers at once.
    store.BeforeBatchAnswer([ms = c.answer_ms](const std::string& code) {
      if (code == ResourceStore::Code("kb1")) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
    // An empty value lets the store give its own answer. A given one replaces it, although the
    // resources have been made, which plays an answer lost on the way.
    store.AnswerBatchWith(c.answer);
    // Refuses the second of three rows only. The case expects nothing to be kept, so one bad row
    // must also take away its neighbours and all three resources.
    if (!c.refused.empty())
      Sql("CREATE TRIGGER api_interface_refuse_insert BEFORE INSERT ON api_interface FOR EACH ROW BEGIN "
          "IF NEW.name = '" + c.refused + "' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END");
    velk::testing::HttpClient client(hasty.Port());
    auto r = client.Post(kBase + "/create/batch", batch);
    // A late answer shows as a status other than 200, a failed one as a nonzero code. The status
    // comes first so that the body is parsed only for a 200.
    EXPECT_TRUE(r.status != 200 || Code(r) != 0) << r.body;
    // What the batch made is kept or taken back once the backend has answered.
    std::set<std::string> kept_ids;
    // Equal sets are not enough: before the backend has made anything both are empty and would
    // agree at once. Asking for three made resources ensures that the comparison is taken after
    // the batch call has acted.
    auto settled = [&] {
      std::set<std::string> rows;
      auto all = server_.Context().DB->QueryContext(velk::Context::Background(), "SELECT id FROM api_interface");
      while (all && all->Next()) {
        std::string id;
        if (all->Scan({&id})) rows.insert(id);
      }
      kept_ids = store.Ids();
      return rows == kept_ids && store.Made() == 3;
    };
    bool agreed = false;
    // Polls for up to 300 times 50 ms, 15 seconds, and stops as soon as the two sides agree.
    for (int i = 0; i < 300 && !(agreed = settled()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The trigger has to stay until everything has settled, since the insert may come late, and
    // must be gone before the batch is sent again.
    Sql("DROP TRIGGER IF EXISTS api_interface_refuse_insert");
    EXPECT_TRUE(agreed) << "a resource without its row, or a row without its resource";
    std::set<std::string> kept;
    for (const auto& [id, name] : store.Names()) kept.insert(name);
    EXPECT_EQ(kept, std::set<std::string>(c.kept.begin(), c.kept.end()));
    if (!c.kept.empty()) continue;
    // Nothing of it stays: sent again, it makes one resource of each name.
    store.BeforeBatchAnswer(nullptr);
    store.AnswerBatchWith(std::nullopt);
    // The failed batch may still hold its claims when the resources are already gone. Waiting for
    // them keeps the second attempt from queueing behind the first.
    WaitUntilTheNamesAreFree(names);
    auto again = Call("POST", "/create/batch", batch);
    EXPECT_EQ(Code(again), 0) << again.body;
    // Made counts all resources ever made in this round, three by each attempt, while Ids holds
    // only the three that still exist.
    EXPECT_EQ(store.Made(), 6);
    EXPECT_EQ(store.Ids().size(), 3u);
    EXPECT_EQ(Rows(""), 3);
  }
}

// Two batches whose names differ only in letter case name the same interfaces to the database,
// whose locks tell names apart as its tables do: both take them in one order, and neither waits
// for what the other holds while holding what it waits for (which the database ends as a deadlock).
TEST_F(ApiInterfaceRoutes, BatchesOfNamesThatDifferInCaseTakeTheirLocksInOneOrder) {
  ResourceStore store(*backends_);
  // The locks are the database server's, shared by every test program: names of this process's own.
  const std::string pid = std::to_string(::getpid());
  // Sorted by bytes, capitals come before small letters: the batch of "a" and "B" would claim B
  // first and then a, and the batch of "A" and "b" would claim A first and then b. To the database
  // these are the same two names in opposite orders, which is the deadlock. Ignoring case, both
  // take a first and then b.
  const std::string a = "a-" + pid, b = "b-" + pid, A = "A-" + pid, B = "B-" + pid;
  auto batch = [&](const std::string& x, const std::string& y) {
    std::string out = R"({"api_interfaces":[)";
    for (const auto& n : {x, y})
      out += std::string(n == x ? "" : ",") + R"({"name":")" + n + R"(","api_path":"/)" + n +
             R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})";
    return out + "]}";
  };
  // The name that both batches ask for is claimed here while they line up behind it.
  auto& db = *server_.Context().DB;
  // Holding the first name makes both batches arrive and wait before either can go on, so they
  // compete for the locks instead of happening to run one after the other.
  ASSERT_TRUE(velk::test::claims::Hold(db, velk::test::claims::kInterfaceName, a, 60));
  HttpReply first, second;
  std::thread t1([&] {
    velk::testing::HttpClient client(server_.Port());
    first = client.Post(kBase + "/create/batch", batch(A, b));
  });
  std::thread t2([&] {
    velk::testing::HttpClient client(server_.Port());
    second = client.Post(kBase + "/create/batch", batch(a, B));
  });
  // Both wait for the held name, whatever else they claimed by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // While the name is held neither batch may have made a resource, which shows that the claims
  // come before the backend call.
  EXPECT_TRUE(store.Ids().empty());
  EXPECT_TRUE(velk::test::claims::Drop(db, velk::test::claims::kInterfaceName, a));
  t1.join();
  t2.join();
  EXPECT_EQ(Code(first), 0) << first.body;
  EXPECT_EQ(Code(second), 0) << second.body;
  // All four spellings are stored, because a batch does not look for duplicates; the locks only
  // make the two batches take turns.
  EXPECT_EQ(Rows(""), 4);
  EXPECT_EQ(store.Ids().size(), 4u);
}

// A pool of one connection serves a create, a batch and a group create, each claiming its names
// and storing its rows on that one connection; so does a pool without a limit (maximum 0).
TEST_F(ApiInterfaceRoutes, CreatesWorkWithAPoolOfOneConnectionAndWithoutALimit) {
  ResourceStore store(*backends_);
  // With a maximum of 1, an operation that asked for a second connection while holding the first
  // would wait for itself. With 0 the same requests check that the value is taken as "no limit"
  // and not as "no connections".
  for (const uint64_t maximum : {1, 0}) {
    SCOPED_TRACE("maximum " + std::to_string(maximum));
    TestServer single({.backends = &backends_,
                       .configure =
                           [maximum](velk::config::Config& c) {
                             c.Database.Maximum = maximum;
                             c.Database.Idle = maximum;
                           },
                       .timeout = std::chrono::milliseconds(5000)});
    ASSERT_TRUE(single.ok()) << single.error();
    velk::testing::HttpClient client(single.Port());
    // The tables are not emptied between the two rounds, so the maximum becomes part of each name
    // and path: "one1-1" in the first round and "one1-0" in the second.
    const std::string m = std::to_string(maximum);
    auto r = client.Post(kBase + "/create/batch",
                         R"({"api_interfaces":[{"name":"one1-)" + m + R"(","api_path":"/one1-)" + m +
                             R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"},)"
                             R"({"name":"one2-)" + m + R"(","api_path":"/one2-)" + m +
                             R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"}]})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Code(r), 0) << r.body;
    auto one = client.Post(kBase + "/create", R"({"name":"one3-)" + m + R"(","api_path":"/one3-)" + m +
                                                  R"(","api_method":"GET","create_by_user_id":7,"create_by_user_name":"a"})");
    EXPECT_EQ(Code(one), 0) << one.body;
    auto group = client.Post(kBase + "/group/create", R"({"name":"g-)" + m + R"(","create_by_user_id":7,"create_by_user_name":"a"})");
    EXPECT_EQ(Code(group), 0) << group.body;
    EXPECT_EQ(Rows("WHERE name IN ('one1-" + m + "', 'one2-" + m + "', 'one3-" + m + "')"), 3);
  }
  // Three interfaces in each of two rounds make six resources; the groups created beside them add
  // none.
  EXPECT_EQ(store.Ids().size(), 6u);
}

// Sets up two interfaces that may go, one granted to an application and one not editable, and
// sends deletes that must all be refused before the backend hears of any.
TEST_F(ApiInterfaceRoutes, DeleteChecksEveryIdBeforeAnyResourceGoes) {
  Seed("free", "free");
  Seed("free2", "free2");
  Seed("granted", "granted");
  Seed("system", "system", "0", false);
  Sql("INSERT INTO api_interface_application_relation (id, application_id, api_interface_id) VALUES "
      "('appgranted', 'app', 'granted')");
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    int64_t code;
  };
  // Ids are judged in the order given, so a missing one before a granted one answers 300084 and
  // not 300120. In the batch of three the first two could be deleted, and the refusal of the third
  // must come before either is touched.
  const Case cases[] = {
      {"granted to an application", "/delete", R"({"id":"granted","delete_by_user_id":9})", 300120},
      {"not editable", "/delete", R"({"id":"system","delete_by_user_id":9})", 300120},
      {"the third of three granted", "/delete/batch", R"({"ids":["free","free2","granted"],"delete_by_user_id":9})",
       300120},
      {"a missing one before a granted one", "/delete/batch", R"({"ids":["nope","granted"],"delete_by_user_id":9})",
       300084},
      {"missing", "/delete", R"({"id":"nope","delete_by_user_id":9})", 300084},
      {"an empty list", "/delete/batch", R"({"ids":[],"delete_by_user_id":9})", 300016},
      {"no deleting user", "/delete", R"({"id":"free"})", 300016},
  };
  for (const auto& c : cases) {
    auto r = Call("DELETE", c.path, c.body);
    EXPECT_EQ(Code(r), c.code) << c.what << ": " << r.body;
  }
  // Covers all the cases at once: no resource delete was sent, and the four seeded rows are still
  // there.
  EXPECT_TRUE(backends_->Calls(kDelete).empty());
  EXPECT_EQ(Rows(""), 4);

  auto ok = Call("DELETE", "/delete", R"({"id":"free","delete_by_user_id":9})");
  ASSERT_EQ(Code(ok), 0) << ok.body;
  EXPECT_EQ(json::serialize(Body(ok).at("data")), "{}");
  auto calls = backends_->Calls(kDelete);
  ASSERT_EQ(calls.size(), 1u);
  auto sent = calls[0].Request<pb::DeleteResourceRequest>();
  EXPECT_EQ(sent.id(), "free");
  EXPECT_EQ(sent.auth_space_id(), "1");
  // The deleting user of the request, 9, is passed on, and not the user who created the row.
  EXPECT_EQ(sent.delete_by(), "9");
  EXPECT_EQ(Rows("WHERE id = 'free'"), 0);
}

TEST_F(ApiInterfaceRoutes, ABackendRefusalStopsTheDeletesAndKeepsEveryRow) {
  Seed("a", "a");
  Seed("b", "b");
  int n = 0;
  // The first resource delete succeeds and the second is refused as missing. Two calls and two
  // rows at the end show that rows go only after every resource delete has succeeded, so "a" keeps
  // its row as well.
  backends_->SetHandler(kDelete, [&n](const velk::test_support::ReceivedCall&) {
    return ++n == 1 ? Answer::Reply(pb::DeleteResourceResponse()) : Refused(30);
  });
  auto r = Call("DELETE", "/delete/batch", R"({"ids":["a","b"],"delete_by_user_id":9})");
  EXPECT_EQ(Code(r), 300084) << r.body;
  EXPECT_EQ(backends_->Calls(kDelete).size(), 2u);
  EXPECT_EQ(Rows(""), 2);
}

TEST_F(ApiInterfaceRoutes, AReadAfterAnUpdateAnswersTheNewValue) {
  Create("ab", "/api/v2/foo", "r1", R"(,"editable":true,"comment":"old")");
  // This read puts the old value into the cache. Without it the later checks would pass even if
  // the update forgot to clear the key.
  auto before = Call("POST", "/id", R"({"id":"r1"})");
  ASSERT_EQ(Code(before), 0) << before.body;
  ASSERT_TRUE(Cached("r1")) << "a read by id caches the interface";

  auto r = Call("PUT", "/update", R"({"id":"r1","name":"renamed","comment":"new","update_by_user_id":3})");
  ASSERT_EQ(Code(r), 0) << r.body;
  auto data = Body(r).at("data").at("api_interface");
  EXPECT_EQ(data.at("name").as_string(), "renamed");
  EXPECT_EQ(data.at("comment").as_string(), "new");
  EXPECT_FALSE(Cached("r1")) << "every write clears the key";

  auto calls = backends_->Calls(kUpdate);
  ASSERT_EQ(calls.size(), 1u);
  auto sent = calls[0].Request<pb::UpdateResourceRequest>();
  EXPECT_EQ(sent.id(), "r1");
  EXPECT_EQ(sent.name(), "renamed");
  EXPECT_EQ(sent.description(), "new");
  EXPECT_EQ(sent.auth_space_id(), "1");
  EXPECT_EQ(sent.update_by(), "3");
  // The request changes neither path nor method, so no actions are sent along.
  EXPECT_EQ(sent.actions_size(), 0);

  // Reads the new name and fills the cache again, which gives the delete at the end a key to
  // clear.
  auto after = Call("POST", "/id", R"({"id":"r1"})");
  EXPECT_EQ(Body(after).at("data").at("api_interface").at("name").as_string(), "renamed");
  auto by_name = Call("POST", "/name", R"({"name":"renamed"})");
  EXPECT_EQ(json::serialize(Body(by_name).at("data").at("exist")), "true");

  ASSERT_EQ(Code(Call("DELETE", "/delete", R"({"id":"r1","delete_by_user_id":1})")), 0);
  EXPECT_FALSE(Cached("r1"));
}

TEST_F(ApiInterfaceRoutes, UpdatesThatStayLocalOrAnswerWithoutTheService) {
  Seed("a", "a", "g1");
  struct Case {
    const char* what;
    std::string body;
    int64_t code;
    std::string data;  // serialized "data", empty: not compared
  };
  // An empty id counts as success with a null interface. The redirect address and the group are
  // kept in the local row alone, so changing them needs no resource call, yet an unknown id is
  // still reported as 300084.
  const Case cases[] = {
      {"an empty id", R"({"id":"","name":"x","update_by_user_id":1})", 0, R"({"api_interface":null})"},
      {"only the redirect address", R"({"id":"a","api_redirect_address":"http://x","update_by_user_id":1})", 0, ""},
      {"only the group", R"({"id":"a","group_id":"g2","update_by_user_id":1})", 0, ""},
      {"the group of a missing interface", R"({"id":"nope","group_id":"g2","update_by_user_id":1})", 300084, ""},
      {"a method outside the four", R"({"id":"a","api_method":"HEAD","update_by_user_id":1})", 300016, ""},
  };
  for (const auto& c : cases) {
    auto r = Call("PUT", "/update", c.body);
    EXPECT_EQ(Code(r), c.code) << c.what << ": " << r.body;
    if (!c.data.empty()) { EXPECT_EQ(json::serialize(Body(r).at("data")), c.data) << c.what; }
  }
  EXPECT_TRUE(backends_->Calls(kUpdate).empty());
  EXPECT_EQ(Rows("WHERE id = 'a' AND group_id = 'g2'"), 1);

  // An update checks no duplicates: another interface's name, or its path and method, is taken
  // all the same.
  Seed("b", "b", "0", true, "/b");
  // Two updates in turn give "a" first the name and then the path of "b". Both rows then match in
  // name and path, which is why the count below is 2.
  for (const char* taken : {R"({"id":"a","name":"b","update_by_user_id":1})",
                            R"({"id":"a","api_path":"/b","update_by_user_id":1})"}) {
    auto r = Call("PUT", "/update", taken);
    EXPECT_EQ(Code(r), 0) << taken << ": " << r.body;
  }
  EXPECT_EQ(Rows("WHERE name = 'b' AND api_path = '/b'"), 2);
  // A unique key of the operator's own, whatever its name, refuses it as "already exists".
  Seed("c", "c", "0", true, "/c");
  // "a" and "b" now share "/b" with GET, and the unique key could not be added over them. With "b"
  // gone "a" still holds that pair, so moving "c" there runs into the key.
  Sql("DELETE FROM api_interface WHERE id = 'b'");
  // MySQL's duplicate-entry message puts the key's name in single quotes, so a name with an
  // apostrophe is a hard case for code that reads the message.
  Sql("ALTER TABLE api_interface ADD UNIQUE KEY `operator's own` (api_path, api_method)");
  auto keyed = Call("PUT", "/update", R"({"id":"c","api_path":"/b","update_by_user_id":1})");
  // The key is removed before the checks, since the table is shared with the tests that follow,
  // some of which store the same path and method twice.
  Sql("ALTER TABLE api_interface DROP KEY `operator's own`");
  EXPECT_EQ(Code(keyed), 300085) << keyed.body;
  EXPECT_EQ(Rows("WHERE id = 'c' AND api_path = '/c'"), 1);

  // The resource is changed before the row, so a refusal by the backend has to leave the old path
  // in place.
  backends_->SetAnswer(kUpdate, Refused(30));
  auto refused = Call("PUT", "/update", R"({"id":"a","api_path":"/moved","update_by_user_id":1})");
  EXPECT_EQ(Code(refused), 300084) << refused.body;
  EXPECT_EQ(Rows("WHERE api_path = '/moved'"), 0) << "a refused resource change leaves the row";
}

// The two reads treat an unknown interface differently: by id it is the error 300084, by name it
// is a success with "exist" false and no interface in the answer.
TEST_F(ApiInterfaceRoutes, ReadsByIdAndName) {
  Seed("a", "ab");
  auto missing = Call("POST", "/id", R"({"id":"nope"})");
  EXPECT_EQ(Code(missing), 300084);
  auto free = Call("POST", "/name", R"({"name":"nobody"})");
  EXPECT_EQ(Code(free), 0);
  EXPECT_EQ(json::serialize(Body(free).at("data")), R"({"exist":false})");
  auto taken = Call("POST", "/name", R"({"name":"ab"})");
  EXPECT_EQ(Body(taken).at("data").at("api_interface").at("id").as_string(), "a");
}

TEST_F(ApiInterfaceRoutes, ListFiltersPagesAndNamesTheGroupsOfWhatItListed) {
  Sql("INSERT INTO api_interface_group (id, name, editable) VALUES ('g1', 'one', 1), ('g2', 'two', 1)");
  Seed("1", "alpha", "g2");
  Seed("2", "alps", "0");
  Seed("3", "beta", "g1");
  Seed("4", "alpine", "g2");
  struct Case {
    const char* what;
    std::string body;
    int64_t total;
    size_t count;
    bool groups;  // "groups" in the answer
  };
  // The total counts everything that matches the filter, the count only what this page returned:
  // offset 1 and limit 2 over four rows give 4 and 2. The part "alp" matches alpha, alps and
  // alpine, and group "g2" leaves alpha and alpine. The part "al" matches the same three, whose
  // groups are "g2", "0" and "g2"; "g1" belongs to beta and stays out.
  const Case cases[] = {
      {"everything", "{}", 4, 4, false},
      {"a page", R"({"paging":{"offset":1,"limit":2}})", 4, 2, false},
      {"a name part and groups", R"({"filter":{"name_filter_fuzzy":"alp","group_filter":["g2"]}})", 2, 2, false},
      {"with the groups", R"({"filter":{"name_filter_fuzzy":"al"},"response_option":{"need_group_detail_info":true}})",
       3, 3, true},
      {"groups not asked for", R"({"response_option":{"need_group_detail_info":false}})", 4, 4, false},
  };
  for (const auto& c : cases) {
    auto r = Call("POST", "/list", c.body);
    ASSERT_EQ(Code(r), 0) << c.what << ": " << r.body;
    auto data = Body(r).at("data").as_object();
    EXPECT_EQ(data.at("total").to_number<int64_t>(), c.total) << c.what;
    EXPECT_EQ(data.at("count").to_number<int64_t>(), static_cast<int64_t>(c.count)) << c.what;
    EXPECT_EQ(data.at("api_interfaces").as_array().size(), c.count) << c.what;
    EXPECT_EQ(data.contains("groups"), c.groups) << c.what << ": " << r.body;
    if (c.groups) {
      // g2 (twice) and "0" (no group) were listed: one entry for g2, none for "0".
      EXPECT_EQ(json::serialize(data.at("groups")), R"([{"id":"g2","name":"two"}])");
    }
  }
  // Leaving out the response option is fine, as the first case shows, but an option without its
  // field is refused.
  auto bad = Call("POST", "/list", R"({"response_option":{}})");
  EXPECT_EQ(Code(bad), 300016);
}

TEST_F(ApiInterfaceRoutes, ListByApplicationCountsItsGrants) {
  Seed("1", "one");
  Seed("2", "two");
  // Interface "1" is granted to both applications. The total of 2 for "app" shows that the grant
  // of "other" is not counted in.
  Sql("INSERT INTO api_interface_application_relation (id, application_id, api_interface_id) VALUES "
      "('app1', 'app', '1'), ('app2', 'app', '2'), ('other1', 'other', '1')");
  auto all = Call("POST", "/list/byapplication", R"({"application_id":"app"})");
  ASSERT_EQ(Code(all), 0) << all.body;
  auto data = Body(all).at("data");
  EXPECT_EQ(data.at("total").to_number<int64_t>(), 2);
  EXPECT_EQ(data.at("count").to_number<int64_t>(), 2);
  auto page = Call("POST", "/list/byapplication", R"({"application_id":"app","paging":{"offset":0,"limit":1}})");
  EXPECT_EQ(Body(page).at("data").at("count").to_number<int64_t>(), 1);
  // A page of one still reports both grants in the total.
  EXPECT_EQ(Body(page).at("data").at("total").to_number<int64_t>(), 2);
}

// Uses no fixture, because the server has to be started without its full context. The request is
// still answered with HTTP 200, and the missing service shows in the program code alone.
TEST(ApiInterfaceRoutesBare, AContextWithoutTheServiceAnswers300000) {
  TestServer server({.full_context = false});
  ASSERT_TRUE(server.ok()) << server.error();
  auto r = server.Post(kBase + "/id", R"({"id":"a"})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body).at("code").to_number<int64_t>(), 300000) << r.body;
}

}  // namespace
