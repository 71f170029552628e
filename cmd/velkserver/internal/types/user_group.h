/*
 * Defines plain data records for request and answer contents, with no behaviour beyond default
 * values. A record pairs its members with text keys in a static constexpr table named fields,
 * built with the rec helpers, so generic code can walk the table without knowing the struct. Marks
 * such as Optional() and Nullable() sit on the table entry and not in the member's type, so both
 * have to be read together. Records that derive from a shared base declare nothing themselves and
 * take their content from that base. Shared types such as PagingConfig and Role are held by value
 * or in std::optional, which needs their full definitions from shared.h.
 */
#pragma once
// Records of the user-group routes ("/api/v2/user/group"): groups, their roles and their
// host-based access rules towards terminals, terminal groups and organizations.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/shared.h"

namespace velk::types {

// The group as the create, update and list answers return it, so a changed key or member shows up
// in all three.
struct UserGroup {
  std::string id;
  std::string name;
  // The key says "create_by" here and "created_by" in the next member. The keys are separate
  // string literals, so renaming a member does not change its key, and correcting a key changes
  // the record's outer form.
  std::string create_by_user_id;
  std::string created_by_user_name;
  std::string datasource_id;
  std::string datasource_name;
  std::string comment;
  // Needs its initializer: a bool without one would be indeterminate in a default-initialized
  // record, while the strings start out empty by themselves.
  bool editable = false;
  std::string create_time;
  using S = UserGroup;
  // Has to stay below the data members, because the initializer of a static member can only name
  // members already declared. The compiler does not notice a member that is missing from this
  // table, so a new member needs its entry added by hand.
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &S::id), rec::Field("name", &S::name), rec::Field("create_by_user_id", &S::create_by_user_id),
      rec::Field("created_by_user_name", &S::created_by_user_name), rec::Field("datasource_id", &S::datasource_id),
      rec::Field("datasource_name", &S::datasource_name), rec::Field("comment", &S::comment),
      rec::Field("editable", &S::editable), rec::Field("create_time", &S::create_time));
};

// ---- groups ----------------------------------------------------------------------------------

struct UpdateUserGroupRequest {
  std::string id;
  std::string name;
  // A plain string, although its entry is marked Optional(). The record has no separate state for
  // a comment that was not sent, so code reading it cannot tell that case from an empty text.
  std::string comment;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &UpdateUserGroupRequest::id), rec::Field("name", &UpdateUserGroupRequest::name),
                  rec::Field("comment", &UpdateUserGroupRequest::comment).Optional());
};

struct UpdateUserGroupResponse {
  // Can be empty, so test it before dereferencing. Its entry carries no Optional() mark, unlike
  // the std::optional members of the list request below.
  std::optional<UserGroup> group;
  static constexpr auto fields = rec::Fields(rec::Field("group", &UpdateUserGroupResponse::group));
};

struct ValidateUserGroupNameRequest {
  std::string name;
  // Marked Optional(), so a name can be checked without naming a group. As a plain string it shows
  // a missing id only by being empty.
  std::string group_id;
  static constexpr auto fields =
      rec::Fields(rec::Field("name", &ValidateUserGroupNameRequest::name),
                  rec::Field("group_id", &ValidateUserGroupNameRequest::group_id).Optional());
};

struct ValidateUserGroupNameResponse {
  // Starts as false, so an answer that nobody fills in reports the name as not valid.
  bool validity = false;
  static constexpr auto fields = rec::Fields(rec::Field("validity", &ValidateUserGroupNameResponse::validity));
};

// Neither list is marked Optional() here, although the filter as a whole is in the list request.
// The choice to leave filtering out is therefore made one level up.
struct UserGroupFilter {
  std::vector<std::string> name_filter;
  std::vector<std::string> datasource_id_filter;
  static constexpr auto fields =
      rec::Fields(rec::Field("name_filter", &UserGroupFilter::name_filter),
                  rec::Field("datasource_id_filter", &UserGroupFilter::datasource_id_filter));
};

struct ListUserGroupByFilterRequest {
  std::optional<PagingConfig> paging;  // absent: no paging
  // Separate from an empty filter: std::nullopt means no filter object at all, while a filter with
  // two empty lists is still a present object.
  std::optional<UserGroupFilter> filter;
  static constexpr auto fields = rec::Fields(rec::Field("paging", &ListUserGroupByFilterRequest::paging).Optional(),
                                             rec::Field("filter", &ListUserGroupByFilterRequest::filter).Optional());
};

struct ListUserGroupByFilterResponse {
  // Nothing in the record ties count or total to the size of groups, so the code that fills the
  // answer has to keep the three consistent.
  int64_t count = 0;
  int64_t total = 0;
  // Marked Nullable() in the table, but a vector has no null state, so within the record an empty
  // vector is the only way to say there are no groups.
  std::vector<UserGroup> groups;
  static constexpr auto fields = rec::Fields(rec::Field("count", &ListUserGroupByFilterResponse::count),
                                             rec::Field("total", &ListUserGroupByFilterResponse::total),
                                             rec::Field("groups", &ListUserGroupByFilterResponse::groups).Nullable());
};

// Adds nothing to IdRequest but is still a type of its own, so overloads and templates can tell it
// from other requests with the same content. Any change to IdRequest changes this request too.
struct DeleteUserGroupRequest : IdRequest {};
struct DeleteUserGroupResponse : EmptyRecord {};

// Member order matters for positional initialization and differs from BatchCreateUserGroup, where
// comment comes second. An initializer starting {"ops", "u1"} sets create_by_user_id to "u1" here
// but sets comment to "u1" there, and both compile.
struct CreateUserGroupRequest {
  std::string name;
  std::string create_by_user_id;
  std::string created_by_user_name;
  bool editable = false;
  std::string comment;
  using S = CreateUserGroupRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("name", &S::name), rec::Field("create_by_user_id", &S::create_by_user_id),
                  rec::Field("created_by_user_name", &S::created_by_user_name), rec::Field("editable", &S::editable),
                  rec::Field("comment", &S::comment).Optional());
};

struct CreateUserGroupResponse {
  std::optional<UserGroup> group;
  static constexpr auto fields = rec::Fields(rec::Field("group", &CreateUserGroupResponse::group));
};

struct BatchDeleteUserGroupRequest {
  std::vector<std::string> ids;
  static constexpr auto fields = rec::Fields(rec::Field("ids", &BatchDeleteUserGroupRequest::ids));
};

// Wraps the shared batch result in a std::optional, where the single delete answers with an empty
// record. Check that response is present before reading it.
struct BatchDeleteUserGroupResponse {
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &BatchDeleteUserGroupResponse::response));
};

// One entry of the batch request, not a request itself. It carries its own creator and editable
// flag, so the groups of one batch may differ in these.
struct BatchCreateUserGroup {
  std::string name;
  std::string comment;
  std::string create_by_user_id;
  std::string created_by_user_name;
  bool editable = false;
  // Has no counterpart in CreateUserGroupRequest. The entry is marked Optional(), and a list left
  // empty is the record's only sign that no accounts are given.
  std::vector<std::string> user_accounts;
  using S = BatchCreateUserGroup;
  static constexpr auto fields =
      rec::Fields(rec::Field("name", &S::name), rec::Field("comment", &S::comment).Optional(),
                  rec::Field("create_by_user_id", &S::create_by_user_id),
                  rec::Field("created_by_user_name", &S::created_by_user_name), rec::Field("editable", &S::editable),
                  rec::Field("user_accounts", &S::user_accounts).Optional());
};

struct BatchCreateUserGroupRequest {
  std::vector<BatchCreateUserGroup> groups;
  static constexpr auto fields = rec::Fields(rec::Field("groups", &BatchCreateUserGroupRequest::groups));
};

struct BatchCreateUserGroupResponse {
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &BatchCreateUserGroupResponse::response));
};

// ---- roles -----------------------------------------------------------------------------------

struct ListUserGroupRolesByGroupIdRequest {
  std::string group_id;
  // Held by value and not marked Optional(), unlike the paging of the group list, so this record
  // cannot express a request without paging.
  PagingConfig paging;
  std::optional<RoleInfoResponseOption> response_option;
  static constexpr auto fields =
      rec::Fields(rec::Field("group_id", &ListUserGroupRolesByGroupIdRequest::group_id),
                  rec::Field("paging", &ListUserGroupRolesByGroupIdRequest::paging),
                  rec::Field("response_option", &ListUserGroupRolesByGroupIdRequest::response_option).Optional());
};

struct ListUserGroupRolesByGroupIdResponse {
  int64_t count = 0;
  int64_t total = 0;
  std::vector<Role> roles;
  static constexpr auto fields =
      rec::Fields(rec::Field("count", &ListUserGroupRolesByGroupIdResponse::count),
                  rec::Field("total", &ListUserGroupRolesByGroupIdResponse::total),
                  rec::Field("roles", &ListUserGroupRolesByGroupIdResponse::roles).Nullable());
};

// "user_group_ids" is one text holding several ids, not a list.
struct BatchUpdateUserGroupRolesRequest {
  // The separator between the ids is not fixed by this type, so whoever writes the text and
  // whoever splits it must agree on one. Here new_roles is a real list, so the two members need
  // different handling.
  std::string user_group_ids;
  std::vector<std::string> new_roles;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_group_ids", &BatchUpdateUserGroupRolesRequest::user_group_ids),
                  rec::Field("new_roles", &BatchUpdateUserGroupRolesRequest::new_roles));
};
struct BatchUpdateUserGroupRolesResponse : EmptyRecord {};

// Names a single group by one id, while the batch form packs several into one text. The keys
// differ as well, "user_group_id" against "user_group_ids", so the two requests are not
// interchangeable.
struct UpdateUserGroupRolesRequest {
  std::string user_group_id;
  std::vector<std::string> new_roles;
  static constexpr auto fields = rec::Fields(rec::Field("user_group_id", &UpdateUserGroupRolesRequest::user_group_id),
                                             rec::Field("new_roles", &UpdateUserGroupRolesRequest::new_roles));
};
struct UpdateUserGroupRolesResponse : EmptyRecord {};

// ---- access rules ----------------------------------------------------------------------------

// Selects the user group of the three object lists.
struct UserGroupIdFilterOption {
  // A bare integer without an enum or range check, so the type accepts any 64-bit value; a
  // default-built filter holds 0.
  int64_t match_mode = 0;
  std::string user_group_id;
  static constexpr auto fields = rec::Fields(rec::Field("match_mode", &UserGroupIdFilterOption::match_mode),
                                             rec::Field("user_group_id", &UserGroupIdFilterOption::user_group_id));
};

struct TerminalGroupObjectResponseOption {
  // False by default, so a default-built option does not ask for the terminal group. An absent
  // response_option and a present one with this flag false are different states of the record,
  // though neither asks for it.
  bool include_terminal_group = false;
  static constexpr auto fields = rec::Fields(
      rec::Field("include_terminal_group", &TerminalGroupObjectResponseOption::include_terminal_group).Optional());
};

struct ListTerminalGroupObjectByUserGroupIdRequest {
  UserGroupIdFilterOption user_group_id_filter;
  PagingConfig paging;
  std::optional<TerminalGroupObjectResponseOption> response_option;
  using S = ListTerminalGroupObjectByUserGroupIdRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_group_id_filter", &S::user_group_id_filter), rec::Field("paging", &S::paging),
                  rec::Field("response_option", &S::response_option).Optional());
};

// Keeps the id and name outside the optional object, so an entry can identify its terminal group
// even when terminal_group is empty.
struct TerminalGroupObjectInfo {
  std::string object_id;
  std::string object_name;
  std::optional<TerminalGroup> terminal_group;  // filled when asked for
  static constexpr auto fields = rec::Fields(rec::Field("object_id", &TerminalGroupObjectInfo::object_id),
                                             rec::Field("object_name", &TerminalGroupObjectInfo::object_name),
                                             rec::Field("terminal_group", &TerminalGroupObjectInfo::terminal_group));
};

struct ListTerminalGroupObjectByUserGroupIdResponse {
  int64_t count = 0;
  int64_t total = 0;
  std::vector<TerminalGroupObjectInfo> terminal_group_object_infos;
  using S = ListTerminalGroupObjectByUserGroupIdResponse;
  static constexpr auto fields =
      rec::Fields(rec::Field("count", &S::count), rec::Field("total", &S::total),
                  rec::Field("terminal_group_object_infos", &S::terminal_group_object_infos).Nullable());
};

// Names rules by pairs and not by a rule id. With user_group_id "g1" and terminal_group_ids {"t1",
// "t2"}, the pairs are (g1, t1) and (g1, t2). One request covers a single user group.
struct BatchDeleteUserGroupTerminalGroupHbacRuleRequest {
  std::string user_group_id;
  std::vector<std::string> terminal_group_ids;
  using S = BatchDeleteUserGroupTerminalGroupHbacRuleRequest;
  static constexpr auto fields = rec::Fields(rec::Field("user_group_id", &S::user_group_id),
                                             rec::Field("terminal_group_ids", &S::terminal_group_ids));
};
// Declares no per-id result, in contrast to the batch answers for groups, which hold a
// CommonBatchResponse.
struct BatchDeleteUserGroupTerminalGroupHbacRuleResponse : EmptyRecord {};

// Has the same members and keys as the batch delete request above, so only the type tells the two
// apart. Passing the wrong one is caught by the compiler because neither derives from the other.
struct BatchCreateUserGroupTerminalGroupHbacRuleRequest {
  std::string user_group_id;
  std::vector<std::string> terminal_group_ids;
  using S = BatchCreateUserGroupTerminalGroupHbacRuleRequest;
  static constexpr auto fields = rec::Fields(rec::Field("user_group_id", &S::user_group_id),
                                             rec::Field("terminal_group_ids", &S::terminal_group_ids));
};
struct BatchCreateUserGroupTerminalGroupHbacRuleResponse : EmptyRecord {};

// The one-pair form: a single "terminal_group_id" string in place of the "terminal_group_ids"
// list.
struct DeleteUserGroupTerminalGroupHbacRuleRequest {
  std::string user_group_id;
  std::string terminal_group_id;
  using S = DeleteUserGroupTerminalGroupHbacRuleRequest;
  static constexpr auto fields = rec::Fields(rec::Field("user_group_id", &S::user_group_id),
                                             rec::Field("terminal_group_id", &S::terminal_group_id));
};
struct DeleteUserGroupTerminalGroupHbacRuleResponse : EmptyRecord {};

struct TerminalObjectResponseOption {
  bool include_terminal = false;
  static constexpr auto fields =
      rec::Fields(rec::Field("include_terminal", &TerminalObjectResponseOption::include_terminal).Optional());
};

// Parallels the terminal group list in its filter and paging, but takes its own option type, so
// the options of the two lists cannot be mixed up.
struct ListTerminalObjectByUserGroupIdRequest {
  UserGroupIdFilterOption user_group_id_filter;
  PagingConfig paging;
  std::optional<TerminalObjectResponseOption> response_option;
  using S = ListTerminalObjectByUserGroupIdRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_group_id_filter", &S::user_group_id_filter), rec::Field("paging", &S::paging),
                  rec::Field("response_option", &S::response_option).Optional());
};

// One terminal that an access rule names.
struct TerminalObjectInfo {
  std::string object_id;
  std::string object_name;
  // Check for a value before use; object_id and object_name are stored apart from it and stay
  // readable when it is empty.
  std::optional<Terminal> terminal;  // filled when asked for
  static constexpr auto fields = rec::Fields(rec::Field("object_id", &TerminalObjectInfo::object_id),
                                             rec::Field("object_name", &TerminalObjectInfo::object_name),
                                             rec::Field("terminal", &TerminalObjectInfo::terminal));
};

struct ListTerminalObjectByUserGroupIdResponse {
  int64_t count = 0;
  int64_t total = 0;
  // The key is specific to terminals, so code shared between the three object lists cannot look up
  // the rows under one common name.
  std::vector<TerminalObjectInfo> terminal_object_infos;
  using S = ListTerminalObjectByUserGroupIdResponse;
  static constexpr auto fields = rec::Fields(rec::Field("count", &S::count), rec::Field("total", &S::total),
                                             rec::Field("terminal_object_infos", &S::terminal_object_infos).Nullable());
};

// Pairs one user group with several single terminals. The list holds terminal ids, and since both
// kinds of id are plain strings, the compiler will not object to terminal group ids placed here.
struct BatchDeleteUserGroupTerminalHbacRuleRequest {
  std::string user_group_id;
  std::vector<std::string> terminal_ids;
  using S = BatchDeleteUserGroupTerminalHbacRuleRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_group_id", &S::user_group_id), rec::Field("terminal_ids", &S::terminal_ids));
};
struct BatchDeleteUserGroupTerminalHbacRuleResponse : EmptyRecord {};

struct BatchCreateUserGroupTerminalHbacRuleRequest {
  std::string user_group_id;
  std::vector<std::string> terminal_ids;
  using S = BatchCreateUserGroupTerminalHbacRuleRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_group_id", &S::user_group_id), rec::Field("terminal_ids", &S::terminal_ids));
};
struct BatchCreateUserGroupTerminalHbacRuleResponse : EmptyRecord {};

// Both members are strings, so a positional initializer with the two ids swapped still compiles;
// the user group id comes first.
struct DeleteUserGroupTerminalHbacRuleRequest {
  std::string user_group_id;
  std::string terminal_id;
  using S = DeleteUserGroupTerminalHbacRuleRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_group_id", &S::user_group_id), rec::Field("terminal_id", &S::terminal_id));
};
struct DeleteUserGroupTerminalHbacRuleResponse : EmptyRecord {};

struct OrganizationObjectResponseOption {
  bool include_organization = false;
  static constexpr auto fields = rec::Fields(
      rec::Field("include_organization", &OrganizationObjectResponseOption::include_organization).Optional());
};

// Both user_group_id_filter and paging are held by value and unmarked; only response_option
// carries Optional().
struct ListOrganizationObjectByUserGroupIdRequest {
  UserGroupIdFilterOption user_group_id_filter;
  PagingConfig paging;
  std::optional<OrganizationObjectResponseOption> response_option;
  using S = ListOrganizationObjectByUserGroupIdRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_group_id_filter", &S::user_group_id_filter), rec::Field("paging", &S::paging),
                  rec::Field("response_option", &S::response_option).Optional());
};

struct OrganizationObjectInfo {
  std::string object_id;
  std::string object_name;
  std::optional<Organization> organization;  // filled when asked for
  static constexpr auto fields = rec::Fields(rec::Field("object_id", &OrganizationObjectInfo::object_id),
                                             rec::Field("object_name", &OrganizationObjectInfo::object_name),
                                             rec::Field("organization", &OrganizationObjectInfo::organization));
};

// As in the other object lists, count and total start at 0 and are not derived from the rows.
struct ListOrganizationObjectByUserGroupIdResponse {
  int64_t count = 0;
  int64_t total = 0;
  std::vector<OrganizationObjectInfo> organization_object_infos;
  using S = ListOrganizationObjectByUserGroupIdResponse;
  static constexpr auto fields =
      rec::Fields(rec::Field("count", &S::count), rec::Field("total", &S::total),
                  rec::Field("organization_object_infos", &S::organization_object_infos).Nullable());
};

// "organization_ids" is one text holding several ids, not a list.
struct BatchDeleteUserGroupOrganizationHbacRuleRequest {
  std::string user_group_id;
  // Differs in type from the create request below, which uses a vector under the same
  // "organization_ids" key. Code that handles both cannot share one path for reading the ids, and
  // a list has to be joined into one text before it goes in here.
  std::string organization_ids;
  using S = BatchDeleteUserGroupOrganizationHbacRuleRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_group_id", &S::user_group_id), rec::Field("organization_ids", &S::organization_ids));
};
struct BatchDeleteUserGroupOrganizationHbacRuleResponse : EmptyRecord {};

struct BatchCreateUserGroupOrganizationHbacRuleRequest {
  std::string user_group_id;
  // A real list with one id per element, so no separator is involved, unlike in the batch delete
  // above.
  std::vector<std::string> organization_ids;
  using S = BatchCreateUserGroupOrganizationHbacRuleRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_group_id", &S::user_group_id), rec::Field("organization_ids", &S::organization_ids));
};
struct BatchCreateUserGroupOrganizationHbacRuleResponse : EmptyRecord {};

// Takes exactly one organization under the singular key "organization_id", so its string is a
// single id and not a joined text like that of the batch delete.
struct DeleteUserGroupOrganizationHbacRuleRequest {
  std::string user_group_id;
  std::string organization_id;
  using S = DeleteUserGroupOrganizationHbacRuleRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("user_group_id", &S::user_group_id), rec::Field("organization_id", &S::organization_id));
};
struct DeleteUserGroupOrganizationHbacRuleResponse : EmptyRecord {};

}  // namespace velk::types
