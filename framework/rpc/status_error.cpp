/*
 * Turns a failed gRPC status into an Error that keeps its code, message and serialized details,
 * and renders the code by name for the text.
 */
#include "framework/rpc/status_error.h"

#include <array>

namespace velk::framework::rpc {

std::string CodeName(grpc::StatusCode code) {
  // Indexed by the numeric code, so the order must follow gRPC's numbering: 14 gives Unavailable,
  // while 17 lies past the end and becomes Code(17).
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",       "Canceled",          "Unknown",          "InvalidArgument",    "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",
      "OutOfRange", "Unimplemented",   "Internal",         "Unavailable",        "DataLoss",         "Unauthenticated",
  };
  const int n = static_cast<int>(code);
  if (n >= 0 && n < static_cast<int>(kNames.size())) return std::string(kNames[static_cast<size_t>(n)]);
  return "Code(" + std::to_string(n) + ")";
}

Error StatusError::From(const grpc::Status& status) {
  if (status.ok()) return Error();
  return Error::Of(StatusError(status.error_code(), status.error_message(), status.error_details()));
}

std::string StatusError::Text() const { return "rpc error: code = " + CodeName(code_) + " desc = " + message_; }

}  // namespace velk::framework::rpc
