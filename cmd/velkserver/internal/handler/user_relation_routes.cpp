/*
 * Registers the endpoints that tie users to groups, organizations, roles and terminals. The path
 * names the other side of the relation, the verb the action, and /batch the bulk form where there
 * is one. Wrappers vary within a single resource: the organization routes alone use both Envelope
 * and Mixed, so the wrapper has to be checked for each route and cannot be inferred from the path.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/user/relation/batch_add_user_to_group_by_account_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/relation/batch_add_user_to_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/relation/batch_add_user_to_organization_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/relation/batch_create_user_terminal_hbac_rule_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/relation/batch_delete_user_terminal_hbac_rule_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/relation/batch_remove_user_from_organization_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/relation/batch_update_organization_of_user_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/relation/batch_update_user_roles_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/relation/delete_user_terminal_hbac_rule_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/relation/list_roles_by_user_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/relation/list_terminal_object_by_user_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/relation/remove_user_from_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/relation/remove_user_from_organization_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/relation/update_organization_of_user_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/relation/update_user_roles_logic.h"

namespace velk::handler {

using namespace logic::user::relation;

// "/api/v2/user/relation": users in groups and organizations, their roles and access rules.
void UserRelationRoutes(Group& g) {
  // Removal from a group takes the single form only, while adding is offered only as a batch.
  g.Delete("/group", Envelope(&RemoveUserFromGroupLogic::RemoveUserFromGroup));
  g.Post("/group/batch", Envelope(&BatchAddUserToGroupLogic::BatchAddUserToGroup));
  // Second way to add users to a group, keyed by account instead of the identification used by
  // /group/batch; it has its own logic class and uses Bare, not Envelope.
  g.Post("/group/byaccount/batch", Bare(&BatchAddUserToGroupByAccountLogic::BatchAddUserToGroupByAccount));
  g.Delete("/organization", Mixed(&RemoveUserFromOrganizationLogic::RemoveUserFromOrganization));
  g.Put("/organization", Mixed(&UpdateOrganizationOfUserLogic::UpdateOrganizationOfUser));
  // Three verbs meet on this path. POST and DELETE go through Envelope, PUT through Mixed.
  g.Post("/organization/batch", Envelope(&BatchAddUserToOrganizationLogic::BatchAddUserToOrganization));
  g.Delete("/organization/batch", Envelope(&BatchRemoveUserFromOrganizationLogic::BatchRemoveUserFromOrganization));
  g.Put("/organization/batch", Mixed(&BatchUpdateOrganizationOfUserLogic::BatchUpdateOrganizationOfUser));
  g.Put("/role", Mixed(&UpdateUserRolesLogic::UpdateUserRoles));
  // The batch role update is a POST although the single one above is a PUT, and the matching user
  // group route /role/batch is a PUT as well; clients must not assume one verb for both.
  g.Post("/role/batch", Mixed(&BatchUpdateUserRolesLogic::BatchUpdateUserRoles));
  g.Post("/roleinfos/list", Mixed(&ListRolesByUserIdLogic::ListRolesByUserId));
  // Access rules between a user and terminals follow the pattern of the user group routes: single
  // delete, batch create, batch delete and list, wrapped by Bare.
  g.Delete("/terminal/hbac", Bare(&DeleteUserTerminalHbacRuleLogic::DeleteUserTerminalHbacRule));
  g.Post("/terminal/hbac/batch", Bare(&BatchCreateUserTerminalHbacRuleLogic::BatchCreateUserTerminalHbacRule));
  g.Delete("/terminal/hbac/batch", Bare(&BatchDeleteUserTerminalHbacRuleLogic::BatchDeleteUserTerminalHbacRule));
  g.Post("/terminal/hbac/list", Bare(&ListTerminalObjectByUserIdLogic::ListTerminalObjectByUserId));
}

}  // namespace velk::handler
