#pragma once
// What terminals report while they run. Runtime samples and the hardware description live in the
// shared cache only; heartbeats, timed online points, online samples, alarms and login records in
// the database.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/paging.h"
#include "pkg/entity/runtime.h"

namespace velk::framework::database {
class ExtContext;
}

namespace velk::repository {

class TerminalRuntimeRepository {
 public:
  virtual ~TerminalRuntimeRepository() = default;

  // ---- cache: samples and hardware description ----
  // Appends to the terminal's list, which keeps the newest 500.
  virtual Status UpdateTerminalHardwareRuntime(const Context& ctx, const entity::TerminalHardwareRuntime& sample) = 0;
  virtual Status UpdateTerminalSoftwareRuntime(const Context& ctx, const entity::TerminalSoftwareRuntime& sample) = 0;
  virtual Status UpdateTerminalHardwareMeta(const Context& ctx, const entity::TerminalHardwareMeta& meta) = 0;
  // The cache's ErrKeyNotExists (matchable) when the terminal never reported one.
  virtual Result<entity::TerminalHardwareMeta> GetTerminalHardwareMetaById(const Context& ctx,
                                                                           const std::string& terminal_id) = 0;
  // A terminal without a list adds nothing, and of a list that decodes in part what decodes
  // counts; a list the cache fails to read fails the count or the list with the cache's error.
  virtual Result<int64_t> CountTerminalHardwareRuntimeByFilter(const Context& ctx,
                                                               const entity::TerminalHardwareRuntimeFilter* filter) = 0;
  // The paging is not applied: every matching sample comes back.
  virtual Result<std::vector<entity::TerminalHardwareRuntime>> QueryTerminalHardwareRuntimeByFilter(
      const Context& ctx, const entity::TerminalHardwareRuntimeFilter* filter, const entity::Paging* paging) = 0;
  virtual Result<int64_t> CountTerminalSoftwareRuntimeByFilter(
      const Context& ctx, const entity::TerminalSoftwareRuntitmeFilter* filter) = 0;
  virtual Result<std::vector<entity::TerminalSoftwareRuntime>> QueryTerminalSoftwareRuntimeByFilter(
      const Context& ctx, const entity::TerminalSoftwareRuntitmeFilter* filter, const entity::Paging* paging) = 0;

  // ---- database: alarms, heartbeats, online samples ----
  virtual Status CreateAlarm(const Context& ctx, const entity::TerminalAlarm& alarm) = 0;
  // Counts return -1 with their error.
  virtual Result<int64_t> CountAlarmByFilter(const Context& ctx, const entity::TerminalAlarmFilter* filter) = 0;
  virtual Result<std::vector<entity::TerminalAlarm>> QueryAlarmByFilter(const Context& ctx,
                                                                        const entity::TerminalAlarmFilter* filter,
                                                                        const entity::Paging* paging) = 0;
  // One row per terminal and serial number.
  virtual Status UpdateTerminalHeartbeat(const Context& ctx, const entity::TerminalHeartBeat& heartbeat) = 0;
  // The driver's no-rows error for a terminal without a heartbeat.
  virtual Result<entity::TerminalHeartBeat> GetTerminalHeartbeatById(const Context& ctx,
                                                                     const std::string& terminal_id) = 0;
  virtual Result<std::vector<entity::TerminalHeartBeat>> GetTerminalHeartbeatByFilter(
      const Context& ctx, const std::vector<std::string>& terminal_ids) = 0;
  // Timed online points.
  virtual Result<int64_t> CountTerminalHeartbeatByFilter(const Context& ctx,
                                                         const entity::TerminalHeartbeatFilter* filter) = 0;
  virtual Status CreateTerminalOnlineStatusTimingData(const Context& ctx,
                                                      const entity::TerminalTimingOnlineStatus& point) = 0;
  virtual Status CreateTerminalOnlineSampling(const Context& ctx, const entity::TerminalOnlineSampling& sample) = 0;
  virtual Result<std::vector<entity::TerminalOnlineSampling>> ListTerminalOnlineSampling(
      const Context& ctx, const entity::TerminalOnlineSamplingFilter* filter, const entity::Paging* paging) = 0;
  virtual Result<int64_t> CountTerminalOnlineSamplingByFilter(const Context& ctx,
                                                              const entity::TerminalOnlineSamplingFilter* filter) = 0;

  // ---- database: login records ----
  virtual Status CreateTerminalLoginLogoutRecord(const Context& ctx, const entity::TerminalLoginLogoutRecord& r) = 0;
  virtual Result<std::vector<entity::TerminalLoginLogoutRecord>> QueryTerminalLoginLogoutRecordByFilter(
      const Context& ctx, const entity::LoginTerminalFilter* filter, const entity::Paging* paging) = 0;
  virtual Result<int64_t> CountTerminalLoginLogoutRecordByFilter(const Context& ctx,
                                                                 const entity::LoginTerminalFilter* filter) = 0;
  virtual Status CreateLoginTerminalInfo(const Context& ctx, const entity::TerminalLoginInfo& info) = 0;
  // Cache first, then the database; the driver's no-rows error when there is no such login.
  virtual Result<entity::TerminalLoginInfo> ExistLoginTerminalInfo(const Context& ctx,
                                                                   const entity::TerminalLoginInfo& probe) = 0;
  // Latest login first.
  virtual Result<std::vector<entity::TerminalLoginInfo>> RevRangeLoginTerminalInfoByFilter(
      const Context& ctx, const entity::UserLoginTerminalInfoFilter& filter) = 0;

  // A repository over the given executor (an open transaction) and the same cache.
  virtual std::shared_ptr<TerminalRuntimeRepository> UseTransaction(
      std::shared_ptr<framework::database::ExtContext> ext) const = 0;
};

}  // namespace velk::repository
