#include "pkg/service/application/take_backs.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "framework/logger/logger.h"

namespace velk::service {

namespace {

constexpr auto kIdleEnd = std::chrono::seconds(1);

thread_local bool t_take_back = false;

}  // namespace

TakeBacks::~TakeBacks() {
  // A take-back that drops the last hold on the owner must not wait for itself.
  if (t_take_back) return;
  std::unique_lock lk(s_->mu);
  s_->stop = true;
  s_->cv.notify_all();
  s_->cv.wait(lk, [&] { return s_->queue.empty() && s_->threads == 0; });
}

void TakeBacks::Run(std::function<void()> task) {
  std::lock_guard lk(s_->mu);
  s_->queue.push_back(std::move(task));
  if (s_->idle > 0) {
    s_->cv.notify_all();
    return;
  }
  if (s_->threads >= kThreads) return;
  try {
    std::thread(&TakeBacks::Loop, s_).detach();
    ++s_->threads;
  } catch (const std::system_error& e) {
    // The threads there are take it in turn; with none, it runs here.
    if (s_->threads > 0) return;
    auto run = std::move(s_->queue.back());
    s_->queue.pop_back();
    framework::logger::Default().Error("start a take-back thread failed, the take-back runs on the request's",
                                       {framework::logger::String("err", e.what())});
    run();
  }
}

void TakeBacks::Loop(std::shared_ptr<State> s) {
  t_take_back = true;
  std::unique_lock lk(s->mu);
  for (;;) {
    if (s->queue.empty()) {
      ++s->idle;
      const bool woken = s->cv.wait_for(lk, kIdleEnd, [&] { return !s->queue.empty() || s->stop; });
      --s->idle;
      if (!woken || s->queue.empty()) break;
    }
    auto task = std::move(s->queue.front());
    s->queue.pop_front();
    lk.unlock();
    task();
    task = nullptr;
    lk.lock();
  }
  --s->threads;
  s->cv.notify_all();
}

}  // namespace velk::service
