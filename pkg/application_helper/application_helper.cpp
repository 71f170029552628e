#include "pkg/application_helper/application_helper.h"

#include "framework/i18n/language.h"
#include "pkg/entity/error_code.h"

namespace velk::application_helper {

Context LanguageContext(const hs::Request& r) {
  // Read in place: only the part that is kept is copied, however long the header.
  auto it = r.headers.find("accept-language");
  return framework::i18n::LanguageContext(r.ctx, it == r.headers.end() ? std::string_view() : it->second);
}

void WriteJson(hs::Response& w, std::string json) {
  if (!w.status_set) w.WriteHeader(200);
  w.SetHeader("Content-Type", std::string(kJsonContentType));
  w.body = std::move(json);
}

void WriteResponse(const hs::Request& r, hs::Response& w, const Error& err) {
  entity::CommonResponse resp;
  resp.ParseError(err).ParseLocale(LanguageContext(r), {});
  OkJson(w, resp);
}

Error WrapBadRequestError(const Error&) { return entity::RequestParameterIncorrect; }

}  // namespace velk::application_helper
