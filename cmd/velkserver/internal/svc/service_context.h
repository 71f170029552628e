#pragma once
// The one object that builds and owns every long-lived part of the server. Built once at start
// from a copy of the configuration, in a fixed order; only read afterwards.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "cmd/velkserver/internal/config/config.h"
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
  std::optional<config::WebSDKClientConfig> cfg;
  framework::logger::Logger logger;
};

struct ServiceContext {
  config::Config Config;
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

// Builds the context step by step. A failing step logs its line at error level and returns the
// step's error; nothing built before it is undone.
Result<std::shared_ptr<ServiceContext>> NewServiceContext(config::Config cfg);

}  // namespace velk::svc
