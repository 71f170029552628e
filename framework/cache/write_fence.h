#pragma once
// One write's fence over the cache keys it invalidates (Cache::Fence): taken before the
// statements, released when they are final, so no fill made from the former rows can land after
// the write has answered.
#include <memory>
#include <string>
#include <vector>

#include "framework/cache/cache.h"
#include "framework/context/context.h"
#include "framework/errors/error.h"

namespace velk::framework::database {
class ExtContext;
}

namespace velk::framework::cache {

class WriteFence {
 public:
  // Fences the keys. A failure leaves nothing behind, and the write must not go on. With no cache
  // there is nothing to fence.
  static Result<WriteFence> Take(const Context& ctx, std::shared_ptr<Cache> cache,
                                 std::shared_ptr<database::ExtContext> ext, std::vector<std::string> keys);

  WriteFence(WriteFence&& other) noexcept;
  WriteFence& operator=(WriteFence&&) = delete;
  WriteFence(const WriteFence&) = delete;
  WriteFence& operator=(const WriteFence&) = delete;
  // Hands the release to the executor: at once outside a transaction, after its end inside one.
  ~WriteFence();

 private:
  WriteFence(std::shared_ptr<Cache> cache, std::shared_ptr<database::ExtContext> ext, std::vector<std::string> keys)
      : cache_(std::move(cache)), ext_(std::move(ext)), keys_(std::move(keys)) {}

  std::shared_ptr<Cache> cache_;
  std::shared_ptr<database::ExtContext> ext_;
  std::vector<std::string> keys_;
};

}  // namespace velk::framework::cache
