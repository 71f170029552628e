/*
 * Fills the application group with its routes, tying each HTTP method and path to one logic
 * operation. Adding a route only stores its handler in the group; RegisterHandlers puts the routes
 * on the server afterwards. Except for verification, the routes use Envelope, so a request that
 * cannot be bound gets the bad-parameter envelope and its logic is never built.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/application/application_authorization_verify_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/batch_delete_application_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/create_application_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/delete_application_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/exist_application_by_name_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/get_application_authorization_info_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/get_application_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/list_application_by_filter_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/refresh_application_authorization_info_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/update_application_logic.h"

namespace velk::handler {

using namespace logic::application;

// "/api/v2/application": registered applications and their authorization.
void ApplicationRoutes(Group& g) {
  g.Post("/authorization", Envelope(&GetApplicationAuthorizationInfoLogic::GetApplicationAuthorizationInfo));
  g.Post("/authorization/refresh",
         Envelope(&RefreshApplicationAuthorizationInfoLogic::RefreshApplicationAuthorizationInfo));
  // An empty header is refused with 401 before the logic is built. After that,
  // ApplicationApiInterfaceAuthenticationFailed gives 403 and other failures 401, so the caller
  // must go by the status.
  g.Get("/authorization/verify", Verify(&ApplicationAuthorizationVerifyLogic::ApplicationAuthorizationVerify));
  g.Delete("/batch", Envelope(&BatchDeleteApplicationLogic::BatchDeleteApplication));
  g.Post("/create", Envelope(&CreateApplicationLogic::CreateApplication));
  // Shares its path with the next route; only the HTTP method tells a deletion from a read.
  g.Delete("/id", Envelope(&DeleteApplicationLogic::DeleteApplication));
  g.Post("/id", Envelope(&GetApplicationLogic::GetApplication));
  g.Post("/list", Envelope(&ListApplicationByFilterLogic::ListApplicationByFilter));
  g.Post("/name", Envelope(&ExistApplicationByNameLogic::ExistApplicationByName));
  g.Put("/update", Envelope(&UpdateApplicationLogic::UpdateApplication));
}

}  // namespace velk::handler
