#pragma once
// The error of a failed backend call, and the parser that reads it from the gRPC status: the
// first zel.common ErrorDetail or ErrorMessage of the status details, else main code 2 with the
// localized server-internal text.
#include <google/protobuf/generated_enum_reflection.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "api/torv/common/errors.pb.h"
#include "framework/context/context.h"
#include "framework/errcode/options.h"
#include "framework/errors/error.h"
#include "framework/logger/logger.h"

namespace velk::framework::rpc {

class RemoteInvokeError {
 public:
  // `sub_type` names the backend's sub-code enumeration (for log lines); may be null.
  RemoteInvokeError(Error err, zel::common::ErrorCode main_code, int32_t sub_code,
                    const google::protobuf::EnumDescriptor* sub_type, const std::vector<errcode::Option>& options = {});

  // The text of the wrapped error.
  std::string Text() const { return err_.Text(); }
  // The localized text when there is one, else Text().
  std::string LocalizedText() const { return localized_text_.empty() ? Text() : localized_text_; }
  zel::common::ErrorCode MainErrorCode() const { return main_code_; }
  // The raw error when there is one, else Text().
  std::string RawError() const { return raw_error_.empty() ? Text() : raw_error_; }
  int64_t ServerInternalErrorCode() const { return internal_code_; }
  int32_t SubErrorCode() const { return sub_code_; }
  template <class E>
  E SubErrorCodeAs() const {
    return static_cast<E>(sub_code_);
  }
  const Error& Wrapped() const { return err_; }

  // The codes by value name (decimal digits for an undeclared number).
  std::string MainErrorName() const;
  std::string SubErrorName() const;

  // "main_code", "sub_code", "raw_error", "error", "localized", "server_internal_code"; the raw
  // error and the localized text as stored, possibly empty.
  logger::Value LogValue() const;

  Error Err() const { return Error::Of(*this); }

 private:
  zel::common::ErrorCode main_code_;
  int32_t sub_code_;
  const google::protobuf::EnumDescriptor* sub_type_;
  std::string localized_text_;
  std::string raw_error_;
  Error err_;
  int64_t internal_code_;
};

template <class SubCode>
RemoteInvokeError NewRemoteInvokeError(Error err, zel::common::ErrorCode main_code, SubCode sub_code,
                                       const std::vector<errcode::Option>& options = {}) {
  return RemoteInvokeError(std::move(err), main_code, static_cast<int32_t>(sub_code),
                           google::protobuf::GetEnumDescriptor<SubCode>(), options);
}

class StatusError;

// The status carries a zel.common ErrorDetail or ErrorMessage: the backend's own answer.
bool CarriesErrorRecord(const StatusError& status);

// The parse for a sub-code enumeration given by its descriptor (null: names in decimal).
RemoteInvokeError ParseRemoteInvokeError(const Context& ctx, const Error& err,
                                         const google::protobuf::EnumDescriptor* sub_type, int32_t default_sub_code);

// Stateless; one per backend, typed by that backend's sub-code enumeration.
template <class SubCode>
class ErrorParser {
 public:
  // Never fails and never gives an empty text. The first default sub-code, if any, is used when
  // the error carries no backend record.
  RemoteInvokeError Parse(const Context& ctx, const Error& err, std::initializer_list<SubCode> defaults = {}) const {
    return ParseRemoteInvokeError(ctx, err, google::protobuf::GetEnumDescriptor<SubCode>(),
                                  defaults.size() > 0 ? static_cast<int32_t>(*defaults.begin()) : 0);
  }
};

template <class SubCode>
ErrorParser<SubCode> NewErrorParser() {
  return ErrorParser<SubCode>();
}

}  // namespace velk::framework::rpc
