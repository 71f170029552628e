#pragma once
// Fan-out over the pool: runs a list of tasks, one per worker, and collects their results and
// errors by position.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/pool/pool.h"

namespace velk::framework::pool {

// What a task hands back: a value, an error, or both (a failing task may still return a value).
template <class T>
struct Outcome {
  T value{};
  errors::Error error;

  Outcome() = default;
  Outcome(T v) : value(std::move(v)) {}
  Outcome(errors::Error e) : error(std::move(e)) {}
  Outcome(T v, errors::Error e) : value(std::move(v)), error(std::move(e)) {}
  Outcome(errors::Result<T> r) {
    if (r) value = std::move(*r);
    else error = std::move(r.error());
  }
};

template <class T>
using TaskWithResult = std::function<Outcome<T>(const Context&)>;

struct MapReduceOptions {
  // The first failing task cancels the context the others share.
  bool exitOnError = false;
  // The last task runs on the calling thread, which would otherwise only wait: one hand-off to
  // the pool fewer (none for a single task).
  bool lastOnCaller = false;
};
using MapReduceOption = std::function<void(MapReduceOptions&)>;
inline MapReduceOption WithExitOnError(bool on = true) {
  return [on](MapReduceOptions& o) { o.exitOnError = on; };
}
inline MapReduceOption WithLastOnCaller(bool on = true) {
  return [on](MapReduceOptions& o) { o.lastOnCaller = on; };
}

template <class T>
class MapReduceResult {
 public:
  MapReduceResult() = default;
  MapReduceResult(bool has_error, std::vector<T> results, std::vector<errors::Error> errs)
      : hasError_(has_error), results_(std::move(results)), errors_(std::move(errs)) {}

  bool HasError() const { return hasError_; }
  const std::vector<T>& Result() const { return results_; }
  const std::vector<errors::Error>& Errors() const { return errors_; }

  std::vector<size_t> ErrorIndexes() const {
    std::vector<size_t> out;
    if (!hasError_) return out;
    for (size_t i = 0; i < errors_.size(); ++i)
      if (errors_[i]) out.push_back(i);
    return out;
  }
  std::vector<size_t> NoErrorResultIndexes() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < errors_.size(); ++i)
      if (!errors_[i]) out.push_back(i);
    return out;
  }
  // Every error in position order, one text per line.
  errors::Error Error() const {
    if (!hasError_) return {};
    return errors::Error::Join(errors_);
  }

 private:
  bool hasError_ = false;
  std::vector<T> results_;
  std::vector<errors::Error> errors_;
};

template <class T>
MapReduceResult<T> MapReduceWithResult(const Context& ctx, Pool& pool, const std::vector<TaskWithResult<T>>& tasks,
                                       const std::vector<MapReduceOption>& opts = {}) {
  const size_t n = tasks.size();
  if (n == 0) return {};

  MapReduceOptions o;
  for (const auto& f : opts) f(o);

  // Shared with the submitted jobs: a job may still be leaving after the caller has woken.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    size_t outstanding = 0;
    std::vector<Outcome<T>> slots;
    context::CancelFunc cancel;
    Context ctx;
  };
  auto sh = std::make_shared<Shared>();
  sh->slots.resize(n);
  sh->ctx = ctx.WithCancel(&sh->cancel);
  sh->outstanding = n;

  auto done = [sh](size_t i, Outcome<T> out, bool exit_on_error) {
    if (exit_on_error && out.error) sh->cancel();
    bool last = false;
    {
      std::lock_guard lk(sh->mu);
      sh->slots[i] = std::move(out);
      last = --sh->outstanding == 0;
    }
    // Woken after the lock is let go, the caller does not wake only to wait for it.
    if (last) sh->cv.notify_all();
  };

  auto run = [](const TaskWithResult<T>& task, const Context& tctx) {
    Outcome<T> out;
    try {
      out = task(tctx);
    } catch (...) {
      out = Outcome<T>(ConvertPanic(std::current_exception()));
    }
    return out;
  };
  const size_t submitted = o.lastOnCaller ? n - 1 : n;
  for (size_t i = 0; i < submitted; ++i) {
    Status st = pool.Submit([sh, &task = tasks[i], i, done, run, exit = o.exitOnError] {
      done(i, run(task, sh->ctx), exit);
    });
    if (!st) done(i, Outcome<T>(st.error()), false);
  }
  if (submitted < n) done(n - 1, run(tasks[n - 1], sh->ctx), o.exitOnError);

  std::vector<T> results(n);
  std::vector<errors::Error> errs(n);
  bool has_error = false;
  {
    std::unique_lock lk(sh->mu);
    sh->cv.wait(lk, [&] { return sh->outstanding == 0; });
    for (size_t i = 0; i < n; ++i) {
      results[i] = std::move(sh->slots[i].value);
      if (sh->slots[i].error) {
        errs[i] = std::move(sh->slots[i].error);
        has_error = true;
      }
    }
  }
  sh->cancel();
  return MapReduceResult<T>(has_error, std::move(results), std::move(errs));
}

}  // namespace velk::framework::pool
