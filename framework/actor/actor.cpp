/*
 * Runs actors, callbacks with a mailbox, on a shared worker pool. A send queues an envelope and
 * submits a drain unless one is already pending, so one worker at a time runs an actor's callback.
 * System messages overtake user messages, and a stopping actor waits for its children before it
 * finishes. Requests are answered through a small process that completes a future, and mail for a
 * dead actor is answered with a dead letter. Every actor holds the shared Core, which counts the
 * messages in progress so that destroying the system can wait for them.
 */
#include "framework/actor/actor.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "framework/pool/pool.h"
#include "framework/utils/text.h"

namespace velk::framework::actor {

const Error& ErrTimeout() {
  static const Error e = Error::New("future: timeout");
  return e;
}

const Error& ErrDeadLetter() {
  static const Error e = Error::New("future: dead letter");
  return e;
}

namespace {

// Set by Invoke around each callback, so it is empty on threads that are not handling a message.
thread_local PID t_current;

// Handled in mailbox order, so that a stop comes after what was queued before it.
struct PoisonPill {};
// Handled before queued messages.
struct StopMsg {};
// The raw pointer only identifies the child and is never dereferenced. The parent's PID for the
// child keeps it alive until the match, so its address cannot be reused meanwhile.
struct TerminatedMsg {
  const detail::Process* child;
};

// The demangler returns a malloc'ed buffer, hence the free, which also accepts null. If demangling
// fails, the mangled name is used.
std::string TypeName(const std::any& a) {
  int status = 0;
  char* p = abi::__cxa_demangle(a.type().name(), nullptr, nullptr, &status);
  std::string out = status == 0 && p ? p : a.type().name();
  std::free(p);
  return out;
}

// Messages drained per turn before the mailbox yields its pool worker to other actors.
constexpr int kThroughput = 300;

}  // namespace

struct Internals {
  static PID MakePid(std::shared_ptr<detail::Process> p, std::string id) { return PID(std::move(p), std::move(id)); }
  static const std::shared_ptr<detail::Process>& Proc(const PID& p) { return p.proc_; }
  static Context MakeContext(detail::Core* core, detail::ActorProcess* proc, PID self, const std::any* msg,
                             const PID* sender, std::shared_ptr<const Headers> headers) {
    // The context borrows the message and the sender by pointer, so it is valid only until the
    // callback returns and must not be stored.
    Context c;
    c.core_ = core;
    c.process_ = proc;
    c.self_ = std::move(self);
    c.message_ = msg;
    c.sender_ = sender;
    c.headers_ = std::move(headers);
    return c;
  }
  static detail::Core* CoreOf(const Context& c) { return c.core_; }
  static detail::ActorProcess* ProcessOf(const Context& c) { return c.process_; }
  static const std::shared_ptr<const Headers>& HeadersOf(const Context& c) { return c.headers_; }
  static Future MakeFuture(std::shared_ptr<detail::FutureState> st, PID pid) {
    Future f;
    f.st_ = std::move(st);
    f.pid_ = std::move(pid);
    return f;
  }
};

namespace detail {

// An empty sender means that nobody expects an answer; headers may be null.
struct Envelope {
  std::any message;
  PID sender;
  std::shared_ptr<const Headers> headers;
};

class Process {
 public:
  virtual ~Process() = default;
  virtual void SendUser(Envelope e) = 0;
  virtual void SendSystem(std::any m) = 0;
  // Drops everything the process holds; the system is going away and handles nothing more.
  virtual void Discard() {}
};

struct Core {
  std::string id;
  SystemOptions opts;
  std::shared_ptr<pool::Pool> dispatcher;
  std::atomic<uint64_t> seq{0};

  // Set when the system is destroyed: no message is handled any more, and the destructor waits
  // for those in progress, so no handler runs on while the process tears down what it uses.
  std::atomic<bool> closing{false};
  // Guards `active` and `live`. Run calls Leave while holding an actor's mutex, so an actor's
  // mutex must never be taken while this one is held.
  std::mutex active_mu;
  std::condition_variable idle;
  int active = 0;
  // Live actors, so that a destroyed system can break what they hold onto.
  std::unordered_map<const Process*, std::weak_ptr<Process>> live;

  // The check and the count share one lock with Quiesce, so no handler can slip in after Quiesce
  // has seen zero. Every successful call needs one Leave.
  bool Enter() {
    std::lock_guard lk(active_mu);
    if (closing.load()) return false;
    ++active;
    return true;
  }
  void Leave() {
    std::lock_guard lk(active_mu);
    if (--active == 0) idle.notify_all();
  }
  void Register(const std::shared_ptr<Process>& p) {
    std::lock_guard lk(active_mu);
    live.emplace(p.get(), p);
  }
  void Unregister(const Process* p) {
    std::lock_guard lk(active_mu);
    live.erase(p);
  }
  // The actors are pinned under the lock but discarded after it, because Discard takes actor
  // mutexes and destroys callbacks, which may run arbitrary code.
  void Quiesce(std::chrono::nanoseconds limit) {
    std::vector<std::shared_ptr<Process>> left;
    {
      std::unique_lock lk(active_mu);
      closing = true;
      // A handler still running after the limit keeps its actor's state: leaked, not pulled away.
      if (!idle.wait_for(lk, limit, [&] { return active == 0; })) return;
      for (auto& [p, w] : live)
        if (auto sp = w.lock()) left.push_back(std::move(sp));
      live.clear();
    }
    for (auto& p : left) p->Discard();
  }

  // Actors and futures draw on the same counter, so a number is not used twice within one system.
  std::string NextId() {
    std::string id = "$";
    id += utils::Base36(++seq);
    return id;
  }

  std::vector<logger::Attr> attrs;
  logger::Logger Log() const { return logger::Default().With(attrs); }

  // A message for an actor that has stopped. A request is answered so its future ends at once.
  void DeadLetter(const std::string& target, Envelope e) {
    // The second test keeps a dead letter from being answered with another one.
    if (!e.sender || e.message.type() == typeid(DeadLetterResponse)) return;
    if (opts.deadLetterRequestLogging)
      Log().Info("[DeadLetter]", {logger::String("pid", target), logger::String("msg", TypeName(e.message)),
                                  logger::String("sender", e.sender.Id())});
    Internals::Proc(e.sender)->SendUser(Envelope{DeadLetterResponse{}, {}, nullptr});
  }
};

struct FutureState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Result<std::any> result;
  std::chrono::steady_clock::time_point deadline;

  // The first result wins; later ones are dropped. That settles the race between an answer and a
  // timeout.
  void Complete(Result<std::any> r) {
    {
      std::lock_guard lk(mu);
      if (done) return;
      done = true;
      result = std::move(r);
    }
    cv.notify_all();
  }
};

class FutureProcess final : public Process {
 public:
  explicit FutureProcess(std::shared_ptr<FutureState> st) : st_(std::move(st)) {}
  void SendUser(Envelope e) override {
    // Turns the dead-letter message into an error, so the requester sees a failure and not an
    // ordinary value.
    if (e.message.type() == typeid(DeadLetterResponse)) st_->Complete(Fail(ErrDeadLetter()));
    else st_->Complete(std::move(e.message));
  }
  void SendSystem(std::any) override {}

 private:
  std::shared_ptr<FutureState> st_;
};

class ActorProcess final : public Process, public std::enable_shared_from_this<ActorProcess> {
 public:
  ActorProcess(std::shared_ptr<Core> core, std::string id, Receive receive, std::weak_ptr<ActorProcess> parent)
      : core_(std::move(core)), id_(std::move(id)), receive_(std::move(receive)), parent_(std::move(parent)) {}

  PID Self() { return Internals::MakePid(shared_from_this(), id_); }

  // "started" goes with the system messages, which are drained first and in order, so it comes
  // before any message and before a stop.
  void Start() { SendSystem(Started{}); }

  // `scheduled_` is true from the moment a drain is submitted until Run finds nothing to do. Only
  // the sender that flips it submits, which keeps two workers from draining one mailbox.
  void SendUser(Envelope e) override {
    bool queued = false;
    bool schedule = false;
    {
      std::lock_guard lk(mu_);
      if (!dead_) {
        user_.push_back(std::move(e));
        queued = true;
        schedule = !std::exchange(scheduled_, true);
      }
    }
    // Done without the lock: the sender to be answered may be this very actor, and its SendUser
    // would lock the same mutex again.
    if (!queued) core_->DeadLetter(id_, std::move(e));
    else if (schedule) Schedule();
  }

  void SendSystem(std::any m) override {
    bool schedule = false;
    {
      std::lock_guard lk(mu_);
      // System messages to a dead actor vanish without an answer.
      if (dead_) return;
      system_.push_back(std::move(m));
      schedule = !std::exchange(scheduled_, true);
    }
    if (schedule) Schedule();
  }

  // Die takes the watchers under the same lock that sets `dead_`, so a future is either handed
  // over there or completed here at once, never left behind.
  void Watch(const std::shared_ptr<FutureState>& f) {
    {
      std::lock_guard lk(mu_);
      if (!dead_) {
        watchers_.push_back(f);
        return;
      }
    }
    f->Complete(std::any());
  }

  void AddChild(PID child) { children_.push_back(std::move(child)); }
  const std::shared_ptr<Core>& core() const { return core_; }

 private:
  void Schedule() {
    // The captured pointer keeps the actor alive until the drain ends, even if every PID to it is
    // gone.
    auto self = shared_from_this();
    // The dispatcher has no capacity bound and is never released while actors live.
    (void)core_->dispatcher->Submit([self] { self->Run(); });
  }

  // Handles up to kThroughput messages, then queues itself again with `scheduled_` still true.
  // With 301 waiting, the first turn takes 300; the second takes one, finds the mailbox empty and
  // clears the flag.
  void Run() {
    for (int i = 0; i < kThroughput; ++i) {
      std::any sys;
      Envelope env;
      bool is_sys = false;
      // Entered per message, so a closing system waits only for the handler in progress. Nothing
      // has been popped yet, so the mail stays for Discard.
      if (!core_->Enter()) {
        std::lock_guard lk(mu_);
        scheduled_ = false;
        return;
      }
      {
        std::lock_guard lk(mu_);
        if (!system_.empty()) {
          sys = std::move(system_.front());
          system_.pop_front();
          is_sys = true;
        } else if (state_ == State::Alive && !user_.empty()) {
          env = std::move(user_.front());
          user_.pop_front();
        } else {
          // Cleared under the lock that saw no work, so a concurrent sender either had its message
          // seen or finds the flag false and schedules. A stopping actor also ends here with user
          // messages still queued; a child's termination wakes it again.
          scheduled_ = false;
          core_->Leave();
          return;
        }
      }
      if (is_sys) HandleSystem(sys);
      else HandleUser(env);
      core_->Leave();
    }
    Schedule();
  }

  // Called by Quiesce once no handler is running, which is why it may touch state that otherwise
  // belongs to the draining thread.
  void Discard() override {
    Remains r = Die();
    // Waiting requesters hear at once; nothing is logged while the process winds down.
    for (auto& e : r.queued)
      if (e.sender) Internals::Proc(e.sender)->SendUser(Envelope{DeadLetterResponse{}, {}, nullptr});
    for (auto& w : r.watchers) w->Complete(std::any());
  }

  struct Remains {
    std::deque<Envelope> queued;
    std::vector<std::shared_ptr<FutureState>> watchers;
  };
  // Marks the actor dead and lets go of what it holds; what was still queued is handed back.
  Remains Die() {
    Remains r;
    {
      std::lock_guard lk(mu_);
      state_ = State::Dead;
      dead_ = true;
      r.queued.swap(user_);
      r.watchers.swap(watchers_);
      system_.clear();
    }
    // Callbacks and child PIDs hold strong references, possibly back to this actor, so dropping
    // them breaks cycles. It happens outside the lock because destructors may send messages.
    receive_ = nullptr;
    children_.clear();
    return r;
  }

  void HandleUser(Envelope& env) {
    if (env.message.type() == typeid(PoisonPill)) {
      BeginStop();
      return;
    }
    Invoke(env.message, env.sender, env.headers);
  }

  void HandleSystem(const std::any& m) {
    if (m.type() == typeid(Started)) {
      Invoke(m, PID(), nullptr);
    } else if (m.type() == typeid(StopMsg)) {
      BeginStop();
    } else if (const auto* t = std::any_cast<TerminatedMsg>(&m)) {
      auto it = std::find_if(children_.begin(), children_.end(),
                             [&](const PID& p) { return Internals::Proc(p).get() == t->child; });
      if (it == children_.end()) return;
      // Moved out and erased before the callback runs: the callback may spawn a child, which would
      // invalidate the iterator.
      PID who = std::move(*it);
      children_.erase(it);
      Invoke(std::any(Terminated{std::move(who)}), PID(), nullptr);
      if (state_ == State::Stopping && children_.empty()) Finalize();
    }
  }

  // Only the first stop has an effect. With two children the callback sees Stopping, Terminated
  // twice, then Stopped; without children, Stopped follows at once.
  void BeginStop() {
    if (state_ != State::Alive) return;
    state_ = State::Stopping;
    Invoke(std::any(Stopping{}), PID(), nullptr);
    // Checked after the callback, so children spawned while handling Stopping are stopped too.
    if (children_.empty()) {
      Finalize();
      return;
    }
    for (const auto& c : children_) Internals::Proc(c)->SendSystem(StopMsg{});
  }

  // Stopped must be delivered before Die, which clears the callback. Messages still queued, such
  // as those behind a poison pill, become dead letters, and watchers are completed last.
  void Finalize() {
    Invoke(std::any(Stopped{}), PID(), nullptr);
    Remains r = Die();
    core_->Unregister(this);
    if (auto p = parent_.lock()) p->SendSystem(TerminatedMsg{this});
    for (auto& e : r.queued) core_->DeadLetter(id_, std::move(e));
    for (auto& w : r.watchers) w->Complete(std::any());
  }

  // An exception is logged and goes no further: the actor keeps its state and carries on with the
  // next message.
  void Invoke(const std::any& msg, const PID& sender, const std::shared_ptr<const Headers>& headers) {
    Context ctx = Internals::MakeContext(core_.get(), this, Self(), &msg, &sender, headers);
    PID previous = std::exchange(t_current, ctx.Self());
    try {
      receive_(ctx);
    } catch (const std::exception& e) {
      core_->Log().Error("actor failed while handling a message",
                         {logger::String("pid", id_), logger::String("msg", TypeName(msg)), logger::String("reason", e.what())});
    } catch (...) {
      core_->Log().Error("actor failed while handling a message",
                         {logger::String("pid", id_), logger::String("msg", TypeName(msg))});
    }
    t_current = std::move(previous);
  }

  enum class State { Alive, Stopping, Dead };

  std::shared_ptr<Core> core_;
  const std::string id_;
  Receive receive_;
  std::weak_ptr<ActorProcess> parent_;

  std::mutex mu_;
  std::deque<Envelope> user_;
  std::deque<std::any> system_;
  bool scheduled_ = false;
  bool dead_ = false;
  std::vector<std::shared_ptr<FutureState>> watchers_;

  // Touched only by the thread draining the mailbox.
  State state_ = State::Alive;
  std::vector<PID> children_;
};

}  // namespace detail

namespace {

PID SpawnActor(const std::shared_ptr<detail::Core>& core, Receive receive, std::string id,
               detail::ActorProcess* parent) {
  std::weak_ptr<detail::ActorProcess> weak_parent;
  if (parent) weak_parent = parent->weak_from_this();
  auto p = std::make_shared<detail::ActorProcess>(core, std::move(id), std::move(receive), std::move(weak_parent));
  PID pid = p->Self();
  // Registered before it starts; otherwise a quickly stopping actor could unregister first and
  // leave a stale entry behind.
  core->Register(p);
  if (parent) parent->AddChild(pid);
  p->Start();
  return pid;
}

void Deliver(const PID& to, detail::Envelope e) {
  if (to) Internals::Proc(to)->SendUser(std::move(e));
}

std::shared_ptr<detail::FutureState> NewFutureState(std::chrono::nanoseconds timeout) {
  auto st = std::make_shared<detail::FutureState>();
  st->deadline = std::chrono::steady_clock::now() + timeout;
  return st;
}

}  // namespace

std::string Context::MessageHeader(const std::string& key) const {
  if (!headers_) return {};
  auto it = headers_->find(key);
  return it == headers_->end() ? std::string() : it->second;
}

PID Context::Spawn(Receive receive) { return SpawnPrefix(std::move(receive), ""); }

PID Context::SpawnPrefix(Receive receive, const std::string& prefix) {
  const auto& core = process_->core();
  // Builds a path from the parent's id: parent "$1" and prefix "w" give "$1/w$2" if the counter
  // stands at 1.
  return SpawnActor(core, std::move(receive), self_.Id() + "/" + prefix + core->NextId(), process_);
}

// Keeps the original sender and headers, so the receiver's Respond goes straight to the first
// requester.
void Context::Forward(const PID& to) { Deliver(to, detail::Envelope{*message_, *sender_, headers_}); }

void Context::Respond(std::any message) {
  // Without a sender there is nobody to answer; the message is dropped.
  Deliver(*sender_, detail::Envelope{std::move(message), {}, nullptr});
}

// Passes on neither the current sender nor the headers, so the receiver cannot answer through
// Respond.
void Context::Send(const PID& to, std::any message) { Deliver(to, detail::Envelope{std::move(message), {}, nullptr}); }

void Context::Poison(const PID& pid) { Deliver(pid, detail::Envelope{PoisonPill{}, {}, nullptr}); }

void Context::Stop(const PID& pid) {
  if (pid) Internals::Proc(pid)->SendSystem(StopMsg{});
}

// The deadline runs from the creation of the future: with a timeout of 5 s, a call made 3 s later
// waits at most 2 s. The result is copied out, so a further call returns the same one.
Result<std::any> Future::Get() const {
  auto& st = *st_;
  std::unique_lock lk(st.mu);
  if (!st.cv.wait_until(lk, st.deadline, [&] { return st.done; })) {
    // A late answer finds the future done and is dropped.
    st.done = true;
    st.result = Fail(ErrTimeout());
  }
  return st.result;
}

// Returns a changed copy; this context keeps its own headers.
RootContext RootContext::WithHeaders(Headers h) const {
  RootContext c = *this;
  c.headers_ = std::make_shared<const Headers>(std::move(h));
  return c;
}

PID RootContext::Spawn(Receive receive) { return SpawnPrefix(std::move(receive), ""); }

PID RootContext::SpawnPrefix(Receive receive, const std::string& prefix) {
  return SpawnActor(core_, std::move(receive), prefix + core_->NextId(), nullptr);
}

void RootContext::Send(const PID& to, std::any message) {
  Deliver(to, detail::Envelope{std::move(message), {}, headers_});
}

Future RootContext::RequestFuture(const PID& to, std::any message, std::chrono::nanoseconds timeout) {
  auto st = NewFutureState(timeout);
  // Only PIDs own this process: the returned future has one and the envelope another as sender, so
  // a late answer still finds a valid target.
  PID self = Internals::MakePid(std::make_shared<detail::FutureProcess>(st), "future" + core_->NextId());
  if (!to) st->Complete(Fail(ErrDeadLetter()));
  else Deliver(to, detail::Envelope{std::move(message), self, headers_});
  return Internals::MakeFuture(std::move(st), std::move(self));
}

// Completes once the actor has stopped, or at once if it is already dead or the PID is empty or
// not an actor's. A timeout ends only the waiting; the pill stays queued.
Future RootContext::PoisonFuture(const PID& pid, std::chrono::nanoseconds timeout) {
  auto st = NewFutureState(timeout);
  if (auto* actor = dynamic_cast<detail::ActorProcess*>(Internals::Proc(pid).get())) {
    actor->Watch(st);
    actor->SendUser(detail::Envelope{PoisonPill{}, {}, nullptr});
  } else {
    st->Complete(std::any());
  }
  return Internals::MakeFuture(std::move(st), pid);
}

logger::Logger RootContext::Logger() const { return core_->Log(); }

void RootContext::Stop(const PID& pid) {
  if (pid) Internals::Proc(pid)->SendSystem(StopMsg{});
}

namespace {
std::shared_ptr<detail::Core> MakeCore(SystemOptions opts) {
  static std::atomic<uint64_t> systems{0};
  auto core = std::make_shared<detail::Core>();
  const auto now = std::chrono::system_clock::now().time_since_epoch().count();
  // The counter separates systems created within the same clock tick of one process.
  core->id = utils::Base36(static_cast<uint64_t>(now)) + utils::Base36(++systems);
  core->opts = std::move(opts);
  if (core->opts.loggerAttrs) core->attrs = core->opts.loggerAttrs(core->id);
  pool::PoolConfig cfg;
  cfg.Capacity = 0;  // sending never waits for a free worker
  core->dispatcher = *pool::NewCoroutinePool(&cfg, pool::WorkerOptions{core->opts.workerExpiry});
  return core;
}
}  // namespace

System::System(SystemOptions opts) : core_(MakeCore(std::move(opts))), root_(core_) {}

// Waits up to two seconds for running handlers. The Core itself may live longer, since actors and
// copied root contexts share it.
System::~System() { core_->Quiesce(std::chrono::seconds(2)); }

const std::string& System::Id() const { return core_->id; }

logger::Logger System::Logger() const { return core_->Log(); }

PID Current() { return t_current; }

}  // namespace velk::framework::actor
