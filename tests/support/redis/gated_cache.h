#pragma once
// A cache over the real Redis with two seams for races and cuts: a gate a fill waits at (so a
// reader's fill can be held until a writer has answered), and a second cache the fences and
// releases can be sent to (one on a closed port, so the write's invalidation fails like Redis cut
// during the write). What a failed release owes is paid by the real cache.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/cache/cache.h"
#include "framework/redis/connector.h"
#include "framework/singleflight/singleflight.h"
#include "tests/support/redis/redis_env.h"

namespace velk::testsupport::redis {

class GatedCache final : public framework::cache::Cache {
 public:
  using Cache = framework::cache::Cache;
  using OptionList = framework::cache::OptionList;

  explicit GatedCache(std::shared_ptr<Cache> real) : real_(std::move(real)) {}

  // The next `fills` fills (later ones pass) stop at the gate until Open(); WaitForFill() returns
  // once one is held.
  void Close(int fills = 1) {
    std::lock_guard lock(mu_);
    closed_ = true;
    to_hold_ = fills;
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      closed_ = false;
    }
    cv_.notify_all();
  }
  bool WaitForFill(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return waiting_ > 0; });
  }
  // Fences (nullptr: none) and releases go to `to` instead of the real cache.
  void SendFencesTo(std::shared_ptr<Cache> to) { fences_ = std::move(to); }
  void SendReleasesTo(std::shared_ptr<Cache> to) { releases_ = std::move(to); }

  Status Clear(const Context& ctx, const std::string& key, OptionList opts = {}) override {
    return real_->Clear(ctx, key, opts);
  }
  Result<bool> Exists(const Context& ctx, const std::string& key, OptionList opts = {}) override {
    return real_->Exists(ctx, key, opts);
  }
  Result<boost::json::value> Get(const Context& ctx, const std::string& key, OptionList opts = {}) override {
    return real_->Get(ctx, key, opts);
  }
  Status MultiClear(const Context& ctx, const std::vector<std::string>& keys, OptionList opts = {}) override {
    return real_->MultiClear(ctx, keys, opts);
  }
  Result<std::vector<framework::cache::OptionalValue>> MultiGet(const Context& ctx,
                                                               const std::vector<std::string>& keys,
                                                               OptionList opts = {}) override {
    return real_->MultiGet(ctx, keys, opts);
  }
  Status MultiSet(const Context& ctx, const std::map<std::string, boost::json::value>& values,
                  OptionList opts = {}) override {
    return real_->MultiSet(ctx, values, opts);
  }
  Status Set(const Context& ctx, const std::string& key, const boost::json::value& value,
             OptionList opts = {}) override {
    Gate();
    return real_->Set(ctx, key, value, opts);
  }
  framework::cache::FillTicket Ticket(const Context& ctx, const std::string& key, OptionList opts = {}) override {
    return real_->Ticket(ctx, key, opts);
  }
  Result<bool> Fill(const Context& ctx, const std::string& key, const framework::cache::FillTicket& ticket,
                    const boost::json::value& value, OptionList opts = {}) override {
    Gate();
    return real_->Fill(ctx, key, ticket, value, opts);
  }
  Status Fence(const Context& ctx, const std::string& writer, const std::vector<std::string>& keys,
               OptionList opts = {}) override {
    return (fences_ ? fences_ : real_)->Fence(ctx, writer, keys, opts);
  }
  Status Release(const Context& ctx, const std::string& writer, const std::vector<std::string>& keys,
                 OptionList opts = {}) override {
    return (releases_ ? releases_ : real_)->Release(ctx, writer, keys, opts);
  }
  // Paid by the real cache, as by the process once Redis answers again.
  void Owe(const std::string& writer, const std::vector<std::string>& keys, OptionList opts = {}) override {
    real_->Owe(writer, keys, opts);
  }
  size_t Owed() const override { return real_->Owed(); }
  void KeepDebtsIn(std::shared_ptr<framework::cache::DebtStore> store) override { real_->KeepDebtsIn(store); }
  void KeepInstancesIn(std::shared_ptr<framework::cache::InstanceStore> store) override {
    real_->KeepInstancesIn(store);
  }
  void FinishDebts() override { real_->FinishDebts(); }

 private:
  // A cache write after a read waits here while the gate is closed.
  void Gate() {
    std::unique_lock lock(mu_);
    if (!closed_ || to_hold_ == 0) return;
    --to_hold_;
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !closed_; });
    --waiting_;
  }

  std::shared_ptr<Cache> real_;
  std::shared_ptr<Cache> fences_, releases_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  int to_hold_ = 0;
  int waiting_ = 0;
};

// A cache on a port nobody listens on: every call fails as when Redis is cut off.
inline std::shared_ptr<framework::cache::Cache> DeadCache() {
  auto rc = SingleConfig();
  rc.Host = "127.0.0.1:" + std::to_string(FreePort());
  rc.Timeout = std::chrono::milliseconds(200);
  framework::cache::Config cfg;
  cfg.Prefix = KeyPrefix();
  cfg.Timeout = std::chrono::milliseconds(200);
  return framework::cache::NewRedisCache(
      cfg, framework::redis::NewConnector(rc, framework::singleflight::NewSingleFlightFactory()));
}

}  // namespace velk::testsupport::redis
