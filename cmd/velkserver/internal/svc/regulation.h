#pragma once
// Heartbeat regulation wiring: the regulator built from "heartbeat-regulate" and the task that
// keeps its cycle equal to the cycle shared by every server through a Redis key.
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "cmd/velkserver/internal/config/config.h"
#include "framework/logger/logger.h"
#include "pkg/regulator/regulator.h"

namespace velk::framework::redis {
class Client;
}

namespace velk::svc {

struct ServiceContext;

// Builds the regulator into ctx.HeartbeatRegulator (options in the documented order).
Status MustHeartbeatRegulate(ServiceContext& ctx, std::shared_ptr<framework::redis::Client> client);

// (cycle seconds, found): an empty key name gives (0, found); a missing key (0, not found); a
// value above 0 (value, found); anything else (0, found).
std::pair<int64_t, bool> GetRegulateCycleFromRedis(framework::redis::Client& client, const std::string& key);

// The cycle-sync task: runs until ctx.StopBackgroundTasks() (in the server: for the process).
void SyncRegulateCycle(std::shared_ptr<framework::redis::Client> client, const config::Config& cfg,
                       ServiceContext& ctx);

void PrintRegulatorMetrics(const regulator::Metrics& m, const framework::logger::Logger& log);

// The metrics period; a zero or negative setting cannot drive a ticker and falls back to 5m.
std::chrono::nanoseconds MetricReportPeriod(std::chrono::nanoseconds configured);

}  // namespace velk::svc
