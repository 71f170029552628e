/*
 * Keeps sets of cache key names and prefixes, and decides whether a Redis key belongs to one.
 * Fills objects add to the one set that DeclaredFamilies() returns; other sets can be built or
 * copied on their own, each behind its own mutex. OfFamilies cuts the configured prefix off a
 * Redis key, and for a generation first unwraps the name of its entry, before it asks Holds.
 */
#include "framework/cache/families.h"

#include "framework/cache/cache.h"

namespace velk::framework::cache {

Families::Families(std::initializer_list<std::string_view> prefixes, std::initializer_list<std::string_view> keys) {
  for (auto p : prefixes) AddPrefix(p);
  for (auto k : keys) AddKey(k);
}

// Only the source is locked: no other thread can see the new object yet, and it starts with a
// mutex of its own.
Families::Families(const Families& other) {
  std::lock_guard lk(other.mu_);
  prefixes_ = other.prefixes_;
  keys_ = other.keys_;
}

void Families::AddPrefix(std::string_view prefix) {
  if (prefix.empty()) return;  // would name every key
  std::lock_guard lk(mu_);
  for (const auto& p : prefixes_)
    if (p == prefix) return;
  prefixes_.emplace_back(prefix);
}

void Families::AddKey(std::string_view key) {
  if (key.empty()) return;
  std::lock_guard lk(mu_);
  keys_.emplace(key);
}

bool Families::Holds(std::string_view key) const {
  std::lock_guard lk(mu_);
  if (keys_.find(key) != keys_.end()) return true;
  for (const auto& p : prefixes_)
    if (key.starts_with(p)) return true;
  return false;
}

bool Families::Empty() const {
  std::lock_guard lk(mu_);
  return prefixes_.empty() && keys_.empty();
}

std::vector<std::string> Families::Names() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& p : prefixes_) out.push_back(p + "*");
  out.insert(out.end(), keys_.begin(), keys_.end());
  return out;
}

Families& DeclaredFamilies() {
  // Built on the first call, so a Fills at namespace scope can add to it whatever order the source
  // files are initialised in.
  static Families declared;
  return declared;
}

Fills::Fills(std::initializer_list<std::string_view> prefixes, std::initializer_list<std::string_view> keys) {
  for (auto p : prefixes) DeclaredFamilies().AddPrefix(p);
  for (auto k : keys) DeclaredFamilies().AddKey(k);
}

namespace {

constexpr std::string_view kGenerationSuffix = "#generation";

bool EntryOf(const Families& families, std::string_view prefix, std::string_view rkey) {
  return rkey.starts_with(prefix) && families.Holds(rkey.substr(prefix.size()));
}

}  // namespace

bool OfFamilies(const Families& families, std::string_view prefix, std::string_view rkey) {
  if (!rkey.ends_with(kGenerationSuffix)) return EntryOf(families, prefix, rkey);
  // A generation names its key in one of CompanionKey's three forms; each reading is taken only
  // when it gives this very name back.
  std::string_view bare = rkey.substr(0, rkey.size() - kGenerationSuffix.size());
  std::vector<std::string_view> keys{bare};
  // With the prefix "app:", the bare name "{app:user:1}" also gives the reading "app:user:1", and
  // "{x}app:user:1" gives it from behind the first closing brace.
  if (bare.starts_with('{')) {
    if (bare.ends_with('}') && bare.size() > 2) keys.push_back(bare.substr(1, bare.size() - 2));
    if (auto close = bare.find('}'); close != std::string_view::npos) keys.push_back(bare.substr(close + 1));
  }
  for (auto key : keys)
    if (EntryOf(families, prefix, key) && CompanionKey(key, kGenerationSuffix) == rkey) return true;
  return false;
}

}  // namespace velk::framework::cache
