#include "pkg/service/application/take_backs.h"

#include <exception>
#include <system_error>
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

void Begun() {
  std::lock_guard lk(All().mu);
  ++All().running;
}

void Ended() {
  {
    std::lock_guard lk(All().mu);
    --All().running;
  }
  All().cv.notify_all();
}

}  // namespace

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
  {
    std::lock_guard lk(s_->mu);
    ++s_->running;
  }
  Begun();
  // Handed to the thread only once it has started: where it cannot, the take-back runs here, as it
  // would on the handler.
  auto handed = std::make_shared<std::pair<std::unique_ptr<CreationLock>, Undo>>(std::move(lock), std::move(undo));
  try {
    std::thread([s = s_, ctx, operation, handed] {
      Away(s, ctx, operation, std::move(handed->first), std::move(handed->second));
    }).detach();
    return;
  } catch (const std::system_error& e) {
    log.Error(std::string("start a take-back thread failed, the take-back runs on the request's, err:") + e.what());
  }
  if (handed->first) Away(s_, ctx, operation, std::move(handed->first), std::move(handed->second));
}

void TakeBacks::Away(std::shared_ptr<State> s, Context ctx, std::string_view operation,
                     std::unique_ptr<CreationLock> lock, Undo undo) {
  {
    const lg::OperationLog log(ctx, operation);
    Guarded(log, *lock, undo);
    // The names go here, and nothing of the owner is used past its count.
    lock.reset();
    undo = nullptr;
  }
  Ended();
  // Last: the owner may go once it is told.
  {
    std::lock_guard lk(s->mu);
    --s->running;
  }
  s->cv.notify_all();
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
