#pragma once
// The logger of one operation (of a service or a repository): the default logger with "method" and
// the operation's fields, bound to the call's context. Nothing is built for a level that is off.
// Like a logger's bound attributes, a long field is written at full length (kMaxValueBytes) on the
// operation's first line only and cut to kRepeatedValueBytes on the later ones.
#include <atomic>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/logger/cut.h"
#include "framework/logger/logger.h"

namespace velk::framework::logger {

class OperationLog {
 public:
  static constexpr std::string_view kItemsLeft = "the request is over, items left undone";

  OperationLog(const Context& ctx, std::string_view method, std::vector<Attr> fields = {})
      : ctx_(ctx), log_(Default()), method_(method), fields_(std::move(fields)) {}

  bool DebugOn() const { return log_.Enabled(Level::Debug); }
  void Debug(std::string_view msg) const {
    if (DebugOn()) Emit(Level::Debug, msg, {});
  }
  // The message carries the failure's text; the line adds where it was logged.
  void Error(std::string_view msg, std::source_location where = std::source_location::current()) const {
    if (log_.Enabled(Level::Error))
      Emit(Level::Error, msg, {Caller(where)});
  }
  // For a loop over the request's items: see MoreItems below.
  bool MoreItems(size_t left) const {
    const ::velk::Error done = ctx_.Err();
    if (!done) return true;
    Emit(Level::Warn, kItemsLeft, {Uint("left", left), Err(done)});
    return false;
  }
  // The operation's logger as a value, for the backend error translation.
  ::velk::framework::logger::Logger Logger() const {
    std::vector<Attr> attrs{String("method", std::string(method_))};
    attrs.insert(attrs.end(), fields_.begin(), fields_.end());
    return log_.With(std::move(attrs));
  }

 private:
  void Emit(Level level, std::string_view msg, std::vector<Attr> extra) const {
    std::vector<Attr> attrs;
    attrs.reserve(1 + fields_.size() + extra.size());
    attrs.push_back(String("method", std::string(method_)));
    if (shown_.exchange(true, std::memory_order_relaxed)) {
      for (const auto& f : fields_) attrs.push_back(Repeated(f));
    } else {
      attrs.insert(attrs.end(), fields_.begin(), fields_.end());
    }
    for (auto& a : extra) attrs.push_back(std::move(a));
    log_.Log(ctx_, level, msg, std::move(attrs));
  }

  const Context& ctx_;
  ::velk::framework::logger::Logger log_;
  std::string_view method_;
  std::vector<Attr> fields_;
  mutable std::atomic<bool> shown_{false};
};

// For a loop that calls out once per item of a request: false once the request is over (its
// deadline passed or it was cancelled), after one line saying how many items were left. The items
// after that would each fail and log, long after the answer went out.
inline bool MoreItems(const Context& ctx, const Logger& log, size_t left) {
  const ::velk::Error done = ctx.Err();
  if (!done) return true;
  log.Log(ctx, Level::Warn, OperationLog::kItemsLeft, {Uint("left", left), Err(done)});
  return false;
}

}  // namespace velk::framework::logger
