/*
 * Runs jobs on a tree of actors: an Engine sends each job to its router, which spawns the workers
 * when it starts and forwards the job to the one the scheduling policy picks. The worker claims
 * the job through its gate, runs it, repeats it as the retry policy allows, then answers the
 * sender or reports the failure. The worker list and release counters are touched by the router
 * alone and so need no lock. Close poisons the router and waits for the result, while Release has
 * it drain its workers and then stop itself.
 */
#include "framework/tasking/tasking.h"

#include <cxxabi.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "framework/actor/actor.h"
#include "framework/idgen/idgen.h"
#include "framework/pool/pool.h"
#include "framework/utils/text.h"

namespace velk::framework::tasking {

std::string TaskStateText(TaskState s) {
  switch (s) {
    case TaskState::Pending: return "Pending";
    case TaskState::Running: return "Running";
    case TaskState::Failure: return "Failure";
    case TaskState::Succeed: return "Succeed";
  }
  // A value that matches no case shows as its number.
  return "TaskState(" + std::to_string(static_cast<unsigned>(s)) + ")";
}

std::chrono::nanoseconds TaskCost::Total() const {
  std::chrono::nanoseconds sum{0};
  for (auto d : runs) sum += d;
  return sum;
}

logger::Value TaskCost::LogValue() const {
  std::vector<logger::Attr> a{logger::Duration("total", Total())};
  // For a single run the total says it all. Runs of 1 s and 2 s give a total of 3 s and a list of
  // both.
  if (runs.size() >= 2) {
    std::string every;
    for (auto d : runs) {
      if (!every.empty()) every += ',';
      every += utils::DurationText(d);
    }
    a.push_back(logger::String("every", std::move(every)));
  }
  return logger::Value::Group(std::move(a));
}

namespace {

// Counts over its own lifetime, so each job needs a fresh instance, which the worker takes from
// the factory. With a maximum of 2 the first two failures are retried and the third is not, so a
// job runs at most three times.
class RetryByLimitCountPolicy final : public RetryPolicy {
 public:
  RetryByLimitCountPolicy(int maximum, std::chrono::nanoseconds interval) : maximum_(maximum), interval_(interval) {}

  bool Retry(const Error& err) override {
    if (maximum_ <= 0) return false;
    // A canceled or expired job is given up at once, whatever the count.
    if (err.Is(context::ErrCanceled()) || err.Is(context::ErrDeadlineExceeded())) return false;
    if (++count_ > maximum_) return false;
    // The pause holds the worker, and so every task queued behind it.
    if (interval_ > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(interval_);
    return true;
  }

 private:
  int count_ = 0;
  int maximum_;
  std::chrono::nanoseconds interval_;
};

class RoundRobinSchedulingPolicy final : public SchedulingPolicy {
 public:
  explicit RoundRobinSchedulingPolicy(int n) : n_(n < 1 ? 1 : static_cast<uint64_t>(n)) {}
  // Only the router calls this, one task at a time.
  int Next() override { return static_cast<int>(++counter_ % n_); }

 private:
  // Incremented before the modulo, so three workers are picked in the order 1, 2, 0, 1.
  uint64_t counter_ = 0;
  uint64_t n_;
};

std::string Demangle(const char* name) {
  int status = 0;
  char* p = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && p ? p : name;
  // The demangler allocates with malloc, so its result must go to free, after the copy is made; on
  // failure p is null and free does nothing.
  std::free(p);
  return out;
}

// Asks the router to let its workers finish what they hold, then stop.
struct ReleaseMsg {};

struct Runtime {
  // Must stay the first member: members are initialized in declaration order, and root is in turn
  // made from system.
  bool logger_first;
  actor::System system;
  actor::RootContext root;

  static actor::SystemOptions Options() {
    actor::SystemOptions o;
    o.deadLetterRequestLogging = true;
    o.loggerAttrs = [](const std::string& id) {
      return std::vector<logger::Attr>{logger::Group("tasking", {logger::String("id", id)})};
    };
    return o;
  }
  // The default logger is made first so that it outlives the runtime, whose destructor waits
  // for handlers that may still be logging.
  Runtime()
      : logger_first((logger::Default(), true)),
        system(Options()),
        root(system.Root().WithHeaders({{"frameworkVersion", "v0.2.100"}, {"applicationVersion", "v0.0.0"}})) {}
};

// One actor system for the process, made on first use.
Runtime& GetRuntime() {
  static Runtime rt;
  return rt;
}

}  // namespace

PolicyFactory RetryByLimiterFactory(int maximum, std::chrono::nanoseconds interval) {
  return [maximum, interval] { return std::make_unique<RetryByLimitCountPolicy>(maximum, interval); };
}

std::shared_ptr<SchedulingPolicy> NewRoundRobinSchedulingPolicy(int workers) {
  return std::make_shared<RoundRobinSchedulingPolicy>(workers);
}

Config DefaultConfig() {
  Config c;
  c.Worker.Count = 5;
  c.RetryPolicy.Maximum = 1;
  return c;
}

// A null pointer means nothing was thrown and gives an empty Error. An Error found in the crash is
// passed on unchanged, otherwise the crash text is wrapped.
Error PanicError(std::exception_ptr e) {
  if (!e) return {};
  pool::Crash c = pool::DescribeCrash(e);
  if (c.error) return c.error;
  return Error::New("panic error: " + c.text);
}

std::string TypeName(const std::type_info& t) {
  if (t == typeid(std::string)) return "string";
  // Drops qualifiers inside template arguments too: a::B<c::D> becomes B<D>.
  static const std::regex qualifier("[A-Za-z_][A-Za-z0-9_]*::");
  return std::regex_replace(Demangle(t.name()), qualifier, "");
}

namespace detail {

// Held by the Engine and by the receive closures of the router and workers, so it stays valid for
// those actors after the Engine is gone.
struct Engine::State {
  Config cfg;
  idgen::IDGenerator* gen = nullptr;
  // A copy of the process's root context: nothing here touches the process-wide runtime after
  // construction.
  actor::RootContext root;
  actor::PID router;
  // Touched only by the router.
  std::vector<actor::PID> workers;
  bool releasing = false;
  size_t terminated = 0;

  logger::Logger Log() const { return root.Logger(); }
  void Debug(std::string_view msg, std::vector<logger::Attr> attrs) const {
    if (cfg.OpenDebugLog) Log().Debug(msg, std::move(attrs));
  }
};

namespace {

using JobPtr = std::shared_ptr<JobBase>;

actor::Receive WorkerReceive(std::shared_ptr<Engine::State> st) {
  return [st](actor::Context& c) {
    // The pointer form of any_cast gives null for another type instead of throwing, so messages
    // that are not jobs are ignored.
    const auto* jp = std::any_cast<JobPtr>(&c.Message());
    if (!jp) return;
    JobBase& job = **jp;
    auto policy = st->cfg.RetryPolicy.PolicyFactory();
    int expected = kQueued;
    // Succeeds only while the gate still reads kQueued, in one atomic step, so a job withdrawn
    // before this point never runs.
    if (!job.gate.compare_exchange_strong(expected, kStarted)) {
      // Withdrawn by a caller that stopped waiting.
      st->Debug("found task finish send to worker", {{"task", job.LogValue()}});
      return;
    }
    for (;;) {
      job.Run();
      // Retry is asked only after a failure, because it counts and may sleep. A factory that
      // returns no policy means a single run.
      if (job.Err() && policy && policy->Retry(job.Err())) {
        st->Log().Info("found task execute failure, try retry...", {logger::String("taskId", job.Id())});
        job.CountRetry();
        continue;
      }
      break;
    }
    // With a sender the whole job goes back, its error included; without one there is nobody to
    // answer, so a failure is reported here.
    if (c.Sender()) c.Respond(*jp);
    else if (job.Err()) job.ReportFailure();
  };
}

actor::Receive RouterReceive(std::shared_ptr<Engine::State> st) {
  return [st](actor::Context& c) {
    const auto& m = c.Message();
    if (m.type() == typeid(actor::Started)) {
      std::string ids = "[";
      // The job branch relies on this having run: with no workers its modulo would divide by zero.
      for (int i = 0; i < st->cfg.Worker.Count; ++i) {
        st->workers.push_back(c.SpawnPrefix(WorkerReceive(st), "worker"));
        if (i > 0) ids += ',';
        utils::AppendJsonString(ids, st->workers.back().Id());
      }
      ids += ']';
      st->Log().Info("worker initialized", {logger::Raw("workers", ids)});
    } else if (m.type() == typeid(JobPtr)) {
      // Signed arithmetic keeps a negative index in range: with 3 workers, -1 gives (-1 + 3) % 3 =
      // 2, and 7 gives 1.
      const auto n = static_cast<int64_t>(st->workers.size());
      const int64_t next = st->cfg.Scheduling->Next();
      // A policy's index is taken modulo the workers so a custom policy cannot index past them.
      c.Forward(st->workers[static_cast<size_t>(((next % n) + n) % n)]);
    } else if (m.type() == typeid(ReleaseMsg)) {
      st->releasing = true;
      for (const auto& w : st->workers) c.Poison(w);
    } else if (m.type() == typeid(actor::Terminated)) {
      // Counts only during a release; with 5 workers the fifth Terminated stops the router.
      if (st->releasing && ++st->terminated == st->workers.size()) c.Stop(c.Self());
    }
  };
}

}  // namespace

// Guarantees what the router and workers use unchecked: at least one worker, a scheduling policy
// and a retry factory. The count is settled first because the round-robin policy is built from it.
Config Complete(const Config* cfg) {
  Config c = cfg ? *cfg : DefaultConfig();
  if (c.Worker.Count < 1) c.Worker.Count = 5;
  if (!c.Scheduling) c.Scheduling = NewRoundRobinSchedulingPolicy(c.Worker.Count);
  if (!c.RetryPolicy.PolicyFactory)
    c.RetryPolicy.PolicyFactory = RetryByLimiterFactory(c.RetryPolicy.Maximum, c.RetryPolicy.Interval);
  return c;
}

Engine::Engine(std::shared_ptr<State> st) : st_(std::move(st)) {}

Engine::~Engine() = default;

Result<std::shared_ptr<Engine>> Engine::Start(Config cfg, std::string name) {
  auto gen = idgen::RequireDefaultGenerator();
  if (!gen) return Fail(gen.error());
  // The initializers are positional and must follow the field order of State.
  auto st = std::make_shared<State>(State{std::move(cfg), *gen, GetRuntime().root, {}, {}, false, 0});
  st->workers.reserve(static_cast<size_t>(st->cfg.Worker.Count));
  // The router may already be running before its PID is stored here; neither receive closure reads
  // that field.
  st->router = st->root.SpawnPrefix(RouterReceive(st), name);
  st->Log().Info("init finish", {logger::String("pid", st->router.Id()), logger::Int("workerCount", st->cfg.Worker.Count)});
  return std::make_shared<Engine>(std::move(st));
}

std::string Engine::NextId() { return st_->gen->NextID().String(); }

void Engine::Send(std::shared_ptr<JobBase> job) { st_->root.Send(st_->router, JobPtr(std::move(job))); }

Result<std::any> Engine::Request(std::shared_ptr<JobBase> job, std::chrono::nanoseconds timeout) {
  // Blocks the calling thread until the future resolves.
  return st_->root.RequestFuture(st_->router, JobPtr(std::move(job)), timeout).Get();
}

Status Engine::Close() {
  auto r = st_->root.PoisonFuture(st_->router, std::chrono::seconds(10)).Get();
  if (!r) return Fail(r.error());
  return {};
}

// Only sends the request; the router stops later, once its last worker has ended.
void Engine::Release() { st_->root.Send(st_->router, ReleaseMsg{}); }

logger::Logger Engine::Log() const { return st_->Log(); }

Error UnexpectedResponse(const std::any& answer) {
  // The braces are literal text: an int answer ends the message with int{}.
  return Error::New("unexpected response from scheduler: " + Demangle(answer.type().name()) + "{}");
}

void LogExecuteFailed(const Engine& e, logger::Value task) {
  e.Log().Error("tasking execute failed", {{"task", std::move(task)}});
}

}  // namespace detail

}  // namespace velk::framework::tasking
