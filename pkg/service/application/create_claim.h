#pragma once
// The table `create_claim`: one row per name that a create works on, so that creates on every
// server sharing the database take turns on a name without holding a connection while they wait
// (for a backend, or for each other). A row names its owner (one create of one process) and an
// expiry read from the database's clock in UTC; the process renews the expiry of its rows while it
// lives, and a row whose expiry has passed is anyone's to take over. A create's inserts run in a
// transaction that first locks its rows and finds them all its own, so that a create whose claim
// lapsed stores nothing.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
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
// How often a live process renews its claims: two renewals may fail before one lapses.
inline constexpr std::chrono::seconds kClaimRenewal{10};

// One thing claimed: a kind ("velk.api_interface.name.") and the values that a lookup would compare.
struct CreationKey {
  std::string kind;
  std::vector<std::string> values;
};

class ClaimTable {
 public:
  explicit ClaimTable(std::shared_ptr<framework::database::DB> db);
  // Stops renewing; claims still held lapse at their expiry.
  ~ClaimTable();
  ClaimTable(const ClaimTable&) = delete;
  ClaimTable& operator=(const ClaimTable&) = delete;

  // The table's names of `keys`, in their order: the kind followed by a digest of the values'
  // collation weights (utf8mb4_general_ci: case, accents and trailing blanks aside), so values a
  // lookup finds alike give one name, and only they do.
  Result<std::vector<std::string>> Names(const Context& ctx, std::span<const CreationKey> keys);

  // An owner name no other create, of this process or another, uses.
  std::string NewOwner();

  // Claims for `owner` each of `names` that no live claim of another process holds (one this
  // process holds is left by a create whose release failed: this process's creates of a name
  // queue before they claim it). Answers which of `names` the owner holds now.
  Result<std::set<std::string>> Take(const Context& ctx, std::span<const std::string> names,
                                     const std::string& owner);
  // Removes the owner's rows of `names`; one that cannot be removed now is removed by the renewer
  // later, and lapses meanwhile.
  void Release(std::span<const std::string> names, const std::string& owner);

  // Runs `write` in a transaction that first locks the rows of `names` and finds them all the
  // owner's (else it fails, storing nothing). The transaction is committed when `write` has
  // finished within the context (what it stored so far stays, also when it failed part-way), and
  // rolled back when the context ended. `broken` is the server's id of the transaction's
  // connection when its end was not answered: what it stored is unknown until that session ends.
  Status Write(const Context& ctx, std::span<const std::string> names, const std::string& owner,
               const std::function<Status(const std::shared_ptr<framework::database::ExtContext>&)>& write,
               uint64_t& broken);

  // Ends the server's session `id` (one that does not exist is no error).
  Status Kill(const Context& ctx, uint64_t id);

  // Claims this process holds: the renewer renews while there are any.
  void Held(int delta);

 private:
  void Renew();

  std::shared_ptr<framework::database::DB> db_;
  const std::string process_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_owner_ = 0;
  int held_ = 0;
  // Rows whose release failed: removed at the next renewal.
  std::vector<std::pair<std::string, std::vector<std::string>>> unreleased_;
  bool stop_ = false;
  std::thread renewer_;
};

}  // namespace velk::service
