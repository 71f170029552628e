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
  for (const auto& [seq, d] : t_doubts) {
    if (seq <= mark) continue;
    // Its outcome may never be known: what follows it waits for good (a cache fence lapses).
    if (d->GivenUp()) return [] {};
    if (d->Open()) open.push_back(d);
  }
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

void Doubt::Then(std::function<void()> fn, std::function<void()> given_up) {
  {
    std::lock_guard lk(mu_);
    if (state_ == State::kOpen) {
      waiting_.emplace_back(std::move(fn), std::move(given_up));
      return;
    }
    if (state_ == State::kGivenUp) fn = std::move(given_up);
  }
  if (fn) fn();
}

void Doubt::Settle() {
  std::vector<std::pair<std::function<void()>, std::function<void()>>> waiting;
  {
    std::lock_guard lk(mu_);
    if (state_ != State::kOpen) return;
    state_ = State::kSettled;
    waiting.swap(waiting_);
  }
  for (auto& [fn, given_up] : waiting) fn();
}

void Doubt::GiveUp() {
  std::vector<std::pair<std::function<void()>, std::function<void()>>> waiting;
  {
    std::lock_guard lk(mu_);
    if (state_ != State::kOpen) return;
    state_ = State::kGivenUp;
    waiting.swap(waiting_);
  }
  for (auto& [fn, given_up] : waiting) {
    fn = nullptr;
    if (given_up) given_up();
  }
}

bool Doubt::Open() const {
  std::lock_guard lk(mu_);
  return state_ == State::kOpen;
}

bool Doubt::GivenUp() const {
  std::lock_guard lk(mu_);
  return state_ == State::kGivenUp;
}

void NoteDoubt(std::shared_ptr<Doubt> doubt) {
  // A doubt given up on is pruned too: AfterDoubts holds back only what follows it from now on.
  while (!t_doubts.empty() && !t_doubts.front().second->Open()) t_doubts.pop_front();
  t_doubts.emplace_back(++t_doubt_seq, std::move(doubt));
}

std::shared_ptr<Doubt> Settler::End(uint64_t server_id, const ServerInstance& instance) {
  auto doubt = std::make_shared<Doubt>();
  {
    std::lock_guard lk(state_->mu);
    if (server_id == 0 || state_->stop) {
      doubt->Settle();
      return doubt;
    }
    state_->items.push_back(Item{server_id, instance, doubt, std::chrono::steady_clock::now(), kFirstBackoff});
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
    const Outcome outcome = Kill(*pool, it);
    if (outcome == Outcome::kGone) {
      it.doubt->Settle();
      it.doubt.reset();
    } else if (outcome == Outcome::kUnknowable) {
      it.doubt->GiveUp();
      it.doubt.reset();
    } else if (outcome == Outcome::kAlive) {
      it.next = std::chrono::steady_clock::now() + kAliveRetry;
    } else {
      it.next = std::chrono::steady_clock::now() + it.backoff;
      it.backoff = std::min(it.backoff * 2, kMaxBackoff);
    }
    lk.lock();
    if (!it.doubt) continue;
    if (state->stop) {
      // Stopped meanwhile (Stop took what was queued): this one is given up on too.
      lk.unlock();
      it.doubt->Settle();
      return;
    }
    state->items.push_back(std::move(it));
  }
}

Settler::Outcome Settler::Kill(Pool& pool, const Item& it) {
  context::CancelFunc cancel;
  const Context ctx = Context::Background().WithStop().WithTimeout(kKillTimeout, &cancel);
  Outcome outcome = Outcome::kFailed;
  if (auto conn = pool.Get(ctx)) {
    DeadlineScope scope(ctx.Deadline());
    outcome = KillFrom(**conn, it);
    pool.Put(std::move(*conn));
  }
  if (cancel) cancel();
  return outcome;
}

Settler::Outcome Settler::KillFrom(Conn& conn, const Item& it) {
  // Asked right before the KILL, on its own connection: a connection is not moved to another
  // server under its client's feet (a proxy may do it; then the answer names the other server).
  auto reached = conn.ReadInstance();
  if (!reached) return Outcome::kFailed;
  const bool same_server = it.instance.Known() && reached->Known() && reached->server == it.instance.server;
  if (same_server && reached->started > it.instance.started) {
    logger::Default().Info("database session given up on has ended with its server's restart",
                           {logger::Uint("session", it.id), logger::String("server", it.instance.server),
                            logger::Caller()});
    return Outcome::kGone;
  }
  if (!same_server || reached->started != it.instance.started) {
    const auto name = [](const ServerInstance& i) {
      return i.Known() ? fmt::format("{} started at {}", i.server, i.started) : std::string("unknown");
    };
    logger::Default().Warn(
        "database session given up on is not ended: the server reached cannot be told to be the one that ran "
        "it, so what it ran stays in doubt until the writers' cache fences lapse",
        {logger::Uint("session", it.id), logger::String("ran_on", name(it.instance)),
         logger::String("reached", name(*reached)), logger::Caller()});
    return Outcome::kUnknowable;
  }
  auto st = conn.Simple(fmt::format("KILL CONNECTION {}", it.id));
  if (st) return Outcome::kAlive;
  const auto* m = st.error().As<MySQLError>();
  if (m == nullptr || m->Number >= 2000) return Outcome::kFailed;
  // Gone, or not ours: another user's session holds the id.
  if (m->Number != ER_NO_SUCH_THREAD)
    logger::Default().Warn("database session given up on cannot be ended",
                           {logger::Uint("session", it.id), logger::Err(st.error()), logger::Caller()});
  return Outcome::kGone;
}

}  // namespace detail

}  // namespace velk::framework::database
