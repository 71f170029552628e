#pragma once
// The server's budget for request bodies: the bytes of bodies being read or waiting in handlers,
// with what handlers decode them into. Room is handed out in the order requests came: a request
// that does not fit waits behind the ones that came before it, and one that came after it takes
// no room before it does. Large holds (what handlers decode one request's body into, past a size)
// also share a part of the budget of their own, so that large requests left waiting on a slow
// backend leave room for usual ones; a usual request passes a large one that waits only for that
// part. A request is refused when it cannot fit at all: alone, or beside what the requests waiting
// hold (they would wait on one another for good); then the last one to come of those holding
// anything gives way.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace velk::framework::httpserver {

class BodyBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // A request's place in line, owned by the request; it waits for one thing at a time.
  class Waiter {
   public:
    // Lower came earlier.
    uint64_t ticket = 0;
    // What the request holds while it waits, given back only when it ends.
    int64_t holds = 0;
    // For a wait that does not block: called, outside the budget's lock, once the wait ends other
    // than by Withdraw, with true when the room was taken for it and false when it was refused.
    std::function<void(bool)> done;

   private:
    friend class BodyBudget;
    enum class State { kIdle, kWaiting, kTaken, kRefused };
    State state = State::kIdle;
    int64_t need = 0, large = 0;
    bool tentative = false;  // asks whether it may take now; never waits
    std::condition_variable cv;
  };

  void SetLimits(int64_t limit, int64_t large_limit);
  int64_t limit() const { return limit_; }
  int64_t large_limit() const { return large_limit_; }
  // Bytes taken now (tests and logs).
  int64_t used() const { return used_.load(); }

  // The place in line of a request that comes now.
  uint64_t NextTicket() { return next_ticket_.fetch_add(1, std::memory_order_relaxed); }

  // Takes `n` bytes, `large` of them in the large part too, when they fit now and no request that
  // came before `ticket` waits for room (0: none comes before it); false otherwise, with nothing
  // taken.
  bool TryTake(uint64_t ticket, int64_t n, int64_t large);
  // Takes `n` bytes (`large` of them in the large part) for `w`, waiting in line until `deadline`;
  // false when they cannot fit at all, the deadline passed or the budget closed: nothing taken.
  bool Take(Waiter& w, int64_t n, int64_t large, Clock::time_point deadline);
  enum class Outcome { kTaken, kWaiting, kRefused };
  // The same without blocking: kWaiting puts `w` in line, and its `done` says how the wait ended.
  Outcome Enqueue(Waiter& w, int64_t n, int64_t large);
  // Takes `w` out of line: true when it was still waiting (nothing taken), false when its wait has
  // ended already and its `done` is called or about to be.
  bool Withdraw(Waiter& w);
  void Give(int64_t n, int64_t large = 0);
  // Refuses the requests waiting and every one that would wait from now on.
  void Close();

 private:
  using Ended = std::vector<std::pair<std::function<void(bool)>, bool>>;
  // Takes at once when it fits: 0, or which part is short (1 the whole, 2 the large part).
  int Grab(int64_t n, int64_t large);
  // Under the lock: puts `w` in line for `n` (`large` of them in the large part) and serves the line.
  void Join(Waiter& w, int64_t n, int64_t large, bool tentative, Ended& ended);
  void Insert(Waiter& w);
  void Remove(Waiter& w);
  void End(Waiter& w, bool taken, Ended& ended);
  // Under the lock: serves the line in order, as far as it can.
  void Admit(Ended& ended);
  // Serves the line after room came back.
  void Kick();
  static void Notify(Ended& ended);

  int64_t limit_ = 1, large_limit_ = 1;
  std::atomic<int64_t> used_{0}, large_used_{0};
  std::atomic<uint64_t> next_ticket_{1};
  // Requests in line; read without the lock so that nothing is locked while nobody waits.
  std::atomic<int64_t> waiting_{0};
  std::mutex mu_;
  std::multimap<uint64_t, Waiter*> line_;  // by ticket
  int64_t waiters_hold_ = 0;          // what the requests in line hold
  bool closed_ = false;
};

}  // namespace velk::framework::httpserver
