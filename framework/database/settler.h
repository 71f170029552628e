#pragma once
// Internal to velk_framework_database: ends the server sessions of connections given up on
// part-way, so that whatever they still ran is settled and their row locks are free.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velk::framework::database::detail {

class Pool;

// One server session whose last command's outcome is unknown until it has ended.
class Doubt {
 public:
  // Runs `fn` now when settled, else once it is (on the settling thread).
  void Then(std::function<void()> fn);
  void Settle();
  bool Settled() const;

 private:
  mutable std::mutex mu_;
  bool settled_ = false;
  std::vector<std::function<void()>> waiting_;
};

// Counts a commit in doubt against this thread, for AfterDoubts.
void NoteDoubt(std::shared_ptr<Doubt> doubt);

// Ends sessions with KILL from a connection of the pool, again until the server no longer knows
// the id (a killed session stays listed while it rolls back). Each try is one short statement on
// a connection it gives back at once, so a database out of reach holds no room others need; it
// tries again, less often, until the session is gone or the pool stops.
class Settler {
 public:
  explicit Settler(Pool& pool) : pool_(pool), state_(std::make_shared<State>()) {}
  ~Settler() { Stop(); }
  Settler(const Settler&) = delete;
  Settler& operator=(const Settler&) = delete;

  std::shared_ptr<Doubt> End(uint64_t server_id);
  // Stops trying: what waits on sessions not known to be gone runs now, with one line naming them.
  void Stop();

 private:
  enum class Outcome { kGone, kAlive, kFailed };
  struct Item {
    uint64_t id = 0;
    std::shared_ptr<Doubt> doubt;
    std::chrono::steady_clock::time_point next;
    std::chrono::milliseconds backoff{0};
  };
  // Shared with the thread: what a settled doubt runs may drop the last hold on the pool, which
  // then stops its settler from the settler's own thread.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Item> items;
    bool stop = false;
  };

  static void Loop(Pool* pool, std::shared_ptr<State> state);
  static Outcome Kill(Pool& pool, uint64_t id);

  Pool& pool_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace velk::framework::database::detail
