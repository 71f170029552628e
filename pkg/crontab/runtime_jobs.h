#pragma once
// The jobs of the terminal runtime service: the online sampling and the heartbeat check.
#include <memory>
#include <string>

#include "pkg/crontab/job_log.h"
#include "pkg/entity/runtime.h"

namespace velk::crontab {

struct SamplingRequest {};
struct SamplingResponse {};

struct HeartBeatRequest {
  std::shared_ptr<const entity::TerminalHeartBeat> Heartbeat;
};
struct HeartBeatResponse {};

std::string JobText(const SamplingRequest&);
std::string JobText(const SamplingResponse&);
// "{&{terminal devsn stamp}}", or "{<nil>}" without a heartbeat.
std::string JobText(const HeartBeatRequest& r);
std::string JobText(const HeartBeatResponse&);

class SamplingHandler final : public JobLogHandler<SamplingRequest, SamplingResponse> {};
class HeartbeatHandler final : public JobLogHandler<HeartBeatRequest, HeartBeatResponse> {};

}  // namespace velk::crontab
