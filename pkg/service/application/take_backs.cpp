#include "pkg/service/application/take_backs.h"

#include <exception>
#include <thread>
#include <utility>

#include "framework/logger/logger.h"
#include "framework/logger/operation_log.h"
#include "pkg/service/application/creation_lock.h"

namespace velk::service {

namespace {

namespace lg = framework::logger;

// Every owner's take-backs, for the process's stop.
struct Everyone {
  std::mutex mu;
  std::condition_variable cv;
  size_t running = 0;
};

Everyone& All() {
  static Everyone all;
  return all;
}

}  // namespace

// One take-back in the owner's count and in every owner's, from its making to its end, whatever
// throws in between.
class TakeBacks::Counted {
 public:
  explicit Counted(std::shared_ptr<State> s) : s_(std::move(s)) {
    {
      std::lock_guard lk(s_->mu);
      ++s_->running;
    }
    std::lock_guard lk(All().mu);
    ++All().running;
  }
  ~Counted() {
    {
      std::lock_guard lk(All().mu);
      --All().running;
    }
    All().cv.notify_all();
    // Last: the owner may go once it is told.
    {
      std::lock_guard lk(s_->mu);
      --s_->running;
    }
    s_->cv.notify_all();
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  std::shared_ptr<State> s_;
};

TakeBacks::~TakeBacks() {
  std::unique_lock lk(s_->mu);
  s_->cv.wait(lk, [&] { return s_->running == 0; });
}

void TakeBacks::Guarded(const lg::OperationLog& log, CreationLock& lock, const Undo& undo) {
  std::string what;
  try {
    undo(log, lock);
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "an exception of unknown type";
  }
  log.Error("the take-back failed, what it made may stay and its claim lapses, err:" + what);
  lock.Abandon();
}

void TakeBacks::Run(const Context& ctx, const lg::OperationLog& log, std::unique_ptr<CreationLock> lock,
                    std::string_view operation, Undo undo) {
  if (!ctx.Err() && !lock->Unsettled()) return Guarded(log, *lock, undo);
  lock->Answered();
  // Handed to the thread only once it has started: where it cannot (no thread, no memory), the
  // take-back runs here, as it would on the handler.
  struct Handed {
    Handed(std::shared_ptr<State> s, std::unique_ptr<CreationLock> l, Undo u)
        : counted(std::move(s)), lock(std::move(l)), undo(std::move(u)) {}
    Counted counted;  // first made, last gone
    std::unique_ptr<CreationLock> lock;
    Undo undo;
  };
  std::shared_ptr<Handed> handed;
  try {
    handed = std::make_shared<Handed>(s_, std::move(lock), std::move(undo));
    std::thread([ctx, operation, handed] {
      Away(ctx, operation, std::move(handed->lock), std::move(handed->undo));
    }).detach();
    return;
  } catch (const std::exception& e) {
    log.Error(std::string("start a take-back thread failed, the take-back runs on the request's, err:") + e.what());
  }
  if (!handed) {
    const Counted counted(s_);
    return Away(ctx, operation, std::move(lock), std::move(undo));
  }
  if (handed->lock) Away(ctx, operation, std::move(handed->lock), std::move(handed->undo));
}

void TakeBacks::Away(Context ctx, std::string_view operation, std::unique_ptr<CreationLock> lock, Undo undo) {
  const lg::OperationLog log(ctx, operation);
  Guarded(log, *lock, undo);
}

size_t TakeBacks::Stop(framework::context::Clock::time_point deadline) {
  Everyone& all = All();
  std::unique_lock lk(all.mu);
  all.cv.wait_until(lk, deadline, [&] { return all.running == 0; });
  const size_t left = all.running;
  if (left > 0)
    lg::Default().Warn("take-backs still running at the stop are left, their claims lapse",
                       {lg::Uint("take_backs", left)});
  return left;
}

}  // namespace velk::service
