/*
 * Keeps a process-wide map from key to a type-erased object, guarded by one mutex. Lookups return
 * a copy of the std::any, made under the lock.
 */
#include "framework/redis/registry.h"

#include <map>
#include <mutex>

namespace velk::framework::redis {

namespace {
struct Registry {
  std::mutex mu;
  std::map<std::string, std::any> conns;
};
Registry& TheRegistry() {
  static Registry r;
  return r;
}
}  // namespace

std::pair<std::any, bool> GetConnFromPool(const std::string& key) {
  auto& r = TheRegistry();
  std::lock_guard lk(r.mu);
  auto it = r.conns.find(key);
  if (it == r.conns.end()) return {std::any(), false};
  return {it->second, true};
}

void StoreConnToPool(const std::string& key, std::any conn) {
  auto& r = TheRegistry();
  std::lock_guard lk(r.mu);
  r.conns[key] = std::move(conn);
}

void CleanConnPool(const std::string& key) {
  // Declared before the lock, so the removed object is destroyed after the mutex is released and
  // its destructor does not hold up other users.
  std::any drop;
  auto& r = TheRegistry();
  std::lock_guard lk(r.mu);
  auto it = r.conns.find(key);
  if (it == r.conns.end()) return;
  drop = std::move(it->second);
  r.conns.erase(it);
}

}  // namespace velk::framework::redis
