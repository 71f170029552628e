#include "pkg/service/application/take_back_need.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace velk::service {

namespace {

using Clock = framework::context::Clock;
using namespace std::chrono_literals;

// A removal is taken to need no less than this (a backend's round trip on a loaded host), nor more
// than the ceiling (a backend slower than that is stalled, and its take-back cut at the grace's
// end); before removals of a kind have been seen, the default. Only take-backs' removals count: a
// create's own call may be held long by what it makes, and a user's removal by what it removes,
// which tells nothing of how long a take-back's removal takes.
constexpr Clock::duration kRemovalAtLeast = 10ms;
constexpr Clock::duration kRemovalAtMost = 2s;
constexpr Clock::duration kRemovalUnseen = 50ms;
// The take-back's own database steps (what the create stored made final, its rows read, the claim
// confirmed) and handing it to a thread of its own.
constexpr Clock::duration kTakeBackSteps = 300ms;

// The last removals of one kind: the second slowest of them paces the next, so that a slow stretch
// is allowed for once two removals have been that slow, one slow removal is not, and either is
// forgotten once that many quicker removals have come. The unseen count as the default.
class Pace {
 public:
  Pace() { last_.fill(kRemovalUnseen); }
  void Add(Clock::duration took) {
    std::lock_guard lk(mu_);
    last_[next_++ % last_.size()] = took;
    auto sorted = last_;
    std::nth_element(sorted.begin(), sorted.begin() + 1, sorted.end(), std::greater<>());
    estimate_ = std::clamp(sorted[1], kRemovalAtLeast, kRemovalAtMost).count();
  }
  // Read at each step of every create that keeps something back: one load.
  Clock::duration Estimate() const { return Clock::duration(estimate_.load(std::memory_order_relaxed)); }

 private:
  std::mutex mu_;
  std::array<Clock::duration, 16> last_{};
  size_t next_ = 0;
  std::atomic<Clock::rep> estimate_{kRemovalUnseen.count()};
};

Pace& PaceOf(RemovalKind kind) {
  static Pace resource, application;
  return kind == RemovalKind::kApplication ? application : resource;
}

// Rounds a take-back's `n` removals take in its window, which opens from one at once and doubles
// with each round (ForEachInFlight).
size_t Rounds(size_t n) {
  size_t rounds = 0;
  for (size_t at_once = 1; n > 0; ++rounds, at_once = std::min(2 * at_once, kTakeBackWindow))
    n -= std::min(n, at_once);
  return rounds;
}

// The removals of every take-back of the process: each take-back's on its own thread, and on
// helpers started while take-backs have more removals that may go at once than threads to send
// them, which end once no removal waits but those the take-backs' own threads will send. A
// take-back's removals take turns with the others' for the places in flight.
class Window {
 public:
  void Run(size_t count, const std::function<void(size_t)>& each) {
    Job job(count, each);
    std::unique_lock lk(mu_);
    jobs_.push_back(&job);
    for (;;) {
      if (job.Over()) break;
      if (in_flight_ < kRemovalsInFlight && job.Startable()) {
        RunOne(lk, job, true);
        continue;
      }
      job.owner_waiting = true;
      job.cv.wait(lk);
      job.owner_waiting = false;
    }
    jobs_.remove(&job);
    lk.unlock();
    if (job.thrown) std::rethrow_exception(job.thrown);
  }

 private:
  struct Job {
    Job(size_t n, const std::function<void(size_t)>& e) : count(n), each(&e) {}
    size_t count;
    const std::function<void(size_t)>* each;
    size_t next = 0, running = 0, ended = 0;
    std::exception_ptr thrown;
    std::condition_variable cv;  // its owner waits on it
    bool owner_waiting = false;

    // Removals of it that may start now, places in flight aside.
    size_t Ready() const {
      if (thrown || next >= count) return 0;
      const size_t open = std::min(kTakeBackWindow, ended + 1);
      return running < open ? std::min(open - running, count - next) : 0;
    }
    bool Startable() const { return Ready() > 0; }
    bool Over() const { return (thrown || next >= count) && running == 0; }
  };

  // Runs the next removal of `job` (startable, a place free) with the lock let go meanwhile.
  void RunOne(std::unique_lock<std::mutex>& lk, Job& job, bool owner) {
    const size_t i = job.next++;
    ++job.running;
    ++in_flight_;
    Spawn();
    lk.unlock();
    std::exception_ptr failed;
    try {
      (*job.each)(i);
    } catch (...) {
      failed = std::current_exception();
    }
    lk.lock();
    --job.running;
    ++job.ended;
    --in_flight_;
    if (failed && !job.thrown) job.thrown = failed;
    // Its owner may go on or end; another take-back may take the place.
    if (!owner) job.cv.notify_one();
    for (Job* other : jobs_)
      if (other != &job && other->owner_waiting && other->Startable()) other->cv.notify_one();
    Spawn();
  }

  // Removals that may go now beyond those the take-backs' own threads waiting will take (one each),
  // as far as places are free.
  size_t Unclaimed() const {
    size_t ready = 0, owners = 0;
    for (const Job* j : jobs_) {
      const size_t r = j->Ready();
      ready += r;
      if (r > 0 && j->owner_waiting) ++owners;
    }
    const size_t places = kRemovalsInFlight > in_flight_ ? kRemovalsInFlight - in_flight_ : 0;
    return std::min(ready - std::min(ready, owners), places);
  }

  // Starts helpers for the removals that may go now and that no thread will take, each helper
  // looking for work taking one.
  void Spawn() {
    const size_t wanted = Unclaimed();
    while (looking_ < wanted && helpers_ < kRemovalsInFlight) {
      try {
        std::thread([this] { Help(); }).detach();
      } catch (...) {
        return;  // fewer at once: the owners send the rest
      }
      ++helpers_;
      ++looking_;
    }
  }

  // A helper leaves once no removal waits but those the take-backs' own threads, there anyway, will
  // send.
  void Help() {
    std::unique_lock lk(mu_);
    for (;;) {
      Job* job = Unclaimed() > 0 ? Pick() : nullptr;
      if (job == nullptr) break;
      --looking_;
      RunOne(lk, *job, false);
      ++looking_;
    }
    --looking_;
    --helpers_;
  }

  // The next take-back, in turn, with a removal that may start and that its own thread, waiting,
  // will not take.
  Job* Pick() {
    for (size_t n = jobs_.size(); n > 0; --n) {
      Job* j = jobs_.front();
      jobs_.splice(jobs_.end(), jobs_, jobs_.begin());
      if (j->Ready() > (j->owner_waiting ? 1u : 0u)) return j;
    }
    return nullptr;
  }

  std::mutex mu_;
  std::list<Job*> jobs_;
  size_t in_flight_ = 0;
  size_t helpers_ = 0;
  size_t looking_ = 0;  // helpers between removals
};

// Never destroyed: a helper may still be leaving as the process ends.
Window& Removals() {
  static Window* window = new Window;
  return *window;
}

}  // namespace

void SawRemoval(RemovalKind kind, Clock::duration took) { PaceOf(kind).Add(took); }

Clock::duration RemovalTime(RemovalKind kind) { return PaceOf(kind).Estimate(); }

struct TakeBackReserve::State {
  RemovalKind kind;
  std::atomic<size_t> units{0};  // lookups and rounds of removals; none: nothing kept back

  Clock::duration Need() const {
    const auto u = units.load(std::memory_order_relaxed);
    if (u == 0) return Clock::duration::zero();
    return kTakeBackSteps + RemovalTime(kind) * static_cast<Clock::rep>(u);
  }
};

TakeBackReserve::TakeBackReserve(RemovalKind kind) : s_(std::make_shared<State>()) { s_->kind = kind; }

Context TakeBackReserve::Bind(const Context& ctx) const {
  return ctx.WithStop([s = s_] { return s->Need(); });
}

void TakeBackReserve::Sending(const TakeBackWork& work) const {
  s_->units = std::max<size_t>(1, work.lookups + work.removals + Rounds(work.at_once));
}

void TakeBackReserve::Answered() const { s_->units = 0; }

void ForEachInFlight(size_t count, const std::function<void(size_t)>& each) {
  if (count > 0) Removals().Run(count, each);
}

}  // namespace velk::service
