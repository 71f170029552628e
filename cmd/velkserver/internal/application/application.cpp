/*
 * Turns an Error into a plain-text HTTP answer: WritePlainError picks the text and status from the
 * error's chain, and HttpStatusFromGrpc supplies the status when a gRPC error decides it.
 */
#include "cmd/velkserver/internal/application/application.h"

#include <string>

#include "framework/errcode/error_code.h"
#include "framework/logger/logger.h"
#include "framework/rpc/status_error.h"

namespace velk::application {

// UNKNOWN, INTERNAL, DATA_LOSS and numbers outside the gRPC enum all fall to the default, 500.
int HttpStatusFromGrpc(int code) {
  switch (code) {
    case grpc::StatusCode::OK:
      return 200;
    case grpc::StatusCode::CANCELLED:
      return 408;
    case grpc::StatusCode::INVALID_ARGUMENT:
    case grpc::StatusCode::FAILED_PRECONDITION:
    case grpc::StatusCode::OUT_OF_RANGE:
      return 400;
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return 504;
    case grpc::StatusCode::NOT_FOUND:
      return 404;
    case grpc::StatusCode::ALREADY_EXISTS:
    case grpc::StatusCode::ABORTED:
      return 409;
    case grpc::StatusCode::PERMISSION_DENIED:
      return 403;
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return 429;
    case grpc::StatusCode::UNIMPLEMENTED:
      return 501;
    case grpc::StatusCode::UNAVAILABLE:
      return 503;
    case grpc::StatusCode::UNAUTHENTICATED:
      return 401;
    default:
      return 500;
  }
}

void WritePlainError(const Context& ctx, hs::Response& w, const Error& err) {
  int status = 400;
  std::string text;
  // The program code is looked for first, so a chain holding both an ErrorCode and a gRPC
  // NOT_FOUND answers 400, not 404.
  if (const auto* code = err.As<ErrorCode>()) {
    text = code->Text();
  } else if (const auto* st = err.As<framework::rpc::StatusError>()) {
    status = HttpStatusFromGrpc(st->Code());
    text = st->Text();
  } else {
    text = err.Text();
  }
  // Must run before the text is moved into the body below, or the comparison would see a
  // moved-from string.
  if (text != err.Text()) {
    framework::logger::Default().Log(ctx, framework::logger::Level::Error, "request failed",
                                     {framework::logger::Err(err)});
  }
  if (!w.status_set) w.WriteHeader(status);
  w.SetHeader("Content-Type", std::string(kTextContentType));
  w.SetHeader("X-Content-Type-Options", "nosniff");
  // Assignment replaces whatever body the handler had already written.
  w.body = std::move(text);
  w.body.push_back('\n');
}

}  // namespace velk::application
