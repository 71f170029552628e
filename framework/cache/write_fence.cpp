#include "framework/cache/write_fence.h"

#include "framework/database/ext_context.h"
#include "framework/logger/logger.h"

namespace velk::framework::cache {

namespace {

void ReleaseNow(const std::shared_ptr<Cache>& cache, const std::vector<std::string>& keys) {
  // The request may be over by the time a transaction ends: the release runs on its own.
  auto st = cache->Release(Context::Background(), keys);
  if (!st) {
    std::string names;
    for (const auto& k : keys) names += (names.empty() ? "" : ",") + k;
    // The fence lapses by itself; until then the keys are only read from the database.
    logger::Default().Log(Context::Background(), logger::Level::Error, "release cache write fence failed",
                          {logger::Err(st.error()), logger::String("keys", names), logger::Caller()});
  }
}

}  // namespace

Result<WriteFence> WriteFence::Take(const Context& ctx, std::shared_ptr<Cache> cache,
                                    std::shared_ptr<database::ExtContext> ext, std::vector<std::string> keys) {
  if (!cache || keys.empty()) return WriteFence(nullptr, nullptr, {});
  if (auto st = cache->Fence(ctx, keys); !st) return Fail(st.error());
  return WriteFence(std::move(cache), std::move(ext), std::move(keys));
}

WriteFence::WriteFence(WriteFence&& other) noexcept
    : cache_(std::move(other.cache_)), ext_(std::move(other.ext_)), keys_(std::move(other.keys_)) {
  other.cache_.reset();
  other.ext_.reset();
}

WriteFence::~WriteFence() {
  if (!cache_) return;
  auto release = [cache = std::move(cache_), keys = std::move(keys_)] { ReleaseNow(cache, keys); };
  if (ext_) {
    ext_->OnSettled(std::move(release));
  } else {
    release();
  }
}

}  // namespace velk::framework::cache
