#include "framework/httpserver/conn_room.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <limits>

#include "framework/httpserver/server.h"

namespace velk::framework::httpserver {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// A body keeps its pace while its bytes (its own, not a chunked body's framing) come at this rate
// at least, as a slow link still sends them, beside pauses of up to kPaceAheadNs, the time a link
// that loses packets or a sender between its writes takes. Bytes that came sooner count ahead up to that pause: a quick start buys no
// trickle and no long silence. The pace matters only while another request waits for the room the
// body holds; with nothing waiting, a body pauses as long as the read's own limit allows.
constexpr int64_t kLeastBodyRate = 16 * 1024;  // bytes per second
constexpr int64_t kPaceAheadNs = 2'000'000'000;

}  // namespace

ConnRoom::~ConnRoom() {
  // A turn that came meanwhile was added to what it holds.
  if (waiting_) bodies_.Withdraw(waiter_);
  EndTurn();
  bodies_.GiveAll(waiter_);
  heads_.Give(head_);
}

bool ConnRoom::HoldHead(int64_t held, bool force) {
  if (held <= head_) {
    heads_.Give(head_ - held);
    head_ = held;
    return true;
  }
  if (force) {
    heads_.used.fetch_add(held - head_, std::memory_order_relaxed);
  } else if (!heads_.Take(held - head_)) {
    return false;
  }
  head_ = held;
  return true;
}

void ConnRoom::Begin(int64_t limit, int64_t most) {
  EndTurn();
  waiter_.Begin(bodies_.NextTicket());
  waiter_.keeps_turn = false;
  waiter_.most = most;
  limit_ = limit;
  waited_ = 0;
  pace_at_ = 0;
}

ConnRoom::Room ConnRoom::GrowBody(int64_t wanted, int64_t whole, int64_t read_until, std::shared_ptr<void> owner,
                                  std::function<void(bool)> resume) {
  if (wanted <= waiter_.holds()) return Room::kHeld;
  if (bodies_.TryTake(waiter_, wanted - waiter_.holds())) {
    Grown();
    return Room::kGrown;
  }
  // Served in its turn, it is served whole: growing again later in steps, it would wait again
  // behind whoever took the room meanwhile.
  waiter_.keeps_turn = whole <= 0;
  // Served from the line, its turn may be kept, and is ended with the body.
  turn_ = turn_ || waiter_.keeps_turn;
  const int64_t need = std::max(wanted, whole) - waiter_.holds();
  // The wait takes from the time limit the handler has after it.
  const int64_t began = NowNs();
  const int64_t until = limit_ > 0 ? std::min(ReadUntil(read_until), began + limit_ - waited_) : ReadUntil(read_until);
  waiter_.until = until;
  const uint64_t wait = ++wait_;
  waiter_.done = [weak = std::weak_ptr<void>(owner), this, wait](bool taken) {
    // Gone: what it was given went back with what it held.
    if (auto keep = weak.lock())
      asio::post(timer_.get_executor(), [this, keep = std::move(keep), wait, taken] { EndWait(wait, taken); });
  };
  switch (bodies_.Enqueue(waiter_, need)) {
    case BodyBudget::Outcome::kTaken:
      waiter_.done = nullptr;
      Grown();
      return Room::kGrown;
    case BodyBudget::Outcome::kRefused:
      waiter_.done = nullptr;
      return Room::kRefused;
    case BodyBudget::Outcome::kWaiting:
      break;
  }
  waiting_ = true;
  wait_began_ = began;
  resume_ = std::move(resume);
  timer_.expires_at(Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(until))));
  timer_.async_wait([this, keep = std::move(owner), wait](boost::system::error_code ec) {
    if (!ec) TimedOut(wait);
  });
  return Room::kWaits;
}

void ConnRoom::Grown() {
  if (pace_at_ != 0) return;
  last_byte_ = NowNs();
  pace_at_ = last_byte_ + kPaceAheadNs;
}

void ConnRoom::EndTurn() {
  if (std::exchange(turn_, false)) bodies_.EndTurn(waiter_);
}

void ConnRoom::Stop() {
  waiting_ = false;
  waiter_.done = nullptr;
  const int64_t now = NowNs();
  waited_ += now - wait_began_;
  if (pace_at_ != 0) pace_at_ = std::min(pace_at_ + (now - wait_began_), now + kPaceAheadNs);
  last_byte_ = now;
  timer_.cancel();
}

void ConnRoom::EndWait(uint64_t wait, bool taken) {
  if (wait != wait_ || !waiting_) return;
  Stop();
  std::exchange(resume_, nullptr)(taken);
}

void ConnRoom::TimedOut(uint64_t wait) {
  // Unless its turn came meanwhile: then EndWait follows.
  if (wait != wait_ || !waiting_ || !bodies_.Withdraw(waiter_)) return;
  Stop();
  std::exchange(resume_, nullptr)(false);
}

void ConnRoom::GiveBody() {
  if (waiting_) {
    // A turn that came meanwhile was added to what it holds; its end, still to come, ends nothing.
    bodies_.Withdraw(waiter_);
    ++wait_;
    Stop();
    resume_ = nullptr;
  }
  EndTurn();
  bodies_.GiveAll(waiter_);
}

BodyBudget::Account ConnRoom::Hand() {
  EndTurn();
  return waiter_.Hand();
}

void ConnRoom::Arrived(size_t n) {
  if (n == 0 || pace_at_ == 0 || waiting_) return;
  last_byte_ = NowNs();
  pace_at_ = std::min(pace_at_ + static_cast<int64_t>(n) * 1'000'000'000 / kLeastBodyRate, NowNs() + kPaceAheadNs);
}

bool Request::TryHoldBodyMemory(int64_t bytes) const {
  if (!body_hold || bytes <= 0) return true;
  auto& h = *body_hold;
  return !h.refused && h.bodies.TryTake(h.waiter, bytes);
}

bool Request::HoldBodyMemory(int64_t bytes, int64_t giving_back) const {
  if (!body_hold) return true;
  auto& h = *body_hold;
  giving_back = std::clamp<int64_t>(giving_back, 0, h.held());
  if (bytes <= 0) {
    GiveBodyMemory(giving_back);
    return true;
  }
  // Once refused, the request is answered as refused whatever follows.
  if (h.refused) {
    GiveBodyMemory(giving_back);
    return false;
  }
  h.waiting->store(h.seq);
  if (!h.bodies.Take(h.waiter, bytes, h.deadline.value_or(Clock::time_point::max()), giving_back)) {
    h.refused = true;
    return false;
  }
  h.waiting->store(0);
  return true;
}

int64_t Request::MostBodyMemory() const {
  if (!body_hold) return std::numeric_limits<int64_t>::max();
  const auto& h = *body_hold;
  const auto& b = h.bodies;
  return std::max<int64_t>(0, std::min(b.limit(), std::max(b.small_hold(), b.large_limit())) - h.waiter.holds());
}

void Request::GiveBodyMemory(int64_t bytes) const {
  if (!body_hold || bytes <= 0) return;
  auto& h = *body_hold;
  h.bodies.Give(h.waiter, std::min(bytes, h.held()));
}

}  // namespace velk::framework::httpserver
