/*
 * Runs submitted tasks on detached threads that share one State, whose mutex guards the closed
 * flag, the counters and the idle list. Submit claims a slot under that mutex, waiting while the
 * pool is at capacity, then hands the task to an idle worker or starts a thread for it. A worker
 * runs its task outside the lock, gives the slot back and parks until it is assigned another task,
 * expires or finds the pool closed. Each thread holds the State, so it can finish its task after
 * the pool object is gone.
 */
#include "framework/pool/pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/logger/logger.h"
#include "framework/utils/callstack.h"

namespace velk::framework::pool {

const Error& ErrPoolClosed() {
  static const Error e = Error::New("this pool has been closed");
  return e;
}

const Error& ErrInvalidPreAllocSize() {
  static const Error e = Error::New("can not set up a negative capacity under PreAlloc mode");
  return e;
}

Crash DescribeCrash(std::exception_ptr e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const Error& err) {
    return {err, err.Text()};
  } catch (const std::exception& ex) {
    return {Error(), ex.what()};
  } catch (const std::string& s) {
    return {Error(), s};
  } catch (const char* s) {
    return {Error(), s ? s : ""};
  } catch (...) {
    return {Error(), "unknown exception"};
  }
}

Error ConvertPanic(std::exception_ptr e) {
  if (!e) return {};
  Crash c = DescribeCrash(e);
  // A thrown Error that tests false falls through to the text form; a thrown string "boom" becomes
  // "panic errors: boom".
  if (c.error) return c.error;
  return Error::New("panic errors: " + c.text);
}

namespace {

// Task numbers are process-wide so that a crash report names one task unambiguously.
std::atomic<uint64_t> g_task_seq{0};

// One parked thread's mailbox, read and written under State::mu. The assigned flag, not the
// wake-up itself, says that a task is there, so spurious wake-ups do no harm.
struct Worker {
  std::condition_variable cv;
  std::function<void()> task;
  uint64_t task_id = 0;
  bool assigned = false;
};

struct State : std::enable_shared_from_this<State> {
  PoolConfig cfg;
  WorkerOptions opts;

  mutable std::mutex mu;
  std::condition_variable slot_freed;
  bool closed = false;
  int64_t running = 0;
  int64_t waiting = 0;
  // Idle workers, most recently idle last: new work goes to the warmest thread and the coldest
  // ones reach their expiry. Shared, so that a worker is woken after the lock is let go (it then
  // never wakes only to wait for the lock) while it may already be leaving.
  std::vector<std::shared_ptr<Worker>> idle;

  static void RunOne(std::function<void()>& task, uint64_t id) {
    utils::SetCurrentTaskId(id);
    try {
      task();
    } catch (...) {
      // Reported before the task id is reset below, and caught here because an exception leaving a
      // detached thread would end the process.
      ReportCrash(std::current_exception());
    }
    utils::SetCurrentTaskId(0);
    task = nullptr;  // release captures before the worker goes idle
  }

  static void ReportCrash(std::exception_ptr e) {
    Crash c = DescribeCrash(e);
    auto [id, ok] = utils::GetCoroutineId();
    std::string msg = "in coroutine ";
    if (ok) {
      msg += '[';
      msg += std::to_string(id);
      msg += "] ";
    }
    msg += utils::GetCallstack(c.text, 3);
    logger::Default().Error(msg);
  }

  void Loop(std::function<void()> task, uint64_t id) {
    auto me = std::make_shared<Worker>();
    Worker& self = *me;
    for (;;) {
      RunOne(task, id);
      std::unique_lock lk(mu);
      // Giving back the slot and joining the idle list happen under one lock, so a Submit that
      // sees the free slot also sees this worker.
      --running;
      if (waiting > 0) slot_freed.notify_one();
      if (closed) return;
      idle.push_back(me);
      auto deadline = std::chrono::steady_clock::now() + opts.ExpiryDuration;
      while (!self.assigned && !closed) {
        if (self.cv.wait_until(lk, deadline) == std::cv_status::timeout) break;
      }
      // Checked before expiry and closing: a task assigned just as the wait timed out or the pool
      // closed was already accepted by Submit and must still run.
      if (self.assigned) {
        task = std::move(self.task);
        id = self.task_id;
        self.assigned = false;
        continue;
      }
      // Expired or closed: leave the idle list (Release may have emptied it already).
      auto it = std::find(idle.begin(), idle.end(), me);
      if (it != idle.end()) idle.erase(it);
      return;
    }
  }
};

class RoutinePool final : public Pool {
 public:
  explicit RoutinePool(std::shared_ptr<State> st) : st_(std::move(st)) {}
  ~RoutinePool() override { Release(); }

  int64_t Cap() const override { return st_->cfg.Capacity; }
  PoolConfig Config() const override { return st_->cfg; }
  int64_t Free() const override {
    if (st_->cfg.Capacity <= 0) return -1;
    std::lock_guard lk(st_->mu);
    return st_->cfg.Capacity - st_->running;
  }
  int64_t Running() const override {
    std::lock_guard lk(st_->mu);
    return st_->running;
  }
  int64_t Waiting() const override {
    std::lock_guard lk(st_->mu);
    return st_->waiting;
  }

  void Release() override {
    std::lock_guard lk(st_->mu);
    if (st_->closed) return;
    st_->closed = true;
    // Parked workers wake, see closed and exit; submitters woken below return ErrPoolClosed.
    // Nothing here waits for running tasks.
    for (const auto& w : st_->idle) w->cv.notify_one();
    st_->idle.clear();
    st_->slot_freed.notify_all();
  }

  Status Submit(std::function<void()> task) override {
    State& s = *st_;
    std::unique_lock lk(s.mu);
    if (s.closed) return Fail(ErrPoolClosed());
    const int64_t cap = s.cfg.Capacity;
    // Rechecked after each wake-up, since another Submit may take the freed slot first. With
    // Capacity 2 and two running, a third call waits here.
    while (cap > 0 && s.running >= cap) {
      ++s.waiting;
      s.slot_freed.wait(lk);
      --s.waiting;
      if (s.closed) return Fail(ErrPoolClosed());
    }
    // Counted here rather than in the worker, so two callers cannot both claim the last slot.
    ++s.running;
    const uint64_t id = ++g_task_seq;
    if (!s.idle.empty()) {
      std::shared_ptr<Worker> w = std::move(s.idle.back());
      s.idle.pop_back();
      w->task = std::move(task);
      w->task_id = id;
      w->assigned = true;
      lk.unlock();
      w->cv.notify_one();
      return {};
    }
    try {
      std::thread([st = st_, task = std::move(task), id]() mutable { st->Loop(std::move(task), id); }).detach();
    } catch (const std::system_error& e) {
      // The lock is still held, so the claimed slot can be returned directly and offered to a
      // waiting caller.
      --s.running;
      s.slot_freed.notify_one();
      return Fail(Error::New(std::string("create worker failed: ") + e.what()));
    }
    return {};
  }

 private:
  std::shared_ptr<State> st_;
};

}  // namespace

Result<std::shared_ptr<Pool>> NewCoroutinePool(const PoolConfig* cfg, WorkerOptions opts) {
  auto st = std::make_shared<State>();
  if (cfg) st->cfg = *cfg;
  if (st->cfg.PreAllocMemory) {
    // A capacity of 0, which otherwise means no bound, is refused here too: there is no size to
    // reserve.
    if (st->cfg.Capacity <= 0) return Fail(ErrInvalidPreAllocSize());
    st->idle.reserve(static_cast<size_t>(st->cfg.Capacity));
  }
  if (opts.ExpiryDuration <= std::chrono::nanoseconds::zero()) opts.ExpiryDuration = WorkerOptions{}.ExpiryDuration;
  st->opts = opts;
  return std::shared_ptr<Pool>(std::make_shared<RoutinePool>(std::move(st)));
}

}  // namespace velk::framework::pool
