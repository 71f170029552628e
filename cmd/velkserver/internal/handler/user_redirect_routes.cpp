/*
 * Binds one path to two batch methods through HelperWriter: PUT updates redirects and DELETE
 * removes them, so the verb alone separates them.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/user/batch_delete_user_redirect_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/batch_update_user_redirect_logic.h"

namespace velk::handler {

using namespace logic::user;

// "/api/v2/users": user redirects.
void UserRedirectRoutes(Group& g) {
  g.Put("/redirects", HelperWriter(&BatchUpdateUserRedirectLogic::BatchUpdateUserRedirect));
  g.Delete("/redirects", HelperWriter(&BatchDeleteUserRedirectLogic::BatchDeleteUserRedirect));
}

}  // namespace velk::handler
