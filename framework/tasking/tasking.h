#pragma once
// The task scheduler: a caller hands in a request, the scheduler wraps it in a numbered Task,
// a router hands it to one of N workers in turn, the worker runs the handler (retrying a failed
// run as the retry policy allows), then answers a waiting caller or reports a failed
// fire-and-forget task to the error handler. Each worker runs one task at a time in arrival
// order; with one worker the tasks run strictly one after another.
#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/logger/logger.h"
#include "framework/tasking/log_value.h"

namespace velk::framework::tasking {

enum class TaskState : uint8_t { Pending = 0, Running = 1, Failure = 2, Succeed = 3 };
// "Pending", "Running", "Failure", "Succeed"; other values "TaskState(7)".
std::string TaskStateText(TaskState s);

// One duration per run of a task, in run order.
struct TaskCost {
  std::vector<std::chrono::nanoseconds> runs;
  std::chrono::nanoseconds Total() const;
  // {"total": <duration>, "every": "1s,2s" (only with two or more runs)}
  logger::Value LogValue() const;
};

class RetryPolicy {
 public:
  virtual ~RetryPolicy() = default;
  // Whether to run a failed task again; may pause before answering yes.
  virtual bool Retry(const Error& err) = 0;
};
using PolicyFactory = std::function<std::unique_ptr<RetryPolicy>()>;
// Each call makes a fresh policy allowing `maximum` retries, each after `interval`; errors that
// are or wrap a cancellation or a deadline are never retried.
PolicyFactory RetryByLimiterFactory(int maximum, std::chrono::nanoseconds interval);

class SchedulingPolicy {
 public:
  virtual ~SchedulingPolicy() = default;
  // The index of the worker for the next task.
  virtual int Next() = 0;
};
// Turns first, then picks: with 5 workers the tasks go to 1, 2, 3, 4, 0, 1, ...
std::shared_ptr<SchedulingPolicy> NewRoundRobinSchedulingPolicy(int workers);

struct WorkerConfig {
  int Count = 0;  // "count"; below 1 means 5
};

struct RetryPolicyConfig {
  tasking::PolicyFactory PolicyFactory;  // none: the limit-count policy from Maximum and Interval
  int Maximum = 0;                       // "maximum"
  std::chrono::nanoseconds Interval{0};  // "interval"
};

// A given record is taken as it is (zero values stay zero, so an all-zero record means five
// workers and no retry); no record means DefaultConfig().
struct Config {
  WorkerConfig Worker;                         // "worker"
  RetryPolicyConfig RetryPolicy;               // "retry"
  bool OpenDebugLog = false;                   // "openDebugLog"
  std::shared_ptr<SchedulingPolicy> Scheduling;  // none: round robin
};
// 5 workers, one retry without a pause, debug records off.
Config DefaultConfig();

// The response type of schedulers whose handler returns only an error.
struct NoResponse {
  logger::Value LogValue() const { return logger::Value::Group({}); }
};

template <class T, class R>
struct Task {
  std::string ID;
  TaskState State = TaskState::Pending;
  T Request{};
  R Response{};
  errors::Error Error;
  TaskCost Cost;
  int Retries = 0;

  // {"id", "state", "req", "cost" (when above 0), "retries" (when above 0), then "error" or
  // "response"}
  logger::Value LogValue() const {
    std::vector<logger::Attr> a;
    a.push_back(logger::String("id", ID));
    a.push_back(logger::String("state", TaskStateText(State)));
    a.push_back({"req", ToLogValue(Request)});
    if (Cost.Total() > std::chrono::nanoseconds::zero()) a.push_back({"cost", Cost.LogValue()});
    if (Retries > 0) a.push_back(logger::Int("retries", Retries));
    if (Error) a.push_back(logger::String("error", Error.Text()));
    else a.push_back({"response", ToLogValue(Response)});
    return logger::Value::Group(std::move(a));
  }
};

template <class T, class R>
using Handler = std::function<Result<R>(const T&)>;
template <class T>
using NoResponseHandle = std::function<Status(const T&)>;
template <class T, class R>
using ErrorHandler = std::function<void(Task<T, R>&)>;

template <class T, class R>
class Scheduler {
 public:
  // Dropping a scheduler that was not closed lets its workers finish what was queued, then
  // stops them.
  virtual ~Scheduler() = default;
  // Stops the router and its workers (tasks still queued are not run), waiting up to 10 s.
  virtual Status Close() = 0;
  // Queues the task and returns the record as queued; the context is not used.
  virtual std::shared_ptr<Task<T, R>> Send(const Context& ctx, T request) = 0;
  // Queues the task and waits up to `timeout` (5 s when 0 or less) for its outcome; every
  // failure comes back inside the task. The context is not used.
  virtual std::shared_ptr<Task<T, R>> SendAndWait(const Context& ctx, T request, std::chrono::nanoseconds timeout) = 0;
  // Called before the first task.
  virtual void SetErrorHandler(ErrorHandler<T, R> h) = 0;
};

// A crash caught around a handler as the run's error: a thrown Error stays itself, anything
// else becomes "panic error: <text>".
Error PanicError(std::exception_ptr e);

// The unqualified name of a type for actor names and messages; "any" for std::any.
std::string TypeName(const std::type_info& t);
template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, std::any>) return "any";
  else return TypeName(typeid(T));
}

namespace detail {

enum Gate : int { kQueued = 0, kStarted = 1, kWithdrawn = 2 };

// One queued task as the router and the workers see it, whatever its request and response.
class JobBase {
 public:
  virtual ~JobBase() = default;
  virtual const std::string& Id() const = 0;
  virtual const Error& Err() const = 0;
  virtual void CountRetry() = 0;
  // One run of the handler, timed; a crash becomes the run's error.
  virtual void Run() = 0;
  // Hands the failed task to the error handler.
  virtual void ReportFailure() = 0;
  virtual logger::Value LogValue() const = 0;

  // Decides atomically between a worker starting the task and a waiting caller withdrawing it.
  std::atomic<int> gate{kQueued};
};

// The untyped machinery: the actor system, the router and its workers.
class Engine {
 public:
  // Fails when the default ID generator is unavailable (tasks could not be numbered).
  static Result<std::shared_ptr<Engine>> Start(Config cfg, std::string name);
  ~Engine();

  // The next number of the default ID generator in base 36.
  std::string NextId();
  void Send(std::shared_ptr<JobBase> job);
  Result<std::any> Request(std::shared_ptr<JobBase> job, std::chrono::nanoseconds timeout);
  Status Close();
  // Lets the workers finish what was queued, then stops everything (a scheduler dropped
  // without Close).
  void Release();
  logger::Logger Log() const;

  struct State;
  explicit Engine(std::shared_ptr<State> st);

 private:
  std::shared_ptr<State> st_;
};

template <class T, class R>
struct Hooks {
  Handler<T, R> handler;
  ErrorHandler<T, R> errHandler;
};

template <class T, class R>
class Job final : public JobBase {
 public:
  Job(std::shared_ptr<Task<T, R>> t, std::shared_ptr<const Hooks<T, R>> h) : task(std::move(t)), hooks(std::move(h)) {}

  const std::string& Id() const override { return task->ID; }
  const Error& Err() const override { return task->Error; }
  void CountRetry() override { ++task->Retries; }
  logger::Value LogValue() const override { return task->LogValue(); }
  void ReportFailure() override {
    if (hooks->errHandler) hooks->errHandler(*task);
  }
  void Run() override {
    Task<T, R>& t = *task;
    t.State = TaskState::Running;
    const auto start = std::chrono::steady_clock::now();
    try {
      auto r = hooks->handler(t.Request);
      if (r) {
        t.Response = std::move(*r);
        t.Error = errors::Error();
      } else {
        t.Response = R{};
        t.Error = std::move(r.error());
      }
    } catch (...) {
      t.Error = PanicError(std::current_exception());
    }
    t.Cost.runs.push_back(std::chrono::steady_clock::now() - start);
    t.State = t.Error ? TaskState::Failure : TaskState::Succeed;
  }

  std::shared_ptr<Task<T, R>> task;
  std::shared_ptr<const Hooks<T, R>> hooks;
};

// "unexpected response from scheduler: <type>"
Error UnexpectedResponse(const std::any& answer);
// Writes "tasking execute failed" with the task at error level.
void LogExecuteFailed(const Engine& e, logger::Value task);

template <class T, class R>
class SchedulerImpl final : public Scheduler<T, R> {
 public:
  SchedulerImpl(std::shared_ptr<Engine> engine, Handler<T, R> handler) : engine_(std::move(engine)) {
    auto h = std::make_shared<Hooks<T, R>>();
    h->handler = std::move(handler);
    std::weak_ptr<Engine> weak = engine_;
    h->errHandler = [weak](Task<T, R>& t) {
      if (auto e = weak.lock()) LogExecuteFailed(*e, t.LogValue());
    };
    hooks_ = std::move(h);
  }
  ~SchedulerImpl() override {
    if (!closed_.load()) engine_->Release();
  }

  Status Close() override {
    if (closed_.exchange(true)) return {};
    return engine_->Close();
  }

  std::shared_ptr<Task<T, R>> Send(const Context&, T request) override {
    auto job = NewJob(std::move(request));
    auto queued = std::make_shared<Task<T, R>>(*job->task);
    engine_->Send(job);
    return queued;
  }

  std::shared_ptr<Task<T, R>> SendAndWait(const Context&, T request, std::chrono::nanoseconds timeout) override {
    if (timeout <= std::chrono::nanoseconds::zero()) timeout = std::chrono::seconds(5);
    auto job = NewJob(std::move(request));
    Task<T, R> queued = *job->task;
    const auto start = std::chrono::steady_clock::now();
    auto answer = engine_->Request(job, timeout);
    auto failed = [&](errors::Error err) {
      int expected = kQueued;
      job->gate.compare_exchange_strong(expected, kWithdrawn);
      auto t = std::make_shared<Task<T, R>>(std::move(queued));
      t->State = TaskState::Failure;
      t->Error = std::move(err);
      t->Cost.runs.push_back(std::chrono::steady_clock::now() - start);
      return t;
    };
    if (!answer) return failed(answer.error());
    if (const auto* got = std::any_cast<std::shared_ptr<JobBase>>(&*answer); got && got->get() == job.get())
      return job->task;
    return failed(UnexpectedResponse(*answer));
  }

  void SetErrorHandler(ErrorHandler<T, R> h) override {
    auto next = std::make_shared<Hooks<T, R>>(*hooks_);
    next->errHandler = std::move(h);
    hooks_ = std::move(next);
  }

 private:
  std::shared_ptr<Job<T, R>> NewJob(T request) {
    auto t = std::make_shared<Task<T, R>>();
    t->ID = engine_->NextId();
    t->Request = std::move(request);
    return std::make_shared<Job<T, R>>(std::move(t), hooks_);
  }

  std::shared_ptr<Engine> engine_;
  std::shared_ptr<const Hooks<T, R>> hooks_;
  std::atomic<bool> closed_{false};
};

// Fills what a given record leaves to the defaults (Count, retry factory, scheduling).
Config Complete(const Config* cfg);

}  // namespace detail

template <class T, class R>
Result<std::shared_ptr<Scheduler<T, R>>> NewScheduler(const Config* cfg, Handler<T, R> handler) {
  // GCC 12 at -O2 and above, where the string's code comes from a precompiled header, sees the
  // joined names' copy as reaching past a short string's buffer (-Warray-bounds, -Wstringop-overflow);
  // it does not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  if (!handler)
    return Fail("the handler tasking.Handler[" + TypeName<T>() + "," + TypeName<R>() + "] is nil");
  auto engine = detail::Engine::Start(detail::Complete(cfg), TypeName<T>() + "_" + TypeName<R>());
#pragma GCC diagnostic pop
  if (!engine) return Fail(engine.error());
  return std::shared_ptr<Scheduler<T, R>>(
      std::make_shared<detail::SchedulerImpl<T, R>>(std::move(*engine), std::move(handler)));
}

template <class T>
Result<std::shared_ptr<Scheduler<T, NoResponse>>> NewNoResponseScheduler(const Config* cfg, NoResponseHandle<T> handle) {
  if (!handle)
    return Fail("the handler tasking.NoResponseHandle[" + TypeName<T>() + "] is nil");
  return NewScheduler<T, NoResponse>(cfg, [handle = std::move(handle)](const T& req) -> Result<NoResponse> {
    if (auto st = handle(req); !st) return Fail(st.error());
    return NoResponse{};
  });
}

}  // namespace velk::framework::tasking
