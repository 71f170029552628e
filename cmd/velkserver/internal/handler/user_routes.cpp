/*
 * Registers the endpoints for creating, changing, deleting and querying users, along with their
 * status, login times, authentication source and unlocking. This group sits one level higher than
 * those for passwords and redirects, so the paths here spell out /users themselves. Four wrappers
 * are in use: Envelope for create, update and delete, HelperWriter for authentication source and
 * unlock, Bare for the login log and Mixed for the rest.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/user/batch_create_user_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/batch_delete_user_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/batch_unlock_user_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/batch_update_terminal_user_status_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/batch_update_user_login_time_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/create_user_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/delete_user_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/get_user_authentication_configure_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/get_user_info_by_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/list_data_source_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/list_login_log_by_user_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/list_terminal_user_by_filter_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/modif_user_authentication_configure_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/update_terminal_user_status_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/update_user_login_time_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/update_user_logic.h"

namespace velk::handler {

using namespace logic::user;

// "/api/v2": terminal users.
void UserRoutes(Group& g) {
  // Four verbs share /users. The three that change data use Envelope, and the GET that reads one
  // user by id uses Mixed.
  g.Post("/users", Envelope(&CreateUserLogic::CreateUser));
  g.Delete("/users", Envelope(&DeleteUserLogic::DeleteUser));
  g.Put("/users", Envelope(&UpdateUserLogic::UpdateUser));
  g.Get("/users", Mixed(&GetUserInfoByIdLogic::GetUserInfoById));
  // The class name Modif matches its header and must be written that way here. Reading the same
  // setting is a POST on /query, not a GET on this path.
  g.Put("/users/authentication_source", HelperWriter(&ModifUserAuthenticationConfigureLogic::ModifUserAuthenticationConfigure));
  g.Post("/users/authentication_source/query", HelperWriter(&GetUserAuthenticationConfigureLogic::GetUserAuthenticationConfigure));
  g.Post("/users/batch", Envelope(&BatchCreateUserLogic::BatchCreateUser));
  g.Delete("/users/batch", Envelope(&BatchDeleteUserLogic::BatchDeleteUser));
  // Single and batch updates are both PUT and differ only by the /batch suffix; the status routes
  // below are laid out the same way.
  g.Put("/users/config/logintime", Mixed(&UpdateUserLoginTimeConfigLogic::UpdateUserLoginTimeConfig));
  g.Put("/users/config/logintime/batch", Mixed(&BatchUpdateUserLoginTimeConfigLogic::BatchUpdateUserLoginTimeConfig));
  g.Get("/users/datasources", Mixed(&ListDataSourceLogic::ListDataSource));
  g.Post("/users/list", Mixed(&ListTerminalUserByFilterLogic::ListTerminalUserByFilter));
  g.Post("/users/loginlog/list", Bare(&ListLoginLogByUserIdLogic::ListLoginLogByUserId));
  g.Put("/users/status", Mixed(&UpdateTerminalUserStatusLogic::UpdateTerminalUserStatus));
  g.Put("/users/status/batch", Mixed(&BatchUpdateTerminalUserStatusLogic::BatchUpdateTerminalUserStatus));
  // Leads to a batch method although the path does not say so; there is no separate single unlock
  // here.
  g.Post("/users/unlock", HelperWriter(&BatchUnlockUserLogic::BatchUnlockUser));
}

}  // namespace velk::handler
