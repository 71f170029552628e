#pragma once
// The server's response writers: the envelope (always HTTP 200), the bare JSON record and the
// plain-text error answer.

#include <optional>
#include <string_view>
#include <utility>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/httpserver/server.h"
#include "pkg/application_helper/application_helper.h"

namespace velk::application {

namespace hs = framework::httpserver;

inline constexpr std::string_view kJsonContentType = application_helper::kJsonContentType;
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

// The request's context with its Accept-Language value under "lang" (cut to the part read).
inline Context LanguageContext(const hs::Request& r) { return application_helper::LanguageContext(r); }

// The envelope without data for `err`.
inline void WriteError(const hs::Request& r, hs::Response& w, const Error& err) {
  application_helper::WriteResponse(r, w, err);
}

// The envelope with the logic's record (when it returned one, also beside an error) and its error.
template <class T>
void WriteResponse(const hs::Request& r, hs::Response& w, std::optional<T> data, const Error& err) {
  application_helper::WriteResponse<T>(r, w, std::move(data), err);
}

// The bare JSON writer: HTTP 200 with the record itself, null when there is none.
template <class T>
void OkJson(hs::Response& w, const T& v) {
  application_helper::OkJson(w, v);
}

// The HTTP status a gRPC status code is answered with.
int HttpStatusFromGrpc(int code);  // a grpc::StatusCode number

// The plain-text error answer: HTTP 400 (or, for a gRPC status error, the status of its code; a
// status the handler already set stands), the error's text and a line feed. The text is that of
// the program error code found in the chain, else of the gRPC status, else the error's own; when
// that leaves part of the chain out, the whole chain is logged instead of being sent.
void WritePlainError(const Context& ctx, hs::Response& w, const Error& err);

}  // namespace velk::application
