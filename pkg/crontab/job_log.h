#pragma once
// The debug lines every periodic job's event handler writes, one per job event, through the
// application's logger. Requests and responses print as their members between braces.
#include <chrono>
#include <string>

#include "framework/crontab/crontab.h"

namespace velk::crontab {

void LogPending(bool once, std::chrono::nanoseconds delay, std::chrono::nanoseconds interval,
                const framework::utils::Time& time, const std::string& req);
void LogRunning(const std::string& req);
void LogComplete(const std::string& req, const std::string& resp, std::chrono::nanoseconds cost);
void LogFailure(const Error& err, const std::string& req, std::chrono::nanoseconds cost);
void LogCancel(const std::string& req, bool once, int repeated);

// A handler that only logs; `JobText(request)` and `JobText(response)` give the printed forms.
template <class T, class R>
class JobLogHandler : public framework::crontab::EventHandle<T, R> {
 public:
  void OnCancel(const framework::crontab::CanceledStateEvent<T>& e) override {
    LogCancel(JobText(e.Req), e.IsOnce, e.RepeatedTimes);
  }
  void OnComplete(const framework::crontab::CompleteStateEvent<T, R>& e) override {
    LogComplete(JobText(e.Req), JobText(e.Resp), e.Cost);
  }
  void OnFailure(const framework::crontab::FailureStateEvent<T>& e) override {
    LogFailure(e.Error, JobText(e.Req), e.Cost);
  }
  void OnPending(const framework::crontab::PendingStateEvent<T>& e) override {
    LogPending(e.IsOnce, e.Delay, e.Interval, e.Time, JobText(e.Req));
  }
  void OnRunning(const framework::crontab::RunningStateEvent<T>& e) override { LogRunning(JobText(e.Req)); }
};

}  // namespace velk::crontab
