#pragma once
// The clean-up after Redis comes back as another instance (restarted from saved data, restored,
// failed over), part of the Redis cache (cache.cpp), whose payer runs it: which instance each
// Redis place is, compared with the one the instance store recorded last; the claim of a new
// instance's clean-up between the servers sharing the store, kept under a lease renewed by time
// for as long as it is held; and the scan that removes the entries of the filled families.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "framework/cache/cache.h"
#include "framework/cache/families.h"
#include "framework/context/context.h"
#include "framework/redis/connector.h"

namespace velk::framework::cache {

// What the clean-up asks of the cache it belongs to.
class CleanupHost {
 public:
  virtual ~CleanupHost() = default;
  // Runs Redis work as every cache operation does, noting the instances it meets.
  virtual Status Talk(const Context& dctx, const redis::Executor& exec) = 0;
  // Takes on what stopped servers left owed and pays every debt due: a removal starts only then.
  // `seen` is set to the count of debts taken on so far.
  virtual Status PayAllDue(uint64_t& seen) = 0;
  // Pays what was owed since the count `seen` (moved on), between the pages of a removal.
  virtual Status PayOwedSince(uint64_t& seen) = 0;
  // Wakes the payer, which settles the instances met (InstanceCleanup::Settle).
  virtual void Wake() = 0;
};

class InstanceCleanup {
 public:
  // How often the payer asks again about a clean-up another server runs.
  static constexpr std::chrono::milliseconds kPoll{250};

  // Removes the keys of `families` behind `prefix`; each page of removals has `timeout` and a
  // second more. A claim is renewed every sixth of `lease`.
  InstanceCleanup(CleanupHost& host, const Families& families, std::string prefix, std::chrono::nanoseconds timeout,
                  std::chrono::milliseconds lease);
  ~InstanceCleanup();
  InstanceCleanup(const InstanceCleanup&) = delete;
  InstanceCleanup& operator=(const InstanceCleanup&) = delete;

  // Cache::KeepInstancesIn.
  void KeepIn(std::shared_ptr<InstanceStore> store);
  // After each Redis call, on the client it ran on: the instances it met since.
  void Notice(redis::Client& c);
  // After each Redis call, `answered` when Redis answered it: an instance met for the first time is
  // claimed at once, unless the store did not answer last time (the payer asks it again then,
  // and no caller waits for it).
  void AfterTalk(bool answered) {
    if (answered && unclaimed_.load(std::memory_order_acquire) && !claim_failing_.load()) ClaimPending(false);
  }

  // An instance met is not settled yet.
  bool Purging() const { return unsettled_.load(std::memory_order_acquire); }
  // A key the clean-up removes: an entry or a fill generation of a filled family.
  bool Cleans(std::string_view rkey) const { return OfFamilies(families_, prefix_, rkey); }
  // Not read from Redis now: a key the clean-up of an unsettled instance removes.
  bool Held(std::string_view rkey) const { return Purging() && Cleans(rkey); }
  // Counts the instances met that needed settling.
  uint64_t Epoch() const { return epoch_.load(); }

  // Settles the instances met: claims them, and removes the entries of those this process is to
  // clean up, after paying every invalidation owed. Those another server cleans up are asked
  // about again. Fails when something must be tried again.
  Status Settle();
  // Ends a removal under way and the renewal of claims; nothing is claimed or removed from now on.
  void Stop();
  // At a stop: a clean-up this process claimed and did not finish is left to the next server at
  // once, instead of when its lease lapses.
  void LeaveClaims();

 private:
  // The Redis instances met, and what is known of them.
  struct Sighted {
    std::mutex mu;
    std::shared_ptr<InstanceStore> store;
    bool checked = false;                                // the store answered that it is there
    uint64_t sightings = 0;                              // the client's count as last looked at
    std::map<std::string, std::string> known;            // place: run_id settled
    std::map<std::string, std::string> pending;          // place: run_id to settle
    std::map<std::string, InstanceStore::Claim> claims;  // of the pending: what the store said
    std::set<std::string> changed;                       // of the pending: met as another instance by this process
  };
  using Places = std::map<std::string, std::string>;

  void ClaimPending(bool again);
  // Whether a place waits for the store's answer (not claimed yet, or cleaned up by another server).
  bool Asking();
  void DropStore(const Error& why);
  // `seen`: the count of debts taken on when everything due was paid.
  Status Remove(const Places& mine, uint64_t seen);
  // The instances whose clean-up this process has claimed, and the store (null for none).
  Places Claimed(std::shared_ptr<InstanceStore>& store);
  void EnsureKeeper();
  void KeepLeases();
  void RenewClaims();
  void Lost(const std::string& place, const std::string& run_id);
  void UpdateFlags();  // the caller holds inst_.mu

  CleanupHost& host_;
  const Families& families_;
  const std::string prefix_;
  const std::chrono::nanoseconds timeout_;
  const std::chrono::milliseconds lease_;
  const std::chrono::milliseconds renew_every_;
  const std::string cleaner_;  // this process's name in the instance store

  Sighted inst_;
  std::mutex claim_mu_;                    // one claim at a time
  std::atomic<int64_t> claim_after_{0};    // steady-clock ticks: no claim sooner after a failure
  std::atomic<bool> claim_failing_{false};
  std::atomic<uint64_t> sightings_seen_{0};  // inst_.sightings, read without the lock
  std::atomic<bool> unsettled_{false};       // an instance met is not settled yet
  std::atomic<bool> unclaimed_{false};       // and the store has not been asked about it
  std::atomic<uint64_t> epoch_{0};

  // The store's calls on this process's claims (renewals, the record of a clean-up done), one at
  // a time, so that a renewal never follows the record.
  std::mutex lease_mu_;
  std::atomic<bool> renew_failing_{false};

  std::mutex run_mu_;
  bool stopped_ = false;
  framework::context::CancelFunc cancel_;  // ends the removal under way
  bool taken_over_ = false;               // it was ended because another server has the claim now
  std::atomic<bool> stopping_{false};

  std::mutex keep_mu_;
  std::condition_variable keep_cv_;
  bool keep_stop_ = false;
  std::thread keeper_;  // renews the claims held
};

}  // namespace velk::framework::cache
