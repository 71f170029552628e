#pragma once
// The logger of one repository operation: the default logger with "method" and the operation's
// own fields, bound to the call's context. Nothing is built for a level that is off.
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/logger/logger.h"

namespace velk::infra {

class OpLog {
 public:
  OpLog(const Context& ctx, std::string_view method, std::vector<framework::logger::Attr> fields = {})
      : ctx_(ctx), log_(framework::logger::Default()), method_(method), fields_(std::move(fields)) {}

  bool DebugOn() const { return log_.Enabled(framework::logger::Level::Debug); }

  void Debug(std::string_view msg) const {
    if (DebugOn()) Emit(framework::logger::Level::Debug, msg, {});
  }
  // The message carries the failure's text; the line adds where it was logged.
  void Error(std::string_view msg, std::source_location where = std::source_location::current()) const {
    if (!log_.Enabled(framework::logger::Level::Error)) return;
    Emit(framework::logger::Level::Error, msg, {framework::logger::Caller(where)});
  }

 private:
  void Emit(framework::logger::Level level, std::string_view msg, std::vector<framework::logger::Attr> extra) const {
    std::vector<framework::logger::Attr> attrs;
    attrs.reserve(1 + fields_.size() + extra.size());
    attrs.push_back(framework::logger::String("method", std::string(method_)));
    attrs.insert(attrs.end(), fields_.begin(), fields_.end());
    for (auto& a : extra) attrs.push_back(std::move(a));
    log_.Log(ctx_, level, msg, std::move(attrs));
  }

  const Context& ctx_;
  framework::logger::Logger log_;
  std::string_view method_;
  std::vector<framework::logger::Attr> fields_;
};

}  // namespace velk::infra
