#pragma once
// The job scheduler: runs a job once after a delay, or first after a delay and then at a fixed
// interval. Waits are armed on the shared time wheel (no thread waits for them); each due run
// is queued on a one-worker task scheduler, so runs never overlap and keep the order in which
// they became due; every step is announced as a state event on a one-worker event bus.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/errors/error.h"
#include "framework/logger/logger.h"
#include "framework/subscribe/subscribe.h"
#include "framework/tasking/tasking.h"
#include "framework/timewheel/timewheel.h"
#include "framework/utils/text.h"
#include "framework/utils/time.h"

namespace velk::framework::crontab {

enum class State : int { Pending = 0, Running = 1, Complete = 2, Canceled = 3, Failure = 4 };
// The state's name; other values "State(7)".
std::string StateText(State s);

}  // namespace velk::framework::crontab

template <>
struct velk::framework::subscribe::ActionTraits<velk::framework::crontab::State> {
  static constexpr int Count = 5;
  static std::string Text(velk::framework::crontab::State s) { return velk::framework::crontab::StateText(s); }
};

namespace velk::framework::crontab {

using std::chrono::nanoseconds;

template <class T>
struct PendingStateEvent final : subscribe::Action<State> {
  T Req{};
  bool IsOnce = false;
  nanoseconds Delay{0};
  utils::Time Time;
  nanoseconds Interval{0};

  State Type() const override { return State::Pending; }
  logger::Value LogValue() const override {
    return logger::Value::Group({{"req", tasking::ToLogValue(Req)},
                                 logger::Bool("once", IsOnce),
                                 logger::String("delay", utils::DurationText(Delay)),
                                 logger::Time("time", Time),
                                 logger::String("interval", utils::DurationText(Interval))});
  }
};

template <class T>
struct RunningStateEvent final : subscribe::Action<State> {
  T Req{};

  State Type() const override { return State::Running; }
  logger::Value LogValue() const override { return logger::Value::Group({{"req", tasking::ToLogValue(Req)}}); }
};

template <class T, class R>
struct CompleteStateEvent final : subscribe::Action<State> {
  T Req{};
  R Resp{};
  nanoseconds Cost{0};

  State Type() const override { return State::Complete; }
  logger::Value LogValue() const override {
    return logger::Value::Group({{"req", tasking::ToLogValue(Req)},
                                 {"resp", tasking::ToLogValue(Resp)},
                                 logger::String("cost", utils::DurationText(Cost))});
  }
};

template <class T>
struct CanceledStateEvent final : subscribe::Action<State> {
  T Req{};
  bool IsOnce = false;
  int RepeatedTimes = 0;

  State Type() const override { return State::Canceled; }
  logger::Value LogValue() const override {
    return logger::Value::Group(
        {{"req", tasking::ToLogValue(Req)}, logger::Bool("once", IsOnce), logger::Int("repeated", RepeatedTimes)});
  }
};

template <class T>
struct FailureStateEvent final : subscribe::Action<State> {
  T Req{};
  nanoseconds Cost{0};
  errors::Error Error;

  State Type() const override { return State::Failure; }
  logger::Value LogValue() const override {
    return logger::Value::Group({{"req", tasking::ToLogValue(Req)},
                                 logger::String("cost", utils::DurationText(Cost)),
                                 logger::String("error", Error.Text())});
  }
};

// The job function.
template <class T, class R>
using Handle = std::function<Result<R>(const T&)>;

// Receives a job scheduler's state events, one at a time, in the order they happened.
template <class T, class R>
class EventHandle {
 public:
  virtual ~EventHandle() = default;
  virtual void OnCancel(const CanceledStateEvent<T>& e) = 0;
  virtual void OnComplete(const CompleteStateEvent<T, R>& e) = 0;
  virtual void OnFailure(const FailureStateEvent<T>& e) = 0;
  virtual void OnPending(const PendingStateEvent<T>& e) = 0;
  virtual void OnRunning(const RunningStateEvent<T>& e) = 0;
};

// Cancels one armed job; later calls do nothing. A run already queued still runs.
using Cancel = std::function<void()>;

template <class T, class R>
class Scheduler {
 public:
  // Dropping a scheduler closes it.
  virtual ~Scheduler() = default;
  // Cancels every armed job and stops the bus and the worker; the time wheel stays open.
  virtual Status Close() = 0;
  virtual Result<Cancel> Once(T req, nanoseconds delay) = 0;
  // The interval must be above 10 ms and within the wheel's span.
  virtual Result<Cancel> Repeatedly(T req, nanoseconds delay, nanoseconds interval) = 0;
  // SetHandle and Subscribe replace what was set before; call them before arming jobs.
  virtual void SetHandle(Handle<T, R> h) = 0;
  virtual void Subscribe(std::shared_ptr<EventHandle<T, R>> h) = 0;
};

// "interval can't be <= 10ms"
const Error& ErrIntervalTooShort();

namespace detail {

// Cancellation of armed jobs: cancelling the scope cancels every job still registered in it.
class CancelScope {
 public:
  // Empty when the scope is already cancelled (the callback is not kept).
  std::optional<uint64_t> Add(std::function<void()> on_cancel);
  void Remove(uint64_t id);
  // Runs every registered callback once, outside the lock.
  void Cancel();

 private:
  std::mutex mu_;
  bool cancelled_ = false;
  uint64_t next_ = 0;
  std::map<uint64_t, std::function<void()>> callbacks_;
};

template <class T, class R>
struct Core {
  std::shared_ptr<timewheel::TimeWheel> tw;
  std::shared_ptr<subscribe::Subscriber<State>> bus;
  std::shared_ptr<tasking::Scheduler<T, R>> scheduler;
  CancelScope scope;
  std::atomic<bool> closed{false};
  std::atomic<std::shared_ptr<const Handle<T, R>>> handle;
  std::atomic<std::shared_ptr<EventHandle<T, R>>> eventHandle;

  void Publish(std::shared_ptr<const subscribe::Action<State>> e) {
    (void)bus->Publish(std::move(e));  // a closed bus drops the event
  }
};

// One armed job: its current wait is a callback on a time-wheel signal, so an armed job holds
// no thread.
template <class T, class R>
struct Job : std::enable_shared_from_this<Job<T, R>> {
  std::weak_ptr<Core<T, R>> core;
  T req;
  bool once = false;
  nanoseconds interval{0};

  std::mutex mu;
  bool finished = false;
  int runs = 0;
  std::optional<uint64_t> registration;

  void Arm(const timewheel::Signal& s) {
    s.OnFire([self = this->shared_from_this()] { self->Expired(); });
  }

  void Expired() {
    auto c = core.lock();
    if (!c) return;
    for (;;) {
      {
        std::lock_guard lk(mu);
        if (finished) return;
        c->scheduler->Send(Context(), req);
        if (once) finished = true;
        else ++runs;
      }
      if (once) {
        Unregister(*c);
        return;
      }
      // The next interval counts from now, when this run was queued, not from its end. A
      // refusal (the wheel was closed) leaves the job waiting only for its cancellation.
      auto next = c->tw->After(interval);
      if (!next) return;
      if (!next->Fired()) {
        Arm(*next);
        return;
      }
    }
  }

  void Cancelled() {
    auto c = core.lock();
    int n = 0;
    {
      std::lock_guard lk(mu);
      if (finished) return;
      finished = true;
      n = runs;
    }
    if (!c) return;
    Unregister(*c);
    auto e = std::make_shared<CanceledStateEvent<T>>();
    e->Req = req;
    e->IsOnce = once;
    e->RepeatedTimes = n;
    c->Publish(std::move(e));
  }

  void Unregister(Core<T, R>& c) {
    std::optional<uint64_t> id;
    {
      std::lock_guard lk(mu);
      id = registration;
    }
    if (id) c.scope.Remove(*id);
  }
};

template <class T, class R>
Result<R> RunHandle(const std::weak_ptr<Core<T, R>>& weak, const T& req) {
  auto c = weak.lock();
  if (!c) return Fail("the job scheduler is closed");
  const auto start = std::chrono::steady_clock::now();
  {
    auto e = std::make_shared<RunningStateEvent<T>>();
    e->Req = req;
    c->Publish(std::move(e));
  }
  auto h = c->handle.load();
  Result<R> out = [&]() -> Result<R> {
    if (!h || !*h) {
      logger::Default().Warn("now didn't set handing, set crontab failed");
      return Fail("no handing set, ignored execute");
    }
    try {
      return (*h)(req);
    } catch (...) {
      // A job that breaks off is a failed run, never a completed one.
      return Fail(tasking::PanicError(std::current_exception()));
    }
  }();
  const nanoseconds cost = std::chrono::steady_clock::now() - start;
  if (!out) {
    auto e = std::make_shared<FailureStateEvent<T>>();
    e->Req = req;
    e->Cost = cost;
    e->Error = out.error();
    c->Publish(std::move(e));
  } else {
    auto e = std::make_shared<CompleteStateEvent<T, R>>();
    e->Req = req;
    e->Resp = *out;
    e->Cost = cost;
    c->Publish(std::move(e));
  }
  return out;
}

template <class T, class R>
Status SubEvent(const std::weak_ptr<Core<T, R>>& weak, const subscribe::ActionPtr<State>& a) {
  auto c = weak.lock();
  if (!c) return {};
  auto h = c->eventHandle.load();
  if (!h) return {};
  switch (a->Type()) {
    case State::Pending:
      if (auto* e = dynamic_cast<const PendingStateEvent<T>*>(a.get())) h->OnPending(*e);
      break;
    case State::Running:
      if (auto* e = dynamic_cast<const RunningStateEvent<T>*>(a.get())) h->OnRunning(*e);
      break;
    case State::Complete:
      if (auto* e = dynamic_cast<const CompleteStateEvent<T, R>*>(a.get())) h->OnComplete(*e);
      break;
    case State::Canceled:
      if (auto* e = dynamic_cast<const CanceledStateEvent<T>*>(a.get())) h->OnCancel(*e);
      break;
    case State::Failure:
      if (auto* e = dynamic_cast<const FailureStateEvent<T>*>(a.get())) h->OnFailure(*e);
      break;
  }
  return {};
}

template <class T, class R>
class CrontabScheduler final : public Scheduler<T, R> {
 public:
  explicit CrontabScheduler(std::shared_ptr<Core<T, R>> c) : core_(std::move(c)) {}
  ~CrontabScheduler() override { Close(); }

  Status Close() override {
    if (core_->closed.exchange(true)) return {};
    core_->scope.Cancel();
    (void)core_->bus->Close();
    (void)core_->scheduler->Close();
    return {};
  }

  Result<Cancel> Once(T req, nanoseconds delay) override { return Arm(std::move(req), true, delay, nanoseconds(0)); }

  Result<Cancel> Repeatedly(T req, nanoseconds delay, nanoseconds interval) override {
    if (interval <= std::chrono::milliseconds(10)) return Fail(ErrIntervalTooShort());
    // Refused here rather than running once and never again.
    if (auto ok = core_->tw->Validate(interval); !ok) return Fail(ok.error());
    return Arm(std::move(req), false, delay, interval);
  }

  void SetHandle(Handle<T, R> h) override { core_->handle.store(std::make_shared<const Handle<T, R>>(std::move(h))); }
  void Subscribe(std::shared_ptr<EventHandle<T, R>> h) override { core_->eventHandle.store(std::move(h)); }

 private:
  Result<Cancel> Arm(T req, bool once, nanoseconds delay, nanoseconds interval) {
    auto first = core_->tw->After(delay);
    if (!first) return Fail(first.error());

    auto job = std::make_shared<Job<T, R>>();
    job->core = core_;
    job->req = req;
    job->once = once;
    job->interval = interval;

    auto pending = std::make_shared<PendingStateEvent<T>>();
    pending->Req = std::move(req);
    pending->IsOnce = once;
    pending->Delay = delay;
    pending->Time = utils::Time::Now();
    pending->Interval = interval;
    core_->Publish(std::move(pending));

    auto reg = core_->scope.Add([job] { job->Cancelled(); });
    if (!reg) {
      job->Cancelled();
    } else {
      {
        std::lock_guard lk(job->mu);
        job->registration = reg;
      }
      job->Arm(*first);
    }
    std::weak_ptr<Job<T, R>> weak = job;
    return Cancel([weak] {
      if (auto j = weak.lock()) j->Cancelled();
    });
  }

  std::shared_ptr<Core<T, R>> core_;
};

}  // namespace detail

template <class T, class R>
Result<std::shared_ptr<Scheduler<T, R>>> NewScheduler(std::shared_ptr<timewheel::TimeWheel> tw) {
  if (!tw) return Fail("the time wheel is nil");
  auto core = std::make_shared<detail::Core<T, R>>();
  core->tw = std::move(tw);
  std::weak_ptr<detail::Core<T, R>> weak = core;

  subscribe::SubscriberConfig bus_cfg{1, 0, nanoseconds(0), false};
  auto bus = subscribe::NewEventSubscriber<State>(&bus_cfg);
  if (!bus) return Fail(Error::Wrap("create new event subscriber failed", bus.error()));
  core->bus = std::move(*bus);

  tasking::Config cfg;
  cfg.Worker.Count = 1;
  auto sched = tasking::NewScheduler<T, R>(&cfg, [weak](const T& req) { return detail::RunHandle<T, R>(weak, req); });
  if (!sched) return Fail(Error::Wrap("create new scheduler failed", sched.error()));
  core->scheduler = std::move(*sched);

  for (int s = 0; s < 5; ++s) {
    auto st = core->bus->Subscribe(static_cast<State>(s), [weak](const subscribe::ActionPtr<State>& a) {
      return detail::SubEvent<T, R>(weak, a);
    });
    if (!st) return Fail(Error::Wrap("subscribe event " + StateText(static_cast<State>(s)) + " failed", st.error()));
  }
  return std::shared_ptr<Scheduler<T, R>>(std::make_shared<detail::CrontabScheduler<T, R>>(std::move(core)));
}

}  // namespace velk::framework::crontab
