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
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velk::framework::database::detail {

struct Conn;
class Pool;

// The database server a connection reached, as that server names itself: which server (host
// name, port, server id) and when it last started (seconds since the epoch, exact: the server's
// clock less its uptime, both of one statement). Unknown when the server would not say.
struct ServerInstance {
  std::string server;
  int64_t started = 0;

  bool Known() const { return !server.empty(); }
};

// One server session whose last command's outcome is unknown until it has ended. Where that can
// never be known (the server that ran it can no longer be told apart), it is given up: what waits
// on it never runs, and what asked to hear of that is told.
class Doubt {
 public:
  // Runs `fn` now when settled, else once it is (on the settling thread); when given up, drops it
  // and runs `given_up` (if any) instead.
  void Then(std::function<void()> fn, std::function<void()> given_up = nullptr);
  void Settle();
  void GiveUp();
  // Neither settled nor given up.
  bool Open() const;
  bool GivenUp() const;

 private:
  enum class State { kOpen, kSettled, kGivenUp };
  mutable std::mutex mu_;
  State state_ = State::kOpen;
  std::vector<std::pair<std::function<void()>, std::function<void()>>> waiting_;  // settled, given up
};

// Counts a commit in doubt against this thread, for AfterDoubts.
void NoteDoubt(std::shared_ptr<Doubt> doubt);

// Ends sessions with KILL from a connection of the pool, again until the server no longer knows
// the id (a killed session stays listed while it rolls back). Each try is two short statements on
// a connection it gives back at once, so a database out of reach holds no room others need; it
// tries again, less often, until the session is gone or the pool stops.
//
// An id names a session only on the server instance that gave it out: a restarted server hands
// the ids out again, and behind a proxy or in a cluster a connection may reach another node. So
// each try first asks the server on the killing connection itself which instance it is, and only
// the instance the session's connection opened on is sent the KILL. The same server started again
// has ended the session (settled, no KILL); another server, or one that would not say, cannot tell
// whether it still runs: no KILL, one log line, and the doubt is given up.
class Settler {
 public:
  explicit Settler(Pool& pool) : pool_(pool), state_(std::make_shared<State>()) {}
  ~Settler() { Stop(); }
  Settler(const Settler&) = delete;
  Settler& operator=(const Settler&) = delete;

  // `instance`: where the connection of session `server_id` opened.
  std::shared_ptr<Doubt> End(uint64_t server_id, const ServerInstance& instance);
  // Stops trying: what waits on sessions not known to be gone runs now, with one line naming them.
  void Stop();

 private:
  enum class Outcome { kGone, kAlive, kFailed, kUnknowable };
  struct Item {
    uint64_t id = 0;
    ServerInstance instance;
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
  static Outcome Kill(Pool& pool, const Item& it);
  // One try on the killing connection `conn`.
  static Outcome KillFrom(Conn& conn, const Item& it);

  Pool& pool_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace velk::framework::database::detail
