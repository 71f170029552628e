#pragma once
// One write's fence over the cache keys it invalidates (Cache::Fence): taken before the
// statements, released when they are final, so no fill made from the former rows can land after
// the write has answered. A release Redis does not take is owed (Cache::Owe) and paid once Redis
// answers again.
#include <memory>
#include <string>
#include <vector>

#include "framework/cache/cache.h"
#include "framework/database/settle.h"
#include "framework/context/context.h"
#include "framework/errors/error.h"

namespace velk::framework::database {
class ExtContext;
}

namespace velk::framework::cache {

class WriteFence {
 public:
  // For writes that must not go on unless the keys are fenced: a failure lifts what it set (or
  // owes that) and the write must stop. With no cache there is nothing to fence.
  static Result<WriteFence> Take(const Context& ctx, std::shared_ptr<Cache> cache,
                                 std::shared_ptr<database::ExtContext> ext, std::vector<std::string> keys);
  // For writes the cache must never fail: when the keys cannot be fenced the write goes on
  // (Failure() tells why), and their invalidation once it is final is owed until Redis answers.
  static WriteFence TakeOrOwe(const Context& ctx, std::shared_ptr<Cache> cache,
                              std::shared_ptr<database::ExtContext> ext, std::vector<std::string> keys);

  WriteFence(WriteFence&& other) noexcept;
  WriteFence& operator=(WriteFence&&) = delete;
  WriteFence(const WriteFence&) = delete;
  WriteFence& operator=(const WriteFence&) = delete;
  // Hands the release to the executor: at once outside a transaction, after its end inside one;
  // a commit of this write that went out without its answer holds the release until its outcome
  // is final, so that an entry filled meanwhile cannot outlive a change that lands late.
  ~WriteFence();

  // Why the keys are not fenced (TakeOrOwe only); empty when they are.
  const Error& Failure() const { return failure_; }

 private:
  WriteFence(std::shared_ptr<Cache> cache, std::shared_ptr<database::ExtContext> ext, std::vector<std::string> keys,
             std::string writer, Error failure)
      : cache_(std::move(cache)),
        ext_(std::move(ext)),
        keys_(std::move(keys)),
        writer_(std::move(writer)),
        failure_(std::move(failure)),
        since_(database::DoubtMark()) {}

  std::shared_ptr<Cache> cache_;
  std::shared_ptr<database::ExtContext> ext_;
  std::vector<std::string> keys_;
  std::string writer_;
  Error failure_;
  uint64_t since_;  // the commits in doubt before the write's statements (database::DoubtMark)
};

}  // namespace velk::framework::cache
