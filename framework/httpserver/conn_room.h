#pragma once
// What a connection and its request hold against the server's budgets for request heads and
// bodies. A head is counted as it grows. A body grows only into room counted for it first; one
// that does not fit stops being read and waits its turn, within its request's time limit, which
// the wait and the handler share. When its turn comes it is given all it still needs: a declared
// body its whole length, a body of unknown length its next step, keeping its turn for the steps
// after. While a body holds room its pace is kept: the body is behind it when its bytes came
// slower than a least rate, beyond a short pause. Its connection is cut for that only while
// another request waits for room it could give back. Once the body is read, what it holds goes
// with the request to its handler, which counts there what it decodes the body into.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "framework/httpserver/body_budget.h"

namespace velk::framework::httpserver {

// What one request may hold and still count as small: the body of a usual request and what it is
// decoded into take a few kilobytes.
constexpr int64_t kSmallHold = 256 * 1024;

// Bytes of request heads held at once, against a limit.
struct HeadBudget {
  std::atomic<int64_t> used{0};
  int64_t limit = 1;
  bool Take(int64_t n) {
    if (used.fetch_add(n, std::memory_order_relaxed) + n > limit) {
      used.fetch_sub(n, std::memory_order_relaxed);
      return false;
    }
    return true;
  }
  void Give(int64_t n) {
    if (n) used.fetch_sub(n, std::memory_order_relaxed);
  }
};

// One connection's holds, on its loop.
class ConnRoom {
 public:
  ConnRoom(BodyBudget& bodies, HeadBudget& heads, boost::asio::any_io_executor ex)
      : bodies_(bodies), heads_(heads), timer_(std::move(ex)) {}
  ~ConnRoom();
  ConnRoom(const ConnRoom&) = delete;
  ConnRoom& operator=(const ConnRoom&) = delete;

  // Counts `held` bytes for the head being read (0 once it is gone): false when what grew does not
  // fit, and nothing changed. `force` counts it even past the budget.
  bool HoldHead(int64_t held, bool force);

  // A request's head has ended: its place in line for room, and its time limit (ns; 0: none), which
  // its waits for room and then its handler share; its body grows to `most` bytes at most (0: no
  // bound).
  void Begin(int64_t limit, int64_t most = 0);
  // The room held for the body being read.
  int64_t body() const { return waiter_.holds(); }
  enum class Room { kHeld, kGrown, kWaits, kRefused };
  // Counts room for the body to grow to `wanted` bytes: kHeld when it needs none, kGrown when it
  // was counted now, kRefused when it can never fit. kWaits: the body waits its turn until
  // `read_until` or its request's time limit, for room up to `whole` (its declared length; 0 when
  // unknown); `resume` is then called on the loop, with `owner` kept alive until then, once the
  // wait ends: true with the room counted, false refused.
  Room GrowBody(int64_t wanted, int64_t whole, int64_t read_until, std::shared_ptr<void> owner,
                std::function<void(bool)> resume);
  // `n` bytes of the body being read arrived (its own bytes: a chunked body's framing does not
  // count).
  void Arrived(size_t n);
  // When the request must have arrived, given `read_until` for a request that never waited: the
  // time its body waited for room is not its sender's.
  int64_t ReadUntil(int64_t read_until) const { return read_until + waited_; }
  // How long the request's body has waited for room.
  int64_t Waited() const { return waited_; }
  // When the body being read falls behind its pace (steady clock ns); 0 while it holds no room or
  // waits for it.
  int64_t BehindAt() const { return waiting_ || waiter_.holds() == 0 ? 0 : pace_at_; }
  // When the body's last bytes came (or its wait ended).
  int64_t LastByte() const { return last_byte_; }
  // Whether the body holds room in the large part.
  bool HoldsLarge() const { return waiter_.large() > 0; }
  // What the request holds, handed to its handler.
  BodyBudget::Account Hand();
  // Gives back the body's room, ending its wait.
  void GiveBody();

 private:
  void EndTurn();
  void EndWait(uint64_t wait, bool taken);
  void TimedOut(uint64_t wait);
  // The wait ends, taken or not: what it waited counts against the request's time limit, and not
  // against the body's pace.
  void Stop();
  // The body holds room it just grew into.
  void Grown();

  BodyBudget& bodies_;
  HeadBudget& heads_;
  int64_t head_ = 0;  // head bytes counted
  BodyBudget::Waiter waiter_;
  int64_t limit_ = 0;
  int64_t waited_ = 0;
  // The wait in progress, numbered so that a late tick or turn of an earlier one ends nothing.
  uint64_t wait_ = 0;
  bool waiting_ = false;
  int64_t wait_began_ = 0;
  std::function<void(bool)> resume_;
  boost::asio::steady_timer timer_;
  // While the body holds room: it is behind its pace past this unless more bytes come, each pushing
  // it on by its share of the least rate, up to the pause allowed ahead.
  int64_t pace_at_ = 0;
  int64_t last_byte_ = 0;
  bool turn_ = false;  // it may keep its turn in line between steps
};

// What a request holds against the budget for bodies while its handler runs: its body's bytes,
// handed from its connection, and what the handler counts for what it decodes the body into.
struct BodyHold {
  BodyHold(BodyBudget& bodies, BodyBudget::Account account, std::atomic<uint64_t>* waiting, uint64_t seq,
           std::optional<std::chrono::steady_clock::time_point> deadline)
      : bodies(bodies), body(account.holds), waiting(waiting), seq(seq), deadline(deadline) {
    waiter.Adopt(account);
  }
  BodyBudget& bodies;
  int64_t body;  // its body's bytes
  // Set to `seq` while the handler waits for room, and left so when the wait failed: the request's
  // answer at its time limit is then a refusal for want of room.
  std::atomic<uint64_t>* waiting;
  uint64_t seq;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  BodyBudget::Waiter waiter;
  bool refused = false;

  // What the handler holds beside the body.
  int64_t held() const { return waiter.holds() - body; }
  // At the end of the request's handler.
  void GiveBack() { bodies.GiveAll(waiter); }
};

}  // namespace velk::framework::httpserver
