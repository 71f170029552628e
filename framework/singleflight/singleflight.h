#pragma once
// In-process duplicate suppression: callers of a key that is already running wait for that run
// and share its outcome. Each run is watched; one that outlives the timeout is logged and its key
// forgotten so later callers start afresh (the late run still answers the callers it has).
#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/context/context.h"
#include "framework/errors/error.h"

namespace velk::framework::singleflight {

struct Config {
  std::chrono::nanoseconds DefaultTimeout = std::chrono::seconds(1);  // key "timeout"
};
Config DefaultConfig();

// What a handler produces: a value and an error, both kept (a value may come with an error).
struct Outcome {
  std::any value;
  Error error;
};
using Handler = std::function<Outcome()>;

struct Options {
  std::chrono::nanoseconds timeout{};
  Context ctx;
  std::string name;
};
using Option = std::function<void(Options&)>;
Option WithContext(Context ctx);

class Result {
 public:
  Result(bool shared, std::any value, velk::Error error)
      : shared_(shared), value_(std::move(value)), error_(std::move(error)) {}
  const velk::Error& Error() const { return error_; }
  bool IsError() const { return static_cast<bool>(error_); }
  bool IsShared() const { return shared_; }
  const std::any& Value() const { return value_; }

 private:
  bool shared_;
  std::any value_;
  velk::Error error_;
};

class SingleFlight {
 public:
  virtual ~SingleFlight() = default;
  virtual Result Do(const std::string& key, const Handler& handler, std::initializer_list<Option> opts = {}) = 0;
};

class Factory {
 public:
  virtual ~Factory() = default;
  virtual std::shared_ptr<SingleFlight> Create(const std::string& name) = 0;
};

std::shared_ptr<Factory> NewSingleFlightFactory(std::optional<Config> cfg = std::nullopt);

}  // namespace velk::framework::singleflight
