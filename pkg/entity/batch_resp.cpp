/*
 * Collects per-key outcomes in two maps and two counters under one lock, which AddResult takes
 * exclusively and the readers share. The counters count calls while the maps keep the last value
 * per key, so adding "a" successfully twice gives Success() 2 but one entry in Successes().
 */
#include "pkg/entity/batch_resp.h"

#include <mutex>

namespace velk::entity {
namespace {

class batchResp final : public BatchResp {
 public:
  void AddResult(const std::string& key, const Error& err, const std::vector<std::string>& texts) override {
    std::unique_lock lk(lock_);
    if (err) {
      errors_[key] = err;
      ++fail_count_;
    } else {
      successes_[key] = texts.empty() ? std::string() : texts.front();
      ++success_count_;
    }
  }
  std::map<std::string, Error> Errors() const override {
    std::shared_lock lk(lock_);
    return errors_;
  }
  bool HasError() const override {
    std::shared_lock lk(lock_);
    return !errors_.empty();
  }
  Error MainError() const override {
    std::shared_lock lk(lock_);
    // The map is ordered, so begin() is the error with the smallest key, not the earliest one:
    // after failures for "b" and then "a" it returns that of "a".
    return errors_.empty() ? Error() : errors_.begin()->second;
  }
  int64_t Success() const override {
    std::shared_lock lk(lock_);
    return success_count_;
  }
  std::map<std::string, std::string> Successes() const override {
    std::shared_lock lk(lock_);
    return successes_;
  }
  int64_t Total() const override {
    std::shared_lock lk(lock_);
    return success_count_ + fail_count_;
  }

 private:
  int64_t success_count_ = 0;
  std::map<std::string, std::string> successes_;
  int64_t fail_count_ = 0;
  std::map<std::string, Error> errors_;
  // Mutable so that the const readers can lock it.
  mutable std::shared_mutex lock_;
};

}  // namespace

std::shared_ptr<BatchResp> NewBatchResp() { return std::make_shared<batchResp>(); }

}  // namespace velk::entity
