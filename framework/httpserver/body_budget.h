#pragma once
// The server's budget for request bodies: the bytes of bodies being read or waiting in handlers,
// with what handlers decode them into. Room is handed out in the order requests came: a request
// that does not fit waits behind the ones that came before it, and one that came after it takes
// no room before it does. A request whose hold stays small (at most the small-hold line, its body
// and its decoding together) never waits behind a large one: large holds share only a part of the
// budget, so the rest is kept for small ones, and they wait in a line of their own, in order among
// themselves. A request is refused when it cannot fit at all: alone, or beside what the requests
// waiting hold (they would wait on one another for good); then the last one to come of those
// holding anything gives way.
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

  // What a request holds, with its place in line; handed from its connection to its handler.
  struct Account {
    uint64_t ticket = 0;  // lower came earlier
    int64_t holds = 0;
    int64_t large = 0;  // of it, counted in the large part
  };

  // A request's account while it may wait; it waits for one thing at a time. Only its owner takes
  // and gives, except that room a wait was given is added by whoever gave it.
  class Waiter {
   public:
    uint64_t ticket() const { return account_.ticket; }
    int64_t holds() const { return account_.holds; }
    int64_t large() const { return account_.large; }
    // A new request's place in line (it holds nothing).
    void Begin(uint64_t ticket) { account_ = {ticket, 0, 0}; }
    // When its wait for room ends unserved (steady clock ns; 0: never). Room that comes back later
    // is of no use to it.
    int64_t until = 0;
    // Set for a request whose body grows in steps of unknown number: served from the line, it
    // keeps its turn until EndTurn. Room for its next step (as much as it holds, up to `most`) is
    // kept for it meanwhile: a large request that came after it is given room only beside that.
    bool keeps_turn = false;
    // The most its steps grow what it holds to (0: no bound); room past it is kept for nobody.
    int64_t most = 0;
    // Hands what it holds over to another waiter, and takes over what one handed.
    Account Hand() { return std::exchange(account_, {account_.ticket, 0, 0}); }
    void Adopt(Account a) { account_ = a; }
    // For a wait that does not block: called, outside the budget's lock, once the wait ends other
    // than by Withdraw, with true when the room was taken for it and false when it was refused.
    std::function<void(bool)> done;

   private:
    friend class BodyBudget;
    enum class State { kIdle, kWaiting, kTaken, kRefused };
    Account account_;
    State state = State::kIdle;
    int64_t need = 0, large_need = 0;
    bool large_line = false;
    bool tentative = false;  // asks whether it may take now; never waits
    std::condition_variable cv;
  };

  // `small_hold`: what one request may hold and still count as small.
  void SetLimits(int64_t limit, int64_t large_limit, int64_t small_hold);
  int64_t limit() const { return limit_; }
  int64_t large_limit() const { return large_limit_; }
  int64_t small_hold() const { return small_hold_; }
  // Bytes taken now (tests and logs).
  int64_t used() const { return used_.load(); }
  int64_t large_used() const { return large_used_.load(); }
  // Whether a request waits for room that a request holding `large` room (or any room, when
  // false) could give back: the whole is short for a request in line, or, for large holds, the
  // large part is. Read without the lock.
  bool Wanted(bool large) const {
    return short_whole_.load(std::memory_order_relaxed) || (large && short_large_.load(std::memory_order_relaxed));
  }

  // What the requests in line want beyond the room that is free (and kept for turns): of the whole
  // and of the large part (0 or less when it is not short), counting only those whose waits last
  // past `usable` (steady clock ns).
  struct Shortfall {
    int64_t whole = 0, large = 0;
  };
  Shortfall Short(int64_t usable);

  // Ends the turn a waiter that `keeps_turn` kept since it was served from the line.
  void EndTurn(const Waiter& w);

  // The place in line of a request that comes now.
  uint64_t NextTicket() { return next_ticket_.fetch_add(1, std::memory_order_relaxed); }

  // Takes `n` bytes more for `w` when they fit now and no request that came before it waits in its
  // line; false otherwise, with nothing taken.
  bool TryTake(Waiter& w, int64_t n);
  // Takes `n` bytes more for `w`, waiting in line until `deadline`; false when they cannot fit at
  // all, the deadline passed or the budget closed: nothing taken. `give` of what `w` holds is given
  // back first, as it takes its place in line, so that the room goes to no request behind it.
  bool Take(Waiter& w, int64_t n, Clock::time_point deadline, int64_t give = 0);
  enum class Outcome { kTaken, kWaiting, kRefused };
  // The same without blocking: kWaiting puts `w` in line, and its `done` says how the wait ended.
  Outcome Enqueue(Waiter& w, int64_t n);
  // Takes `w` out of line: true when it was still waiting (nothing taken), false when its wait has
  // ended already and its `done` is called or about to be.
  bool Withdraw(Waiter& w);
  // Gives back `n` of what `w` holds (all of it at most).
  void Give(Waiter& w, int64_t n);
  void GiveAll(Waiter& w) { Give(w, w.holds()); }
  // Refuses the requests waiting and every one that would wait from now on.
  void Close();

 private:
  // Room kept for a turn: of the whole, and of the large part.
  struct Kept {
    int64_t whole = 0, large = 0;
  };
  using Ended = std::vector<std::pair<std::function<void(bool)>, bool>>;
  using Line = std::map<uint64_t, Waiter*>;  // by ticket
  // The part of a request's hold `h` that counts in the large part.
  int64_t Large(int64_t h) const { return h > small_hold_ ? h : 0; }
  // Takes `n`, `large` of them in the large part, at once when they fit beside `kept`: 0, or which
  // part is short (1 the whole, 2 the large part).
  int Grab(int64_t n, int64_t large, Kept kept);
  // Takes `n` more for `w` at once when they fit.
  bool GrabFor(Waiter& w, int64_t n);
  // Whether a take of `n` for `w` may go without the lock: nobody waits in a line it would pass.
  bool Unlined(const Waiter& w, int64_t n) const;
  // Under the lock: puts `w` in line for `n` and serves the lines.
  void Join(Waiter& w, int64_t n, bool tentative, Ended& ended);
  // Under the lock: gives back `n` of what `w` holds, serving nobody yet.
  void Release(Waiter& w, int64_t n);
  void Insert(Waiter& w);
  void Remove(Waiter& w);
  void End(Waiter& w, bool taken, Ended& ended);
  // Under the lock: serves the lines in order, as far as they go, then notes what the requests
  // left in line are short of.
  void Admit(Ended& ended);
  void AdmitLines(Ended& ended);
  // Under the lock: the last to come of the waiting requests holding any of the whole (or of the
  // large part), or null.
  Waiter* LastHolding(bool large) const;
  // Serves the lines after room came back.
  void Kick();
  static void Notify(Ended& ended);

  int64_t limit_ = 1, large_limit_ = 1, small_hold_ = 0;
  std::atomic<int64_t> used_{0}, large_used_{0};
  std::atomic<uint64_t> next_ticket_{1};
  // Requests in line, and of them in the small line; read without the lock so that nothing is
  // locked while nobody waits.
  std::atomic<int64_t> waiting_{0}, waiting_small_{0};
  // Tickets of the requests keeping their turn (under the lock), and how many (read without it).
  std::map<uint64_t, Kept> turns_;
  std::atomic<int64_t> turns_kept_{0};
  // Under the lock: keeps `w`'s turn, with room for its next step; none when it can take no more.
  void KeepTurn(const Waiter& w);
  // Under the lock: the room kept for the turns of requests that came before `ticket`.
  Kept KeptBefore(uint64_t ticket) const;
  // See Wanted; set under the lock.
  std::atomic<bool> short_whole_{false}, short_large_{false};
  std::mutex mu_;
  Line small_, large_;
  int64_t waiters_hold_ = 0;   // what the requests in line hold
  int64_t waiters_large_ = 0;  // of it, in the large part
  bool closed_ = false;
};

}  // namespace velk::framework::httpserver
