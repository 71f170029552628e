/*
 * Registers the endpoints for user groups, for the roles attached to them and for the access rules
 * that link them to organizations, terminals and terminal groups. Group maintenance goes through
 * Envelope except for the list, the rule routes go through Bare, and the role routes are split
 * between Mixed and Bare. The rule routes repeat one pattern for each of the three target kinds,
 * so a change to one set usually has to be weighed for the other two.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/user/group/batch_create_user_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/batch_create_user_group_organization_hbac_rule_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/batch_create_user_group_terminal_group_hbac_rule_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/batch_create_user_group_terminal_hbac_rule_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/batch_delete_user_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/batch_delete_user_group_organization_hbac_rule_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/batch_delete_user_group_terminal_group_hbac_rule_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/batch_delete_user_group_terminal_hbac_rule_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/batch_update_user_group_roles_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/create_user_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/delete_user_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/delete_user_group_organization_hbac_rule_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/delete_user_group_terminal_group_hbac_rule_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/delete_user_group_terminal_hbac_rule_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/list_organization_object_by_user_group_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/list_terminal_group_object_by_user_group_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/list_terminal_object_by_user_group_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/list_user_group_by_filter_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/list_user_group_roles_by_group_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/update_user_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/update_user_group_roles_logic.h"
#include "cmd/velkserver/internal/logic/v2/user/group/validate_user_group_name_logic.h"

namespace velk::handler {

using namespace logic::user::group;

// "/api/v2/user/group": user groups, their roles and their access rules.
void UserGroupRoutes(Group& g) {
  // Bulk create and bulk delete share /batch and differ by verb, whereas the single forms below
  // have a path each, /create and /delete.
  g.Post("/batch", Envelope(&BatchCreateUserGroupLogic::BatchCreateUserGroup));
  g.Delete("/batch", Envelope(&BatchDeleteUserGroupLogic::BatchDeleteUserGroup));
  g.Post("/create", Envelope(&CreateUserGroupLogic::CreateUserGroup));
  g.Delete("/delete", Envelope(&DeleteUserGroupLogic::DeleteUserGroup));
  // The list is wrapped by Mixed, unlike the create, delete and update routes of the same
  // resource.
  g.Post("/list", Mixed(&ListUserGroupByFilterLogic::ListUserGroupByFilter));
  g.Post("/name/validity", Envelope(&ValidateUserGroupNameLogic::ValidateUserGroupName));
  // First of three parallel sets of rule routes. Each set has a single delete, a batch create, a
  // batch delete and a list; there is no single create, so one new rule is also sent through the
  // batch path.
  g.Delete("/organization/hbac", Bare(&DeleteUserGroupOrganizationHbacRuleLogic::DeleteUserGroupOrganizationHbacRule));
  g.Post("/organization/hbac/batch",
         Bare(&BatchCreateUserGroupOrganizationHbacRuleLogic::BatchCreateUserGroupOrganizationHbacRule));
  g.Delete("/organization/hbac/batch",
           Bare(&BatchDeleteUserGroupOrganizationHbacRuleLogic::BatchDeleteUserGroupOrganizationHbacRule));
  // Returns to the user group side of the rule: the logic method looks up organizations by user
  // group id, which is why its class is named after the organization object rather than the rule.
  g.Post("/organization/hbac/list",
         Bare(&ListOrganizationObjectByUserGroupIdLogic::ListOrganizationObjectByUserGroupId));
  // Roles are changed by PUT, one group here and several through /role/batch; reading them is a
  // POST on /role/list, which uses Bare instead of Mixed.
  g.Put("/role", Mixed(&UpdateUserGroupRolesLogic::UpdateUserGroupRoles));
  g.Put("/role/batch", Mixed(&BatchUpdateUserGroupRolesLogic::BatchUpdateUserGroupRoles));
  g.Post("/role/list", Bare(&ListUserGroupRolesByGroupIdLogic::ListUserGroupRolesByGroupId));
  // Same four operations as for organizations, now with single terminals as the target.
  g.Delete("/terminal/hbac", Bare(&DeleteUserGroupTerminalHbacRuleLogic::DeleteUserGroupTerminalHbacRule));
  g.Post("/terminal/hbac/batch",
         Bare(&BatchCreateUserGroupTerminalHbacRuleLogic::BatchCreateUserGroupTerminalHbacRule));
  g.Delete("/terminal/hbac/batch",
           Bare(&BatchDeleteUserGroupTerminalHbacRuleLogic::BatchDeleteUserGroupTerminalHbacRule));
  g.Post("/terminal/hbac/list", Bare(&ListTerminalObjectByUserGroupIdLogic::ListTerminalObjectByUserGroupId));
  // The segment is terminalgroup, written as one word and distinct from the /terminal paths above;
  // the logic classes differ too, so a rule on a terminal group cannot be removed through the
  // terminal route.
  g.Delete("/terminalgroup/hbac",
           Bare(&DeleteUserGroupTerminalGroupHbacRuleLogic::DeleteUserGroupTerminalGroupHbacRule));
  g.Post("/terminalgroup/hbac/batch",
         Bare(&BatchCreateUserGroupTerminalGroupHbacRuleLogic::BatchCreateUserGroupTerminalGroupHbacRule));
  g.Delete("/terminalgroup/hbac/batch",
           Bare(&BatchDeleteUserGroupTerminalGroupHbacRuleLogic::BatchDeleteUserGroupTerminalGroupHbacRule));
  g.Post("/terminalgroup/hbac/list",
         Bare(&ListTerminalGroupObjectByUserGroupIdLogic::ListTerminalGroupObjectByUserGroupId));
  g.Put("/update", Envelope(&UpdateUserGroupLogic::UpdateUserGroup));
}

}  // namespace velk::handler
