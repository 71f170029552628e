#include "framework/cache/write_fence.h"

#include "framework/database/ext_context.h"
#include "framework/logger/logger.h"

namespace velk::framework::cache {

namespace {

std::string Names(const std::vector<std::string>& keys) {
  std::string names;
  size_t n = 0;
  for (const auto& k : keys) {
    if (n++ == 20) {
      names += ",...";
      break;
    }
    names += (names.empty() ? "" : ",") + k;
  }
  return names;
}

// Lifts the writer's fences, deleting the entries and renewing their generations; what Redis does
// not take is owed. `tried` false: Redis has just gone unanswered, so the debt is taken on at once.
void ReleaseNow(const std::shared_ptr<Cache>& cache, const std::string& writer, const std::vector<std::string>& keys,
                bool tried) {
  if (tried) {
    // The request may be over by the time a transaction ends: the release runs on its own.
    auto st = cache->Release(Context::Background(), writer, keys);
    if (st) return;
    logger::Default().Log(Context::Background(), logger::Level::Error, "release cache write fence failed",
                          {logger::Err(st.error()), logger::String("keys", Names(keys)), logger::Caller()});
  }
  cache->Owe(writer, keys);
}

}  // namespace

Result<WriteFence> WriteFence::Take(const Context& ctx, std::shared_ptr<Cache> cache,
                                    std::shared_ptr<database::ExtContext> ext, std::vector<std::string> keys) {
  if (!cache || keys.empty()) return WriteFence(nullptr, nullptr, {}, {}, {});
  std::string writer = UniqueToken();
  if (auto st = cache->Fence(ctx, writer, keys); !st) {
    // Part of the keys may be fenced, or be fenced by a script Redis runs late: lifting them all
    // is owed at once, as Redis has just failed this writer.
    ReleaseNow(cache, writer, keys, false);
    return Fail(st.error());
  }
  return WriteFence(std::move(cache), std::move(ext), std::move(keys), std::move(writer), {});
}

WriteFence WriteFence::TakeOrOwe(const Context& ctx, std::shared_ptr<Cache> cache,
                                 std::shared_ptr<database::ExtContext> ext, std::vector<std::string> keys) {
  if (!cache || keys.empty()) return WriteFence(nullptr, nullptr, {}, {}, {});
  std::string writer = UniqueToken();
  Error failure;
  if (auto st = cache->Fence(ctx, writer, keys); !st) failure = st.error();
  return WriteFence(std::move(cache), std::move(ext), std::move(keys), std::move(writer), std::move(failure));
}

WriteFence::WriteFence(WriteFence&& other) noexcept
    : cache_(std::move(other.cache_)),
      ext_(std::move(other.ext_)),
      keys_(std::move(other.keys_)),
      writer_(std::move(other.writer_)),
      failure_(std::move(other.failure_)),
      since_(other.since_) {
  other.cache_.reset();
  other.ext_.reset();
}

WriteFence::~WriteFence() {
  if (!cache_) return;
  auto release = database::AfterDoubts(
      since_, [cache = std::move(cache_), writer = std::move(writer_), keys = std::move(keys_), tried = !failure_] {
        ReleaseNow(cache, writer, keys, tried);
      });
  if (ext_) {
    ext_->OnSettled(std::move(release));
  } else {
    release();
  }
}

}  // namespace velk::framework::cache
