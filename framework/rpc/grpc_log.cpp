/*
 * Registers a callback with gRPC that passes each of its log lines to the default logger, with the
 * source position as an attribute. NewConnByConfig calls RouteGrpcLog before it creates a channel,
 * so lines about that channel are already routed.
 */
#include "framework/rpc/grpc_log.h"

#include <grpc/support/log.h>

#include <mutex>
#include <string>
#include <string_view>

#include "framework/logger/logger.h"

namespace velk::framework::rpc {

namespace {

namespace lg = logger;

void ToStructuredLog(gpr_log_func_args* args) {
  // Stays in force for a severity the switch does not list.
  lg::Level level = lg::Level::Error;
  switch (args->severity) {
    case GPR_LOG_SEVERITY_DEBUG: level = lg::Level::Debug; break;
    case GPR_LOG_SEVERITY_INFO: level = lg::Level::Info; break;
    case GPR_LOG_SEVERITY_ERROR: level = lg::Level::Error; break;
  }
  lg::Logger log = lg::Default();
  if (!log.Enabled(level)) return;
  // "<dir>/<file>:<line>", as the logger's own callers read.
  std::string_view file = args->file != nullptr ? args->file : "";
  // Keeps the last directory and the file name: "src/core/tcp.cc" becomes "core/tcp.cc". With a
  // slash at index 0, slash - 1 would wrap around, hence the test.
  if (auto slash = file.rfind('/'); slash != std::string_view::npos && slash > 0) {
    if (auto dir = file.rfind('/', slash - 1); dir != std::string_view::npos) file.remove_prefix(dir + 1);
  }
  std::string caller(file);
  caller += ':';
  caller += std::to_string(args->line);
  log.Log(level, args->message != nullptr ? args->message : "",
          {lg::String("component", "grpc"), lg::String("caller", std::move(caller))});
}

}  // namespace

void RouteGrpcLog() {
  static std::once_flag once;
  std::call_once(once, [] { gpr_set_log_function(ToStructuredLog); });
}

}  // namespace velk::framework::rpc
