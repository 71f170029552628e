/*
 * Describes the payloads of these routes as plain structs, each payload-carrying one with a static
 * `fields` table that ties a key string to a member pointer. The structs only hold data: they
 * check nothing, so an empty id or an empty list is a representable value that the consumer has to
 * deal with. A member missing from its table is invisible to code that works from the table.
 * Inside a class body the table's initialiser sees only names declared above it, so members, and
 * the alias `S` where used, must come before `fields`.
 */
#pragma once
// Records of the user-relation routes ("/api/v2/user/relation"): users in user groups and
// organizations, their roles and their host-based access rules towards terminals.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/shared.h"
#include "cmd/velkserver/internal/types/user_group.h"

namespace velk::types {

// ---- user groups -----------------------------------------------------------------------------

struct RemoveUserFromGroupRequest {
  std::string group_id;
  std::string user_id;
  // The string literal is the outside name and the pointer the inside one: a member can be renamed
  // freely as long as its literal stays the same.
  static constexpr auto fields = rec::Fields(rec::Field("group_id", &RemoveUserFromGroupRequest::group_id),
                                             rec::Field("user_id", &RemoveUserFromGroupRequest::user_id));
};
// Adds no member, yet is a distinct type, so overloads and templates can tell it from the other
// empty responses.
struct RemoveUserFromGroupResponse : EmptyRecord {};

struct BatchAddUserToGroupRequest {
  std::string group_id;
  // Order and repeats are kept as given: the same id listed twice stays two entries, since nothing
  // here folds them.
  std::vector<std::string> user_ids;
  static constexpr auto fields = rec::Fields(rec::Field("group_id", &BatchAddUserToGroupRequest::group_id),
                                             rec::Field("user_ids", &BatchAddUserToGroupRequest::user_ids));
};

// "response" is null when every user succeeded.
struct BatchAddUserToGroupResponse {
  // A default-built response has no value and so already reads as full success; a handler has to
  // set this as soon as one user fails.
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &BatchAddUserToGroupResponse::response));
};

struct BatchAddUserToGroupByAccountRequest {
  std::string group_id;
  // Accounts, not ids. Both lists are vectors of strings, so the compiler will not notice one
  // being passed where the other is expected.
  std::vector<std::string> user_accounts;
  static constexpr auto fields =
      rec::Fields(rec::Field("group_id", &BatchAddUserToGroupByAccountRequest::group_id),
                  rec::Field("user_accounts", &BatchAddUserToGroupByAccountRequest::user_accounts));
};

struct BatchAddUserToGroupByAccountResponse {
  // Follows the same rule as the batch by id: no value means that no user failed.
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &BatchAddUserToGroupByAccountResponse::response));
};

// ---- organizations ---------------------------------------------------------------------------

struct RemoveUserFromOrganizationRequest {
  std::string organization_id;
  std::string user_id;
  static constexpr auto fields =
      rec::Fields(rec::Field("organization_id", &RemoveUserFromOrganizationRequest::organization_id),
                  rec::Field("user_id", &RemoveUserFromOrganizationRequest::user_id));
};
struct RemoveUserFromOrganizationResponse : EmptyRecord {};

// Names only the target organization. The record does not say which organization the user leaves,
// so a handler that needs that must look it up.
struct UpdateOrganizationOfUserRequest {
  std::string user_id;
  std::string organization_id;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_id", &UpdateOrganizationOfUserRequest::user_id),
                  rec::Field("organization_id", &UpdateOrganizationOfUserRequest::organization_id));
};
struct UpdateOrganizationOfUserResponse : EmptyRecord {};

struct BatchAddUserToOrganizationRequest {
  std::string organization_id;
  std::vector<std::string> user_ids;
  static constexpr auto fields =
      rec::Fields(rec::Field("organization_id", &BatchAddUserToOrganizationRequest::organization_id),
                  rec::Field("user_ids", &BatchAddUserToOrganizationRequest::user_ids));
};

struct BatchAddUserToOrganizationResponse {
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &BatchAddUserToOrganizationResponse::response));
};

// The ids to take out travel under "terminal_ids".
struct BatchRemoveUserFromOrganizationRequest {
  std::string organization_id;
  std::vector<std::string> terminal_ids;
  static constexpr auto fields =
      rec::Fields(rec::Field("organization_id", &BatchRemoveUserFromOrganizationRequest::organization_id),
                  rec::Field("terminal_ids", &BatchRemoveUserFromOrganizationRequest::terminal_ids));
};

struct BatchRemoveUserFromOrganizationResponse {
  // Empty until a handler fills it, as in the batch that adds users.
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields =
      rec::Fields(rec::Field("response", &BatchRemoveUserFromOrganizationResponse::response));
};

// Has the same members as BatchAddUserToOrganizationRequest but is a separate type, so the
// operation is chosen by the type and not by anything in the data.
struct BatchUpdateOrganizationOfUserRequest {
  std::string organization_id;
  std::vector<std::string> user_ids;
  static constexpr auto fields =
      rec::Fields(rec::Field("organization_id", &BatchUpdateOrganizationOfUserRequest::organization_id),
                  rec::Field("user_ids", &BatchUpdateOrganizationOfUserRequest::user_ids));
};

struct BatchUpdateOrganizationOfUserResponse {
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &BatchUpdateOrganizationOfUserResponse::response));
};

// ---- roles -----------------------------------------------------------------------------------

struct UpdateUserRolesRequest {
  std::string user_id;
  // A vector has no state for "not given": a list that was never filled and one given as empty
  // both have size 0.
  std::vector<std::string> new_role_ids;
  static constexpr auto fields = rec::Fields(rec::Field("user_id", &UpdateUserRolesRequest::user_id),
                                             rec::Field("new_role_ids", &UpdateUserRolesRequest::new_role_ids));
};
struct UpdateUserRolesResponse : EmptyRecord {};

// One role list serves all the users; roles cannot be set per user. Three user ids and two role
// ids travel as five strings that stand for six user-role pairs.
struct BatchUpdateUserRolesRequest {
  std::vector<std::string> user_ids;
  std::vector<std::string> new_role_ids;
  static constexpr auto fields = rec::Fields(rec::Field("user_ids", &BatchUpdateUserRolesRequest::user_ids),
                                             rec::Field("new_role_ids", &BatchUpdateUserRolesRequest::new_role_ids));
};
// Carries no per-user results, unlike the group and organization batches, so a partial failure
// cannot be listed here.
struct BatchUpdateUserRolesResponse : EmptyRecord {};

struct ListRolesByUserIdRequest {
  std::string user_id;
  PagingConfig paging;
  // False is what remains when nothing writes the member, which matters because its field is
  // marked Optional.
  bool include_usergroup_roles = false;
  // The std::optional keeps "no option given" apart from an option with default contents, a
  // difference the plain bool above cannot express.
  std::optional<RoleInfoResponseOption> response_option;
  using S = ListRolesByUserIdRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_id", &S::user_id), rec::Field("paging", &S::paging),
                  rec::Field("include_usergroup_roles", &S::include_usergroup_roles).Optional(),
                  rec::Field("response_option", &S::response_option).Optional());
};

// The roles a user holds through one user group.
struct UserGroupRoles {
  std::string group_id;
  std::string group_name;
  std::vector<Role> roles;
  static constexpr auto fields = rec::Fields(rec::Field("group_id", &UserGroupRoles::group_id),
                                             rec::Field("group_name", &UserGroupRoles::group_name),
                                             rec::Field("roles", &UserGroupRoles::roles).Nullable());
};

struct ListRolesByUserIdResponse {
  // Neither counter is derived from `roles`: appending a role changes no number, so whoever fills
  // the record sets both. The zeros also keep a default-initialised record from holding
  // indeterminate integers.
  int64_t count = 0;
  int64_t total = 0;
  std::vector<Role> roles;
  // Has room for a single group, not a list, and is empty unless set.
  std::optional<UserGroupRoles> usergroup_roles;
  static constexpr auto fields = rec::Fields(
      rec::Field("count", &ListRolesByUserIdResponse::count), rec::Field("total", &ListRolesByUserIdResponse::total),
      rec::Field("roles", &ListRolesByUserIdResponse::roles).Nullable(),
      rec::Field("usergroup_roles", &ListRolesByUserIdResponse::usergroup_roles));
};

// ---- access rules ----------------------------------------------------------------------------

struct DeleteUserTerminalHbacRuleRequest {
  std::string user_id;
  std::string terminal_id;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_id", &DeleteUserTerminalHbacRuleRequest::user_id),
                  rec::Field("terminal_id", &DeleteUserTerminalHbacRuleRequest::terminal_id));
};
struct DeleteUserTerminalHbacRuleResponse : EmptyRecord {};

// One user against many terminals: a user id with three terminal ids stands for three
// user-terminal pairs.
struct BatchCreateUserTerminalHbacRuleRequest {
  std::string user_id;
  std::vector<std::string> terminal_ids;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_id", &BatchCreateUserTerminalHbacRuleRequest::user_id),
                  rec::Field("terminal_ids", &BatchCreateUserTerminalHbacRuleRequest::terminal_ids));
};
// Has no place for a per-terminal outcome, so success or failure can only be told for the request
// as a whole.
struct BatchCreateUserTerminalHbacRuleResponse : EmptyRecord {};

// Same members as the create request; only the type separates deleting from creating, so take care
// when copying code between the two.
struct BatchDeleteUserTerminalHbacRuleRequest {
  std::string user_id;
  std::vector<std::string> terminal_ids;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_id", &BatchDeleteUserTerminalHbacRuleRequest::user_id),
                  rec::Field("terminal_ids", &BatchDeleteUserTerminalHbacRuleRequest::terminal_ids));
};
struct BatchDeleteUserTerminalHbacRuleResponse : EmptyRecord {};

// Selects the user of the terminal-object list.
struct UserIdFilterOption {
  // A plain integer, so the type lets through any 64-bit value; it is 0 if nothing sets it.
  int64_t match_mode = 0;
  std::string user_id;
  static constexpr auto fields = rec::Fields(rec::Field("match_mode", &UserIdFilterOption::match_mode),
                                             rec::Field("user_id", &UserIdFilterOption::user_id));
};

struct ListTerminalObjectByUserIdRequest {
  // Held by value, so a filter is present even in a default-built request, then with mode 0 and an
  // empty user id.
  UserIdFilterOption user_id_filter;
  PagingConfig paging;
  std::optional<TerminalObjectResponseOption> response_option;
  using S = ListTerminalObjectByUserIdRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_id_filter", &S::user_id_filter), rec::Field("paging", &S::paging),
                  rec::Field("response_option", &S::response_option).Optional());
};

struct ListTerminalObjectByUserIdResponse {
  // Set by the code that fills the record, as in ListRolesByUserIdResponse; the list's size
  // updates neither number.
  int64_t count = 0;
  int64_t total = 0;
  std::vector<TerminalObjectInfo> terminal_object_infos;
  using S = ListTerminalObjectByUserIdResponse;
  static constexpr auto fields = rec::Fields(rec::Field("count", &S::count), rec::Field("total", &S::total),
                                             rec::Field("terminal_object_infos", &S::terminal_object_infos).Nullable());
};

}  // namespace velk::types
