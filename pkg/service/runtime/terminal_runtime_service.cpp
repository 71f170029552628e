/*
 * Records what terminals report (heartbeats, hardware and software samples, alarms, logins) and
 * derives from the heartbeats whether a terminal is online. A heartbeat is stored, switches an
 * offline terminal to online and books a later check; that check sets the terminal offline if no
 * newer heartbeat arrived in time. A second, repeating job stores how many terminals are online
 * out of all. Both jobs run only if sampling is enabled in the configuration, and each run needs
 * the distributed lock. The service and its transaction copies share one State and differ in the
 * repository they write through.
 */
#include "pkg/service/runtime/terminal_runtime_service.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "framework/cache/cache.h"
#include "framework/crontab/crontab.h"
#include "framework/database/database.h"
#include "framework/distributed/lock.h"
#include "framework/idgen/idgen.h"
#include "framework/logger/logger.h"
#include "framework/logger/operation_log.h"
#include "framework/timewheel/timewheel.h"
#include "pkg/crontab/runtime_jobs.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/entity/object_version.h"
#include "pkg/repository/runtime/terminal_runtime_repository.h"
#include "pkg/service/terminal/terminal_management_service.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace cr = velk::crontab;
using framework::utils::Time;
using std::chrono::nanoseconds;

// Both jobs ask for this one name, so a sampling run and an offline check exclude each other, on
// one instance as well as between instances.
constexpr const char* kLockName = "test";
constexpr auto kLockTimeout = std::chrono::milliseconds(300);
// Delay before the first sample; the later ones follow at the configured SamplingCycle.
constexpr auto kFirstSampling = std::chrono::seconds(1);

using HeartbeatScheduler = framework::crontab::Scheduler<cr::HeartBeatRequest, cr::HeartBeatResponse>;
using SamplingScheduler = framework::crontab::Scheduler<cr::SamplingRequest, cr::SamplingResponse>;

// Joins with single spaces for the log: the ids a and b give [a b], an empty list gives [].
std::string ListText(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ' ';
    out += v[i];
  }
  return out + "]";
}

std::string TimeText(const std::optional<entity::TimePeriodOption>& t) {
  if (!t) return "<nil>";
  return "{Begin:" + std::to_string(t->Begin) + " End:" + std::to_string(t->End) + "}";
}

// The FilterAttr overloads render a filter for the log. They accept null because the list methods
// log the filter before they look at it, and a null filter is passed on to the repository.
lg::Attr FilterAttr(const entity::TerminalHardwareRuntimeFilter* f) {
  if (f == nullptr) return lg::String("filter", "<nil>");
  return lg::String("filter",
                    "{TerminalId:" + ListText(f->TerminalId) + " TimeFilter:" + TimeText(f->TimeFilter) + "}");
}
lg::Attr FilterAttr(const entity::TerminalSoftwareRuntitmeFilter* f) {
  if (f == nullptr) return lg::String("filter", "<nil>");
  return lg::String("filter", "{TerminalId:" + ListText(f->TerminalId) + "}");
}
lg::Attr FilterAttr(const entity::TerminalOnlineSamplingFilter* f) {
  if (f == nullptr) return lg::String("filter", "<nil>");
  return lg::String("filter", "{TerminalId:" + ListText(f->TerminalId) + " DevSn:" + ListText(f->DevSn) +
                                  " TimeFilter:" + TimeText(f->TimeFilter) + "}");
}
lg::Attr FilterAttr(const entity::TerminalAlarmFilter* f) {
  if (f == nullptr) return lg::String("filter", "<nil>");
  return lg::String("filter", "{TerminalIdFilter:" + ListText(f->TerminalIdFilter) + " OrganizationIdFilter:" +
                                  ListText(f->OrganizationIdFilter) + " HostnameFilter:" + ListText(f->HostnameFilter) +
                                  " AlarmActionFilter:" + ListText(f->AlarmActionFilter) +
                                  " TimePeriodFilter:" + TimeText(f->TimePeriodFilter) + "}");
}
lg::Attr FilterAttr(const entity::LoginTerminalFilter* f) {
  if (f == nullptr) return lg::String("filter", "<nil>");
  return lg::String("filter",
                    "{UserIdFilter:" + ListText(f->UserIdFilter) + " UserNameFilter:" + ListText(f->UserNameFilter) +
                        " DevSnFilter:" + ListText(f->DevSnFilter) + " TimeFilter:" + TimeText(f->TimeFilter) + "}");
}
// Must cope with null: UpdateTerminalHeartbeat builds its logger from the heartbeat before it
// rejects a missing one.
lg::Attr HeartbeatAttr(const entity::TerminalHeartBeat* h) {
  if (h == nullptr) return lg::String("heartbeat", "<nil>");
  return lg::Group("heartbeat", {lg::String("TerminalId", h->TerminalId), lg::String("DevSn", h->DevSn),
                                 lg::Uint("HeartbeatTime", h->HeartbeatTime)});
}

// The filter's only terminal id is empty: the request named no terminal.
bool NamesNoTerminal(const std::vector<std::string>& ids) { return ids.size() == 1 && ids.front().empty(); }

// The text is put between the code's text and the cause's text without separators, so callers pass
// their own spaces and colon, as in " commit transaction failed: ". Both errors are attached as
// causes, not only merged into the message.
Error Wrap300001(const std::string& text, const Error& cause) {
  const Error code = entity::ServerInternalDatabaseOperatorFailed.Err();
  return Error::WithCauses(code.Text() + text + cause.Text(), {code, cause});
}

// Ties the delay of the offline check to the window it looks back over. With a cycle of 30 s the
// check for a heartbeat at 0 s is due at 45 s and looks at 15 s to 45 s. The heartbeat at 0 s is
// outside that window, so only a newer one, such as that expected at 30 s, keeps the terminal
// online.
class CycleRegulator final : public HeartbeatRegulator {
 public:
  // A zero or negative cycle would give an empty or reversed window, so it is replaced by 30 s.
  explicit CycleRegulator(nanoseconds cycle) : cycle_(cycle > nanoseconds::zero() ? cycle : std::chrono::seconds(30)) {}
  // One and a half cycles: the extra half is the slack a late heartbeat has. If this were no
  // longer than Period, the heartbeat that booked the check could fall inside the window and hide
  // the loss.
  nanoseconds Next() override { return cycle_ + cycle_ / 2; }
  nanoseconds Period() override { return cycle_; }
  Status UpdateHeartbeat(const Time& moment) override {
    last_.store(moment.UnixNano());
    return {};
  }

 private:
  nanoseconds cycle_;
  std::atomic<int64_t> last_{0};
};

// What the service and its transaction copies share.
struct State {
  lg::Logger logger;
  std::shared_ptr<framework::database::DB> databaseClient;
  std::shared_ptr<framework::idgen::IDGenerator> idGenerator;
  std::shared_ptr<framework::distributed::Factory> distributedLocker;
  std::shared_ptr<TerminalManagementService> terminalManagementService;
  std::shared_ptr<const RTServiceConfig> config;
  std::shared_ptr<framework::pool::Pool> pool;
  std::shared_ptr<framework::timewheel::TimeWheel> timewheel;
  std::shared_ptr<repository::TerminalRuntimeRepository> repository;

  // Guards heartbeatRegulator, which is reached both from incoming heartbeats and from the offline
  // checks.
  std::mutex regulatorMu;
  // Keyed by terminal id and filled on first use by RegulatorOf.
  std::unordered_map<std::string, std::shared_ptr<HeartbeatRegulator>> heartbeatRegulator;
  // Both schedulers stay null unless InitScheduler has run, so users must test them first.
  std::shared_ptr<HeartbeatScheduler> heartbeatCrontabScheduler;
  std::shared_ptr<SamplingScheduler> samplingScheduler;

  // The generator is used without a null check, so the factory has to be given one.
  std::string NewId() const { return idGenerator->NextID().String(); }

  // A terminal seen for the first time gets a regulator on the configured cycle.
  std::shared_ptr<HeartbeatRegulator> RegulatorOf(const std::string& terminal_id) {
    // Held over lookup and creation, so two callers with the same new id get the same regulator.
    // The returned pointer shares ownership and can be used after the lock is gone.
    std::lock_guard lk(regulatorMu);
    // The index operator inserts an empty pointer for an unknown id, which the next line fills.
    auto& r = heartbeatRegulator[terminal_id];
    // Without a configuration the cycle is 30 s, the same value the regulator itself falls back to
    // for a cycle that is not positive.
    if (!r) r = NewCycleRegulator(config ? config->DefaultCycle : std::chrono::seconds(30));
    return r;
  }

  // One attempt at the shared lock; none when another instance holds it or Redis failed.
  std::shared_ptr<framework::distributed::Lock> TryLock(const lg::Logger& log) const {
    // Without a lock factory there is no lock, and both jobs then return without doing anything.
    if (!distributedLocker) return nullptr;
    auto gen = distributedLocker->Give(kLockName, {framework::distributed::WithTimeout(kLockTimeout)});
    auto lock = gen->GetLock(Context::Background());
    // Not getting the lock is an expected outcome, so it is logged at debug level and the caller
    // skips this run; nothing here retries.
    if (!lock) {
      log.Debug("get lock failed", {lg::Err(lock.error())});
      return nullptr;
    }
    return *lock;
  }
};

// Used in two forms: the long-lived service on the pool's repository, and a short-lived copy made
// by Transaction on a repository bound to one transaction. Both point to the same State.
class TerminalRuntimeServiceImpl final : public TerminalRuntimeService,
                                         public std::enable_shared_from_this<TerminalRuntimeServiceImpl> {
 public:
  TerminalRuntimeServiceImpl(std::shared_ptr<State> st, std::shared_ptr<repository::TerminalRuntimeRepository> repo,
                             bool in_transaction)
      : st_(std::move(st)), terminalRuntimeRepository_(std::move(repo)), inTransaction_(in_transaction) {}

  // Closing the schedulers here stops the jobs together with the service. A transaction copy is
  // destroyed at the end of each Transaction call, so without the early return the first
  // transaction would stop the jobs for good.
  ~TerminalRuntimeServiceImpl() override {
    // Only the service itself owns the jobs; its transaction copies only borrow them.
    if (inTransaction_) return;
    if (st_->samplingScheduler) (void)st_->samplingScheduler->Close();
    if (st_->heartbeatCrontabScheduler) (void)st_->heartbeatCrontabScheduler->Close();
  }

  // Needs a non-null configuration, because SamplingCycle is read from it; the factory checks that
  // before calling. Each scheduler gets its handler and its handle function before any job is
  // given to it.
  Status InitScheduler() {
    // State owns the schedulers and they own these handle functions. A strong pointer captured
    // here would close a circle and State would never be freed.
    std::weak_ptr<State> weak = st_;
    auto hb = framework::crontab::NewScheduler<cr::HeartBeatRequest, cr::HeartBeatResponse>(st_->timewheel);
    if (!hb) return Fail(Error::Wrap("init heartbeat scheduler failed", hb.error()));
    (*hb)->Subscribe(std::make_shared<cr::HeartbeatHandler>());
    (*hb)->SetHandle([weak](const cr::HeartBeatRequest& req) -> Result<cr::HeartBeatResponse> {
      // The locked pointer keeps State alive for the whole run. If State is already gone, the job
      // does nothing and still answers with an empty response.
      if (auto s = weak.lock()) UpdateTerminalOnlineStatus(*s, req);
      return cr::HeartBeatResponse{};
    });
    // Stored before the sampling scheduler is built: if that step fails, the factory drops the
    // service and the destructor finds this one to close.
    st_->heartbeatCrontabScheduler = *hb;

    auto sampling = framework::crontab::NewScheduler<cr::SamplingRequest, cr::SamplingResponse>(st_->timewheel);
    if (!sampling) return Fail(Error::Wrap("init heartbeat sampling scheduler failed", sampling.error()));
    (*sampling)->Subscribe(std::make_shared<cr::SamplingHandler>());
    (*sampling)->SetHandle([weak](const cr::SamplingRequest&) -> Result<cr::SamplingResponse> {
      if (auto s = weak.lock()) HeartbeatSampling(*s);
      return cr::SamplingResponse{};
    });
    st_->samplingScheduler = *sampling;
    // A cycle of 10 ms or less is refused: then no sample is ever taken.
    (void)(*sampling)->Repeatedly(cr::SamplingRequest{}, kFirstSampling, st_->config->SamplingCycle);
    return {};
  }

  // ---- alarms ----

  Result<std::shared_ptr<entity::BatchResp>> BatchCreateAlarm(const Context& ctx,
                                                              std::vector<entity::TerminalAlarm>& alarms) override {
    // Only an empty list fails the whole call. Otherwise each alarm is tried on its own, and its
    // failure goes into the batch result without stopping the ones after it.
    auto log = Log("BatchCreateAlarm").With({lg::Int("alrams", static_cast<int64_t>(alarms.size()))});
    log.Log(ctx, lg::Level::Debug, "batch create alarms");
    if (alarms.empty()) return Fail(entity::BadRequestParameter);
    auto batch = entity::NewBatchResp();
    for (size_t i = 0; i < alarms.size(); ++i) {
      // Asked before each item with the number still to do. On a stop the call still succeeds; the
      // results so far are returned, and alarms not reached have no entry.
      if (!lg::MoreItems(ctx, log, alarms.size() - i)) break;
      auto& a = alarms[i];
      // Passes the element itself, so the new id is written into the caller's list.
      auto r = CreateAlarm(ctx, &a);
      // A default Error tests as false and stands for success in the batch result.
      Error err = r ? Error() : r.error();
      if (err) log.Log(ctx, lg::Level::Error, "create alarm failed, err:" + err.Text());
      // Read after CreateAlarm, so the key is the new id. An alarm refused for its empty DevSn
      // never got one and is keyed by the id it came with.
      batch->AddResult(a.Id, err);
    }
    return batch;
  }

  // Fills in the caller's alarm and returns that same pointer, so the result is valid only as long
  // as the caller's object.
  Result<entity::TerminalAlarm*> CreateAlarm(const Context& ctx, entity::TerminalAlarm* alarm) override {
    auto log = Log("CreateAlarm").With({lg::String("alarm", alarm ? alarm->Id : "<nil>")});
    log.Log(ctx, lg::Level::Debug, "create alarm");
    if (alarm == nullptr || alarm->DevSn.empty()) return Fail(entity::BadRequestParameter);
    // Any id the caller set is overwritten, but only after the checks, so a refused alarm is left
    // unchanged. If the insert fails, the new id stays in the object.
    alarm->Id = st_->NewId();
    if (auto s = terminalRuntimeRepository_->CreateAlarm(ctx, *alarm); !s) {
      log.Log(ctx, lg::Level::Error, "repository CreateAlarm error:" + s.error().Text());
      return Fail(s.error());
    }
    return alarm;
  }

  Result<std::pair<std::vector<entity::TerminalAlarm>, int64_t>> ListAlarmByFilter(
      const Context& ctx, const entity::TerminalAlarmFilter* filter, const entity::Paging* paging) override {
    auto log = Log("ListAlarmByFilter").With({FilterAttr(filter)});
    log.Log(ctx, lg::Level::Debug, "list alarm by filter");
    // The lambdas capture by reference, which holds because List runs them before it returns. The
    // count gets the filter but not the paging, so the total covers all pages.
    return List<entity::TerminalAlarm>(
        ctx, log, [&] { return terminalRuntimeRepository_->QueryAlarmByFilter(ctx, filter, paging); },
        [&] { return terminalRuntimeRepository_->CountAlarmByFilter(ctx, filter); },
        "query alarm filter err:", "count alarm filter err:");
  }

  // ---- heartbeats ----

  Result<std::vector<entity::TerminalHeartBeat>> BatchGetTerminalLatestHeartbeat(
      const Context& ctx, const std::vector<std::string>& ids) override {
    auto log =
        Log("BatchGetTerminalLatestHeartbeat").With({lg::Int("terminalId len", static_cast<int64_t>(ids.size()))});
    log.Log(ctx, lg::Level::Debug, "batch get terminal latest heartbeat");
    // The ids go to the repository as they are, with no check for an empty list or an empty id; an
    // error is logged and returned unchanged.
    auto r = terminalRuntimeRepository_->GetTerminalHeartbeatByFilter(ctx, ids);
    if (!r) log.Log(ctx, lg::Level::Error, "call repository GetTerminalHeartbeatByFilter error:" + r.error().Text());
    return r;
  }

  Result<entity::TerminalHeartBeat> GetTerminalLatestHeartbeat(const Context& ctx, const std::string& id) override {
    auto log = Log("GetTerminalLatestHeartbeat").With({lg::String("terminalId", id)});
    log.Log(ctx, lg::Level::Debug, "get terminal latest heartbeat");
    auto r = terminalRuntimeRepository_->GetTerminalHeartbeatById(ctx, id);
    if (!r) log.Log(ctx, lg::Level::Error, "call repository GetTerminalHeartbeatById error:" + r.error().Text());
    return r;
  }

  // The steps differ in how they fail. Storing the latest heartbeat and reading the online status
  // must succeed, otherwise the call ends with that error. Storing the timed point and switching
  // the status to online are only logged when they fail, and the check is still booked.
  Status UpdateTerminalHeartbeat(const Context& ctx, const entity::TerminalHeartBeat* hb) override {
    auto log = Log("UpdateTerminalHeartbeat").With({HeartbeatAttr(hb)});
    if (hb == nullptr || hb->TerminalId.empty()) return Fail(entity::BadRequestTerminalIdIsRequired);
    log.Log(ctx, lg::Level::Debug,
            "update terminal heatbeat:", {lg::String("terminal_id", hb->TerminalId), lg::String("devsn", hb->DevSn)});
    if (auto s = terminalRuntimeRepository_->UpdateTerminalHeartbeat(ctx, *hb); !s) {
      log.Log(ctx, lg::Level::Error, "terminal update heatbeat err:" + s.error().Text());
      return s;
    }
    // The timed point is what the later offline check counts; the latest heartbeat stored above
    // plays no part in that check.
    entity::TerminalTimingOnlineStatus point;
    point.Id = st_->NewId();
    point.TerminalId = hb->TerminalId;
    point.DevSn = hb->DevSn;
    point.OnlineStatus = entity::OnlineStatus::Online;
    // Stamped with this server's time, not with the heartbeat's own HeartbeatTime. The check
    // builds its window from Time::Now in the same format, so the two can be compared.
    point.CreateTime = entity::GetTimeInt16Format(Time::Now());
    if (auto s = terminalRuntimeRepository_->CreateTerminalOnlineStatusTimingData(ctx, point); !s)
      log.Log(ctx, lg::Level::Error, "create terminal online status err:" + s.error().Text());

    // Read first so that the status is written only when it changes; a terminal already online
    // costs no update at each heartbeat.
    auto status = st_->terminalManagementService->GetTerminalOnlineStatus(ctx, hb->TerminalId);
    if (!status) {
      log.Log(ctx, lg::Level::Error, "get terminal online status err:" + status.error().Text());
      // Returns before the check is booked, while the heartbeat and its point remain stored.
      return Fail(status.error());
    }
    if (*status == entity::OnlineStatus::Offline) {
      log.Log(ctx, lg::Level::Info, "terminal offline, update status..");
      if (auto s = st_->terminalManagementService->UpdateTerminalOnlineStatus(ctx, hb->TerminalId,
                                                                              entity::OnlineStatus::Online);
          !s)
        log.Log(ctx, lg::Level::Error, "update terminal online status err:" + s.error().Text());
    }
    // The scheduler is null when sampling is disabled. The heartbeat is then still stored and can
    // set the terminal online, but no check follows that would set it offline.
    if (auto sched = st_->heartbeatCrontabScheduler) {
      auto regulator = st_->RegulatorOf(hb->TerminalId);
      // The request owns a copy of the heartbeat, because the check runs long after this call,
      // when the caller's object may be gone.
      cr::HeartBeatRequest req{std::make_shared<const entity::TerminalHeartBeat>(*hb)};
      (void)sched->Once(std::move(req), regulator->Next());
    } else {
      log.Log(ctx, lg::Level::Warn, "no heartbeat scheduler, heartbeat check skipped");
    }
    log.Log(ctx, lg::Level::Debug, "update terminal heatbeat successful.");
    return {};
  }

  // ---- hardware and software samples ----

  Result<entity::TerminalHardwareMeta> GetTerminalHardwareMetaById(const Context& ctx, const std::string& id) override {
    auto log = Log("GetTerminalHardwareMetaById").With({lg::String("terminal_id", id)});
    log.Log(ctx, lg::Level::Debug, "get terminal hardware metadata");
    if (id.empty()) return Fail(entity::BadRequestTerminalIdIsRequired);
    auto r = terminalRuntimeRepository_->GetTerminalHardwareMetaById(ctx, id);
    if (!r) {
      // A key missing from the cache means that no metadata is stored for this terminal. It
      // becomes a code of its own and is not logged as an error; other errors are logged and
      // returned as they are.
      if (r.error().Is(framework::cache::ErrKeyNotExists())) return Fail(entity::EntityTerminalHardwareMetaNotExist);
      log.Log(ctx, lg::Level::Error, "error:" + r.error().Text());
    }
    return r;
  }

  Result<std::pair<std::vector<entity::TerminalHardwareRuntime>, int64_t>> ListTerminalHardwareRuntimeByFilter(
      const Context& ctx, const entity::TerminalHardwareRuntimeFilter* filter, const entity::Paging* paging) override {
    auto log = Log("ListTerminalHardwareRuntimeByFilter").With({FilterAttr(filter)});
    log.Log(ctx, lg::Level::Debug, "list terminal hardware runtime by filter");
    // Refuses only a list that holds exactly one empty id. A null filter, an empty list, or a list
    // such as an empty id plus "a" goes on to the repository.
    if (filter != nullptr && NamesNoTerminal(filter->TerminalId)) return Fail(entity::BadRequestTerminalIdIsRequired);
    return List<entity::TerminalHardwareRuntime>(
        ctx, log, [&] { return terminalRuntimeRepository_->QueryTerminalHardwareRuntimeByFilter(ctx, filter, paging); },
        [&] { return terminalRuntimeRepository_->CountTerminalHardwareRuntimeByFilter(ctx, filter); },
        "query terminal hardware filter err:", "query terminal hardware filter err:");
  }

  Result<std::pair<std::vector<entity::TerminalSoftwareRuntime>, int64_t>> ListTerminalSoftwareRuntimeByFilter(
      const Context& ctx, const entity::TerminalSoftwareRuntitmeFilter* filter, const entity::Paging* paging) override {
    auto log = Log("ListTerminalSoftwareRuntimeByFilter").With({FilterAttr(filter)});
    log.Log(ctx, lg::Level::Debug, "list terminal software runtime by filter");
    if (filter != nullptr && NamesNoTerminal(filter->TerminalId)) return Fail(entity::BadRequestTerminalIdIsRequired);
    return List<entity::TerminalSoftwareRuntime>(
        ctx, log, [&] { return terminalRuntimeRepository_->QueryTerminalSoftwareRuntimeByFilter(ctx, filter, paging); },
        [&] { return terminalRuntimeRepository_->CountTerminalSoftwareRuntimeByFilter(ctx, filter); },
        "query terminal software filter err:", "count terminal software filter err:");
  }

  Result<std::pair<std::vector<entity::TerminalOnlineSampling>, int64_t>> ListTerminalOnlineSamplingByFilter(
      const Context& ctx, const entity::TerminalOnlineSamplingFilter* filter, const entity::Paging* paging) override {
    auto log = Log("ListTerminalOnlineSamplingByFilter").With({FilterAttr(filter)});
    log.Log(ctx, lg::Level::Debug, "list terminal online sampling by filter");
    if (filter != nullptr && NamesNoTerminal(filter->TerminalId)) return Fail(entity::BadRequestTerminalIdIsRequired);
    // The shared helper supplies the page and the total; the result is kept in a variable only so
    // that both numbers can be logged.
    auto r = List<entity::TerminalOnlineSampling>(
        ctx, log, [&] { return terminalRuntimeRepository_->ListTerminalOnlineSampling(ctx, filter, paging); },
        [&] { return terminalRuntimeRepository_->CountTerminalOnlineSamplingByFilter(ctx, filter); }, "", "");
    if (r)
      log.Log(ctx, lg::Level::Info, "list terminal online sampling",
              {lg::Int("count", static_cast<int64_t>(r->first.size())), lg::Int("total", r->second)});
    return r;
  }

  Status UpdateTerminalHardwareMeta(const Context& ctx, const entity::TerminalHardwareMeta* m) override {
    // The logger is built before the null check, so the pointer is tested here too. The two
    // runtime updates below follow the same pattern.
    auto log = Log("UpdateTerminalHardwareMeta").With({lg::String("update", m ? m->TerminalId : "<nil>")});
    log.Log(ctx, lg::Level::Debug, "update terminal hardware metadata");
    if (m == nullptr || m->TerminalId.empty()) return Fail(entity::BadRequestTerminalIdIsRequired);
    // The object is passed on as received, with no id or time added here; the same holds for the
    // two runtime updates below.
    auto s = terminalRuntimeRepository_->UpdateTerminalHardwareMeta(ctx, *m);
    if (!s) log.Log(ctx, lg::Level::Error, "call repository UpdateTerminalHardwareMeta error" + s.error().Text());
    return s;
  }

  Status UpdateTerminalHardwareRuntime(const Context& ctx, const entity::TerminalHardwareRuntime* r) override {
    auto log = Log("UpdateTerminalHardwareRuntime").With({lg::String("update", r ? r->TerminalId : "<nil>")});
    log.Log(ctx, lg::Level::Debug, "update terminal hardware runtime");
    if (r == nullptr || r->TerminalId.empty()) return Fail(entity::BadRequestTerminalIdIsRequired);
    auto s = terminalRuntimeRepository_->UpdateTerminalHardwareRuntime(ctx, *r);
    if (!s) log.Log(ctx, lg::Level::Error, "call repository UpdateTerminalHardwareRuntime error:" + s.error().Text());
    return s;
  }

  Status UpdateTerminalSoftwareRuntime(const Context& ctx, const entity::TerminalSoftwareRuntime* r) override {
    auto log = Log("UpdateTerminalSoftwareRuntime").With({lg::String("update", r ? r->TerminalId : "<nil>")});
    log.Log(ctx, lg::Level::Debug, "update terminal software runtime");
    if (r == nullptr || r->TerminalId.empty()) return Fail(entity::BadRequestTerminalIdIsRequired);
    auto s = terminalRuntimeRepository_->UpdateTerminalSoftwareRuntime(ctx, *r);
    if (!s) log.Log(ctx, lg::Level::Error, "call repository UpdateTerminalSoftwareRuntime error:" + s.error().Text());
    return s;
  }

  // ---- logins ----

  Status CreateLoginTerminalInfo(const Context& ctx, entity::TerminalLoginInfo& info) override {
    auto log = Log("CreateLoginTerminalInfo").With({lg::String("info", info.DevSn + ":" + info.LoginUserName)});
    log.Log(ctx, lg::Level::Debug, "create login terminal info");
    // Replaces any id in the caller's object before the insert, and the new one stays there even
    // if the insert fails.
    info.Id = st_->NewId();
    auto s = terminalRuntimeRepository_->CreateLoginTerminalInfo(ctx, info);
    if (!s) log.Log(ctx, lg::Level::Error, "call repository CreateLoginTerminalInfo error:" + s.error().Text());
    return s;
  }

  Status CreateTerminalLoginLogoutRecord(const Context& ctx, entity::TerminalLoginLogoutRecord& r) override {
    auto log = Log("CreateTerminalLoginLogoutRecord").With({lg::String("record", r.Devsn + ":" + r.Username)});
    log.Log(ctx, lg::Level::Debug, "create terminal login logout record");
    // As with the login info, the caller's record gets the new id whether or not the insert
    // succeeds.
    r.Id = st_->NewId();
    auto s = terminalRuntimeRepository_->CreateTerminalLoginLogoutRecord(ctx, r);
    if (!s) log.Log(ctx, lg::Level::Error, "call repository CreateTerminalLoginLogoutRecord error:" + s.error().Text());
    return s;
  }

  Result<entity::TerminalLoginInfo> GetLoginTerminalInfo(const Context& ctx,
                                                         const entity::TerminalLoginInfo& probe) override {
    auto log = Log("GetLoginTerminalInfo").With({lg::String("dto", probe.DevSn + ":" + probe.LoginUserName)});
    log.Log(ctx, lg::Level::Debug, "get login terminal info");
    // The repository's answer is returned unchanged, and an error is not logged here, unlike in
    // the neighbouring methods.
    return terminalRuntimeRepository_->ExistLoginTerminalInfo(ctx, probe);
  }

  Result<std::pair<std::vector<entity::TerminalLoginLogoutRecord>, int64_t>> ListTerminalLoginLogoutRecordByFilter(
      const Context& ctx, const entity::LoginTerminalFilter* filter, const entity::Paging* paging) override {
    auto log = Log("ListTerminalLoginLogoutRecordByFilter").With({FilterAttr(filter)});
    log.Log(ctx, lg::Level::Debug, "list terminal login logout record by filter");
    auto r = List<entity::TerminalLoginLogoutRecord>(
        ctx, log,
        [&] { return terminalRuntimeRepository_->QueryTerminalLoginLogoutRecordByFilter(ctx, filter, paging); },
        [&] { return terminalRuntimeRepository_->CountTerminalLoginLogoutRecordByFilter(ctx, filter); },
        "query terminal loginout record filter err:", "count terminal loginout record filter err:");
    // This is the total over all pages, not the size of the returned page.
    if (r) log.Log(ctx, lg::Level::Debug, "query records count:" + std::to_string(r->second));
    return r;
  }

  Result<std::vector<entity::TerminalLoginInfo>> RevRangeLoginTerminalInfoByFilter(
      const Context& ctx, const entity::UserLoginTerminalInfoFilter& f) override {
    auto log = Log("RevRangeLoginTerminalInfoByFilter")
                   .With({lg::String("filter", "{Username:" + f.Username + " Limit:" + std::to_string(f.Limit) + "}")});
    log.Log(ctx, lg::Level::Debug, "rev range login terminal info by filter");
    // Username and Limit are not checked here, so a zero or negative limit reaches the repository
    // as given.
    auto r = terminalRuntimeRepository_->RevRangeLoginTerminalInfoByFilter(ctx, f);
    if (!r)
      log.Log(ctx, lg::Level::Error, "call repository RevRangeLoginTerminalInfoByFilter fail: " + r.error().Text());
    return r;
  }

  // ---- transactions ----

  std::shared_ptr<repository::TerminalRuntimeRepository> TerminalRuntimeRepository() override {
    // Inside a transaction handler this is the repository bound to that transaction, so work done
    // through it is committed or rolled back with the rest.
    return terminalRuntimeRepository_;
  }

  // Runs the handler on a copy of the service bound to a new transaction, commits if it succeeds
  // and rolls back if it returns an error. Only the repository is bound: the terminal service and
  // the schedulers come from the shared State, so a check booked by the handler is not withdrawn
  // by a rollback.
  Status Transaction(const Context& ctx, const TerminalRuntimeServiceTransactionHandler& handler) override {
    auto log = st_->logger.With({lg::String("method", "terminalRuntimeService-Transaction")});
    // A nested call joins the running transaction and neither commits nor rolls back. The
    // outermost call decides by its handler's status, so an inner error undoes the work only if
    // the outer handler returns an error as well.
    if (inTransaction_) {
      log.Log(ctx, lg::Level::Debug, "now is in transaction");
      return handler(ctx, *this);
    }
    log.Log(ctx, lg::Level::Debug, "start begin database transaction ...");
    // Answers with the same code as a failed Begin, so callers handle both cases alike.
    if (!st_->databaseClient)
      return Fail(Wrap300001(" start database transaction failed: ", Error::New("no database")));
    auto tx = st_->databaseClient->Begin(ctx);
    if (!tx) {
      log.Log(ctx, lg::Level::Error, "start begin database transaction failed", {lg::Err(tx.error())});
      return Fail(Wrap300001(" start database transaction failed: ", tx.error()));
    }
    log.Log(ctx, lg::Level::Debug, "start begin database transaction succeed");
    // Shared ownership, because the bound repository gets the transaction as well as this
    // function, which still has to end it.
    std::shared_ptr<framework::database::Tx> t = std::move(*tx);
    // Lives on the stack for this call only, so a handler must not keep the reference it is given.
    // The true flag makes nested calls join and keeps the destructor away from the jobs.
    TerminalRuntimeServiceImpl copy(st_, terminalRuntimeRepository_->UseTransaction(t), true);
    log.Log(ctx, lg::Level::Debug, "execute handler ...");
    if (auto s = handler(ctx, copy); !s) {
      log.Log(ctx, lg::Level::Error, "execute handler failed, rollback ...", {lg::Err(s.error())});
      (void)t->Rollback();
      // The handler's own error is returned without the database code, and the outcome of the
      // rollback is ignored so that it cannot hide that error.
      return s;
    }
    log.Log(ctx, lg::Level::Debug, "execute handler succeed, start commit transaction ...");
    // The handler's success is not enough: a failed commit is reported to the caller as a database
    // error.
    if (auto s = t->Commit(); !s) {
      log.Log(ctx, lg::Level::Error, "commit transaction failed", {lg::Err(s.error())});
      return Fail(Wrap300001(" commit transaction failed: ", s.error()));
    }
    log.Log(ctx, lg::Level::Debug, "commit transaction succeed");
    return {};
  }

  // ---- jobs ----

  // Counts online and total terminals under the shared lock and stores the pair. A count that
  // failed stores nothing: a 0/0 point would read as every terminal gone.
  static void HeartbeatSampling(State& st) {
    // Static and given State, because the job holds no pointer to the service; the same goes for
    // the offline check.
    auto log = st.logger.With({lg::String("schedule", "heartbeatSampling")});
    auto lock = st.TryLock(log);
    if (!lock) return;
    // Releases the lock on every way out, including the early returns after a failed count.
    struct Release {
      std::shared_ptr<framework::distributed::Lock> l;
      ~Release() { l->Release(); }
    } release{lock};
    log.Debug("transaction get lock ok");
    const Context ctx = Context::Background();
    entity::TerminalFilter online_filter;
    online_filter.OnlineStatusFilter = static_cast<int32_t>(entity::OnlineStatus::Online);
    auto online = st.terminalManagementService->CountTerminalByFilter(ctx, online_filter);
    if (!online) {
      log.Error("terminalManagementService.CountTerminalByFilter.online error:" + online.error().Text());
      return;
    }
    log.Debug("terminalManagementService.CountTerminalByFilter.online:" + std::to_string(*online));
    // No filter counts all terminals. This is a second query, so a terminal that changes between
    // the two counts can appear in only one of them.
    auto total = st.terminalManagementService->CountTerminalByFilter(ctx, std::nullopt);
    if (!total) {
      log.Error("terminalManagementService.CountTerminalByFilter.total error:" + total.error().Text());
      return;
    }
    log.Debug("terminalManagementService.CountTerminalByFilter.total:" + std::to_string(*total));
    // Filled by position, total before online. Both numbers come from the same counting method, so
    // the compiler would not notice if they were swapped.
    entity::TerminalOnlineSampling sample{st.NewId(), *total, *online, entity::GetTimeInt16Format(Time::Now())};
    (void)RepoOf(st)->CreateTerminalOnlineSampling(ctx, sample);
  }

  // Marks the terminal offline when no timed online point of it lies in the regulator's window.
  static void UpdateTerminalOnlineStatus(State& st, const cr::HeartBeatRequest& req) {
    auto log =
        st.logger.With({lg::String("schedule", "updateTerminalOnlineStatus"), lg::String("data", cr::JobText(req))});
    // Nothing to check without a heartbeat, so the run ends before it asks for the lock.
    if (!req.Heartbeat) return;
    // If the lock is not free, this check is dropped and not booked again here; the next heartbeat
    // of the terminal books a new one.
    auto lock = st.TryLock(log);
    if (!lock) return;
    struct Release {
      std::shared_ptr<framework::distributed::Lock> l;
      ~Release() { l->Release(); }
    } release{lock};
    log.Debug("transaction get lock ok");
    // A reference into the request's heartbeat, which the request keeps alive for the whole run.
    const std::string& id = req.Heartbeat->TerminalId;
    // The same regulator that set the delay of this check, so delay and window come from one
    // cycle.
    auto regulator = st.RegulatorOf(id);
    const Time now = Time::Now();
    if (auto s = regulator->UpdateHeartbeat(now); !s) log.Error("regulator update heartbeat error" + s.error().Text());
    entity::TerminalHeartbeatFilter filter;
    filter.TerminalId = {id};
    // The window ends now and reaches back one cycle: at 12:00:45 with a cycle of 30 s it runs
    // from 12:00:15 to 12:00:45.
    filter.TimeFilter = entity::TimePeriodOption{entity::GetTimeInt16Format(now.Add(-regulator->Period())),
                                                 entity::GetTimeInt16Format(now)};
    const Context ctx = Context::Background();
    auto n = RepoOf(st)->CountTerminalHeartbeatByFilter(ctx, &filter);
    // Only a count that succeeded and is zero marks the terminal offline. A failed query leaves
    // the status alone, so a database error does not turn live terminals offline.
    if (n && *n == 0) {
      log.Debug("terminal heartbeat lose, status offline.");
      (void)st.terminalManagementService->UpdateTerminalOnlineStatus(ctx, id, entity::OnlineStatus::Offline);
    }
  }

  std::shared_ptr<State> st_;
  // Bound to the transaction in a copy and to the pool in the service itself. Methods that serve a
  // request must use this one and not State's repository, or their writes would escape the
  // transaction.
  std::shared_ptr<repository::TerminalRuntimeRepository> terminalRuntimeRepository_;
  bool inTransaction_ = false;

  // The jobs run outside any transaction, on the service's own repository.
  static std::shared_ptr<repository::TerminalRuntimeRepository> RepoOf(State& st) { return st.repository; }

 private:
  lg::Logger Log(const char* method) const { return st_->logger.With({lg::String("method", method)}); }

  // Fetches the page first and counts only if that worked. If the count fails, the page already
  // read is dropped and the caller gets the error, so a page is never returned without its total.
  // The two texts only prefix the logged message; the returned error is unchanged.
  template <class T, class ListFn, class CountFn>
  Result<std::pair<std::vector<T>, int64_t>> List(const Context& ctx, const lg::Logger& log, ListFn&& list,
                                                  CountFn&& count, const std::string& list_text,
                                                  const std::string& count_text) {
    auto page = list();
    if (!page) {
      log.Log(ctx, lg::Level::Error, list_text + page.error().Text());
      return Fail(page.error());
    }
    auto total = count();
    if (!total) {
      log.Log(ctx, lg::Level::Error, count_text + total.error().Text());
      return Fail(total.error());
    }
    return std::pair<std::vector<T>, int64_t>{std::move(*page), *total};
  }
};

}  // namespace

// Each call makes a new regulator; RegulatorOf is what keeps a single one per terminal.
std::shared_ptr<HeartbeatRegulator> NewCycleRegulator(std::chrono::nanoseconds cycle) {
  return std::make_shared<CycleRegulator>(cycle);
}

// Fails only if the jobs cannot be set up. The dependencies are stored without checks, and a
// missing database, lock factory or configuration is handled where it is used.
Result<std::shared_ptr<TerminalRuntimeService>> NewTerminalRuntimeService(
    std::shared_ptr<framework::database::DB> db, std::shared_ptr<framework::idgen::IDGenerator> id_generator,
    std::shared_ptr<framework::distributed::Factory> locker, std::shared_ptr<TerminalManagementService> terminals,
    std::shared_ptr<repository::TerminalRuntimeRepository> repo, std::shared_ptr<framework::timewheel::TimeWheel> wheel,
    std::shared_ptr<framework::pool::Pool> pool, std::shared_ptr<const RTServiceConfig> config) {
  auto st = std::make_shared<State>();
  st->logger = lg::Default().With({lg::String("service", "terminalRuntimeService")});
  st->databaseClient = std::move(db);
  st->idGenerator = std::move(id_generator);
  st->distributedLocker = std::move(locker);
  st->terminalManagementService = std::move(terminals);
  st->config = std::move(config);
  st->pool = std::move(pool);
  st->timewheel = std::move(wheel);
  // Copied here and moved in the next step; the order matters, since a move first would leave
  // State, and with it the jobs, with a null repository.
  st->repository = repo;
  auto svc = std::make_shared<TerminalRuntimeServiceImpl>(st, std::move(repo), false);
  // One switch governs both jobs: without it, or without a configuration, neither the sampling nor
  // the offline check is set up.
  if (st->config && st->config->EnableSampling) {
    st->logger.Debug("enable sampling...");
    if (auto s = svc->InitScheduler(); !s) return Fail(s.error());
  }
  return std::shared_ptr<TerminalRuntimeService>(std::move(svc));
}

}  // namespace velk::service
