#pragma once
// Response helpers: the request language, the JSON writer and the response envelope.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "framework/httpserver/server.h"
#include "framework/record/write.h"
#include "pkg/entity/response.h"

namespace velk::application_helper {

namespace hs = framework::httpserver;

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// The request's context with its Accept-Language value (the first one; "" when absent) under
// "lang", cut once here to the part that is read (i18n::LanguageContext).
Context LanguageContext(const hs::Request& r);

// The JSON writer: HTTP 200 (unless the handler already chose a status) with `json` as the body.
void WriteJson(hs::Response& w, std::string json);

// Writes any value by its field table; an absent optional is the literal null.
template <class T>
void OkJson(hs::Response& w, const T& v) {
  std::string out;
  framework::record::AppendJson(out, v);
  WriteJson(w, std::move(out));
}

// The envelope: code and texts from `err` (code 0 without one), localized in the request's
// language, and "data" when a value is given, also beside an error.
template <class T>
void WriteResponse(const hs::Request& r, hs::Response& w, std::optional<T> data, const Error& err) {
  entity::DataResponse<T> resp(std::make_shared<entity::CommonResponse>());
  resp.SetData(std::move(data)).ParseError(err).ParseLocale(LanguageContext(r), {});
  WriteJson(w, resp.ToJson());
}

// The envelope without data.
void WriteResponse(const hs::Request& r, hs::Response& w, const Error& err);

// Any failure to read a request becomes 300002; the cause is dropped.
Error WrapBadRequestError(const Error& err);

}  // namespace velk::application_helper
