/*
 * Runs the real HTTP server on a loopback port for route tests, over a context built in full from
 * generated YAML or left empty. The constructor goes in a fixed order: languages, context, the
 * test's changes to it, routes, start, client. Requests go through that client, which exists only
 * once the server has started. A failed context, route registration or start is kept as error text
 * and also reported to gtest. The fake backends are one gRPC server whose address goes into the
 * full context's configuration.
 */
#include "tests/support/server/server_fixture.h"

#include <gtest/gtest.h>

#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/cache/cache.h"
#include "framework/distributed/lock.h"
#include "framework/httpserver/server.h"
#include "framework/record/record.h"
#include "pkg/languages/languages.h"
#include "tests/support/mysql/test_database.h"
#include "tests/support/redis/redis_env.h"

#include "api/torv/svc/application/application.grpc.pb.h"
#include "api/torv/svc/authorization/authentication_source.grpc.pb.h"
#include "api/torv/svc/authorization/authorization_space.grpc.pb.h"
#include "api/torv/svc/authorization/permission.grpc.pb.h"
#include "api/torv/svc/authorization/resource.grpc.pb.h"
#include "api/torv/svc/authorization/resource_permission.grpc.pb.h"
#include "api/torv/svc/authorization/role.grpc.pb.h"
#include "api/torv/svc/authorization/role_entity_rel.grpc.pb.h"
#include "api/torv/svc/authorization/role_permission_rel.grpc.pb.h"
#include "api/torv/svc/krb5/krb5.grpc.pb.h"
#include "api/torv/svc/org/organization.grpc.pb.h"
#include "api/torv/svc/quill_server/quill_server.grpc.pb.h"
#include "api/torv/svc/quill_user/quill_user.grpc.pb.h"
#include "api/torv/svc/terminal/config.grpc.pb.h"
#include "api/torv/svc/terminal/instruction.grpc.pb.h"
#include "api/torv/svc/terminal/terminal.grpc.pb.h"
#include "api/torv/svc/terminal/terminal_group.grpc.pb.h"
#include "api/torv/svc/terminal/terminal_hbac.grpc.pb.h"
#include "api/torv/svc/terminal/terminal_model.grpc.pb.h"
#include "api/torv/svc/terminal/terminal_model_group.grpc.pb.h"
#include "api/torv/svc/terminal/terminal_relation.grpc.pb.h"
#include "api/torv/svc/terminal/terminal_shadow.grpc.pb.h"
#include "api/torv/svc/terminal_user/authenticationsource.grpc.pb.h"
#include "api/torv/svc/terminal_user/datasource.grpc.pb.h"
#include "api/torv/svc/terminal_user/permission.grpc.pb.h"
#include "api/torv/svc/terminal_user/policy.grpc.pb.h"
#include "api/torv/svc/terminal_user/terminaluser.grpc.pb.h"
#include "api/torv/svc/user/group.grpc.pb.h"
#include "api/torv/svc/user/token.grpc.pb.h"
#include "api/torv/svc/user/user.grpc.pb.h"
#include "api/torv/svc/user/user_group_rel.grpc.pb.h"
#include "api/torv/svc/user/user_org_rel.grpc.pb.h"
#include "api/torv/svc/user/user_pool.grpc.pb.h"
#include "api/torv/svc/user/user_sn_rel.grpc.pb.h"


namespace velk::testing {
namespace {

namespace hs = framework::httpserver;

// The static lets the first server of the process load the languages and later ones skip it. A
// failure is reported in the test that came first and is not tried again.
void InitLanguagesOnce() {
  static const bool done = [] {
    auto st = languages::InitI18nAndCodes();
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().Text());
    return true;
  }();
  (void)done;
}

}  // namespace

// Services are added before Start because a gRPC server takes its services when it is built. A
// failed start is recorded as a test failure, and the object still exists.
FakeBackends::FakeBackends() {
  auto& f = fake_;
  f.Serve<zel::svc::application::ApplicationService>();
  f.Serve<brel::svc::authorization::AuthenticationSource>();
  f.Serve<brel::svc::authorization::AuthorizationSpaceService>();
  f.Serve<brel::svc::authorization::PermissionService>();
  f.Serve<brel::svc::authorization::ResourceService>();
  f.Serve<brel::svc::authorization::ResourcePermissionService>();
  f.Serve<brel::svc::authorization::RoleService>();
  f.Serve<brel::svc::authorization::RoleEntityRelationService>();
  f.Serve<brel::svc::authorization::RolePermissionRelationService>();
  f.Serve<zel::svc::krb5::KerberosCommandLineToolsService>();
  f.Serve<zel::svc::krb5::KerberosUserService>();
  f.Serve<zel::svc::org::OrganizationService>();
  f.Serve<zel::svc::org::OrganizationOuterSourceService>();
  f.Serve<zel::svc::quill::server::QuillServer>();
  f.Serve<zel::svc::quill_user::QuillUserManager>();
  f.Serve<zel::svc::terminal::ConfigService>();
  f.Serve<zel::svc::terminal::InstructionService>();
  f.Serve<zel::svc::terminal::TerminalManagementService>();
  f.Serve<zel::svc::terminal::TerminalGroupService>();
  f.Serve<zel::svc::terminal::HbacRuleService>();
  f.Serve<zel::svc::terminal::TerminalModelService>();
  f.Serve<zel::svc::terminal::TerminalModelGroupService>();
  f.Serve<zel::svc::terminal::TerminalRelationService>();
  f.Serve<zel::svc::terminal::TerminalShadowService>();
  f.Serve<zel::svc::terminal_user::AuthenticationSourceService>();
  f.Serve<zel::svc::terminal_user::DataSourceService>();
  f.Serve<zel::svc::terminal_user::TerminalUserPermissionRoleService>();
  f.Serve<zel::svc::terminal_user::PolicyService>();
  f.Serve<zel::svc::terminal_user::TerminalUserService>();
  f.Serve<zel::svc::user::GroupService>();
  f.Serve<zel::svc::user::TokenService>();
  f.Serve<zel::svc::user::UserService>();
  f.Serve<zel::svc::user::UserGroupRelationService>();
  f.Serve<zel::svc::user::UserOrganizationRelationService>();
  f.Serve<zel::svc::user::UserPoolService>();
  f.Serve<zel::svc::user::UserSnRelationService>();
  auto st = f.Start();
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().Text());
}

// Writes the settings as YAML and passes them through the config loader. A load error fails the
// test but still yields a default Config, so the caller has one to go on with.
config::Config TestConfig(const std::string& backend_target) {
  auto& db = test::mysql::TestDatabase::Shared();
  EXPECT_TRUE(db.ok()) << db.error();
  const auto& server = db.server();
  // With no target given, the backend sections point at a reserved port where nobody listens, so
  // calls cannot reach a server of another test.
  std::string target = backend_target.empty() ? "127.0.0.1:" + std::to_string(testsupport::redis::FreePort())
                                              : backend_target;
  std::string yaml = "Name: velkserver-test\nHost: 127.0.0.1\nPort: 0\n";
  // The password is quoted so that an empty or all-digit one is still read as a string.
  yaml += "database-config:\n  host: " + server.host + "\n  port: " + std::to_string(server.port) +
          "\n  database: " + db.name() + "\n  username: " + server.user + "\n  password: \"" + server.password +
          "\"\n  timeout: 5s\n  idle: 2\n  maximum: 16\n";
  yaml += "redis-config:\n  host: " + testsupport::redis::Addr() + "\n  password: \"\"\n  timeout: 2s\n";
  yaml += "heartbeat-regulate:\n  Enable: false\n";
  yaml += "uuid:\n  machineId: 7\n";
  yaml += "application:\n  auth-space-id: \"1\"\n";
  yaml += "dependent-service:\n";
  // For terminal-grpc the loop adds that key indented by two spaces, then its name and target
  // indented by four. The indentation is what places each section under dependent-service.
  for (const char* s : {"terminal-grpc", "terminal-user-grpc", "organization-grpc", "usergroup-grpc",
                        "authorization-grpc", "quillserver-grpc", "application-grpc", "krb5-grpc", "quilluser-grpc"})
    yaml += std::string("  ") + s + ":\n    name: " + s + "\n    target: " + target + "\n";
  auto cfg = config::LoadText(yaml, framework::record::Format::kYaml);
  EXPECT_TRUE(cfg.has_value()) << (cfg ? "" : cfg.error().Text());
  return cfg ? *cfg : config::Config{};
}

// Defined here so the header needs no server include. The constructor and destructor must stay in
// this file too, since unique_ptr needs the full type to delete it.
struct TestServer::Serving {
  std::unique_ptr<hs::Server> server;
};

TestServer::TestServer(ServerOptions options) : serving_(std::make_unique<Serving>()) {
  InitLanguagesOnce();
  if (options.full_context) {
    config::Config cfg = TestConfig(options.backends ? options.backends->Target() : std::string());
    // Tests read back what writes and reads cached. A cache call that outlasts its limit is passed
    // over by design (the write goes on, the read falls back to the source), so with the default
    // 200 ms a loaded machine made such checks fail by chance; tests of time limits set their own.
    cfg.Cache.Timeout = std::chrono::seconds(5);
    // Runs after the cache limit above is set, so a test's own value wins. The hook below takes
    // its limits from the context's config, so the change reaches the cache too.
    if (options.configure) options.configure(cfg);
    svc::BuildHooks hooks;
    // This process's key prefix keeps concurrent test processes apart in the shared Redis.
    hooks.shared = [](svc::ServiceContext& ctx) {
      framework::cache::Config cache_cfg;
      cache_cfg.Timeout = ctx.Config->GetCacheConfig().Timeout;
      cache_cfg.Validity = ctx.Config->GetCacheConfig().Validity;
      cache_cfg.Prefix = testsupport::redis::KeyPrefix();
      cache_cfg.ErrorLogLevel = "";
      ctx.Cache = framework::cache::NewRedisCache(cache_cfg, ctx.RedisConnector);
      auto lock_cfg = framework::distributed::DefaultRedisLockerConfig();
      // Appended, so the locker's default prefix stays in front. The cleanup at program end still
      // finds these keys because it matches the process prefix anywhere in a key.
      lock_cfg.RedisKeyPrefix += testsupport::redis::KeyPrefix();
      ctx.Locker = framework::distributed::NewRedisLockerFactory(lock_cfg, ctx.RedisConnector);
    };
    auto built = svc::NewServiceContext(std::move(cfg), hooks);
    if (!built) {
      error_ = "service context: " + built.error().Text();
      ADD_FAILURE() << error_;
      // An empty context stands in after a failed build, so arrange, Context() and the destructor
      // have an object to work on.
      ctx_ = std::make_shared<svc::ServiceContext>();
    } else {
      ctx_ = *built;
    }
  } else {
    ctx_ = std::make_shared<svc::ServiceContext>();
  }
  if (options.arrange) options.arrange(*ctx_);

  hs::ServerConfig scfg;
  scfg.Host = "127.0.0.1";
  // Port 0 lets the system pick a free port, so parallel test processes do not clash; the client
  // gets the real number after Start.
  scfg.Port = 0;
  scfg.MaxBytes = options.max_bytes;
  scfg.MaxConns = options.max_conns;
  scfg.Timeout = options.timeout;
  scfg.HandlerThreads = 8;
  serving_->server = std::make_unique<hs::Server>(scfg);
  // On failure the constructor returns before the server starts and leaves client_ null.
  if (auto st = handler::RegisterHandlers(*serving_->server, *ctx_); !st) {
    error_ = "routes: " + st.error().Text();
    ADD_FAILURE() << error_;
    return;
  }
  if (auto st = serving_->server->Start(); !st) {
    error_ = "start: " + st.error().Text();
    ADD_FAILURE() << error_;
    return;
  }
  client_ = std::make_unique<HttpClient>(serving_->server->Port());
}

// The order matters: the client goes first, then the server stops, and only then do the context's
// background tasks. Handlers use the context, so it must outlive the server; ctx_ is declared
// before serving_ and is therefore destroyed after it.
TestServer::~TestServer() {
  client_.reset();
  if (serving_->server) serving_->server->Stop();
  serving_.reset();
  if (ctx_) ctx_->StopBackgroundTasks();
}

uint16_t TestServer::Port() const { return serving_->server ? serving_->server->Port() : 0; }

HttpReply TestServer::Do(const std::string& method, const std::string& target, const std::string& body,
                         std::map<std::string, std::string> headers) {
  // Without a started server the test gets a default reply instead of a null dereference.
  if (!client_) return {};
  return client_->Do(method, target, body, std::move(headers));
}

}  // namespace velk::testing
