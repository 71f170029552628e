/*
 * Gives the log text of the runtime jobs' requests and responses.
 */
#include "pkg/crontab/runtime_jobs.h"

namespace velk::crontab {

std::string JobText(const SamplingRequest&) { return "{}"; }
std::string JobText(const SamplingResponse&) { return "{}"; }
std::string JobText(const HeartBeatResponse&) { return "{}"; }

std::string JobText(const HeartBeatRequest& r) {
  if (!r.Heartbeat) return "{<nil>}";
  const auto& h = *r.Heartbeat;
  // Values are joined by single spaces without quotes: "t1", "s9" and 100 give `{&{t1 s9 100}}`.
  return "{&{" + h.TerminalId + " " + h.DevSn + " " + std::to_string(h.HeartbeatTime) + "}}";
}

}  // namespace velk::crontab
