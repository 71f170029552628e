#pragma once
// What terminals report while they run (hardware description, runtime samples, alarms, logins,
// heartbeats) and the periodic count of online terminals. A thin layer over the runtime
// repository: it checks terminal ids, numbers new records and answers lists as a page and a total.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/utils/time.h"
#include "pkg/entity/paging.h"
#include "pkg/entity/runtime.h"

namespace velk::framework {
namespace database {
class DB;
}
namespace idgen {
class IDGenerator;
}
namespace distributed {
class Factory;
}
namespace timewheel {
class TimeWheel;
}
namespace pool {
class Pool;
}
}  // namespace velk::framework

namespace velk::entity {
class BatchResp;
}
namespace velk::repository {
class TerminalRuntimeRepository;
}

namespace velk::service {

class TerminalManagementService;

struct RTServiceConfig {
  bool EnableSampling = false;
  std::chrono::nanoseconds DefaultCycle = std::chrono::seconds(30);  // expected heartbeat cycle
  std::chrono::nanoseconds SamplingCycle = std::chrono::seconds(120);
};

// Paces one terminal's heartbeat checks.
class HeartbeatRegulator {
 public:
  virtual ~HeartbeatRegulator() = default;
  // How long after a heartbeat its check runs.
  virtual std::chrono::nanoseconds Next() = 0;
  // The window before a check in which a further heartbeat must have arrived.
  virtual std::chrono::nanoseconds Period() = 0;
  virtual Status UpdateHeartbeat(const framework::utils::Time& moment) = 0;
};

// The regulator a terminal gets on its first heartbeat: checks 1.5 cycles after a heartbeat over
// the last cycle, so a terminal keeping its cycle is seen while the heartbeat that armed the
// check is not counted again.
std::shared_ptr<HeartbeatRegulator> NewCycleRegulator(std::chrono::nanoseconds cycle);

class TerminalRuntimeService;
using TerminalRuntimeServiceTransactionHandler = std::function<Status(const Context&, TerminalRuntimeService&)>;

class TerminalRuntimeService {
 public:
  virtual ~TerminalRuntimeService() = default;

  // Empty list: 300016. Each alarm's outcome is recorded under its id; never fails otherwise.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchCreateAlarm(const Context& ctx,
                                                                      std::vector<entity::TerminalAlarm>& alarms) = 0;
  virtual Result<std::vector<entity::TerminalHeartBeat>> BatchGetTerminalLatestHeartbeat(
      const Context& ctx, const std::vector<std::string>& terminal_ids) = 0;
  // Empty DevSn: 300016. The alarm gets a new id in place.
  virtual Result<entity::TerminalAlarm*> CreateAlarm(const Context& ctx, entity::TerminalAlarm* alarm) = 0;
  virtual Status CreateLoginTerminalInfo(const Context& ctx, entity::TerminalLoginInfo& info) = 0;
  virtual Status CreateTerminalLoginLogoutRecord(const Context& ctx, entity::TerminalLoginLogoutRecord& record) = 0;
  virtual Result<entity::TerminalLoginInfo> GetLoginTerminalInfo(const Context& ctx,
                                                                 const entity::TerminalLoginInfo& probe) = 0;
  // Empty id: 300017; never reported: 300028.
  virtual Result<entity::TerminalHardwareMeta> GetTerminalHardwareMetaById(const Context& ctx,
                                                                           const std::string& terminal_id) = 0;
  virtual Result<entity::TerminalHeartBeat> GetTerminalLatestHeartbeat(const Context& ctx,
                                                                       const std::string& terminal_id) = 0;
  virtual Result<std::pair<std::vector<entity::TerminalAlarm>, int64_t>> ListAlarmByFilter(
      const Context& ctx, const entity::TerminalAlarmFilter* filter, const entity::Paging* paging) = 0;
  // A filter whose only terminal id is empty: 300017 (also for the software and online lists).
  virtual Result<std::pair<std::vector<entity::TerminalHardwareRuntime>, int64_t>> ListTerminalHardwareRuntimeByFilter(
      const Context& ctx, const entity::TerminalHardwareRuntimeFilter* filter, const entity::Paging* paging) = 0;
  virtual Result<std::pair<std::vector<entity::TerminalLoginLogoutRecord>, int64_t>>
  ListTerminalLoginLogoutRecordByFilter(const Context& ctx, const entity::LoginTerminalFilter* filter,
                                        const entity::Paging* paging) = 0;
  virtual Result<std::pair<std::vector<entity::TerminalOnlineSampling>, int64_t>> ListTerminalOnlineSamplingByFilter(
      const Context& ctx, const entity::TerminalOnlineSamplingFilter* filter, const entity::Paging* paging) = 0;
  virtual Result<std::pair<std::vector<entity::TerminalSoftwareRuntime>, int64_t>> ListTerminalSoftwareRuntimeByFilter(
      const Context& ctx, const entity::TerminalSoftwareRuntitmeFilter* filter, const entity::Paging* paging) = 0;
  virtual Result<std::vector<entity::TerminalLoginInfo>> RevRangeLoginTerminalInfoByFilter(
      const Context& ctx, const entity::UserLoginTerminalInfoFilter& filter) = 0;
  // Inside a transaction: the repository bound to it.
  virtual std::shared_ptr<repository::TerminalRuntimeRepository> TerminalRuntimeRepository() = 0;
  // Runs the handler in one database transaction; nested calls share the outer one.
  virtual Status Transaction(const Context& ctx, const TerminalRuntimeServiceTransactionHandler& handler) = 0;
  // Absent record or empty TerminalId: 300017 (the three updates).
  virtual Status UpdateTerminalHardwareMeta(const Context& ctx, const entity::TerminalHardwareMeta* meta) = 0;
  virtual Status UpdateTerminalHardwareRuntime(const Context& ctx, const entity::TerminalHardwareRuntime* sample) = 0;
  // Stores the heartbeat and a timed online point, marks an offline terminal online and arms a
  // later check that marks it offline when no further heartbeat came.
  virtual Status UpdateTerminalHeartbeat(const Context& ctx, const entity::TerminalHeartBeat* heartbeat) = 0;
  virtual Status UpdateTerminalSoftwareRuntime(const Context& ctx, const entity::TerminalSoftwareRuntime* sample) = 0;
};

// With sampling enabled, the online sampling job starts here (first run after 1 s, then every
// SamplingCycle) together with the heartbeat check scheduler; a scheduler that cannot be built
// fails the construction.
Result<std::shared_ptr<TerminalRuntimeService>> NewTerminalRuntimeService(
    std::shared_ptr<framework::database::DB> db, std::shared_ptr<framework::idgen::IDGenerator> id_generator,
    std::shared_ptr<framework::distributed::Factory> locker, std::shared_ptr<TerminalManagementService> terminals,
    std::shared_ptr<repository::TerminalRuntimeRepository> repo, std::shared_ptr<framework::timewheel::TimeWheel> wheel,
    std::shared_ptr<framework::pool::Pool> pool, std::shared_ptr<const RTServiceConfig> config);

}  // namespace velk::service
