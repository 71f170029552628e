#pragma once
// The key families this server fills from a source of its own (a database row, a backend's
// answer). They are all the clean-up after a new Redis instance removes: a read fills them again.
// Records kept only in the cache, and keys of other programs, are never among them, whatever their
// values look like.
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velk::framework::cache {

class Families {
 public:
  Families() = default;
  Families(std::initializer_list<std::string_view> prefixes, std::initializer_list<std::string_view> keys = {});
  Families(const Families& other);
  Families& operator=(const Families& other) = delete;

  // Every key that starts with `prefix`; the one key `key`.
  void AddPrefix(std::string_view prefix);
  void AddKey(std::string_view key);
  // `key` as the cache's callers name it, without the cache's configured prefix.
  bool Holds(std::string_view key) const;
  bool Empty() const;
  // Prefixes end with '*', for a log line.
  std::vector<std::string> Names() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> prefixes_;
  std::set<std::string, std::less<>> keys_;
};

// The families declared by this process's code (Fills): what a cache built without a list of its
// own cleans up.
Families& DeclaredFamilies();

// Declared at namespace scope by the code that fills a family, beside the family's key names, so
// that the clean-up knows it: `const cache::Fills kFills({"instruction:id:"});`.
struct Fills {
  Fills(std::initializer_list<std::string_view> prefixes, std::initializer_list<std::string_view> keys = {});
};

// Whether a Redis key is a cache entry, or a fill generation, of one of `families` behind
// `prefix` (matched at the start of the key only).
bool OfFamilies(const Families& families, std::string_view prefix, std::string_view rkey);

}  // namespace velk::framework::cache
