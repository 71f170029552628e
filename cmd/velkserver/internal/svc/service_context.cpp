/*
 * Builds the server's long-lived objects in one pass and stops the background task they may start.
 * NewServiceContext checks the contracts, then fills a fresh context step by step: shared
 * resources first, then the backend clients and the area bundles that take those clients from the
 * context. The order matters, because an area builder takes whatever pointers the context holds at
 * that moment, and a client not yet stored would be passed on empty. Step and Area log a failure
 * once and the caller returns the error. The heartbeat task shares the Background record with the
 * context, whose destructor waits for it.
 */
#include "cmd/velkserver/internal/svc/service_context.h"

#include <fmt/format.h>

#include <cstdio>

#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/svc/application_services.h"
#include "cmd/velkserver/internal/svc/authorization_services.h"
#include "cmd/velkserver/internal/svc/config_services.h"
#include "cmd/velkserver/internal/svc/group_services.h"
#include "cmd/velkserver/internal/svc/instruction_services.h"
#include "cmd/velkserver/internal/svc/organization_services.h"
#include "cmd/velkserver/internal/svc/peripheral_services.h"
#include "cmd/velkserver/internal/svc/redirect_services.h"
#include "cmd/velkserver/internal/svc/regulation.h"
#include "cmd/velkserver/internal/svc/runtime_services.h"
#include "cmd/velkserver/internal/svc/software_services.h"
#include "cmd/velkserver/internal/svc/storage_services.h"
#include "cmd/velkserver/internal/svc/terminal_services.h"
#include "cmd/velkserver/internal/svc/terminal_user_services.h"
#include "cmd/velkserver/internal/svc/user_group_services.h"
#include "framework/cache/cache.h"
#include "framework/cache/debt_table.h"
#include "framework/cache/instance_table.h"
#include "framework/database/database.h"
#include "framework/distributed/lock.h"
#include "framework/i18n/language.h"
#include "framework/idgen/idgen.h"
#include "framework/pool/pool.h"
#include "framework/redis/client.h"
#include "framework/redis/connector.h"
#include "framework/singleflight/singleflight.h"
#include "framework/timewheel/timewheel.h"
#include "pkg/dependent_service/application/client.h"
#include "pkg/dependent_service/authorization/clients.h"
#include "pkg/dependent_service/krb5/client.h"
#include "pkg/dependent_service/org/client.h"
#include "pkg/dependent_service/quill_user_manager/client.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/dependent_service/user/clients.h"
#include "pkg/regulator/regulator.h"
#include "torv/common_pb/contract_files.h"
#include "torv/svc_pb/application_pb/contract_files.h"
#include "torv/svc_pb/authorization_pb/contract_files.h"
#include "torv/svc_pb/krb5_pb/contract_files.h"
#include "torv/svc_pb/org_pb/contract_files.h"
#include "torv/svc_pb/quill_client_pb/contract_files.h"
#include "torv/svc_pb/quill_server_pb/contract_files.h"
#include "torv/svc_pb/quill_user_pb/contract_files.h"
#include "torv/svc_pb/terminal_pb/contract_files.h"
#include "torv/svc_pb/terminal_user_pb/contract_files.h"
#include "torv/svc_pb/user_pb/contract_files.h"

namespace velk::svc {
namespace lg = framework::logger;

// The area bundles start as empty objects because builders such as BuildStorageServices fill them
// through a reference to the pointee and would otherwise dereference null. make_shared needs
// complete types, so the area headers are included here although the context's own header only
// forward-declares them.
ServiceContext::ServiceContext()
    : Config(std::make_shared<config::Config>()),
      Terminal(std::make_shared<TerminalServices>()),
      Runtime(std::make_shared<RuntimeServices>()),
      Groups(std::make_shared<GroupServices>()),
      Peripherals(std::make_shared<PeripheralServices>()),
      Instructions(std::make_shared<InstructionServices>()),
      Configs(std::make_shared<ConfigServices>()),
      Storage(std::make_shared<StorageServices>()),
      Organizations(std::make_shared<OrganizationServices>()),
      TerminalUsers(std::make_shared<TerminalUserServices>()),
      UserGroups(std::make_shared<UserGroupServices>()),
      Authorization(std::make_shared<AuthorizationServices>()),
      Applications(std::make_shared<ApplicationServices>()),
      Redirects(std::make_shared<RedirectServices>()),
      Software(std::make_shared<SoftwareServices>()) {}

// The body runs before the members are released, so the cycle-sync task has left before the
// configuration, the pool and the regulator it can reach through this context go away.
ServiceContext::~ServiceContext() { StopBackgroundTasks(); }

// Raises the stop flag, wakes the waiters, waits until the running count is 0 and then closes the
// regulator. The wait has no timeout, so it ends only when the task returns. After an explicit
// call the destructor comes here again: it passes the wait at once and calls Close a second time,
// so Close has to accept that.
void ServiceContext::StopBackgroundTasks() {
  {
    // The flag changes under the mutex so that a thread which has just tested it and is about to
    // sleep on the condition variable cannot miss the wake-up.
    std::lock_guard lk(background->mu);
    background->stop = true;
  }
  // The inner block has released the mutex by now. It must, because the same non-recursive mutex
  // is locked again just below, and woken waiters need it too.
  background->cv.notify_all();
  // The cycle-sync task reads this context: wait until it has left.
  std::unique_lock lk(background->mu);
  // Waiting releases the mutex, which lets the task's Done guard take it to lower the count. With
  // regulation off the count is 0 from the start and this returns immediately.
  background->cv.wait(lk, [this] { return background->running.load() == 0; });
  // Closed last, because the task holds a pointer to this context and could still reach the
  // regulator until it has left.
  if (HeartbeatRegulator) HeartbeatRegulator->Close();
}

namespace {

// Logs a failed step's line and hands its error on.
Error StepFailed(const std::string& line_format, const Error& err) {
  // The format string arrives at run time, so fmt::runtime skips the compile-time check; a line
  // with a malformed placeholder would throw here. With the text "refused", "init database failed,
  // err:{}" is logged as "init database failed, err:refused".
  lg::Default().Error(fmt::format(fmt::runtime(line_format), err.Text()));
  return err;
}

// An area's services and repositories; a failing build logs its line like any other step.
Status Area(Status (*build)(ServiceContext&), ServiceContext& ctx, const char* line_format) {
  // The builder's error is logged here and returned unchanged, so the caller only passes it up and
  // must not log it again.
  if (auto st = build(ctx); !st) return Fail(StepFailed(line_format, st.error()));
  return {};
}

// Hands a successful result through untouched and logs a failing one with its line. The value is
// not unwrapped, so each caller still tests the result before dereferencing it.
template <class T>
Result<T> Step(Result<T> r, const char* line_format) {
  if (!r) return Fail(StepFailed(line_format, r.error()));
  return r;
}

// Every contract file the server speaks must have registered its descriptors.
Status CheckContracts() {
  using List = std::span<const std::string_view> (*)();
  // The table holds functions, not their lists; each is called only in the loop below. A new
  // contract package must be added here, or its files go unchecked at start.
  const List lists[] = {torv::CommonContractFiles,       torv::TerminalContractFiles,    torv::QuillClientContractFiles,
                        torv::TerminalUserContractFiles, torv::UserContractFiles,        torv::AuthorizationContractFiles,
                        torv::QuillServerContractFiles,  torv::Krb5ContractFiles,        torv::OrganizationContractFiles,
                        torv::ApplicationContractFiles,  torv::QuillUserContractFiles};
  // Stops at the first list that fails, so one start reports one failing list even if later ones
  // would fail too.
  for (List l : lists)
    if (auto st = torv::CheckContractFiles(l()); !st) return st;
  return {};
}

}  // namespace

// Takes the configuration by value and moves it into the context. Until the final return the local
// pointer is the context's only owner, so an early error return destroys the context, and its
// destructor first ends the heartbeat task if step 7 started it.
Result<std::shared_ptr<ServiceContext>> NewServiceContext(config::Config cfg, const BuildHooks& hooks) {
  // Checked before the context exists, so a contract failure opens no connection and starts no
  // task.
  if (auto st = CheckContracts(); !st) return Fail(StepFailed("check contract files failed, err:{}", st.error()));
  auto ctx = std::make_shared<ServiceContext>();
  // 1. The configuration.
  ctx->Config = std::make_shared<config::Config>(std::move(cfg));
  // The argument has been moved from, so later steps read the settings through this reference,
  // which stays valid as long as the context keeps this record.
  const config::Config& c = *ctx->Config;

  // 2. Coroutine pool.
  auto pool_cfg = c.GetCoroutinePoolConfig();
  auto pool = Step(framework::pool::NewCoroutinePool(&pool_cfg), "init coroutine pool failed,err:{}");
  if (!pool) return Fail(pool.error());
  ctx->CoroutinePool = *pool;

  // 3. SQL database: connect and ping now.
  auto db = Step(framework::database::NewDatabase(c.GetDatabaseConfig()), "init database failed, err:{}");
  if (!db) return Fail(db.error());
  ctx->DB = *db;

  // 4. Single flight and the Redis connector (the client itself is built on first use).
  ctx->SingleFlight = framework::singleflight::NewSingleFlightFactory(c.GetSingleFlightConfig());
  // Because the client is built on first use, an unreachable Redis does not fail the start here.
  // Only step 7 asks for the client during the steps in this function, and then its error does end
  // the start.
  ctx->RedisConnector = framework::redis::NewConnector(c.GetRedisConfig(), ctx->SingleFlight);

  // 5. Shared cache: no key prefix, default error level.
  auto cache_settings = c.GetCacheConfig();
  framework::cache::Config cache_cfg;
  cache_cfg.Timeout = cache_settings.Timeout;
  cache_cfg.Validity = cache_settings.Validity;
  cache_cfg.Prefix = "";
  cache_cfg.ErrorLogLevel = "";
  ctx->Cache = framework::cache::NewRedisCache(cache_cfg, ctx->RedisConnector);

  // 6. Lock factory.
  ctx->Locker = framework::distributed::NewRedisLockerFactory(framework::distributed::DefaultRedisLockerConfig(),
                                                              ctx->RedisConnector);

  // 7. Heartbeat regulation, only when enabled.
  if (c.HeartbeatRegulate.Enable) {
    std::fputs("heartbeat regulator enable ...\n", stderr);
    std::fflush(stderr);
    auto client = Step(ctx->RedisConnector->GetClient(Context::Background()),
                       "init heartbeat regulator redis client failed, err:{}");
    if (!client) return Fail(client.error());
    // Runs before the running count is raised, so when it fails the context's destructor finds 0
    // and does not wait for a task that was never submitted.
    if (auto st = MustHeartbeatRegulate(*ctx, *client); !st)
      return Fail(StepFailed("init heartbeat regulator failed, err:{}", st.error()));
    auto bg = ctx->background;
    // A raw pointer on purpose: a shared one held by the task would keep the context alive, and
    // the destructor that tells the task to stop could not run. It stays valid because that
    // destructor waits for the count to reach 0.
    ServiceContext* raw = ctx.get();
    std::shared_ptr<framework::redis::Client> rc = *client;
    // Counted before Submit, so a stop that comes while the task is still queued waits for it.
    // Counting afterwards would also let a quick task lower the count from 0 to -1 first.
    bg->running.fetch_add(1);
    auto submitted = ctx->CoroutinePool->Submit([bg, raw, rc] {
      // Lowers the count however the task leaves, by return or exception. It does so under the
      // mutex, so a stopper between its test and its sleep cannot miss the notification. Its own
      // pointer to the Background record keeps the mutex and condition variable alive after the
      // context is gone.
      struct Done {
        std::shared_ptr<ServiceContext::Background> bg;
        ~Done() {
          std::lock_guard lk(bg->mu);
          bg->running.fetch_sub(1);
          bg->cv.notify_all();
        }
      } done{bg};
      // The last use of the raw pointer must stay inside this call: once the guard after it has
      // lowered the count, the context may be destroyed.
      SyncRegulateCycle(rc, *raw->Config, *raw);
    });
    if (!submitted) {
      // The task will not run, so its guard cannot take the count back. Left at 1, it would make
      // the destructor wait forever when this return drops the context.
      bg->running.fetch_sub(1);
      return Fail(StepFailed("init heartbeat regulator failed, err:{}", submitted.error()));
    }
  }

  // 8. Unique-ID generator.
  auto uuid_cfg = c.GetUUIDConfig();
  auto gen = Step(framework::idgen::NewIDGenerator(uuid_cfg), "init uuid idegennerator failed, err:{}");
  if (!gen) return Fail(gen.error());
  ctx->IDGenerator = *gen;
  // Placed ahead of the table hookups below, so a cache that the hook swaps in is the one that
  // receives them. An empty hook is skipped.
  if (hooks.shared) hooks.shared(*ctx);
  // Invalidations that servers still owed when they stopped wait in the database: this one pays
  // them, and keeps there what it still owes at its own stop.
  // The Redis instance last seen is kept there too: a start after Redis came back from older data
  // has the entries it restored removed, once between the servers sharing it.
  ctx->Cache->KeepInstancesIn(framework::cache::NewInstanceTable(ctx->DB));
  ctx->Cache->KeepDebtsIn(framework::cache::NewDebtTable(ctx->DB));

  // 9. Terminal backend clients, one connection each, and the organization client.
  const auto& ds = c.DependentSeviceConfig;
  namespace term = dependent_service::terminal;
  namespace user = dependent_service::user;
  namespace auth = dependent_service::authorization;
  // This one configuration serves five clients: the four built here and the HBAC rule client of
  // step 18.
  auto terminal_cfg = ds.TerminalClient.GetRpcClientConfig();
  auto tm = Step(term::NewTerminalClient(terminal_cfg), "init termianl grpc client failed, err:{}");
  if (!tm) return Fail(tm.error());
  ctx->Clients.Terminal = *tm;
  auto tg = Step(term::NewTerminalGroupClient(terminal_cfg), "init termianl group grpc client failed, err:{}");
  if (!tg) return Fail(tg.error());
  ctx->Clients.TerminalGroup = *tg;
  auto ins = Step(term::NewInstructionClient(terminal_cfg), "init termianl push grpc client failed, err:{}");
  if (!ins) return Fail(ins.error());
  ctx->Clients.Instruction = *ins;
  auto tr = Step(term::NewTerminalRelationClient(terminal_cfg), "init termianl relation grpc client failed, err:{}");
  if (!tr) return Fail(tr.error());
  ctx->Clients.TerminalRelation = *tr;
  // Must come before step 10, since BuildTerminalServices copies this client into its dependencies
  // together with the terminal client.
  auto org = Step(dependent_service::org::NewOrganizationClient(ds.OrganizationClient.GetRpcClientConfig()),
                  "init organization grpc client failed,err:{}");
  if (!org) return Fail(org.error());
  ctx->Clients.Organization = *org;

  // 10. Terminal management with its exit-domain tokens.
  if (auto st = Area(BuildTerminalServices, *ctx, "init terminal services failed, err:{}"); !st) return Fail(st.error());

  // 11. User-group client.
  auto ug = Step(user::NewTerminalUserClient(ds.UserGroupClient.GetRpcClientConfig()),
                 "init termianl userGroup grpc client failed, err:{}");
  if (!ug) return Fail(ug.error());
  ctx->Clients.UserGroup = *ug;

  // 12. Identity user manager client.
  auto qu = Step(dependent_service::quill_user_manager::NewQuillUserManagerClient(ds.QuillUserClient.GetRpcClientConfig()),
                 "init quill user manager grpc client failed, err:{}");
  if (!qu) return Fail(qu.error());
  // Not used until step 21, where BuildTerminalUserServices takes it along with the Kerberos
  // client.
  ctx->Clients.QuillUser = *qu;

  // 13. Terminal-user service client.
  auto tu = Step(user::NewTerminalUserBackendClient(ds.TerminalUserClient.GetRpcClientConfig()),
                 "init terminal user grpc client failed, err:{}");
  if (!tu) return Fail(tu.error());
  ctx->Clients.TerminalUser = *tu;
  // Needs both the group client of step 11 and the terminal-user client just stored, so it cannot
  // move above either.
  if (auto st = Area(BuildUserGroupServices, *ctx, "init user group services failed, err:{}"); !st)
    return Fail(st.error());

  // 15. Identity server client.
  auto qs = Step(auth::NewQuillServerClient(ds.QuillServerClient.GetRpcClientConfig()),
                 "init quill server grpc client failed, err:{}");
  if (!qs) return Fail(qs.error());
  ctx->Clients.QuillServer = *qs;

  // 14. Instructions, object versions and terminal relations; 15. the configuration service.
  if (auto st = Area(BuildInstructionServices, *ctx, "init instruction services failed, err:{}"); !st)
    return Fail(st.error());
  if (auto st = Area(BuildConfigServices, *ctx, "init config services failed, err:{}"); !st) return Fail(st.error());

  // 16. Time wheel with its defaults on the pool.
  framework::timewheel::Config wheel_cfg;
  auto wheel = framework::timewheel::NewTimeWheel(&wheel_cfg, ctx->CoroutinePool);
  if (!wheel) return Fail(Error::Wrap("init time wheel failed", wheel.error()));
  ctx->TimeWheel = *wheel;

  // 17. Runtime (starts online sampling when enabled), terminal groups and relations.
  if (auto st = Area(BuildGroupServices, *ctx, "init terminal group services failed, err:{}"); !st)
    return Fail(st.error());
  if (auto st = Area(BuildRuntimeServices, *ctx, "init terminal runtime services failed, err:{}"); !st)
    return Fail(st.error());

  // 18. HBAC rule client.
  auto hbac = Step(term::NewHbacRuleClient(terminal_cfg), "init hbac rule grpc client failed,err:{}");
  if (!hbac) return Fail(hbac.error());
  ctx->Clients.HbacRule = *hbac;
  if (auto st = Area(BuildOrganizationServices, *ctx, "init organization services failed, err:{}"); !st)
    return Fail(st.error());

  // 19. Peripherals (approvals are built with network storage, step 25).
  if (auto st = Area(BuildPeripheralServices, *ctx, "init peripheral services failed, err:{}"); !st)
    return Fail(st.error());

  // 20. Terminal-user permission and role client.
  auto az = Step(user::NewAuthorizationClient(ds.AuthorizationClient.GetRpcClientConfig()),
                 "init authorization grpc client failed, err:{}");
  if (!az) return Fail(az.error());
  // This is the permission and role client under Clients; the context's own Authorization member
  // is the area bundle filled next.
  ctx->Clients.Authorization = *az;
  if (auto st = Area(BuildAuthorizationServices, *ctx, "init authorization services failed, err:{}"); !st)
    return Fail(st.error());

  // 21. Kerberos user client.
  auto krb = Step(dependent_service::krb5::NewKerberosUserServiceClient(ds.Krb5Client.GetRpcClientConfig()),
                  "init krb5 grpc client failed, err:{}");
  if (!krb) return Fail(krb.error());
  ctx->Clients.Krb5 = *krb;
  if (auto st = Area(BuildTerminalUserServices, *ctx, "init terminal user services failed, err:{}"); !st)
    return Fail(st.error());

  // 22. One connection for the four authorization-contract clients.
  auto res = Step(auth::NewAuthorizationClients(ds.ApplicationClient.GetRpcClientConfig()),
                  "init application client conn failed, err:{}");
  if (!res) return Fail(res.error());
  // The clients arrive as one value and are moved into shared ownership, so the local result must
  // not be used after this.
  ctx->Clients.AuthorizationResources = std::make_shared<auth::AuthorizationClients>(std::move(*res));

  // 24. The application client, on a connection of its own to the same target.
  auto app = Step(dependent_service::application::NewApplicationClient(ds.ApplicationClient.GetRpcClientConfig()),
                  "init application grpc client failed, err:{}");
  if (!app) return Fail(app.error());
  ctx->Clients.Application = *app;
  if (auto st = Area(BuildApplicationServices, *ctx, "init application services failed, err:{}"); !st)
    return Fail(st.error());

  // 25. Network storage and approvals; 26. software and redirects.
  if (auto st = Area(BuildStorageServices, *ctx, "init storage services failed, err:{}"); !st) return Fail(st.error());
  if (auto st = Area(BuildSoftwareServices, *ctx, "init software services failed, err:{}"); !st) return Fail(st.error());
  if (auto st = Area(BuildRedirectServices, *ctx, "init redirect services failed, err:{}"); !st) return Fail(st.error());

  // 27. The web-SDK record and its logger (JSON lines on standard error from level info).
  if (ds.WebSDKConfig) ctx->WebSDK.cfg = std::make_shared<const config::WebSDKClientConfig>(*ds.WebSDKConfig);
  // Set even when the section is left out, so only an empty cfg tells that the web SDK is not
  // configured.
  ctx->WebSDK.logger = lg::Logger(lg::StderrSink(), lg::Level::Info).With({lg::String("api", "WebSDK")});

  // 28. Texts rendered without a request language use the configured language from now on.
  framework::i18n::SetDefaultLanguage(c.DefaultLanguage);
  return ctx;
}

}  // namespace velk::svc
