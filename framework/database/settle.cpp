#include "framework/database/settle.h"

#include <mysqld_error.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "framework/database/driver.h"
#include "framework/database/settler.h"
#include "framework/logger/logger.h"

namespace velk::framework::database {

namespace {

// This thread's commits in doubt, by the mark each was noted under; settled ones are pruned as
// new ones come, so the list holds about as many as are still unsettled.
thread_local uint64_t t_doubt_seq = 0;
thread_local std::deque<std::pair<uint64_t, std::shared_ptr<detail::Doubt>>> t_doubts;

// One KILL's wait, for room in the pool and for its answer.
constexpr std::chrono::seconds kKillTimeout{1};
// A session killed a moment ago is usually gone at the next look.
constexpr std::chrono::milliseconds kAliveRetry{20};
constexpr std::chrono::milliseconds kFirstBackoff{100};
constexpr std::chrono::milliseconds kMaxBackoff{2000};

}  // namespace

uint64_t DoubtMark() { return t_doubt_seq; }

std::function<void()> AfterDoubts(uint64_t mark, std::function<void()> fn) {
  std::vector<std::shared_ptr<detail::Doubt>> open;
  for (const auto& [seq, d] : t_doubts)
    if (seq > mark && !d->Settled()) open.push_back(d);
  if (open.empty()) return fn;
  return [open = std::move(open), fn = std::move(fn)]() mutable {
    struct Join {
      std::atomic<size_t> left;
      std::function<void()> fn;
    };
    auto join = std::make_shared<Join>();
    join->left = open.size() + 1;
    join->fn = std::move(fn);
    auto done = [join] {
      if (join->left.fetch_sub(1) == 1) join->fn();
    };
    for (auto& d : open) d->Then(done);
    done();
  };
}

namespace detail {

void Doubt::Then(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (!settled_) {
      waiting_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

void Doubt::Settle() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lk(mu_);
    if (settled_) return;
    settled_ = true;
    waiting.swap(waiting_);
  }
  for (auto& fn : waiting) fn();
}

bool Doubt::Settled() const {
  std::lock_guard lk(mu_);
  return settled_;
}

void NoteDoubt(std::shared_ptr<Doubt> doubt) {
  while (!t_doubts.empty() && t_doubts.front().second->Settled()) t_doubts.pop_front();
  t_doubts.emplace_back(++t_doubt_seq, std::move(doubt));
}

std::shared_ptr<Doubt> Settler::End(uint64_t server_id) {
  auto doubt = std::make_shared<Doubt>();
  {
    std::lock_guard lk(state_->mu);
    if (server_id == 0 || state_->stop) {
      doubt->Settle();
      return doubt;
    }
    state_->items.push_back(Item{server_id, doubt, std::chrono::steady_clock::now(), kFirstBackoff});
    if (!thread_.joinable()) thread_ = std::thread(&Settler::Loop, &pool_, state_);
  }
  state_->cv.notify_one();
  return doubt;
}

void Settler::Stop() {
  std::deque<Item> left;
  {
    std::lock_guard lk(state_->mu);
    if (state_->stop) return;
    state_->stop = true;
    left.swap(state_->items);
  }
  state_->cv.notify_one();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  if (left.empty()) return;
  std::string ids;
  for (const auto& it : left) {
    if (!ids.empty()) ids += ',';
    ids += std::to_string(it.id);
  }
  logger::Default().Warn("database sessions given up on may still be running at the stop",
                         {logger::String("sessions", ids), logger::Caller()});
  for (auto& it : left) it.doubt->Settle();
}

void Settler::Loop(Pool* pool, std::shared_ptr<State> state) {
  std::unique_lock lk(state->mu);
  while (!state->stop) {
    if (state->items.empty()) {
      state->cv.wait(lk);
      continue;
    }
    auto due = std::min_element(state->items.begin(), state->items.end(),
                                [](const Item& a, const Item& b) { return a.next < b.next; });
    if (due->next > std::chrono::steady_clock::now()) {
      state->cv.wait_until(lk, due->next);
      continue;
    }
    Item it = std::move(*due);
    state->items.erase(due);
    lk.unlock();
    const Outcome outcome = Kill(*pool, it.id);
    if (outcome == Outcome::kGone) {
      it.doubt->Settle();
      it.doubt.reset();
    } else if (outcome == Outcome::kAlive) {
      it.next = std::chrono::steady_clock::now() + kAliveRetry;
    } else {
      it.next = std::chrono::steady_clock::now() + it.backoff;
      it.backoff = std::min(it.backoff * 2, kMaxBackoff);
    }
    lk.lock();
    if (outcome == Outcome::kGone) continue;
    if (state->stop) {
      // Stopped meanwhile (Stop took what was queued): this one is given up on too.
      lk.unlock();
      it.doubt->Settle();
      return;
    }
    state->items.push_back(std::move(it));
  }
}

Settler::Outcome Settler::Kill(Pool& pool, uint64_t id) {
  context::CancelFunc cancel;
  const Context ctx = Context::Background().WithTimeout(kKillTimeout, &cancel);
  Outcome outcome = Outcome::kFailed;
  if (auto conn = pool.Get(ctx)) {
    DeadlineScope scope(ctx.Deadline());
    auto st = (*conn)->Simple(fmt::format("KILL CONNECTION {}", id));
    if (st) {
      outcome = Outcome::kAlive;
    } else if (const auto* m = st.error().As<MySQLError>(); m != nullptr && m->Number < 2000) {
      // Not ours (any more): another user's session took the id, or it is long gone.
      if (m->Number != ER_NO_SUCH_THREAD)
        logger::Default().Warn("database session given up on cannot be ended",
                               {logger::Uint("session", id), logger::Err(st.error()), logger::Caller()});
      outcome = Outcome::kGone;
    }
    pool.Put(std::move(*conn));
  }
  if (cancel) cancel();
  return outcome;
}

}  // namespace detail

}  // namespace velk::framework::database
