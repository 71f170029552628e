#include "cmd/velkserver/internal/logic/v2/application/refresh_application_authorization_info_logic.h"

namespace velk::logic::application {

// Secrets are not renewed here: the route answers success with no data and the key and secret
// stay as they were.
Answer<types::RefreshApplicationAuthorizationInfoResponse>
RefreshApplicationAuthorizationInfoLogic::RefreshApplicationAuthorizationInfo(
    const types::RefreshApplicationAuthorizationInfoRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::application
