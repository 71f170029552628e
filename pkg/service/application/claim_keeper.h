#pragma once
// What keeps a process's rows of `create_claim` in order, on one thread of its own: it renews the
// claims of the creates still running (and only theirs), removes the rows of a create that ended
// once what its writes stored is final, tries again the removals that failed, and removes rows
// past their expiry (a dead process's, or one whose removal never got through).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "framework/context/context.h"
#include "pkg/service/application/create_claim.h"

namespace velk::service {

// The claim transactions of one create whose outcome is not final yet: a transaction whose COMMIT
// went unanswered is final once the server's session that ran it has ended, and never known where
// that session cannot be told apart on the server reached (unknowable).
class PendingWrites : public std::enable_shared_from_this<PendingWrites> {
 public:
  struct Ends {
    std::function<void()> settled;
    std::function<void()> unknowable;
  };
  // A transaction begins: what it runs once its outcome is final, or once that can never be known.
  Ends Begin();
  bool Settled() const;
  bool Unknowable() const;
  // Waits until every transaction begun is final; false when the context ended first or the
  // outcome of one can never be known (then whether they stored anything is unknown).
  bool Wait(const Context& ctx) const;
  // `fn` runs once every transaction begun is final: at once, or on the thread that settles the last.
  void Then(std::function<void()> fn);

 private:
  void Done();
  void Lost();

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int open_ = 0;
  bool unknowable_ = false;
  std::function<void()> then_;
};

class ClaimKeeper {
 public:
  explicit ClaimKeeper(ClaimTable& table);
  // Stops: the removals queued whose writes are final go first, by the process's stop bound when it
  // is stopping (framework/context/stop.h), else each on a statement's time; claims still held
  // otherwise lapse at their expiry.
  ~ClaimKeeper();
  ClaimKeeper(const ClaimKeeper&) = delete;
  ClaimKeeper& operator=(const ClaimKeeper&) = delete;

  // A create begins: its claims are renewed until Close.
  std::shared_ptr<ClaimLease> Open();
  void Close(const std::shared_ptr<ClaimLease>& lease);

  // Removes the owner's rows of `names` now; those that fail are tried again later (the keeper's
  // next line of failed removals counts them).
  void Release(std::span<const std::string> names, const std::string& owner);
  // Removes them once `writes` are final. Writes whose end is never known are left to lapse.
  void ReleaseOnceSettled(std::span<const std::string> names, const std::string& owner,
                          std::shared_ptr<PendingWrites> writes);

 private:
  struct Removal {
    std::string owner;
    std::vector<std::string> names;
    std::shared_ptr<PendingWrites> writes;  // none: a removal that failed, tried again at the next turn
    framework::context::Clock::time_point given_up;  // its rows have lapsed by then, removed as expired
  };
  // Shared with what settles a create's writes, which may outlive the keeper.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    bool settled = false;  // some removal's writes may have become final
    bool active = false;   // a create ran since the last removal of expired rows
    std::map<std::string, std::shared_ptr<ClaimLease>> running;
    std::vector<Removal> removals;
    size_t unremoved = 0;  // rows whose removal failed since the last line that said so
  };

  void Loop();
  // Removes the rows of `due`, sending nothing past `stop`; answers those left, to try again.
  std::vector<Removal> Remove(std::vector<Removal> due, framework::context::Clock::time_point stop,
                              Error* err = nullptr);
  void Renew(const std::vector<std::shared_ptr<ClaimLease>>& leases);
  // Whether every lapsed row went.
  bool RemoveExpired();
  void Queue(std::vector<std::string> names, const std::string& owner, std::shared_ptr<PendingWrites> writes);

  ClaimTable& table_;
  std::shared_ptr<State> s_;
  std::thread thread_;
};

}  // namespace velk::service
