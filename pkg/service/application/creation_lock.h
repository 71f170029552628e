#pragma once
// Creates whose check for an existing record must not race: the check, the backend call and the
// insert of one name run under the database's named lock for that name, held by one session of
// its own, so that creates on every server process using the database take turns. Within one
// process, creates of one name also queue before opening a session, so a burst of them holds one
// connection rather than one each.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"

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

  // Where the checks and inserts under the lock run: the session that holds it.
  std::shared_ptr<framework::database::ExtContext> Executor() const;
  // A statement of the session failed part-way: whether it took effect is unknown until Settle.
  bool Broken() const;

  // Before taking back a failed create: when a statement of the session failed part-way, ends
  // that session on the server (so that whatever it ran is settled, one way or the other) and
  // takes the locks again on a new one, trying again until the context ends. Fails when the
  // database cannot be reached in time; then what the create stored is unknown.
  Status Settle(const Context& ctx);

 private:
  friend class CreationLocks;
  CreationLock(std::shared_ptr<CreationLocks> owner, std::vector<CreationKey> keys,
               std::vector<std::string> local);
  Status Take(const Context& ctx);
  Status Retake(const Context& ctx);

  std::shared_ptr<CreationLocks> owner_;
  std::vector<CreationKey> keys_;
  std::vector<std::string> local_;
  std::shared_ptr<framework::database::Session> session_;
  // Sessions of this lock that broke: the server may still run what they sent and hold the locks.
  std::vector<uint64_t> broken_;
};

class CreationLocks : public std::enable_shared_from_this<CreationLocks> {
 public:
  // `undo_timeout` is how long a failed create may take to undo under the lock: the server ends a
  // session left idle longer than the request and its undo could take.
  CreationLocks(std::shared_ptr<framework::database::DB> db, std::chrono::seconds undo_timeout);

  // Takes every key (in one order for every caller, once each), waiting until the context's deadline: for
  // creates of the same keys, for room for a session in the pool, and for the server's locks.
  Result<std::unique_ptr<CreationLock>> Acquire(const Context& ctx, std::vector<CreationKey> keys);

 private:
  friend class CreationLock;
  void Leave(const std::vector<std::string>& local);

  std::shared_ptr<framework::database::DB> db_;
  std::chrono::seconds undo_timeout_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> held_;  // keys taken by a create of this process
};

}  // namespace velk::service
