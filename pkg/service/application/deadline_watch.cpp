/*
 * Runs tasks one at a time on a single thread, earliest due time first. due_ orders the ids and
 * tasks_ holds the work under the same ids, so both change together under mu_. A task runs with
 * mu_ released, and running_ lets CallOff wait for its end.
 */
#include "pkg/service/application/deadline_watch.h"

#include <exception>

#include "framework/logger/logger.h"

namespace velk::service {

DeadlineWatch::~DeadlineWatch() {
  {
    // Set under mu_, so that Run cannot miss the wake-up between checking stop_ and starting to
    // wait.
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

DeadlineWatch::Id DeadlineWatch::At(Clock::time_point when, std::function<void()> task) {
  std::lock_guard lk(mu_);
  const Id id = next_++;
  tasks_.emplace(id, std::make_pair(when, std::move(task)));
  due_.emplace(when, id);
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  cv_.notify_all();
  return id;
}

bool DeadlineWatch::CallOff(Id id) {
  std::unique_lock lk(mu_);
  if (auto it = tasks_.find(id); it != tasks_.end()) {
    // Several tasks may share one time, so the id tells which entry goes.
    auto [from, to] = due_.equal_range(it->second.first);
    for (auto d = from; d != to; ++d) {
      if (d->second == id) {
        due_.erase(d);
        break;
      }
    }
    tasks_.erase(it);
    return false;
  }
  // Run has already taken the task out. A task must not call itself off: this would wait for its
  // own end.
  cv_.wait(lk, [&] { return running_ != id; });
  return true;
}

void DeadlineWatch::Run() {
  std::unique_lock lk(mu_);
  while (!stop_) {
    if (due_.empty()) {
      cv_.wait(lk);
      continue;
    }
    const auto first = due_.begin();
    // A copy: the task may be called off while this waits.
    if (const Clock::time_point when = first->first; Clock::now() < when) {
      cv_.wait_until(lk, when);
      continue;
    }
    const Id id = first->second;
    due_.erase(first);
    auto node = tasks_.extract(id);
    running_ = id;
    lk.unlock();
    try {
      node.mapped().second();
    } catch (const std::exception& e) {
      framework::logger::Default().Error("a deadline task failed", {framework::logger::String("err", e.what())});
    } catch (...) {
      framework::logger::Default().Error("a deadline task failed");
    }
    lk.lock();
    running_ = 0;
    cv_.notify_all();
  }
}

}  // namespace velk::service
