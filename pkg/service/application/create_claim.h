#pragma once
// The table `create_claim`: one row per name that a create works on, so that creates on every
// server sharing the database take turns on a name without holding a connection while they wait
// (for a backend, or for each other). A row names its owner (one create of one process) and an
// expiry read from the database's clock in UTC; the process renews the expiry of the rows of its
// running creates (claim_keeper.h), and a row whose expiry has passed is anyone's to take over. A
// create's inserts run in a transaction that first locks its rows and finds them all its own, so
// that a create whose claim lapsed stores nothing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"

namespace velk::framework::database {
class DB;
class ExtContext;
}  // namespace velk::framework::database

namespace velk::service {

// How long a claim lasts without renewal: a process that dies keeps its names this long at most.
inline constexpr std::chrono::seconds kClaimLease{30};
// How often a live process renews the claims of its running creates: two renewals may fail before
// one lapses.
inline constexpr std::chrono::seconds kClaimRenewal{10};
// How long a statement that keeps the table (a release, a renewal, a check of a claim) may take.
inline constexpr std::chrono::seconds kClaimStatement{5};

// Whether a create's write may hold its connection long: a batch's rows may (thousands of
// statements on a slow link); a single create's row, a group's, an application's few do not. Only
// those that may are kept off the pool's last connection (DB::BeginLasting).
enum class WriteLength { kShort, kLong };
// The most rows (a statement each) a write of a create that is no batch writes as a short one.
inline constexpr size_t kShortWriteRows = 16;

// One thing claimed: a kind ("velk.api_interface.name.") and the values that a lookup would compare.
struct CreationKey {
  std::string kind;
  std::vector<std::string> values;
};

// "the create's claim on its names lapsed": another create may work on them.
const Error& ErrClaimLapsed();

// Until when a create's claim is surely its own, on this process's clock: every row the owner
// holds expires after that, so no other create can take one over before then. Known from the
// moment the statement that set the rows' expiry was sent (the database set it later still).
class ClaimLease {
 public:
  explicit ClaimLease(std::string owner) : owner_(std::move(owner)) {}

  const std::string& Owner() const { return owner_; }
  std::optional<framework::context::Clock::time_point> HeldUntil() const;
  // A statement sent at `sent` gave every row of the owner a full lease.
  void Renewed(framework::context::Clock::time_point sent);

  // The names whose rows the owner holds now, the ones its renewals reach.
  void Holds(std::vector<std::string> names);
  // A statement that may give the owner rows was sent at `sent` (the first one starts the lease);
  // Took adds the names it may have given once it is answered (a renewal reaches only the owner's
  // rows among them), so that renewals reach them from then on, and the lease moves with them, a
  // long claim's first ones too.
  void Taking(framework::context::Clock::time_point sent);
  void Took(std::span<const std::string> names);
  // What a renewal reaches, and the time its lease counts from at the latest: the rows a statement
  // still out gives are not among the names, and lapse a lease after it was sent.
  struct Reach {
    std::vector<std::string> names;
    framework::context::Clock::time_point from;
  };
  Reach Reached() const;
  // While a transaction holds the owner's rows locked, a renewal of them would wait for its end
  // (and hold up the renewals of every other create behind it): the transaction prolongs them.
  void Writing(bool on) { writing_ += on ? 1 : -1; }
  bool Writing() const { return writing_.load() > 0; }

  // The create has answered: nothing renews the claim but its take-back's own confirmations.
  void Answered() { answered_ = true; }
  // Ends an answered create's claim within this process once its lease has passed (another
  // process may take the names over by then): from now on it is never renewed nor confirmed, so
  // the next create of the names here may take them. False while the claim may still hold.
  bool Revoke(framework::context::Clock::time_point now);
  bool Revoked() const { return held_until_.load() == kRevoked; }

 private:
  // A value no clock reading takes: long past.
  static constexpr framework::context::Clock::rep kRevoked = 1;

  const std::string owner_;
  std::atomic<framework::context::Clock::rep> held_until_{0};  // since the clock's epoch; 0: none yet
  std::atomic<int> writing_{0};
  std::atomic<bool> answered_{false};
  mutable std::mutex mu_;
  std::vector<std::string> names_;  // guarded by mu_, as is taking_
  std::optional<framework::context::Clock::time_point> taking_;
};

// The names one owner holds.
struct HeldNames {
  std::string owner;
  std::vector<std::string> names;
};

// The statements on the table, for one process. Those of the keeper (Renew, Remove,
// RemoveExpired) take their connections from the creates' pool ahead of every statement waiting
// for one, and within its maximum; where the database refuses another session, they wait for one
// of those the pool holds. Every statement reaches rows by their names on the table's key, and
// a claim, renewal or removal waits a second at most for a row another transaction holds: one
// create's rows hold up no statement on another's, and a row locked longer is left to the next try.
class ClaimTable {
 public:
  // Names one statement reads or claims: a batch may claim thousands.
  static constexpr size_t kPerStatement = 64;
  // Names one renewal statement reaches: a batch's thousands take few round trips, on a slow link too.
  static constexpr size_t kRenewPerStatement = 1024;

  explicit ClaimTable(std::shared_ptr<framework::database::DB> db);
  ClaimTable(const ClaimTable&) = delete;
  ClaimTable& operator=(const ClaimTable&) = delete;

  const std::string& Process() const { return process_; }

  // The table's names of `keys`, in their order: the kind followed by a digest of the values'
  // collation weights (utf8mb4_general_ci: case, accents and trailing blanks aside), so values a
  // lookup finds alike give one name, and only they do.
  Result<std::vector<std::string>> Names(const Context& ctx, std::span<const CreationKey> keys);

  // An owner name no other create, of this process or another, uses.
  std::string NewOwner();

  // Claims for `owner` each of `names` that no live claim of another process holds (one this
  // process holds is left by a create whose release failed, or by an answered create whose claim
  // ended here: this process's creates of a name queue before they claim it). Answers which of `names` the owner holds now. The rows of names
  // it took may be written also when it fails. `lease` (if given) hears of each statement's names
  // as soon as they are the owner's (ClaimLease::Taking, Took).
  Result<std::set<std::string>> Take(const Context& ctx, std::span<const std::string> names,
                                     const std::string& owner, ClaimLease* lease = nullptr);
  // Removes the owner's rows of `names`; answers those whose removal failed.
  std::vector<std::string> Release(std::span<const std::string> names, const std::string& owner);
  // Removes the rows of `held` (of several owners at once); nothing is sent past `stop`, and no
  // statement runs past it. A statement naming several owners that fails is tried again for each
  // alone; once a failure says the database is out of reach, the rest are not sent. Answers those
  // whose removal failed or was not sent; `err` (if given) is set to the first failure.
  std::vector<HeldNames> Remove(std::span<const HeldNames> held, framework::context::Clock::time_point stop,
                                Error* err = nullptr);

  // Gives every row of `names` a full lease from now, when they are all still the owner's: false
  // when one is not (taken over, or removed once lapsed). The rows it finds the owner's have been
  // nobody else's since the owner took them.
  Result<bool> Extend(const Context& ctx, std::span<const std::string> names, const std::string& owner);
  // When a renewal of one owner's rows went: its first statement sent, its last answered.
  struct Renewal {
    framework::context::Clock::time_point sent, answered;
  };
  // Gives every row of the `held` (creates of this process) a full lease from now. Their rows are
  // found by name, so that a row another transaction holds locked (a create's long write, a session
  // given up on) holds up only a statement that names it. Each statement runs on a budget of its
  // own (kClaimStatement): the smallest claims first, several to a statement, and a large one in
  // statements of its own, so that a slow or failing statement costs only the claims it names; one
  // naming several that fails is tried again for each alone. Nothing is sent past `stop`, and none
  // runs past `ends_by`. Answers, for each of `held`, its renewal where every statement naming its
  // rows went through; `err` (if given) is set to the first failure.
  std::vector<std::optional<Renewal>> Renew(
      std::span<const HeldNames> held, framework::context::Clock::time_point stop, Error* err = nullptr,
      framework::context::Clock::time_point ends_by = framework::context::Clock::time_point::max());
  // Gives the owner's rows of `names` a full lease from now, in the transaction `tx` that holds them
  // locked: they keep it once it commits.
  Status Prolong(const Context& ctx, framework::database::ExtContext& tx, std::span<const std::string> names,
                 const std::string& owner);
  // Removes up to kPerStatement rows past their expiry, of any process: nobody holds them. Answers
  // how many it found.
  Result<size_t> RemoveExpired(const Context& ctx);

  // Runs `write` in a transaction that first locks the rows of `names` and finds them all the
  // owner's (else it fails, storing nothing). The transaction is committed when `write` has
  // succeeded within the context, and rolled back when it failed (part-way too) or the context
  // ended. `settled` runs once, when what the transaction did is final: at once, or once the
  // server's session of a COMMIT that went unanswered has ended; where that can never be known,
  // `unknowable` runs instead (if given). `unanswered` is set when the COMMIT failed, other than
  // for a transaction the server had ended already: what the transaction stored is unknown. `before_commit` (if given) runs in the
  // transaction once `write` has succeeded within the context; when it fails, the transaction is
  // rolled back and the write fails, storing nothing (its failure may have ended the transaction).
  // `keep` (if given, the owner's lease): a write that fails within the context is undone while the
  // rows stay locked, and the transaction commits the rows' new lease (told to `keep`), so that
  // the claim outlives a write that ran past its lease for the take-back; where that cannot be (the
  // server ended the transaction, the context ended or has too little left for as many statements
  // as the locking took, the lease was revoked), it is rolled back. `length`: whether the write may
  // hold its connection long; short unless said.
  Status Write(const Context& ctx, std::span<const std::string> names, const std::string& owner,
               const std::function<Status(const std::shared_ptr<framework::database::ExtContext>&)>& write,
               std::function<void()> settled, bool& unanswered, std::function<void()> unknowable = nullptr,
               const std::function<Status(framework::database::ExtContext&)>& before_commit = nullptr,
               ClaimLease* keep = nullptr, WriteLength length = WriteLength::kShort);

 private:
  // Removes the rows of `held` on `db`, each statement ending by `stop` at the latest.
  std::vector<HeldNames> Remove(framework::database::DB& db, std::span<const HeldNames> held,
                                framework::context::Clock::time_point stop, Error* err = nullptr);

  std::shared_ptr<framework::database::DB> db_;
  std::shared_ptr<framework::database::DB> keeper_db_;  // the same pool, served ahead
  const std::string process_;
  std::atomic<uint64_t> next_owner_{0};
};

}  // namespace velk::service
