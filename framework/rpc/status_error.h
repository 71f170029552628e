#pragma once
// A failed gRPC call as an error value, with the text that names the status code and
// description ("rpc error: code = Unavailable desc = ...").
#include <grpcpp/support/status.h>

#include <string>
#include <string_view>

#include "framework/errors/error.h"

namespace velk::framework::rpc {

// "OK", "Canceled", "Unknown", ... "Unauthenticated"; "Code(N)" for other numbers.
std::string CodeName(grpc::StatusCode code);

class StatusError {
 public:
  StatusError(grpc::StatusCode code, std::string message, std::string details = {})
      : code_(code), message_(std::move(message)), details_(std::move(details)) {}

  // Empty for an OK status.
  static Error From(const grpc::Status& status);

  grpc::StatusCode Code() const { return code_; }
  const std::string& Message() const { return message_; }
  // The serialized google.rpc.Status that carries the status details (may be empty).
  const std::string& Details() const { return details_; }
  std::string Text() const;

 private:
  grpc::StatusCode code_;
  std::string message_;
  std::string details_;
};

}  // namespace velk::framework::rpc
