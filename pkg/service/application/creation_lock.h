#pragma once
// Creates whose check for an existing record must not race: from the check until what the
// create's backend calls made is stored or taken back, each name is claimed by that one create in
// the table `create_claim` (create_claim.h), so that creates on every server process using the
// database take turns, also while a call runs on past the request's deadline. Every backend call
// that changes what a name stands for runs only while the claim surely holds. Waiting holds no
// connection: the checks and inserts take one only while each statement runs. Within one process,
// creates of one name (as the database compares names) also queue before they claim it, so a burst
// of them does not poll the table.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/context/own_deadline.h"
#include "framework/errors/error.h"
#include "pkg/service/application/claim_keeper.h"
#include "pkg/service/application/create_claim.h"

namespace velk::framework::database {
class DB;
class ExtContext;
}  // namespace velk::framework::database
namespace velk::framework::logger {
class OperationLog;
}

namespace velk::service {

// How long each step of taking back a failed create may run, on a deadline of its own: the
// request's may have passed already, and one stalled step must leave the next its own time.
inline constexpr std::chrono::seconds kUndoTimeout{30};

// How long a create's backend call may run once sent, on a deadline of its own: a call cut at the
// request's deadline leaves unknown whether it made its record, and an undo that looks for it then
// may look before the backend has made it. The call's answer tells what was made, for the create
// to keep or take back.
inline constexpr std::chrono::seconds kBackendCallTimeout{30};

using framework::context::OwnDeadline;

// A backend call that failed without saying whether it acted (its deadline passed, it was cut or
// the connection dropped): the record it was to make may exist. A refusal that carries the
// backend's error record, whatever its status code, is an answer.
bool BackendOutcomeUnknown(const Error& e);

class CreationLocks;

// The process is stopping (framework/context/stop.h): no create claims a name any more. A create
// that holds its names goes on, its steps (a backend call, a write) ending by its own bound at the
// stop, which leaves the rest of the grace to taking back what it made (take_back_need.h).
bool CreatesStopped();

// The context of one backend call made under a create's claim; cancelled when dropped.
class ClaimedCall {
 public:
  ClaimedCall(Context ctx, framework::context::CancelFunc cancel) : ctx_(std::move(ctx)), cancel_(std::move(cancel)) {}
  ClaimedCall(ClaimedCall&& o) noexcept : ctx_(std::move(o.ctx_)), cancel_(std::exchange(o.cancel_, nullptr)) {}
  ClaimedCall& operator=(ClaimedCall&&) = delete;
  ~ClaimedCall() {
    if (cancel_) cancel_();
  }
  const Context& operator*() const { return ctx_; }
  // The same call, ending at the stop as the create's context `of` does.
  ClaimedCall WithStopOf(const Context& of) && {
    return ClaimedCall(ctx_.WithStopOf(of), std::exchange(cancel_, nullptr));
  }

 private:
  Context ctx_;
  framework::context::CancelFunc cancel_;
};

// Held until destroyed.
class CreationLock {
 public:
  using WriteStep = std::function<Status(const std::shared_ptr<framework::database::ExtContext>&)>;

  ~CreationLock();
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;

  // Where the checks run: the database's pool, a connection per statement.
  std::shared_ptr<framework::database::ExtContext> Executor() const;
  // Runs `step`'s statements (on the executor it is given) in one transaction that first makes sure
  // the names are still this create's; committed when the step succeeded within the context, and
  // rolled back when it failed, part-way too. Fails, storing nothing, when the claim has lapsed.
  // `length`: whether the step may hold its connection long (a batch's rows); short unless said.
  Status Write(const Context& ctx, const WriteStep& step, WriteLength length = WriteLength::kShort);
  // Runs `step`'s statements as Write does, and rolls them back whatever they did: what the tables
  // would hold after them is read under the claim, and nothing is stored.
  Status Try(const Context& ctx, const WriteStep& step);
  // A write's COMMIT was not answered: it may have stored what it ran.
  bool Unsettled() const { return unanswered_; }
  // A write of the create's rows was begun: what it stored is known once Settle succeeds.
  bool WriteBegun() const { return write_begun_; }

  // Before taking back a failed create: waits until what its writes stored is final (one whose end
  // was not answered, once its server session has ended, until the claim could lapse) and the
  // database answers, the claim confirmed in the table where the renewals have not been heard of
  // for a while (waiting for a database out of reach), until the context ends. Fails then or when
  // what the create stored can never be known, or when the claim is no longer this create's.
  Status Settle(const Context& ctx);

  // The create has answered and its take-back goes on: the claim is renewed while it runs (a
  // large batch's take-back may outlast a lease) and its rows go once it has ended and what its
  // writes stored is final, on the keeper's thread. Its names are held in this process no longer
  // than the claim: a create of one that waits here takes it once the lease has passed.
  void Answered();
  // What the create did can no longer be told (its take-back failed part-way): its claim is
  // renewed no more, and its rows and its names here are left to lapse, as a dead process's.
  void Abandon();

  // The context of one backend call that changes what the names stand for (a record made, adopted
  // or removed), checked right before the call: it ends before the claim could lapse, on a
  // deadline of its own (`own`) or the request's. When the claim is not surely held for a while
  // yet, it is confirmed in the table first; fails when it is no longer this create's (lapsed or
  // taken over: the call must not go) or that cannot be told.
  Result<ClaimedCall> Call(const Context& ctx, std::optional<std::chrono::seconds> own = std::nullopt);
  // Call for a take-back's step, on a deadline of its own: where whether the claim still holds
  // cannot be told yet (a slow or unreachable database), it is asked again while the claim cannot
  // have lapsed, within `own`, so that a take-back does not give up on a claim it surely holds;
  // less and less often, and only a few of the process's take-backs at once.
  Result<ClaimedCall> TakeBackCall(const Context& ctx, std::chrono::seconds own);

 private:
  friend class CreationLocks;
  // One claim: its name in the table, and the kind it was asked for under.
  struct Named {
    std::string name;
    std::string kind;
  };

  CreationLock(std::shared_ptr<CreationLocks> owner, std::shared_ptr<ClaimLease> lease, std::vector<std::string> local);
  // Claims every name in their order, waiting for other creates until the context ends.
  Status Claim(const Context& ctx);
  // Gives the claim a full lease when it is still this create's.
  Status Confirm(const Context& ctx);
  // The claim holds for a renewal's time at least before it could lapse, as far as this process
  // knows from its renewals.
  bool SurelyHeld() const;
  // One statement on the claim's first names, while it is surely held: the database answers, and
  // they are still this create's.
  Status Reach(const Context& ctx);
  // Gives the rows of `names` (one statement's worth) a full lease, on a budget of its own within
  // the context's, when
  // they are all still this create's; fails with ErrClaimLapsed when one is not.
  Status Extend(const Context& ctx, std::span<const std::string> names);

  std::shared_ptr<CreationLocks> owner_;
  std::vector<std::string> local_;
  std::vector<Named> named_;  // in the order every create claims them
  std::vector<std::string> names_;
  std::shared_ptr<ClaimLease> lease_;
  std::shared_ptr<PendingWrites> writes_ = std::make_shared<PendingWrites>();
  size_t claimed_ = 0;  // the first names_ that are this create's
  size_t asked_ = 0;    // the first names_ whose rows a claim statement may have written
  bool unanswered_ = false;
  bool write_begun_ = false;
  bool answered_ = false;  // the request has answered: only its take-back writes
  bool abandoned_ = false;
};

// CreationLock::Call for a create's own step, ending at the stop as the create's context does; where
// the claim is not surely held one log line and the create fails (300001, with the cause), and
// where the stop leaves the call no time, one log line and it is refused for the stop
// (framework::context::ErrStopping()).
Result<ClaimedCall> ClaimedCallOf(const Context& ctx, const framework::logger::OperationLog& log, CreationLock& lock,
                                  std::optional<std::chrono::seconds> own = std::nullopt);

// `err`, the failure of a create's write, as a refusal for the stop (framework::context::ErrStopping())
// where the stop has begun and the write's end went unanswered: what it stored is not known when
// the create answers.
Error InDoubtAtTheStop(const CreationLock& lock, Error err);

class CreationLocks : public std::enable_shared_from_this<CreationLocks> {
 public:
  explicit CreationLocks(std::shared_ptr<framework::database::DB> db);

  // The creates of one database in this process share one queue and one keeper of their claims.
  static std::shared_ptr<CreationLocks> Of(const std::shared_ptr<framework::database::DB>& db);

  // Claims every key once, waiting until the context's deadline for other creates of the keys.
  // Every create claims in one order, that of the names the table gives them (values it counts
  // alike share one name), so that no two creates each hold what the other waits for.
  Result<std::unique_ptr<CreationLock>> Acquire(const Context& ctx, std::vector<CreationKey> keys);

 private:
  friend class CreationLock;
  // Waits for this process's other creates of the names (sorted, each once) and takes them for
  // `lease`'s create.
  Result<std::vector<std::string>> Enter(const Context& ctx, const std::vector<CreationLock::Named>& names,
                                         const std::shared_ptr<ClaimLease>& lease);
  // Lets go of those of the names `lease`'s create holds here still.
  void Leave(const std::vector<std::string>& local, const std::shared_ptr<ClaimLease>& lease);

  std::shared_ptr<framework::database::DB> db_;
  std::unique_ptr<ClaimTable> claims_;
  std::unique_ptr<ClaimKeeper> keeper_;  // goes before the table it keeps
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<ClaimLease>> held_;  // keys taken by a create of this process, its lease
};

}  // namespace velk::service
