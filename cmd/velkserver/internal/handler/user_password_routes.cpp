/*
 * Registers the endpoints that read and change password policies and password states, and that
 * reset passwords. Handlers go through HelperWriter, with one exception for the default policy
 * read. Paths are plural nouns with GET for reading and PUT for changing.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/user/batch_get_user_password_policy_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/batch_get_user_password_state_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/batch_reset_user_password_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/batch_update_user_password_policy_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/batch_update_user_password_state_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/get_default_user_password_policy_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/get_user_password_policy_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/update_default_user_password_policy_logic.h"

namespace velk::handler {

using namespace logic::user;

// "/api/v2/users": passwords and password policies.
void UserPasswordRoutes(Group& g) {
  // PUT on the plain path reaches the batch update, while GET on the same path reads through the
  // non-batch method; the batch read has its own /batch path.
  g.Put("/password-policies", HelperWriter(&BatchUpdateUserPasswordPolicyLogic::BatchUpdateUserPasswordPolicy));
  g.Get("/password-policies", HelperWriter(&GetUserPasswordPolicyLogic::GetUserPasswordPolicy));
  g.Get("/password-policies/batch", HelperWriter(&BatchGetUserPasswordPolicyLogic::BatchGetUserPasswordPolicy));
  g.Put("/password-policies/default",
        HelperWriter(&UpdateDefaultUserPasswordPolicyLogic::UpdateDefaultUserPasswordPolicy));
  // HelperWriterNoReq is used for this route alone; the PUT on the same path uses HelperWriter.
  g.Get("/password-policies/default",
        HelperWriterNoReq(&GetDefaultUserPasswordPolicyLogic::GetDefaultUserPasswordPolicy));
  // Both verbs on this path lead to batch methods although the path has no /batch segment.
  g.Put("/password-states", HelperWriter(&BatchUpdateUserPasswordStateLogic::BatchUpdateUserPasswordState));
  g.Get("/password-states", HelperWriter(&BatchGetUserPasswordStateLogic::BatchGetUserPasswordState));
  g.Put("/passwords/reset", HelperWriter(&BatchResetUserPasswordLogic::BatchResetUserPassword));
}

}  // namespace velk::handler
