#pragma once
// The in-process event bus: handlers subscribe by event type; publishing never waits, the event
// becomes a fire-and-forget task whose handler calls every handler of the event's type in
// subscription order, on the bus's task-scheduler workers.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "framework/errors/error.h"
#include "framework/logger/logger.h"
#include "framework/tasking/tasking.h"

namespace velk::framework::subscribe {

// What the bus needs of an event-type enumeration T: its number of values (the types are 0 to
// Count - 1) and a text for each. Specialize for T, or give T a `Count` member.
template <class T>
struct ActionTraits {
  static constexpr int Count = static_cast<int>(T::Count);
  static std::string Text(T t) { return std::to_string(static_cast<long long>(t)); }
};

// An event.
template <class T>
class Action {
 public:
  virtual ~Action() = default;
  virtual T Type() const = 0;
  // How the event shows in log records.
  virtual logger::Value LogValue() const { return logger::Value::Group({}); }
};
template <class T>
using ActionPtr = std::shared_ptr<const Action<T>>;

template <class T>
using Handler = std::function<Status(const ActionPtr<T>&)>;

struct SubscriberConfig {
  int WorkerCount = 0;
  int RetryMaximum = 0;
  std::chrono::nanoseconds RetryInterval{0};
  bool OpenDebugLog = false;
};
// {10 workers, 1 retry, no pause, debug records off}
SubscriberConfig DefaultSubscriberConfig();

// "subscriber is closed"
const Error& ErrSubscriberClosed();
// "action type <n> is invalid"
Error InvalidActionType(long long type);

template <class T>
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Later Publish and Subscribe calls fail; events still queued are dropped with the workers.
  virtual Status Close() = 0;
  virtual Status Publish(ActionPtr<T> action) = 0;
  virtual Status Subscribe(T type, Handler<T> handler) = 0;
};

namespace detail {

template <class T>
struct Handlers {
  bool openDebugLog = false;
  std::shared_mutex rw;
  std::vector<std::vector<Handler<T>>> byType;

  void Debug(std::string_view msg, std::vector<logger::Attr> attrs) const {
    if (openDebugLog) logger::Default().Debug(msg, std::move(attrs));
  }

  // Runs on a worker of the bus's task scheduler.
  Status Deliver(const ActionPtr<T>& action) {
    if (!action) return Fail("event without a value");
    const T type = action->Type();
    const auto t = static_cast<long long>(type);
    std::vector<Handler<T>> list;
    {
      std::shared_lock lk(rw);
      if (t < 0 || t >= static_cast<long long>(byType.size())) return Fail(InvalidActionType(t));
      list = byType[static_cast<size_t>(t)];
    }
    Debug("loop handlers of event", {logger::Int("action", t), logger::Int("handlers", static_cast<int64_t>(list.size()))});
    for (const auto& h : list) {
      if (auto st = h(action); !st) {
        logger::Default().Info("handing the event failed", {logger::Int("action", t), logger::Err(st.error())});
        return Fail(Error::Wrap("handing the event " + ActionTraits<T>::Text(type) + " failed", st.error()));
      }
    }
    return {};
  }
};

template <class T>
class SubscriberImpl final : public Subscriber<T> {
 public:
  SubscriberImpl(std::shared_ptr<tasking::Scheduler<ActionPtr<T>, tasking::NoResponse>> s,
                 std::shared_ptr<Handlers<T>> h)
      : scheduler_(std::move(s)), handlers_(std::move(h)) {}

  Status Close() override {
    if (closed_.exchange(true)) return {};
    return scheduler_->Close();
  }

  Status Publish(ActionPtr<T> action) override {
    if (closed_.load()) return Fail(ErrSubscriberClosed());
    auto task = scheduler_->Send(Context(), std::move(action));
    handlers_->Debug("action is publish to scheduler", {{"task", task->LogValue()}});
    return {};
  }

  Status Subscribe(T type, Handler<T> handler) override {
    if (closed_.load()) return Fail(ErrSubscriberClosed());
    const auto t = static_cast<long long>(type);
    std::unique_lock lk(handlers_->rw);
    if (t < 0 || t >= static_cast<long long>(handlers_->byType.size())) return Fail(InvalidActionType(t));
    handlers_->byType[static_cast<size_t>(t)].push_back(std::move(handler));
    return {};
  }

 private:
  std::shared_ptr<tasking::Scheduler<ActionPtr<T>, tasking::NoResponse>> scheduler_;
  std::shared_ptr<Handlers<T>> handlers_;
  std::atomic<bool> closed_{false};
};

}  // namespace detail

template <class T>
Result<std::shared_ptr<Subscriber<T>>> NewEventSubscriber(const SubscriberConfig* cfg = nullptr) {
  const SubscriberConfig c = cfg ? *cfg : DefaultSubscriberConfig();
  constexpr int n = ActionTraits<T>::Count;
  if (n < 1) return Fail("the action must at least one action defined");
  auto handlers = std::make_shared<detail::Handlers<T>>();
  handlers->openDebugLog = c.OpenDebugLog;
  handlers->byType.resize(static_cast<size_t>(n));

  tasking::Config tc;
  tc.Worker.Count = c.WorkerCount;
  tc.RetryPolicy.Maximum = c.RetryMaximum;
  tc.RetryPolicy.Interval = c.RetryInterval;
  auto s = tasking::NewNoResponseScheduler<ActionPtr<T>>(
      &tc, [handlers](const ActionPtr<T>& a) { return handlers->Deliver(a); });
  if (!s) return Fail(Error::Wrap("create scheduler failure", s.error()));
  return std::shared_ptr<Subscriber<T>>(std::make_shared<detail::SubscriberImpl<T>>(std::move(*s), std::move(handlers)));
}

}  // namespace velk::framework::subscribe
