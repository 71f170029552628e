#pragma once
// The global terminal policies (through the config repository) and the two domain-wide settings of
// the identity server, read and written without rules of their own. Identity-server failures become
// one program code each; repository errors pass through unchanged. Versions are stamped by the
// callers, not here.
#include <memory>
#include <optional>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/policy_config.h"
#include "pkg/entity/runtime.h"
#include "pkg/entity/terminal.h"

namespace velk::repository {
class ConfigRepository;
}
namespace velk::dependent_service::authorization {
class QuillServerClient;
}

namespace velk::service {

class ConfigManagementService {
 public:
  virtual ~ConfigManagementService() = default;

  virtual Result<entity::AgentJsonConfig> GetAgentJsonConfig(const Context& ctx) = 0;
  virtual Result<entity::AutoVncConfig> GetAutoVncConfig(const Context& ctx) = 0;
  virtual Result<entity::FileMonitorConfig> GetFileMonitorConfig(const Context& ctx) = 0;
  virtual Result<entity::FileProtectConfig> GetFileProtectConfig(const Context& ctx) = 0;
  virtual Result<entity::FlushIntervalConfig> GetFlushIntervalConfig(const Context& ctx) = 0;
  virtual Result<std::optional<entity::GlobalDomainConfig>> GetGlobalDomainConfig(const Context& ctx) = 0;
  virtual Result<entity::VelkTypeConfig> GetVelkTypeConfig(const Context& ctx) = 0;
  virtual Result<entity::UserStatus> GetLocalUserStatusConfig(const Context& ctx) = 0;
  // Only the policies the DTO asks for are read, one after another; the first failure ends the
  // read, except that of automatic remote desktop, which only leaves that member out.
  virtual Result<entity::MultiConfig> GetMultiConfigByFilter(const Context& ctx,
                                                             const entity::GetMultiConfigByFilterDTO& dto) = 0;
  virtual Result<entity::NTPServerConfig> GetNTPServerConfig(const Context& ctx) = 0;
  virtual Result<entity::ProcessMonitorConfig> GetProcessMonitorConfig(const Context& ctx) = 0;
  virtual Result<entity::ProcessProtectConfig> GetProcessProtectConfig(const Context& ctx) = 0;
  virtual Result<entity::TerminalHardwareThresholdConfig> GetTerminalHardwareThresholdConfig(const Context& ctx) = 0;
  virtual Result<std::optional<entity::UserDomainPermissionConfig>> GetUserDomainPermissionConfig(
      const Context& ctx) = 0;
  virtual Result<entity::UserLoginTerminalLimitConfig> GetUserLoginTerminalLimit(const Context& ctx) = 0;

  virtual Status SetAgentJsonConfig(const Context& ctx, const entity::AgentJsonConfig& cfg) = 0;
  virtual Status SetAutoVncConfig(const Context& ctx, const entity::AutoVncConfig& cfg) = 0;
  virtual Status SetFileMonitorConfig(const Context& ctx, const entity::FileMonitorConfig& cfg) = 0;
  virtual Status SetFileProtectConfig(const Context& ctx, const entity::FileProtectConfig& cfg) = 0;
  virtual Status SetFlushIntervalConfig(const Context& ctx, const entity::FlushIntervalConfig& cfg) = 0;
  // Only the given settings are sent; the identity server keeps the others.
  virtual Status SetGlobalDomainConfig(const Context& ctx, const entity::UpdateGlobalDomainConfigDTO& dto) = 0;
  virtual Status SetVelkTypeConfig(const Context& ctx, const entity::VelkTypeConfig& cfg) = 0;
  virtual Status SetLocalUserStatusConfig(const Context& ctx, entity::UserStatus status) = 0;
  virtual Status SetNTPServerConfig(const Context& ctx, const entity::NTPServerConfig& cfg) = 0;
  virtual Status SetProcessMonitorConfig(const Context& ctx, const entity::ProcessMonitorConfig& cfg) = 0;
  virtual Status SetProcessProtectConfig(const Context& ctx, const entity::ProcessProtectConfig& cfg) = 0;
  virtual Status SetTerminalHardwareThresholdConfig(const Context& ctx,
                                                    const entity::TerminalHardwareThresholdConfig& cfg) = 0;
  // Only the given settings are sent; the identity server keeps the others.
  virtual Status SetUserDomainPermissionConfig(const Context& ctx,
                                               const entity::UpdateUserDomainPermissionConfigDTO& dto) = 0;
  virtual Status SetUserLoginTerminalLimit(const Context& ctx, const entity::UserLoginTerminalLimitConfig& cfg) = 0;
};

std::shared_ptr<ConfigManagementService> NewConfigManagementService(
    std::shared_ptr<repository::ConfigRepository> config_repository,
    std::shared_ptr<dependent_service::authorization::QuillServerClient> quill_server_client);

}  // namespace velk::service
