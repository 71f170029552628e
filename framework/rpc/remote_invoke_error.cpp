/*
 * Turns the error of a remote call into a RemoteInvokeError with a main code, a sub code and a
 * localized text. ParseRemoteInvokeError looks for a StatusError in the given error, and
 * FirstRecord decodes the status details it carries. A record found there supplies the codes and
 * texts; otherwise the result is ServerInternal with the caller's default sub code.
 */
#include "framework/rpc/remote_invoke_error.h"

#include <google/protobuf/any.pb.h>

#include "framework/i18n/localized_text.h"
#include "framework/rpc/contract.h"
#include "framework/rpc/status_error.h"
#include "google/rpc/status.pb.h"

namespace velk::framework::rpc {

namespace lg = logger;

RemoteInvokeError::RemoteInvokeError(Error err, zel::common::ErrorCode main_code, int32_t sub_code,
                                     const google::protobuf::EnumDescriptor* sub_type,
                                     const std::vector<errcode::Option>& options)
    : main_code_(main_code), sub_code_(sub_code), sub_type_(sub_type), err_(std::move(err)) {
  // The options are gathered in a temporary, so whatever the caller does not pass keeps the
  // default of errcode::Options.
  errcode::Options o;
  o.Apply(options);
  localized_text_ = std::move(o.localized_text);
  raw_error_ = std::move(o.raw_error);
  internal_code_ = o.internal_code;
}

std::string RemoteInvokeError::MainErrorName() const { return EnumName(main_code_); }

std::string RemoteInvokeError::SubErrorName() const { return EnumName(sub_type_, sub_code_); }

lg::Value RemoteInvokeError::LogValue() const {
  return lg::Value::Group({
      lg::String("main_code", MainErrorName()),
      lg::String("sub_code", SubErrorName()),
      lg::String("raw_error", raw_error_),
      lg::String("error", Text()),
      lg::String("localized", localized_text_),
      lg::Int("server_internal_code", internal_code_),
  });
}

namespace {

// The first ErrorDetail (its error, possibly absent) or ErrorMessage among the details; other
// types, and details that do not decode, are passed over.
std::optional<zel::common::ErrorMessage> FirstRecord(const StatusError& st) {
  google::rpc::Status status;
  if (st.Details().empty() || !status.ParseFromString(st.Details())) return std::nullopt;
  for (const google::protobuf::Any& any : status.details()) {
    if (any.Is<zel::common::ErrorDetail>()) {
      zel::common::ErrorDetail detail;
      // An ErrorDetail without an error yields a default ErrorMessage, which still counts as the
      // record and ends the search. Only a failed unpack moves on to the next detail.
      if (any.UnpackTo(&detail)) return detail.error();
    } else if (any.Is<zel::common::ErrorMessage>()) {
      zel::common::ErrorMessage message;
      if (any.UnpackTo(&message)) return message;
    }
  }
  return std::nullopt;
}

}  // namespace

// Uses the same search as ParseRemoteInvokeError, so the two agree on whether a status has a
// record.
bool CarriesErrorRecord(const StatusError& status) { return FirstRecord(status).has_value(); }

RemoteInvokeError ParseRemoteInvokeError(const Context& ctx, const Error& err,
                                         const google::protobuf::EnumDescriptor* sub_type, int32_t default_sub_code) {
  if (const auto* st = err.As<StatusError>()) {
    if (auto record = FirstRecord(*st)) {
      // The record's own sub code is used here and default_sub_code is ignored. The new error's
      // text comes from the record, so the text of the gRPC status is kept as the raw error.
      return RemoteInvokeError(Error::New("remote invoke error: " + record->message()), record->code(),
                               record->sub_code(), sub_type,
                               {errcode::WithLocalizedText(record->localized_message()),
                                errcode::WithRawError(st->Text()),
                                errcode::WithServerInternalErrorCode(record->internal_error_code())});
    }
  }
  // Reached when err holds no StatusError or its details give no record. The localized text then
  // joins the general server error, a colon and err's own text, in the language of ctx.
  const std::string localized =
      i18n::CombinedLocalizedText({i18n::ServerInternalError(), i18n::Stringer(":"), i18n::Stringer(err.Text())})
          .LocalizedTextOfContext(ctx);
  return RemoteInvokeError(err, zel::common::ServerInternal, default_sub_code, sub_type,
                           {errcode::WithLocalizedText(localized)});
}

}  // namespace velk::framework::rpc
