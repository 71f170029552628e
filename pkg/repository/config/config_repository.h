#pragma once
// The global terminal policies, one JSON document per policy, read through the cache. Reads never
// fail: a policy that is missing or unreadable comes back as its built-in default.
#include <memory>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/policy_config.h"
#include "pkg/entity/runtime.h"
#include "pkg/entity/terminal.h"

namespace velk::framework::database {
class ExtContext;
}

namespace velk::repository {

class ConfigRepository {
 public:
  virtual ~ConfigRepository() = default;

  virtual Result<entity::AgentJsonConfig> GetAgentJsonConfig(const Context& ctx) = 0;
  // True once the marker row exists; the database error unchanged when it cannot be read.
  virtual Result<bool> GetApiDataInit(const Context& ctx) = 0;
  virtual Result<entity::AutoVncConfig> GetAutoVncConfig(const Context& ctx) = 0;
  virtual Result<entity::FileMonitorConfig> GetFileMonitorConfig(const Context& ctx) = 0;
  virtual Result<entity::FileProtectConfig> GetFileProtectConfig(const Context& ctx) = 0;
  virtual Result<entity::FlushIntervalConfig> GetFlushIntervalConfig(const Context& ctx) = 0;
  virtual Result<entity::VelkTypeConfig> GetVelkTypeConfig(const Context& ctx) = 0;
  virtual Result<entity::UserStatus> GetLocalUserStatusConfig(const Context& ctx) = 0;
  virtual Result<entity::NTPServerConfig> GetNTPServerConfig(const Context& ctx) = 0;
  virtual Result<entity::ProcessMonitorConfig> GetProcessConfig(const Context& ctx) = 0;
  virtual Result<entity::ProcessProtectConfig> GetProcessProtectConfig(const Context& ctx) = 0;
  virtual Result<entity::TerminalHardwareThresholdConfig> GetTerminalHardwareThresholdConfig(const Context& ctx) = 0;
  virtual Result<entity::UserLoginTerminalLimitConfig> GetUserLoginTerminalLimit(const Context& ctx) = 0;

  // A failed write holds both the database error and 300001.
  virtual Status SetAgentJsonConfig(const Context& ctx, const entity::AgentJsonConfig& cfg) = 0;
  virtual Status SetApiDataInit(const Context& ctx) = 0;
  virtual Status SetAutoVncConfig(const Context& ctx, const entity::AutoVncConfig& cfg) = 0;
  virtual Status SetFileMonitorConfig(const Context& ctx, const entity::FileMonitorConfig& cfg) = 0;
  virtual Status SetFileProtectConfig(const Context& ctx, const entity::FileProtectConfig& cfg) = 0;
  virtual Status SetFlushIntervalConfig(const Context& ctx, const entity::FlushIntervalConfig& cfg) = 0;
  virtual Status SetVelkTypeConfig(const Context& ctx, const entity::VelkTypeConfig& cfg) = 0;
  virtual Status SetLocalUserStatusConfig(const Context& ctx, entity::UserStatus status) = 0;
  virtual Status SetNTPServerConfig(const Context& ctx, const entity::NTPServerConfig& cfg) = 0;
  virtual Status SetProcessConfig(const Context& ctx, const entity::ProcessMonitorConfig& cfg) = 0;
  virtual Status SetProcessProtectConfig(const Context& ctx, const entity::ProcessProtectConfig& cfg) = 0;
  virtual Status SetTerminalHardwareThresholdConfig(const Context& ctx,
                                                    const entity::TerminalHardwareThresholdConfig& cfg) = 0;
  virtual Status SetUserLoginTerminalLimit(const Context& ctx, const entity::UserLoginTerminalLimitConfig& cfg) = 0;

  // The same repository over an open transaction, sharing the cache.
  virtual std::shared_ptr<ConfigRepository> UseTransaction(std::shared_ptr<framework::database::ExtContext> tx) = 0;
};

}  // namespace velk::repository
