// Writes through the real server while its Redis is stopped (SIGSTOP) or killed, with every backend
// faked in process: each answers what it answers when the cache fails, the backend's calls and our
// rows agree, and once Redis answers again no read is older than the last answered write.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <atomic>
#include <chrono>
#include <optional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "api/torv/svc/application/application.pb.h"
#include "api/torv/svc/authorization/resource.pb.h"
#include "api/torv/svc/authorization/resource_permission.pb.h"
#include "api/torv/svc/authorization/role.pb.h"
#include "api/torv/svc/terminal/instruction.pb.h"
#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/cache/cache.h"
#include "framework/database/database.h"
#include "framework/redis/client.h"
#include "tests/support/http/posts_at_once.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/redis/redis_env.h"
#include "tests/support/server/server_fixture.h"

namespace {

namespace json = boost::json;
namespace env = velk::testsupport::redis;
namespace rd = velk::framework::redis;
namespace apb = brel::svc::authorization;
namespace tpb = zel::svc::terminal;
using velk::test_support::Answer;
using velk::testing::FakeBackends;
using velk::testing::HttpReply;
using velk::testing::TestServer;
using namespace std::chrono_literals;

const std::string kApp = "/zel.svc.application.ApplicationService/";
const std::string kRole = "/brel.svc.authorization.RoleService/";
const std::string kRel = "/brel.svc.authorization.RoleEntityRelationService/";
const std::string kPerm = "/brel.svc.authorization.ResourcePermissionService/";
const std::string kResource = "/brel.svc.authorization.ResourceService/";
const std::string kInstruction = "/zel.svc.terminal.InstructionService/";

enum class Outage { kStopped, kKilled };
const char* Name(Outage o) { return o == Outage::kStopped ? "stopped" : "killed"; }

class RedisOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(redis_.Start());
    for (const char* t : {"application_authorization", "application_role_relation", "api_interface_application_relation",
                          "api_interface", "api_interface_group", "instruction_execute", "velk_config",
                          "cache_invalidation_owed"})
      ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(std::string("DELETE FROM ") + t));
    Serve(30s);
    zel::svc::application::CreateApplicationResponse app;
    app.mutable_application()->set_id("app-1");
    app.mutable_application()->set_type(1);
    backends_->SetAnswer(kApp + "CreateApplication", Answer::Reply(app));
    apb::CreateRoleResponse role;
    role.mutable_role()->set_id("role-1");
    role.mutable_role()->set_code("app-1");
    backends_->SetAnswer(kRole + "CreateRole", Answer::Reply(role));
    backends_->SetAnswer(kRel + "CreateRoleAppRel", Answer::Reply(google::protobuf::Empty()));
    backends_->SetAnswer(kPerm + "BatchCreateResourcePermission",
                         Answer::Reply(apb::BatchCreateResourcePermissionResponse()));
    backends_->SetAnswer(kPerm + "BatchRemoveResourcePermission", Answer::Reply(google::protobuf::Empty()));
    backends_->SetAnswer(kApp + "RemoveApplication", Answer::Reply(zel::svc::application::RemoveApplicationResponse()));
    backends_->SetAnswer(kRole + "DeleteRole", Answer::Reply(apb::DeleteRoleResponse()));
    backends_->SetAnswer(kRel + "DeleteRoleAppRel", Answer::Reply(google::protobuf::Empty()));
    backends_->SetAnswer(kRole + "UpdateRole", Answer::Reply(apb::UpdateRoleResponse()));
    backends_->SetAnswer(kResource + "UpdateResource", Answer::Reply(apb::UpdateResourceResponse()));
    backends_->SetAnswer(kResource + "DeleteResource", Answer::Reply(apb::DeleteResourceResponse()));
  }

  // (Re)starts the server with the given time limits: of a request, of a cache call and of a
  // database read (none: the test configuration's).
  void Serve(std::chrono::milliseconds timeout, std::chrono::milliseconds cache_timeout = 200ms,
             std::optional<std::chrono::seconds> db_timeout = std::nullopt) {
    server_.reset();
    velk::testing::ServerOptions o;
    o.backends = &backends_;
    o.timeout = timeout;
    o.configure = [this, cache_timeout, db_timeout](velk::config::Config& cfg) {
      cfg.Redis.Host = redis_.Addr();
      cfg.Redis.Timeout = 1s;
      cfg.Cache.Timeout = cache_timeout;
      if (db_timeout) cfg.Database.Timeout = *db_timeout;
    };
    server_ = std::make_unique<TestServer>(o);
    ASSERT_TRUE(server_->ok()) << server_->error();
  }

  void Cut(Outage o) { o == Outage::kStopped ? redis_.Pause() : redis_.Kill(); }
  void Restore(Outage o) {
    if (o == Outage::kStopped) {
      redis_.Resume();
    } else {
      ASSERT_TRUE(redis_.Start());
    }
  }

  HttpReply Call(const std::string& method, const std::string& path, const std::string& body) {
    return server_->Do(method, path, body, {{"Content-Type", "application/json"}, {"Accept-Language", "en"}});
  }
  static json::value Body(const HttpReply& r) { return json::parse(r.body); }
  static int64_t Code(const HttpReply& r) { return Body(r).at("code").to_number<int64_t>(); }

  int64_t Rows(const std::string& table, const std::string& where = "") {
    int64_t n = -1;
    EXPECT_TRUE(server_->Context()
                    .DB->QueryRowxContext(velk::Context::Background(), "SELECT COUNT(*) FROM " + table + " " + where)
                    .Scan({&n}));
    return n;
  }
  size_t CallsOf(const std::string& method) { return backends_->Calls(method).size(); }
  // A client of the private Redis, as another instance would read it.
  std::shared_ptr<rd::Client> Raw() {
    auto c = env::SingleConfig();
    c.Host = redis_.Addr();
    return rd::Client::New(c);
  }
  // The application's comment as a read answers it; empty for a failed read.
  static std::string Comment(velk::testing::HttpClient& client) {
    auto got = client.Do("POST", "/api/v2/application/id", R"({"id":"app-1"})", {{"Content-Type", "application/json"}});
    boost::system::error_code ec;
    auto body = json::parse(got.body, ec);
    if (ec || !body.is_object() || body.at("code").to_number<int64_t>() != 0) return "";
    return std::string(body.at("data").at("application").at("comment").as_string());
  }

  int64_t UpdateComment(const std::string& comment) {
    return Code(Call("PUT", "/api/v2/application/update",
                     R"({"id":"app-1","comment":")" + comment + R"(","update_by_user_id":9})"));
  }
  // Gives application app-1 the comment and reads it, so that the read caches the row; before a
  // kill, Redis saves it and comes back with it.
  void CacheBeforeTheOutage(Outage o, const std::string& comment) {
    ASSERT_EQ(UpdateComment(comment), 0);
    {
      velk::testing::HttpClient client(server_->Port());
      ASSERT_EQ(Comment(client), comment);
    }
    auto cached = Raw()->Get(velk::Context::Background(), env::Key("applicationAuth:id:app-1"));
    ASSERT_TRUE(cached && cached->find(comment) != std::string::npos) << "the read cached the row";
    if (o == Outage::kKilled) {
      ASSERT_TRUE(Raw()->Do(velk::Context::Background(), {"SAVE"}));  // kept over the kill
    }
  }

  // The cache keeps nothing it owes, and Redis holds no entry under `key`: what another instance
  // would read there is what the table holds.
  void ExpectPaidAndGone(const std::string& key) {
    EXPECT_TRUE(env::Eventually([&] { return server_->Context().Cache->Owed() == 0; }, 10s));
    EXPECT_TRUE(rd::IsNotExistsError(env::ErrorOf(Raw()->Get(velk::Context::Background(), env::Key(key))))) << key;
  }

  env::PrivateServer redis_{env::FreePort()};
  FakeBackends backends_;
  std::unique_ptr<TestServer> server_;
};

const std::string kCreateApp =
    R"({"name":"app1","comment":"c0","authorization_expire_option":{"never_expire":true},)"
    R"("create_by_user_id":7,"create_by_user_name":"admin","api_interface_ids":["i1"]})";

TEST_F(RedisOutage, ApplicationDeleteRemovesTheBackendsApplicationAndOurRow) {
  for (Outage o : {Outage::kStopped, Outage::kKilled}) {
    SCOPED_TRACE(Name(o));
    ASSERT_EQ(Code(Call("POST", "/api/v2/application/create", kCreateApp)), 0);
    ASSERT_EQ(Code(Call("POST", "/api/v2/application/id", R"({"id":"app-1"})")), 0);  // cached
    backends_->ClearCalls();
    Cut(o);
    auto del = Call("DELETE", "/api/v2/application/id", R"({"id":"app-1","delete_by_user_id":9})");
    EXPECT_EQ(Code(del), 0) << del.body;
    EXPECT_EQ(CallsOf(kApp + "RemoveApplication"), 1u);
    EXPECT_EQ(Rows("application_authorization"), 0) << "the backend removed it: so did we";
    EXPECT_EQ(Rows("application_role_relation"), 0);
    EXPECT_EQ(Code(Call("POST", "/api/v2/application/id", R"({"id":"app-1"})")), 300086);
    auto list = Call("POST", "/api/v2/application/list", R"({"paging":{"offset":0,"limit":0}})");
    EXPECT_EQ(Body(list).at("data").at("total"), 0) << list.body;
    Restore(o);
    ExpectPaidAndGone("applicationAuth:id:app-1");
    EXPECT_EQ(Code(Call("POST", "/api/v2/application/id", R"({"id":"app-1"})")), 300086);
  }
}

// A create whose grants the backend refuses, with Redis stopped, takes back what it made: the
// backend's application and role and our row alike.
TEST_F(RedisOutage, AFailedApplicationCreateTakesBackItsRowToo) {
  zel::common::ErrorMessage refused;
  refused.set_code(zel::common::ErrorCode(1));
  refused.set_sub_code(14);
  refused.set_message("refused");
  backends_->SetAnswer(kPerm + "BatchCreateResourcePermission",
                       Answer::Fail(grpc::StatusCode::FAILED_PRECONDITION, "refused", {&refused}));
  for (Outage o : {Outage::kStopped, Outage::kKilled}) {
    SCOPED_TRACE(Name(o));
    backends_->ClearCalls();
    Cut(o);
    auto made = Call("POST", "/api/v2/application/create", kCreateApp);
    EXPECT_EQ(Code(made), 300086) << made.body;
    EXPECT_EQ(CallsOf(kApp + "RemoveApplication"), 1u);
    EXPECT_EQ(CallsOf(kRole + "DeleteRole"), 1u);
    EXPECT_EQ(Rows("application_authorization"), 0) << "the backend took its application back: so did we";
    EXPECT_EQ(Rows("application_role_relation"), 0);
    Restore(o);
    ExpectPaidAndGone("applicationAuth:id:app-1");
  }
}

TEST_F(RedisOutage, ApiInterfaceUpdateAndDeleteReachTheBackendAndOurRow) {
  for (Outage o : {Outage::kStopped, Outage::kKilled}) {
    SCOPED_TRACE(Name(o));
    apb::CreateResourceResponse made;
    made.mutable_resource()->set_id("r1");
    backends_->SetAnswer(kResource + "CreateResource", Answer::Reply(made));
    ASSERT_EQ(Code(Call("POST", "/api/v2/application/apiinterface/create",
                        R"({"name":"ab","api_path":"/api/v2/foo","api_method":"GET","editable":true,"create_by_user_id":7,)"
                        R"("create_by_user_name":"admin"})")),
              0);
    ASSERT_EQ(Code(Call("POST", "/api/v2/application/apiinterface/id", R"({"id":"r1"})")), 0);  // cached
    backends_->ClearCalls();
    Cut(o);
    auto upd = Call("PUT", "/api/v2/application/apiinterface/update",
                    R"({"id":"r1","name":"renamed","update_by_user_id":3})");
    EXPECT_EQ(Code(upd), 0) << upd.body;
    EXPECT_EQ(CallsOf(kResource + "UpdateResource"), 1u);
    EXPECT_EQ(Rows("api_interface", "WHERE id='r1' AND name='renamed'"), 1) << "the backend holds the new name: so do we";
    auto del = Call("DELETE", "/api/v2/application/apiinterface/delete", R"({"id":"r1","delete_by_user_id":9})");
    EXPECT_EQ(Code(del), 0) << del.body;
    EXPECT_EQ(CallsOf(kResource + "DeleteResource"), 1u);
    EXPECT_EQ(Rows("api_interface"), 0);
    Restore(o);
    ExpectPaidAndGone("apiInterface:id:r1");
    EXPECT_EQ(Code(Call("POST", "/api/v2/application/apiinterface/id", R"({"id":"r1"})")), 300084);
  }
}

TEST_F(RedisOutage, InstructionCreateAndDeleteKeepTheMirrorWithTheBackend) {
  for (Outage o : {Outage::kStopped, Outage::kKilled}) {
    SCOPED_TRACE(Name(o));
    const std::string id = std::string("i-") + Name(o);
    tpb::CreateInstructionResponse created;
    created.mutable_instruction()->set_id(id);
    created.mutable_instruction()->set_object_id("t-1");
    created.mutable_instruction()->set_outer_id("outer-" + id);
    created.mutable_instruction()->set_custom_key("key-" + id);
    backends_->SetAnswer(kInstruction + "CreateInstruction", Answer::Reply(created));
    backends_->SetAnswer(kInstruction + "DeleteInstruction", Answer::Reply(tpb::DeleteInstructionResponse()));
    Cut(o);
    auto c = Call("POST", "/api/v2/instruction/single",
                  R"({"object_type":0,"object_id":"t-1","instruction_type":1,"content":"x","outer_id":"outer-)" + id +
                      R"("})");
    EXPECT_NE(c.body.find(R"("code":0,)"), std::string::npos) << c.body;
    EXPECT_EQ(CallsOf(kInstruction + "CreateInstruction"), 1u);
    EXPECT_EQ(Rows("instruction_execute", "WHERE instruction_id='" + id + "'"), 1) << "created in the backend: mirrored";
    auto d = Call("DELETE", "/api/v2/instruction/id", R"({"id":")" + id + R"("})");
    EXPECT_EQ(d.body, "{}");
    EXPECT_EQ(CallsOf(kInstruction + "DeleteInstruction"), 1u);
    EXPECT_EQ(Rows("instruction_execute", "WHERE instruction_id='" + id + "'"), 0) << "deleted there: gone here";
    Restore(o);
    ExpectPaidAndGone("instruction:id:" + id);
    backends_->ClearCalls();
  }
}

// A plain policy setter writes its row and answers success; a setter whose endpoint stamps the
// policy's version fails before its row changes, as the stamp would.
TEST_F(RedisOutage, APlainPolicySetterWritesItsRowAStampedOneChangesNothing) {
  for (Outage o : {Outage::kStopped, Outage::kKilled}) {
    SCOPED_TRACE(Name(o));
    ASSERT_EQ(Code(Call("POST", "/api/v2/config/localuser", R"({"enable":true})")), 0);
    ASSERT_EQ(Code(Call("POST", "/api/v2/config/ntpserver", R"({"config":{"address":"ntp.a"}})")), 0);
    auto before = Call("GET", "/api/v2/config/localuser", "");  // cached
    ASSERT_EQ(Body(before).at("data").at("enable"), true) << before.body;
    Cut(o);
    auto plain = Call("POST", "/api/v2/config/localuser", R"({"enable":false})");
    EXPECT_EQ(Code(plain), 0) << plain.body;
    auto agent = Call("POST", "/api/v2/config/agent", R"({"config":{"config_json":"{\"a\":1}"}})");
    EXPECT_EQ(Code(agent), 0) << agent.body;
    EXPECT_EQ(Rows("velk_config", "WHERE id='localuserstatus' AND content='0'"), 1);
    EXPECT_EQ(Rows("velk_config", "WHERE id='agentjson'"), 1);
    EXPECT_EQ(Body(Call("GET", "/api/v2/config/localuser", "")).at("data").at("enable"), false);
    auto stamped = Call("POST", "/api/v2/config/ntpserver", R"({"config":{"address":"ntp.b"}})");
    EXPECT_EQ(Code(stamped), 300000) << stamped.body;
    EXPECT_EQ(Rows("velk_config", "WHERE id='ntpserver' AND content LIKE '%ntp.a%'"), 1);
    Restore(o);
    ExpectPaidAndGone("LocalUserStatus");
    EXPECT_EQ(Body(Call("GET", "/api/v2/config/localuser", "")).at("data").at("enable"), false);
  }
}

// One writer and several readers of an application (its cached read) through Redis stopped and
// resumed: no read that began after a write answered returns an older comment, and one second
// after Redis answers again the entry Redis holds is not older either.
TEST_F(RedisOutage, NoReadIsOlderThanTheLastAnsweredWrite) {
  ASSERT_EQ(Code(Call("POST", "/api/v2/application/create", kCreateApp)), 0);
  std::atomic<int> answered{0};
  std::atomic<bool> stop{false};
  std::atomic<int> older{0}, reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      velk::testing::HttpClient client(server_->Port());
      while (!stop) {
        int floor = answered.load();
        std::string comment = Comment(client);
        if (comment.empty()) continue;
        ++reads;
        if (std::stoi(comment.substr(1)) < floor) ++older;
      }
    });
  auto write = [&](int n) {
    auto r = Call("PUT", "/api/v2/application/update",
                  R"({"id":"app-1","comment":"c)" + std::to_string(n) + R"(","update_by_user_id":9})");
    if (Code(r) == 0) answered = n;
    return Code(r);
  };
  int n = 1;
  for (auto until = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < until; ++n)
    EXPECT_EQ(write(n), 0);
  redis_.Pause();
  for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until; ++n)
    EXPECT_EQ(write(n), 0) << "while Redis is stopped";
  redis_.Resume();
  for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until; ++n)
    EXPECT_EQ(write(n), 0);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(older.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_TRUE(env::Eventually([&] { return server_->Context().Cache->Owed() == 0; }, 10s));
  // What another instance would read from Redis now: nothing, or the last write.
  auto raw = Raw();
  auto entry = raw->Get(velk::Context::Background(), env::Key("applicationAuth:id:app-1"));
  if (entry) {
    EXPECT_NE(entry->find("\\\"comment\\\":\\\"c" + std::to_string(answered.load()) + "\\\""), std::string::npos)
        << *entry;
  }
}

// The last write answered while Redis was out of reach, and none after it: once Redis answers
// again, resumed or restarted with the data it had saved, the entry cached before the write is not
// read a second later, though no later write removes it.
TEST_F(RedisOutage, ASecondAfterRedisReturnsNoReadIsOlderThanTheWriteItMissed) {
  ASSERT_EQ(Code(Call("POST", "/api/v2/application/create", kCreateApp)), 0);
  velk::testing::HttpClient client(server_->Port());
  for (Outage o : {Outage::kStopped, Outage::kKilled}) {
    SCOPED_TRACE(Name(o));
    const std::string before = std::string("before-") + Name(o), after = std::string("after-") + Name(o);
    ASSERT_NO_FATAL_FAILURE(CacheBeforeTheOutage(o, before));
    Cut(o);
    ASSERT_EQ(UpdateComment(after), 0);
    Restore(o);
    const auto back = std::chrono::steady_clock::now();
    int older = 0, reads = 0;
    while (std::chrono::steady_clock::now() - back < 3s) {
      bool late = std::chrono::steady_clock::now() - back >= 1s;
      std::string got = Comment(client);
      if (!late || got.empty()) continue;
      ++reads;
      if (got != after) ++older;
    }
    EXPECT_GT(reads, 0);
    EXPECT_EQ(older, 0) << "of " << reads << " reads begun a second or more after Redis answered again";
    auto entry = Raw()->Get(velk::Context::Background(), env::Key("applicationAuth:id:app-1"));
    EXPECT_TRUE(!entry || entry->find(before) == std::string::npos) << (entry ? *entry : std::string());
  }
}

// The server stops, as for a deploy, while it owes the invalidation of a write it answered during
// an outage. Started again, it pays the debt once Redis answers: a second later the entry cached
// before the write is gone and reads answer the write.
TEST_F(RedisOutage, AnInvalidationOwedAtAStopIsPaidAfterTheNextStart) {
  ASSERT_EQ(Code(Call("POST", "/api/v2/application/create", kCreateApp)), 0);
  for (Outage o : {Outage::kStopped, Outage::kKilled}) {
    SCOPED_TRACE(Name(o));
    const std::string before = std::string("before-") + Name(o), after = std::string("after-") + Name(o);
    ASSERT_NO_FATAL_FAILURE(CacheBeforeTheOutage(o, before));
    Cut(o);
    ASSERT_EQ(UpdateComment(after), 0);
    EXPECT_EQ(server_->Context().Cache->Owed(), 1u);
    server_.reset();  // the stop
    Restore(o);
    Serve(30s);
    ExpectPaidAndGone("applicationAuth:id:app-1");
    velk::testing::HttpClient client(server_->Port());
    EXPECT_EQ(Comment(client), after);
  }
}

// Identical creates released at once while Redis is out: their turns are taken in the database,
// so one of each kind is stored and made at the backend, and the others answer "already exists".
TEST_F(RedisOutage, RacingIdenticalCreatesStoreOneRecordEach) {
  apb::CreateResourceResponse made;
  made.mutable_resource()->set_id("r1");
  backends_->SetAnswer(kResource + "CreateResource", Answer::Reply(made));
  struct Kind {
    const char* path;
    std::string body;
    int64_t taken;  // the "already exists" code
    const char* table;
    std::string backend_create;  // empty: the create reaches no backend
  };
  const Kind kinds[] = {
      {"/api/v2/application/apiinterface/create",
       R"({"name":"same","api_path":"/same","api_method":"GET","editable":true,"create_by_user_id":7,)"
       R"("create_by_user_name":"admin"})",
       300085, "api_interface", kResource + "CreateResource"},
      {"/api/v2/application/apiinterface/group/create",
       R"({"name":"same","editable":true,"create_by_user_id":7,"create_by_user_name":"admin"})", 300089,
       "api_interface_group", ""},
      {"/api/v2/application/create", kCreateApp, 300087, "application_authorization", kApp + "CreateApplication"},
  };
  for (Outage o : {Outage::kStopped, Outage::kKilled}) {
    SCOPED_TRACE(Name(o));
    for (const char* t : {"api_interface", "api_interface_group", "application_authorization",
                          "application_role_relation", "api_interface_application_relation"})
      ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(std::string("DELETE FROM ") + t));
    backends_->ClearCalls();
    Cut(o);
    for (const auto& k : kinds) {
      SCOPED_TRACE(k.path);
      constexpr int kClients = 20;
      auto replies = velk::testing::PostAtOnce(
          kClients, [&](int) { return velk::testing::RacedPost{server_->Port(), k.path, k.body}; });
      EXPECT_EQ(velk::testing::CodesOf(replies), (std::map<int64_t, int>{{0, 1}, {k.taken, kClients - 1}}));
      EXPECT_EQ(Rows(k.table), 1);
      if (!k.backend_create.empty()) {
        EXPECT_EQ(CallsOf(k.backend_create), 1u);
      }
    }
    Restore(o);
  }
}

// An update of a group with 80,000 interface ids fences them in chunks, answers success and leaves
// no fence behind. A sanitized build on a loaded machine needs well over the usual time limits for
// it: for the request, for a statement of 65,535 ids, and for a chunk of 500 keys, which must not
// be cut (a cut chunk makes the write owe its invalidations instead), while the whole batch takes
// many times as long.
TEST_F(RedisOutage, AnEightyThousandIdGroupUpdateAnswersSuccessAndLeavesNoFence) {
  Serve(std::chrono::minutes(3), 5s, std::chrono::seconds(120));
  auto g = Call("POST", "/api/v2/application/apiinterface/group/create",
                R"({"name":"big","editable":true,"create_by_user_id":7,"create_by_user_name":"admin"})");
  ASSERT_EQ(Code(g), 0) << g.body;
  std::string group(Body(g).at("data").at("api_interface_group").at("id").as_string());
  for (const char* id : {"x1", "x40000", "x79999"})
    ASSERT_TRUE(velk::test::mysql::TestDatabase::Shared().Exec(
        std::string("INSERT INTO api_interface (id, name, api_path, api_method, `comment`, group_id, editable, "
                    "create_by_user_id, create_by_user_name) VALUES ('") +
        id + "', '" + id + "', '/p/" + id + "', 'GET', '', '0', 1, 1, 'admin')"));
  std::string body = R"({"id":")" + group + R"(","update_by_user_id":1,"api_interface_ids":[)";
  for (int i = 0; i < 80000; ++i) body += std::string(i ? "," : "") + "\"x" + std::to_string(i) + "\"";
  body += "]}";
  auto r = Call("PUT", "/api/v2/application/apiinterface/group/update", body);
  ASSERT_EQ(Code(r), 0) << r.body.substr(0, 300);
  EXPECT_EQ(Rows("api_interface", "WHERE group_id='" + group + "'"), 3);
  auto raw = Raw();
  int64_t fences = 0;
  ASSERT_TRUE(raw->Scan(velk::Context::Background(), "*#writers", 1000, [&](const std::string&) { ++fences; }));
  EXPECT_EQ(fences, 0);
  EXPECT_EQ(server_->Context().Cache->Owed(), 0u);
}

}  // namespace
