/*
 * Plain data records without behaviour: each struct pairs its members with string keys in a static
 * fields list, a compile-time description of the type for generic record code. Entities and DTOs
 * have different shapes. A Role nests whole Permissions, which nest whole LinuxCommands, while the
 * create and update DTOs for permissions and roles refer to the level below by id strings. The
 * filters carry id lists, and the last two DTOs tie role ids to a user or a user group. A key is
 * independent of its member's name, so the two can differ.
 */
#pragma once
// The authorization catalogue of terminal users: Linux commands, permissions (named sets of
// commands) and roles (named sets of permissions), and the roles given to users and user groups.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/record/field.h"

namespace velk::entity {

struct LinuxCommand {
  std::string Id;
  std::string Name;
  std::string Path;  // the command's executable path
  std::string Comment;
  // Initialised because an integer member without an initialiser would be indeterminate in a
  // default-constructed record; the strings start out empty by themselves.
  uint64_t CreateByUserId = 0;
  std::string CreateByUserName;
  std::string CreateTime;
  std::string UpdateTime;

  using S = LinuxCommand;
  // Must stay below the members: the initialiser of a static member sees only what is declared
  // above it, so &S::Id would not compile if Id came later. A member left out of the list is not
  // described to the record code, so a new member needs an entry here too.
  static constexpr auto fields =
      record::Fields(record::Field("id", &S::Id), record::Field("name", &S::Name), record::Field("path", &S::Path),
                     record::Field("comment", &S::Comment), record::Field("create_by_user_id", &S::CreateByUserId),
                     record::Field("create_by_user_name", &S::CreateByUserName),
                     record::Field("create_time", &S::CreateTime), record::Field("update_time", &S::UpdateTime));
};

struct CreateLinuxCommandDTO {
  std::string Name;
  std::string Path;
  std::string Comment;
  uint64_t CreateByUserId = 0;
  std::string CreateByUserName;

  using S = CreateLinuxCommandDTO;
  static constexpr auto fields =
      record::Fields(record::Field("name", &S::Name), record::Field("path", &S::Path),
                     record::Field("comment", &S::Comment), record::Field("create_by_user_id", &S::CreateByUserId),
                     record::Field("create_by_user_name", &S::CreateByUserName));
};

// Unlike the create DTO it carries the id of the command to change, and its user fields name the
// updater. LinuxCommand has no member for an updater, so these two values cannot be read back
// through it.
struct UpdateLinuxCommandDTO {
  std::string Id;
  std::string Name;
  std::string Path;
  std::string Comment;
  uint64_t UpdateByUserId = 0;
  std::string UpdateByUserName;

  using S = UpdateLinuxCommandDTO;
  static constexpr auto fields =
      record::Fields(record::Field("id", &S::Id), record::Field("name", &S::Name), record::Field("path", &S::Path),
                     record::Field("comment", &S::Comment), record::Field("update_by_user_id", &S::UpdateByUserId),
                     record::Field("update_by_user_name", &S::UpdateByUserName));
};

struct LinuxCommandFilter {
  // Empty in a default-constructed filter; the type itself does not say whether that selects
  // everything or nothing, so the code that applies the filter decides.
  std::vector<std::string> IdFilter;

  static constexpr auto fields = record::Fields(record::Field("id_filter", &LinuxCommandFilter::IdFilter));
};

struct Permission {
  std::string Id;
  std::string Name;
  std::string Comment;
  // Whole command records, whereas CreatePermissionDTO and UpdatePermissionDTO list only ids. The
  // key is "command" here but "commands" in those DTOs, so the shapes are not interchangeable.
  std::vector<LinuxCommand> Commands;
  int64_t CreateByUserId = 0;
  std::string CreateByUserName;
  std::string CreateTime;

  using S = Permission;
  static constexpr auto fields = record::Fields(
      record::Field("id", &S::Id), record::Field("name", &S::Name), record::Field("comment", &S::Comment),
      record::Field("command", &S::Commands), record::Field("create_by_user_id", &S::CreateByUserId),
      record::Field("create4_by_user_name", &S::CreateByUserName), record::Field("create_time", &S::CreateTime));
};

struct CreatePermissionDTO {
  std::string Name;
  std::string Comment;
  std::vector<std::string> Commands;  // command ids
  std::string CreateByUserId;
  std::string CreateByUserName;

  using S = CreatePermissionDTO;
  static constexpr auto fields =
      record::Fields(record::Field("name", &S::Name), record::Field("comment", &S::Comment),
                     record::Field("commands", &S::Commands), record::Field("create_by_user_id", &S::CreateByUserId),
                     record::Field("create4_by_user_name", &S::CreateByUserName));
};

struct UpdatePermissionDTO {
  std::string Id;
  std::string Name;
  std::string Comment;
  std::vector<std::string> CommandIds;  // the new command set

  using S = UpdatePermissionDTO;
  static constexpr auto fields =
      record::Fields(record::Field("id", &S::Id), record::Field("name", &S::Name),
                     record::Field("comment", &S::Comment), record::Field("commands", &S::CommandIds));
};

struct PermissionFilter {
  std::vector<std::string> IdFilter;

  static constexpr auto fields = record::Fields(record::Field("id_filter", &PermissionFilter::IdFilter));
};

struct Role {
  std::string Id;
  std::string Name;
  std::string Comment;
  // Each nested Permission brings its own Commands, so one role record holds the full tree, and
  // copying a Role copies all of it.
  std::vector<Permission> Permissions;
  int64_t CreateByUserId = 0;
  std::string CreateByUserName;

  using S = Role;
  static constexpr auto fields = record::Fields(
      record::Field("id", &S::Id), record::Field("name", &S::Name), record::Field("comment", &S::Comment),
      record::Field("permissions", &S::Permissions), record::Field("create_by_user_id", &S::CreateByUserId),
      record::Field("create4_by_user_name", &S::CreateByUserName));
};

struct CreateRoleDTO {
  std::string Name;
  std::string Comment;
  std::string CreateByUserId;
  std::vector<std::string> PermissionIds;

  using S = CreateRoleDTO;
  static constexpr auto fields = record::Fields(record::Field("name", &S::Name), record::Field("comment", &S::Comment),
                                                record::Field("create_by_user_id", &S::CreateByUserId),
                                                record::Field("permission_ids", &S::PermissionIds));
};

struct UpdateRoleDTO {
  std::string Id;
  std::string Name;
  std::string Comment;
  std::vector<std::string> NewPermissions;  // permission ids

  using S = UpdateRoleDTO;
  // The id list has the key "new_permissions" here and "permission_ids" in CreateRoleDTO, so the
  // two DTOs do not share a record layout.
  static constexpr auto fields =
      record::Fields(record::Field("id", &S::Id), record::Field("name", &S::Name),
                     record::Field("comment", &S::Comment), record::Field("new_permissions", &S::NewPermissions));
};

struct RoleFilter {
  std::vector<std::string> IdFilter;

  static constexpr auto fields = record::Fields(record::Field("id_filter", &RoleFilter::IdFilter));
};

// The roles of one user.
struct UpdateUserRoleDTO {
  std::string UserId;
  std::vector<std::string> RoleIds;

  static constexpr auto fields = record::Fields(record::Field("user_id", &UpdateUserRoleDTO::UserId),
                                                record::Field("role_ids", &UpdateUserRoleDTO::RoleIds));
};

// The roles of one user group.
struct UpdateUserGroupRoleDTO {
  std::string UserGroupIds;  // one user-group id, whatever the name says
  std::vector<std::string> RoleIds;

  // The key is singular, in line with the single id the member holds; renaming the member would
  // leave the key as it is.
  static constexpr auto fields = record::Fields(record::Field("user_group_id", &UpdateUserGroupRoleDTO::UserGroupIds),
                                                record::Field("role_ids", &UpdateUserGroupRoleDTO::RoleIds));
};

}  // namespace velk::entity
