#pragma once
// A lock shared by every instance of the server through Redis: one key per lock name, set only
// when absent and with an expiry, so a crashed holder frees it by the expiry alone. Each acquired
// lock has a watcher that removes the key, only while it still holds this lock's value, when the
// holder releases it or its timeout passes.
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/redis/connector.h"
#include "framework/redis/errors.h"

namespace velk::framework::distributed {

// "redis operator failed"
using redis::ErrRedisOperatorFailed;

struct RedisLockerConfig {
  std::string RedisKeyPrefix = "TessalyLocker:";
  std::chrono::nanoseconds LockDefaultTimeout = std::chrono::seconds(10);  // key expiry and watcher deadline
  std::chrono::nanoseconds BlockedGetInterval = std::chrono::milliseconds(100);
};
RedisLockerConfig DefaultRedisLockerConfig();

struct Options {
  std::chrono::nanoseconds timeout{};
  std::chrono::nanoseconds blockRetryInterval{};
  std::chrono::nanoseconds redisTimeout{};  // when positive and shorter than timeout, bounds the acquisition
};
using Option = std::function<void(Options&)>;
Option WithTimeout(std::chrono::nanoseconds timeout);
Option WithBlockRetryInterval(std::chrono::nanoseconds interval);

class Lock {
 public:
  virtual ~Lock() = default;
  // Whether Release has been called (a lock that timed out stays unreleased).
  virtual bool IsRelease() const = 0;
  // True on the first call, which lets the watcher remove the key; false afterwards.
  virtual bool Release() = 0;
};

class Generator {
 public:
  virtual ~Generator() = default;
  // One attempt: the lock, or nullptr without error when another holder has the key.
  virtual Result<std::shared_ptr<Lock>> GetLock(const Context& ctx) = 0;
  // Attempts every blockRetryInterval until acquired, failed, or the context ends (its error).
  virtual Result<std::shared_ptr<Lock>> GetLockBlocked(const Context& ctx) = 0;
};

class Factory {
 public:
  virtual ~Factory() = default;
  // The generator of the lock "RedisKeyPrefix + name". No Redis work.
  virtual std::shared_ptr<Generator> Give(const std::string& name, std::initializer_list<Option> opts = {}) = 0;
};

// No settings means DefaultRedisLockerConfig(). Watchers of locks still held when the factory and
// its generators are gone stop waiting and leave their keys to expire.
std::shared_ptr<Factory> NewRedisLockerFactory(std::optional<RedisLockerConfig> cfg,
                                               std::shared_ptr<redis::Connector> connector);

}  // namespace velk::framework::distributed
