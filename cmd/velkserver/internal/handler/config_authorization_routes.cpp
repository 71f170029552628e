/*
 * Registers one pattern of five routes for each of three kinds of record: commands, permissions
 * and roles. Creating, deleting and updating share the bare path and differ by HTTP method, while
 * reading one record and listing by filter are POSTs on paths below it. The shape is Envelope
 * throughout, so results and bind failures reach clients in the same form for all three kinds.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/config/authorization/create_linux_command_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/authorization/create_permission_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/authorization/create_role_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/authorization/delete_linux_command_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/authorization/delete_permission_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/authorization/delete_role_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/authorization/get_linux_command_by_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/authorization/get_permission_by_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/authorization/get_role_info_by_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/authorization/list_linux_command_by_filter_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/authorization/list_permission_by_filter_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/authorization/list_role_by_filter_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/authorization/update_linux_command_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/authorization/update_permission_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/authorization/update_role_logic.h"

namespace velk::handler {

using namespace logic::config::authorization;

// "/api/v2/config/authorization": the Linux-command, permission and role catalogue.
void ConfigAuthorizationRoutes(Group& g) {
  // This group's prefix lies inside that of the config group. A route "/authorization/command"
  // added to ConfigRoutes would therefore name the same full path as this one,
  // "/api/v2/config/authorization/command".
  g.Post("/command", Envelope(&CreateLinuxCommandLogic::CreateLinuxCommand));
  // Binding does not look at the HTTP method: a DELETE that carries a JSON body has it decoded
  // just as a POST has.
  g.Delete("/command", Envelope(&DeleteLinuxCommandLogic::DeleteLinuxCommand));
  g.Put("/command", Envelope(&UpdateLinuxCommandLogic::UpdateLinuxCommand));
  g.Post("/command/id", Envelope(&GetLinuxCommandByIdLogic::GetLinuxCommandById));
  g.Post("/command/list", Envelope(&ListLinuxCommandByFilterLogic::ListLinuxCommandByFilter));
  g.Post("/permission", Envelope(&CreatePermissionLogic::CreatePermission));
  g.Delete("/permission", Envelope(&DeletePermissionLogic::DeletePermission));
  g.Put("/permission", Envelope(&UpdatePermissionLogic::UpdatePermission));
  g.Post("/permission/id", Envelope(&GetPermissionByIdLogic::GetPermissionById));
  g.Post("/permission/list", Envelope(&ListPermissionByFilterLogic::ListPermissionByFilter));
  g.Post("/role", Envelope(&CreateRoleLogic::CreateRole));
  g.Delete("/role", Envelope(&DeleteRoleLogic::DeleteRole));
  g.Put("/role", Envelope(&UpdateRoleLogic::UpdateRole));
  // The single read of a role is at "/role/info", where commands and permissions use "/id".
  g.Post("/role/info", Envelope(&GetRoleInfoByIdLogic::GetRoleInfoById));
  g.Post("/role/list", Envelope(&ListRoleByFilterLogic::ListRoleByFilter));
}

}  // namespace velk::handler
