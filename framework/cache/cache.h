#pragma once
// The shared cache kept in Redis. Every entry is the whole value of its key, compact JSON
// {"value": <any JSON value>, "expired": <expiry in Unix nanoseconds, 0 for never>}, with a Redis
// time to live to match. Values come back in the generic decoded form: objects, arrays, strings,
// booleans, null, and every number as a double.
#include <chrono>
#include <functional>
#include <initializer_list>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/cache/families.h"
#include "framework/redis/connector.h"
#include "framework/utils/time.h"

namespace velk::framework::cache {

// How long a fence holds when its writer never releases it (a crash, or Redis cut after the write):
// longer than any write takes from its fence to its commit.
inline constexpr std::chrono::seconds kWriteFenceLifetime{60};
// How long a claim of the clean-up after a new Redis instance holds unless its server renews it
// (it does, by time, for as long as it holds the claim): a server that stopped without giving its
// claim up has it taken over after this.
inline constexpr std::chrono::seconds kCleanupLease{30};

// A plain record; its configuration keys are attached elsewhere.
struct Config {
  std::chrono::nanoseconds Timeout = std::chrono::milliseconds(200);  // deadline of each operation's Redis work
  std::chrono::nanoseconds Validity = std::chrono::hours(24);         // lifetime of an entry without its own
  std::string Prefix = "{APP_NAME}:";                                 // put before every key as it is
  std::string ErrorLogLevel = "warn";  // "debug", "info", "warn", "error" in any case; anything else: error
  std::chrono::nanoseconds FenceLifetime = kWriteFenceLifetime;  // not configurable: shorter only in tests
  std::chrono::milliseconds CleanupLease = kCleanupLease;          // not configurable: shorter only in tests
  // The key families the clean-up after a new Redis instance removes; none given: those the
  // process's code declares (DeclaredFamilies).
  std::shared_ptr<const Families> Filled;
};

// "key is not exists in cache": a missing or expired entry.
const Error& ErrKeyNotExists();
bool IsNotExistsErr(const Error& e);

struct Options {
  std::chrono::nanoseconds timeout{};
  utils::Time expired;  // the zero instant means never
  std::string prefix;
};
using Option = std::function<void(Options&)>;
// The entry expires `validity` after the moment the option is applied.
Option WithCacheValidity(std::chrono::nanoseconds validity);

struct OptionalValue {
  bool Exists = false;
  boost::json::value Value;  // null when absent
};

using OptionList = std::initializer_list<Option>;

// Taken before a cache-aside read goes to the source; a fill made with it lands only when no
// write has touched the key since.
struct FillTicket {
  bool Usable = false;  // false while a write is under way or when Redis did not answer: do not fill
  std::string Generation;
  Error Failure;  // why there is none when Redis did not answer; empty when a write holds the key
};

// Where invalidations still owed when a process stops wait for the next start: a table of the
// database every server shares (NewDebtTable). One debt is one owed Redis key and the writers whose
// fences its payment lifts.
class DebtStore {
 public:
  struct Debt {
    int64_t id = 0;  // the store's own; 0 for one not kept yet
    std::string key;
    std::vector<std::string> writers;
  };
  virtual ~DebtStore() = default;
  // Ids from `first` to `last`.
  struct IdRange {
    int64_t first = 0, last = 0;
  };
  virtual Status Keep(const Context& ctx, const std::vector<Debt>& debts) = 0;
  // The oldest `limit` debts kept with an id above `after` or in one of `also`, by id. Ids grow
  // with each debt kept.
  virtual Result<std::vector<Debt>> Load(const Context& ctx, int64_t after, const std::vector<IdRange>& also,
                                         size_t limit) = 0;
  virtual Status Remove(const Context& ctx, const std::vector<int64_t>& ids) = 0;
};

// Which Redis instance each place (a node's address, or the master of a sentinel group) last was,
// kept where every server sharing it reads it (NewInstanceTable), and who removes a new instance's
// restored entries.
class InstanceStore {
 public:
  enum class Claim {
    kKnown,  // the instance recorded (now, when none was), its restored entries removed: nothing to do
    kMine,   // another instance than recorded, or a clean-up left by its cleaner: this process cleans it
    kTaken,  // another server is removing its entries now
  };
  virtual ~InstanceStore() = default;
  // Whether the store can be used at all: fails with ErrNoInstanceStore() (wrapping the cause)
  // when its table is not there, with another error when that cannot be told now.
  virtual Status Check(const Context& ctx) = 0;
  // Compares `run_id` with the place's record: none is recorded as it is; another instance is
  // recorded with `cleaner` as the one that removes its entries, for `lease` unless renewed.
  virtual Result<Claim> Take(const Context& ctx, const std::string& place, const std::string& run_id,
                             const std::string& cleaner, std::chrono::milliseconds lease) = 0;
  // Renews the claim for `lease` from now: false when it is not `cleaner`'s any more (another
  // server took it over, or another instance was recorded since).
  virtual Result<bool> Renew(const Context& ctx, const std::string& place, const std::string& run_id,
                             const std::string& cleaner, std::chrono::milliseconds lease) = 0;
  // Records the clean-up done: false when the claim was not `cleaner`'s any more.
  virtual Result<bool> Cleaned(const Context& ctx, const std::string& place, const std::string& run_id,
                               const std::string& cleaner) = 0;
};

// What InstanceStore::Check fails with when the store is not there at all (a database not
// upgraded yet): "the table of redis instances is missing".
const Error& ErrNoInstanceStore();

class Cache {
 public:
  virtual ~Cache() = default;
  // Deletes the key; a missing key is no error.
  virtual Status Clear(const Context& ctx, const std::string& key, OptionList opts = {}) = 0;
  // True for a live entry; false without error for a missing or expired one.
  virtual Result<bool> Exists(const Context& ctx, const std::string& key, OptionList opts = {}) = 0;
  // ErrKeyNotExists() for a missing or expired entry.
  virtual Result<boost::json::value> Get(const Context& ctx, const std::string& key, OptionList opts = {}) = 0;
  // One DEL per key in one pipeline; the first failing command's error.
  virtual Status MultiClear(const Context& ctx, const std::vector<std::string>& keys, OptionList opts = {}) = 0;
  // One element per key, in key order; an element is absent when its entry is missing, expired or
  // unreadable. Fails only when Redis could not be reached.
  virtual Result<std::vector<OptionalValue>> MultiGet(const Context& ctx, const std::vector<std::string>& keys,
                                                      OptionList opts = {}) = 0;
  // Writes every entry in one pipeline with one expiry; when a value cannot be encoded nothing is
  // written.
  virtual Status MultiSet(const Context& ctx, const std::map<std::string, boost::json::value>& values,
                          OptionList opts = {}) = 0;
  // Writes the entry; an expiry already passed writes nothing and is no error.
  virtual Status Set(const Context& ctx, const std::string& key, const boost::json::value& value,
                     OptionList opts = {}) = 0;

  // Cache-aside fills that cannot outlive a write. A reader that missed takes a ticket, reads the
  // source, then fills with the ticket: the entry is written only when the key is not fenced and
  // has been neither fenced nor released since the ticket. A writer fences its keys before it
  // changes the source (deleting the entries) and releases them once the change is committed or
  // rolled back (deleting the entries again). Each writer's fence is its own, named by `writer`:
  // only its release lifts it, and left unreleased it lapses kWriteFenceLifetime after it was
  // taken, whatever later writers of the key do; that bounds how long a key may go uncached, never
  // what a read may return. Long key lists go in chunks, each under the operation's deadline, so
  // the whole deadline grows with the list.
  virtual FillTicket Ticket(const Context& ctx, const std::string& key, OptionList opts = {}) = 0;
  // True when the entry was written; false when the ticket was overtaken by a write.
  virtual Result<bool> Fill(const Context& ctx, const std::string& key, const FillTicket& ticket,
                            const boost::json::value& value, OptionList opts = {}) = 0;
  virtual Status Fence(const Context& ctx, const std::string& writer, const std::vector<std::string>& keys,
                       OptionList opts = {}) = 0;
  virtual Status Release(const Context& ctx, const std::string& writer, const std::vector<std::string>& keys,
                         OptionList opts = {}) = 0;
  // Invalidations that could not reach Redis: the process pays them (deletes the entries, renews
  // their generations and lifts the writer's fences) as soon as Redis answers again, and once more
  // a second later for a fence that Redis ran late, and reads those keys from the source until
  // then. At most kMaxOwedKeys keys are owed; beyond that a debt
  // is dropped with an error line, and its entry may be read stale until it expires. The writers
  // whose fences a payment lifts are bounded too, per key and in all; the fence of a writer left
  // out lapses on its own, keeping its key uncached until then. A debt
  // still owed when the cache is destroyed gets one last try, and what stays unpaid is logged.
  virtual void Owe(const std::string& writer, const std::vector<std::string>& keys, OptionList opts = {}) = 0;
  // How many keys are owed now.
  virtual size_t Owed() const = 0;
  // Debts still owed at a stop go to `store` (FinishDebts), and the debts it holds, left by servers
  // that stopped owing them, are taken on now and paid like this process's own, each removed from
  // the store once paid. Called once, at start.
  virtual void KeepDebtsIn(std::shared_ptr<DebtStore> store) = 0;
  // Every Redis instance met from now on is compared with the one `store` recorded last, by any
  // server: another one has the entries of the filled families removed, once between the servers
  // sharing the store, and the others read the source until that is done; with none recorded the
  // instance met is recorded as it is.
  // Without a store only a change this process sees itself counts. Called once, at start, before
  // KeepDebtsIn. A store that is not there is left out with a warning; one that does not answer
  // now is asked again, and the filled families are read from the source until it has answered.
  virtual void KeepInstancesIn(std::shared_ptr<InstanceStore> store) { (void)store; }
  // At a stop: ends the payer, pays what Redis takes now, and keeps what stays owed in the store
  // for the next start, with one line saying how many (an error line naming some when they cannot
  // be kept). The cache stays usable meanwhile; the destructor does this again for what was owed
  // since.
  virtual void FinishDebts() = 0;
};

// The most keys whose invalidation the process keeps owing.
inline constexpr size_t kMaxOwedKeys = 100000;

// A name no other writer or generation ever had: a random prefix of this process and a count.
std::string UniqueToken();

// The settings are required.
std::shared_ptr<Cache> NewRedisCache(const Config& cfg, std::shared_ptr<redis::Connector> connector);

// The stored form of an entry (exposed for tests and tools).
Result<std::string> EncodeEntry(const boost::json::value& value, int64_t expired);
struct Entry {
  boost::json::value value;
  int64_t expired = 0;
};
Result<Entry> DecodeEntry(std::string_view bytes);
// The name of one of a key's companions (its generation, its fences), in the key's own cluster
// slot whatever bytes the key holds (exposed for tests and tools).
std::string CompanionKey(std::string_view key, std::string_view suffix);

}  // namespace velk::framework::cache
