/*
 * Asks the authorization service whether an application may make a given API call, and returns the
 * service's verdict as a status. Path, method, application id and secret key go to the service
 * together in one DTO.
 */
#include "cmd/velkserver/internal/logic/v2/application/application_authorization_verify_logic.h"

#include <fmt/format.h>

#include "cmd/velkserver/internal/logic/v2/application/application_service_of.h"
#include "framework/record/write.h"

namespace velk::logic::application {

namespace lg = framework::logger;

// The hottest route: nothing is built for a debug line that is off, and the secret key is never
// written.
Status ApplicationAuthorizationVerifyLogic::ApplicationAuthorizationVerify(const std::string& api_path,
                                                                           const std::string& api_method,
                                                                           const std::string& app_id,
                                                                           const std::string& secret_key) {
  auto svc = ApplicationServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  // Read once, so the debug lines before and after the service call follow the same setting within
  // one request.
  const bool debug = lg::Default().Enabled(lg::Level::Debug);
  // Building the text is put off until the lambda is called, which happens just under the debug
  // check.
  auto dto_text = [&] {
    namespace rec = framework::record;
    // Doubled braces are how fmt writes a literal brace. Path "/a", method "GET" and id "x" give
    // {"ApiPath":"/a","ApiMethod":"GET","AppId":"x"}. The text is put together by hand because the
    // DTO itself also holds the secret key.
    return fmt::format(R"({{"ApiPath":{},"ApiMethod":{},"AppId":{}}})", rec::ToJson(api_path), rec::ToJson(api_method),
                       rec::ToJson(app_id));
  };
  if (debug)
    MethodLogger("ApplicationAuthorizationVerify")
        .Debug("invoke ApplicationAuthorizationService.ApplicationAuthorizationVerify, dto:" + dto_text());
  auto st = (*svc)->ApplicationAuthorizationVerify(
      ctx, entity::ApplicationAuthorizationVerifyDTO{api_path, api_method, app_id, secret_key});
  // A failure is logged whether or not debug is on; the logger is built here so that a success
  // with debug off needs none.
  if (!st) {
    MethodLogger("ApplicationAuthorizationVerify")
        .Error("invoke ApplicationAuthorizationService.ApplicationAuthorizationVerify failed, err:" +
               st.error().Text());
    return st;
  }
  if (debug)
    MethodLogger("ApplicationAuthorizationVerify")
        .Debug("invoke ApplicationAuthorizationService.ApplicationAuthorizationVerify success");
  return {};
}

}  // namespace velk::logic::application
