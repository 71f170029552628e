#pragma once
// Creates whose check for an existing record must not race: the check, the backend call and the
// insert of one name run under the database's named lock for that name, held by one session of
// its own, so that creates on every server process using the database take turns. Within one
// process, creates of one name also queue before opening a session, so a burst of them holds one
// connection rather than one each. A create whose request runs out of time while its backend call
// runs on lets go of all that until the call answers.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/service/application/deadline_watch.h"

namespace velk::framework::database {
class DB;
class ExtContext;
class Session;
}  // namespace velk::framework::database

namespace velk::service {

// How long taking back a failed create may run, on a deadline of its own: the request's may have
// passed already.
inline constexpr std::chrono::seconds kUndoTimeout{30};

// How long a create's backend call may run once sent, on a deadline of its own: a call cut at the
// request's deadline leaves unknown whether it made its record, and an undo that looks for it then
// may look before the backend has made it. The call's answer tells what was made, for the create
// to keep or take back.
inline constexpr std::chrono::seconds kBackendCallTimeout{30};

// The request's context without its end, on a deadline of its own; cancelled when dropped.
class OwnDeadline {
 public:
  OwnDeadline(const Context& ctx, std::chrono::seconds timeout)
      : ctx_(ctx.WithoutCancel().WithTimeout(timeout, &cancel_)) {}
  ~OwnDeadline() {
    if (cancel_) cancel_();
  }
  OwnDeadline(const OwnDeadline&) = delete;
  OwnDeadline& operator=(const OwnDeadline&) = delete;
  const Context& operator*() const { return ctx_; }

 private:
  framework::context::CancelFunc cancel_;  // set while ctx_ is made
  Context ctx_;
};

// A backend call that failed without saying whether it acted (its deadline passed, it was cut or
// the connection dropped): the record it was to make may exist. A refusal that carries the
// backend's error record, whatever its status code, is an answer.
bool BackendOutcomeUnknown(const Error& e);

// One thing locked: a kind ("api_interface.name") and the values that a lookup would compare.
struct CreationKey {
  std::string kind;
  std::vector<std::string> values;
};

class CreationLocks;

// Held until destroyed.
class CreationLock {
 public:
  ~CreationLock();
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;

  // Where the checks and inserts under the lock run: the session that holds it (none once let go).
  std::shared_ptr<framework::database::ExtContext> Executor() const;
  // A statement of the session failed part-way: whether it took effect is unknown until Settle.
  bool Broken() const;

  // Runs `call`, a backend call on a deadline of its own, and gives back what it answers. Should
  // the request's deadline pass first, the lock is let go at that moment: the request has its
  // answer, and a create that only waits for the call's must keep neither the other creates of its
  // names nor any other create from a session. Whatever the call made then goes back under the
  // lock taken anew (Settle). Nothing else may use the lock while the call runs.
  template <class Call>
  auto Awaiting(const Context& ctx, Call&& call) {
    const Watched watched(*this, ctx);
    return call();
  }

  // Before taking back a failed create: when a statement of the session failed part-way, ends
  // that session on the server (so that whatever it ran is settled, one way or the other) and
  // takes the locks again on a new one; when the lock was let go, takes it again. Tries again
  // until the context ends. Fails when the database cannot be reached in time; then what the
  // create stored is unknown.
  Status Settle(const Context& ctx);

 private:
  friend class CreationLocks;
  // Lets go of the lock when the context's deadline passes before it is dropped.
  class Watched {
   public:
    Watched(CreationLock& lock, const Context& ctx);
    ~Watched();
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

   private:
    CreationLock& lock_;
    uint64_t id_ = 0;
  };
  // One lock of the server: its name, and the kind it was asked for under.
  struct Named {
    std::string name;
    std::string kind;
  };

  CreationLock(std::shared_ptr<CreationLocks> owner, std::vector<CreationKey> keys,
               std::vector<std::string> local);
  Status Take(const Context& ctx);
  Status Retake(const Context& ctx);
  Status LockAll(const Context& ctx);
  void LetGo();

  std::shared_ptr<CreationLocks> owner_;
  std::vector<CreationKey> keys_;
  std::vector<std::string> local_;
  std::vector<Named> named_;  // in the order every create takes them
  std::shared_ptr<framework::database::Session> session_;
  // Sessions of this lock that broke: the server may still run what they sent and hold the locks.
  std::vector<uint64_t> broken_;
  // Let go at the request's deadline: no session, no key of this process, until Settle.
  bool let_go_ = false;
};

class CreationLocks : public std::enable_shared_from_this<CreationLocks> {
 public:
  // `undo_timeout` is how long a failed create may take to undo under the lock: the server ends a
  // session left idle longer than the request and its undo could take.
  CreationLocks(std::shared_ptr<framework::database::DB> db, std::chrono::seconds undo_timeout);

  // Takes every key once, waiting until the context's deadline: for creates of the same keys, for
  // room for a session in the pool, and for the server's locks. Every create takes the server's
  // locks in one order, that of the names the server gives them (values it counts alike share one
  // lock), so that no two creates each hold what the other waits for.
  Result<std::unique_ptr<CreationLock>> Acquire(const Context& ctx, std::vector<CreationKey> keys);

 private:
  friend class CreationLock;
  // Waits for this process's other creates of the keys (sorted, each once) and takes them.
  Result<std::vector<std::string>> Enter(const Context& ctx, const std::vector<CreationKey>& keys);
  void Leave(const std::vector<std::string>& local);

  std::shared_ptr<framework::database::DB> db_;
  std::chrono::seconds undo_timeout_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> held_;  // keys taken by a create of this process
  DeadlineWatch watch_;         // lets go of the locks whose create's request has run out of time
};

}  // namespace velk::service
