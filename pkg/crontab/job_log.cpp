/*
 * Formats one debug line per job event and hands it to the default logger. Each line starts with
 * the current time in brackets, then names the event and its values. Durations are turned into
 * text here, while requests and responses arrive already printed, so nothing here depends on a
 * job's own types.
 */
#include "pkg/crontab/job_log.h"

#include <fmt/format.h>

#include "framework/logger/logger.h"
#include "framework/utils/text.h"
#include "framework/utils/time.h"

namespace velk::crontab {
namespace {

namespace lg = framework::logger;
using framework::utils::DurationText;

// Taken while the line is being formatted, so it tells when the event was logged.
std::string Now() { return framework::utils::Time::Now().FormatRFC3339Nano(); }

}  // namespace

void LogPending(bool once, std::chrono::nanoseconds delay, std::chrono::nanoseconds interval,
                const framework::utils::Time& time, const std::string& req) {
  // Two times appear in this line: the bracketed one is the moment of logging, `time` is the value
  // the caller passed in.
  lg::Default().Debug(fmt::format("[{}]on pending ... once = {} delay = {} interval = {} time = {} req = {}", Now(),
                                  once, DurationText(delay), DurationText(interval), time.FormatRFC3339(), req));
}

void LogRunning(const std::string& req) { lg::Default().Debug(fmt::format("[{}]on running ... req = {}", Now(), req)); }

void LogComplete(const std::string& req, const std::string& resp, std::chrono::nanoseconds cost) {
  lg::Default().Debug(
      fmt::format("[{}]on complete ... req = {} resp = {} cost = {}", Now(), req, resp, DurationText(cost)));
}

void LogFailure(const Error& err, const std::string& req, std::chrono::nanoseconds cost) {
  lg::Default().Debug(
      fmt::format("[{}]on failure ... error = {} req = {} cost = {}", Now(), err.Text(), req, DurationText(cost)));
}

void LogCancel(const std::string& req, bool once, int repeated) {
  lg::Default().Debug(fmt::format("[{}]on cancel ... req = {} once = {} repeated = {}", Now(), req, once, repeated));
}

}  // namespace velk::crontab
