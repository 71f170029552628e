#pragma once
// The one object that builds and owns every long-lived part of the server. Built once at start
// from a copy of the configuration, in a fixed order; only read afterwards.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/errors/error.h"
#include "framework/logger/logger.h"

namespace velk::framework {
namespace pool {
class Pool;
}
namespace database {
class DB;
}
namespace singleflight {
class Factory;
}
namespace redis {
class Connector;
class Client;
}  // namespace redis
namespace cache {
class Cache;
}
namespace distributed {
class Factory;
}
namespace idgen {
class IDGenerator;
}
namespace timewheel {
class TimeWheel;
}
namespace rpc {
class Conn;
}
}  // namespace velk::framework

namespace velk::config {
struct Config;
struct WebSDKClientConfig;
}  // namespace velk::config

namespace velk::regulator {
class Regulator;
}

namespace velk::dependent_service {
namespace terminal {
class TerminalManagementServiceClient;
class TerminalGroupServiceClient;
class InstructionServiceClient;
class TerminalRelationServiceClient;
class HbacRuleServiceClient;
}  // namespace terminal
namespace user {
class GroupServiceClient;
class TerminalUserServiceClient;
class TerminalUserPermissionRoleServiceClient;
}  // namespace user
namespace authorization {
struct AuthorizationClients;
class QuillServerClient;
}  // namespace authorization
namespace org {
class OrganizationServiceClient;
}
namespace quill_user_manager {
class QuillUserManagerClient;
}
namespace krb5 {
class KerberosUserServiceClient;
}
namespace application {
class ApplicationServiceClient;
}
}  // namespace velk::dependent_service

namespace velk::svc {

// The backend clients, each built once and shared.
struct BackendClients {
  std::shared_ptr<dependent_service::terminal::TerminalManagementServiceClient> Terminal;
  std::shared_ptr<dependent_service::terminal::TerminalGroupServiceClient> TerminalGroup;
  std::shared_ptr<dependent_service::terminal::InstructionServiceClient> Instruction;
  std::shared_ptr<dependent_service::terminal::TerminalRelationServiceClient> TerminalRelation;
  std::shared_ptr<dependent_service::terminal::HbacRuleServiceClient> HbacRule;
  std::shared_ptr<dependent_service::org::OrganizationServiceClient> Organization;
  std::shared_ptr<dependent_service::quill_user_manager::QuillUserManagerClient> QuillUser;
  std::shared_ptr<dependent_service::krb5::KerberosUserServiceClient> Krb5;
  std::shared_ptr<dependent_service::application::ApplicationServiceClient> Application;
  std::shared_ptr<dependent_service::user::GroupServiceClient> UserGroup;
  std::shared_ptr<dependent_service::user::TerminalUserServiceClient> TerminalUser;
  std::shared_ptr<dependent_service::user::TerminalUserPermissionRoleServiceClient> Authorization;
  std::shared_ptr<dependent_service::authorization::QuillServerClient> QuillServer;
  // Resources, resource permissions, roles and role-entity relations on one connection.
  std::shared_ptr<dependent_service::authorization::AuthorizationClients> AuthorizationResources;
};

struct WebSDK {
  std::shared_ptr<const config::WebSDKClientConfig> cfg;  // empty when the section is left out
  framework::logger::Logger logger;
};

// The domain services and repositories, one bundle per area, each declared in its own header
// (terminal_services.h, peripheral_services.h, ...) and built in its own source file, so that an
// area's change recompiles that area only. Logic reads them through the members below.
struct TerminalServices;
struct RuntimeServices;
struct GroupServices;
struct PeripheralServices;
struct InstructionServices;
struct ConfigServices;
struct StorageServices;
struct OrganizationServices;
struct TerminalUserServices;
struct UserGroupServices;
struct AuthorizationServices;
struct ApplicationServices;
struct RedirectServices;
struct SoftwareServices;

struct ServiceContext {
  // The configuration record (never null; a default one until NewServiceContext fills it).
  std::shared_ptr<config::Config> Config;
  std::shared_ptr<framework::pool::Pool> CoroutinePool;
  std::shared_ptr<regulator::Regulator> HeartbeatRegulator;  // empty when regulation is off
  std::shared_ptr<framework::timewheel::TimeWheel> TimeWheel;

  // Shared resources handed to repositories and services.
  std::shared_ptr<framework::database::DB> DB;
  std::shared_ptr<framework::singleflight::Factory> SingleFlight;
  std::shared_ptr<framework::redis::Connector> RedisConnector;
  std::shared_ptr<framework::cache::Cache> Cache;
  std::shared_ptr<framework::distributed::Factory> Locker;
  std::shared_ptr<framework::idgen::IDGenerator> IDGenerator;
  BackendClients Clients;

  // Never null: an area not built yet holds empty members.
  std::shared_ptr<TerminalServices> Terminal;
  std::shared_ptr<RuntimeServices> Runtime;
  std::shared_ptr<GroupServices> Groups;
  std::shared_ptr<PeripheralServices> Peripherals;
  std::shared_ptr<InstructionServices> Instructions;
  std::shared_ptr<ConfigServices> Configs;
  std::shared_ptr<StorageServices> Storage;
  std::shared_ptr<OrganizationServices> Organizations;
  std::shared_ptr<TerminalUserServices> TerminalUsers;
  std::shared_ptr<UserGroupServices> UserGroups;
  std::shared_ptr<AuthorizationServices> Authorization;
  std::shared_ptr<ApplicationServices> Applications;
  std::shared_ptr<RedirectServices> Redirects;
  std::shared_ptr<SoftwareServices> Software;

  svc::WebSDK WebSDK;

  ServiceContext();
  ~ServiceContext();
  ServiceContext(const ServiceContext&) = delete;
  ServiceContext& operator=(const ServiceContext&) = delete;

  // The heartbeat cycle-sync task runs until the process ends; tests end it with this.
  void StopBackgroundTasks();

  struct Background {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::atomic<int> running{0};
  };
  std::shared_ptr<Background> background = std::make_shared<Background>();
};

// What a test may change while the context is built: `shared` runs once the shared resources (pool,
// database, cache, lock factory, ID generator) exist and before any client, repository or service is
// built from them, so that e.g. a private cache key prefix reaches every repository.
struct BuildHooks {
  std::function<void(ServiceContext&)> shared;
};

// Builds the context step by step. A failing step logs its line at error level and returns the
// step's error; nothing built before it is undone.
Result<std::shared_ptr<ServiceContext>> NewServiceContext(config::Config cfg, const BuildHooks& hooks = {});

}  // namespace velk::svc
