/*
 * Defines the request and response bodies for creating, deleting, updating, reading and listing
 * Linux commands, permissions and roles. Records pair plain members with a constexpr `fields`
 * table that ties each wire name to a member pointer and carries marks such as Optional and
 * Nullable. The three levels are linked by id: a permission request names command ids and a role
 * request names permission ids, so a caller needs the ids of the lower level before filling in the
 * higher one. There is no behaviour here beyond these tables, so a rule that the marks do not
 * express has to be enforced by the code that handles the record.
 */
#pragma once
// Records of the Linux-command, permission and role catalogue ("/api/v2/config/authorization").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/shared.h"

namespace velk::types {

// The creator's id and name travel in the body and are both mandatory, since neither entry is
// marked Optional. The update record has no such members, so the creator cannot be changed through
// it.
struct CreateLinuxCommandRequest {
  std::string name;
  std::string path;
  std::string comment;
  int64_t create_by_user_id = 0;
  std::string create_by_user_name;
  // The table has to stay below the members: a static member's initializer is compiled where it
  // stands, so it can only name members already declared. A new member also needs an entry here,
  // otherwise code working from the table does not see it.
  static constexpr auto fields = rec::Fields(
      rec::Field("name", &CreateLinuxCommandRequest::name), rec::Field("path", &CreateLinuxCommandRequest::path),
      rec::Field("comment", &CreateLinuxCommandRequest::comment),
      rec::Field("create_by_user_id", &CreateLinuxCommandRequest::create_by_user_id),
      rec::Field("create_by_user_name", &CreateLinuxCommandRequest::create_by_user_name));
};

struct CreateLinuxCommandResponse {
  // The optional lets the handler express "no command" without inventing an empty LinuxCommand.
  // The entry is not marked Optional, so absence shows as a null value rather than as a missing
  // name.
  std::optional<LinuxCommand> command;
  static constexpr auto fields = rec::Fields(rec::Field("command", &CreateLinuxCommandResponse::command));
};

// An empty derived struct gives the route a type of its own while the members come from the base.
// Adding a member here would also need a new `fields` table, which hides the inherited one and so
// must repeat the base entries.
struct DeleteLinuxCommandRequest : IdRequest {};
struct DeleteLinuxCommandResponse : EmptyRecord {};

struct UpdateLinuxCommandRequest {
  std::string id;
  std::string name;
  std::string path;
  std::string comment;
  // Only the comment may be left out. Its member is a plain string, so a handler cannot tell an
  // omitted comment from one sent as empty text. Name and path must be sent even when they do not
  // change.
  static constexpr auto fields = rec::Fields(rec::Field("id", &UpdateLinuxCommandRequest::id),
                                             rec::Field("name", &UpdateLinuxCommandRequest::name),
                                             rec::Field("path", &UpdateLinuxCommandRequest::path),
                                             rec::Field("comment", &UpdateLinuxCommandRequest::comment).Optional());
};
struct UpdateLinuxCommandResponse : EmptyRecord {};

struct GetLinuxCommandByIdRequest : IdRequest {};
struct GetLinuxCommandByIdResponse {
  std::optional<LinuxCommand> command;
  static constexpr auto fields = rec::Fields(rec::Field("command", &GetLinuxCommandByIdResponse::command));
};

// Takes paging but no filter, unlike the permission and role listings, and the paging block itself
// is mandatory.
struct ListLinuxCommandByFilterRequest {
  PagingConfig paging;
  static constexpr auto fields = rec::Fields(rec::Field("paging", &ListLinuxCommandByFilterRequest::paging));
};
struct ListLinuxCommandByFilterResponse {
  int64_t count = 0;
  int64_t total = 0;
  std::vector<LinuxCommand> commands;
  // Nullable concerns the wire form of the list only. The vector has no null state, so C++ code
  // sees null and empty alike. Nothing here ties count or total to the vector's size; whoever
  // fills the record must set them.
  static constexpr auto fields =
      rec::Fields(rec::Field("count", &ListLinuxCommandByFilterResponse::count),
                  rec::Field("total", &ListLinuxCommandByFilterResponse::total),
                  rec::Field("commands", &ListLinuxCommandByFilterResponse::commands).Nullable());
};

struct CreatePermissionRequest {
  std::string name;
  std::string comment;
  int64_t create_by_user_id = 0;
  std::string create_by_user_name;
  std::vector<std::string> commands;  // command ids
  // The commands list is mandatory, whereas the matching permission_ids list of CreateRoleRequest
  // may be omitted.
  static constexpr auto fields = rec::Fields(
      rec::Field("name", &CreatePermissionRequest::name), rec::Field("comment", &CreatePermissionRequest::comment),
      rec::Field("create_by_user_id", &CreatePermissionRequest::create_by_user_id),
      rec::Field("create_by_user_name", &CreatePermissionRequest::create_by_user_name),
      rec::Field("commands", &CreatePermissionRequest::commands));
};
struct CreatePermissionResponse {
  std::optional<Permission> permission;
  static constexpr auto fields = rec::Fields(rec::Field("permission", &CreatePermissionResponse::permission));
};

struct DeletePermissionRequest : IdRequest {};
struct DeletePermissionResponse : EmptyRecord {};

// Membership is changed by difference, not by sending the full new list. To go from commands {a,
// b} to {b, c}, send create_command_ids [c] and delete_command_ids [a]; b is not mentioned.
// Nothing in the record stops one id from appearing in both lists.
struct UpdatePermissionRequest {
  std::string id;
  std::string name;
  std::string comment;
  std::vector<std::string> create_command_ids;  // commands to add
  std::vector<std::string> delete_command_ids;  // commands to remove
  // Both lists may be omitted, which leaves a change of name and comment only. The comment is
  // mandatory here, although UpdateLinuxCommandRequest lets it be left out.
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &UpdatePermissionRequest::id), rec::Field("name", &UpdatePermissionRequest::name),
                  rec::Field("comment", &UpdatePermissionRequest::comment),
                  rec::Field("create_command_ids", &UpdatePermissionRequest::create_command_ids).Optional(),
                  rec::Field("delete_command_ids", &UpdatePermissionRequest::delete_command_ids).Optional());
};
struct UpdatePermissionResponse : EmptyRecord {};

struct GetPermissionByIdRequest : IdRequest {};
struct GetPermissionByIdResponse {
  std::optional<Permission> permission;
  static constexpr auto fields = rec::Fields(rec::Field("permission", &GetPermissionByIdResponse::permission));
};

// Two levels can be absent: the whole filter, seen as an empty optional in the request, or just
// id_filter inside a given filter, seen as an empty vector. A handler has to decide on both cases.
struct PermissionFilter {
  std::vector<std::string> id_filter;
  static constexpr auto fields = rec::Fields(rec::Field("id_filter", &PermissionFilter::id_filter).Optional());
};

struct ListPermissionByFilterRequest {
  std::optional<PermissionFilter> filter;
  PagingConfig paging;
  // Shares its option type with the role requests, so a change to RoleInfoResponseOption reaches
  // the permission listing too.
  std::optional<RoleInfoResponseOption> response_option;
  static constexpr auto fields =
      rec::Fields(rec::Field("filter", &ListPermissionByFilterRequest::filter).Optional(),
                  rec::Field("paging", &ListPermissionByFilterRequest::paging),
                  rec::Field("response_option", &ListPermissionByFilterRequest::response_option).Optional());
};
struct ListPermissionByFilterResponse {
  int64_t count = 0;
  int64_t total = 0;
  std::vector<Permission> permissions;
  static constexpr auto fields =
      rec::Fields(rec::Field("count", &ListPermissionByFilterResponse::count),
                  rec::Field("total", &ListPermissionByFilterResponse::total),
                  rec::Field("permissions", &ListPermissionByFilterResponse::permissions).Nullable());
};

struct CreateRoleRequest {
  std::string name;
  std::string comment;
  int64_t create_by_user_id = 0;
  std::string create_by_user_name;
  std::vector<std::string> permission_ids;
  // A role can be requested without permissions: permission_ids may be missing and the vector is
  // then empty.
  static constexpr auto fields =
      rec::Fields(rec::Field("name", &CreateRoleRequest::name), rec::Field("comment", &CreateRoleRequest::comment),
                  rec::Field("create_by_user_id", &CreateRoleRequest::create_by_user_id),
                  rec::Field("create_by_user_name", &CreateRoleRequest::create_by_user_name),
                  rec::Field("permission_ids", &CreateRoleRequest::permission_ids).Optional());
};
struct CreateRoleResponse {
  std::optional<Role> role;
  static constexpr auto fields = rec::Fields(rec::Field("role", &CreateRoleResponse::role));
};

struct DeleteRoleRequest : IdRequest {};
struct DeleteRoleResponse : EmptyRecord {};

// Works by difference like UpdatePermissionRequest, one level up: the ids are those of
// permissions, not of commands.
struct UpdateRoleRequest {
  std::string id;
  std::string name;
  std::string comment;
  std::vector<std::string> create_permission_ids;  // permissions to add
  std::vector<std::string> delete_permission_ids;  // permissions to remove
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &UpdateRoleRequest::id), rec::Field("name", &UpdateRoleRequest::name),
                  rec::Field("comment", &UpdateRoleRequest::comment),
                  rec::Field("create_permission_ids", &UpdateRoleRequest::create_permission_ids).Optional(),
                  rec::Field("delete_permission_ids", &UpdateRoleRequest::delete_permission_ids).Optional());
};
struct UpdateRoleResponse : EmptyRecord {};

// Carries a response option beside the id, so it has its own table instead of deriving from
// IdRequest as GetPermissionByIdRequest does.
struct GetRoleInfoByIdRequest {
  std::string id;
  std::optional<RoleInfoResponseOption> response_option;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &GetRoleInfoByIdRequest::id),
                  rec::Field("response_option", &GetRoleInfoByIdRequest::response_option).Optional());
};
struct GetRoleInfoByIdResponse {
  std::optional<Role> role;
  static constexpr auto fields = rec::Fields(rec::Field("role", &GetRoleInfoByIdResponse::role));
};

struct RoleFilter {
  std::vector<std::string> id_filter;
  static constexpr auto fields = rec::Fields(rec::Field("id_filter", &RoleFilter::id_filter).Optional());
};

struct ListRoleByFilterRequest {
  std::optional<RoleFilter> filter;
  PagingConfig paging;
  std::optional<RoleInfoResponseOption> response_option;
  // Paging is the one mandatory part. The filter and the response option are std::optional
  // members, so a handler must test them before reading their contents.
  static constexpr auto fields =
      rec::Fields(rec::Field("filter", &ListRoleByFilterRequest::filter).Optional(),
                  rec::Field("paging", &ListRoleByFilterRequest::paging),
                  rec::Field("response_option", &ListRoleByFilterRequest::response_option).Optional());
};
struct ListRoleByFilterResponse {
  int64_t count = 0;
  int64_t total = 0;
  std::vector<Role> roles;
  static constexpr auto fields = rec::Fields(rec::Field("count", &ListRoleByFilterResponse::count),
                                             rec::Field("total", &ListRoleByFilterResponse::total),
                                             rec::Field("roles", &ListRoleByFilterResponse::roles).Nullable());
};

}  // namespace velk::types
