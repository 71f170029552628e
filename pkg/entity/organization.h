/*
 * Plain data carriers without behaviour: the tree node and the group as read, the inputs that
 * create or change them, and the filters that narrow a listing. Records and inputs carry a static
 * `fields` table pairing JSON keys with member pointers, so the table and not the member name
 * fixes the key. The filters have no table. Each table stands below the members it points to,
 * because the initializer of a static member sees only what is declared above it.
 */
#pragma once
// Organizations (a tree owned by the organization backend) and terminal groups (owned by the
// terminal backend), with their inputs and filters.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/record/field.h"
#include "framework/utils/time.h"

namespace velk::entity {

using framework::utils::Time;

// A member joins the JSON only through an entry in `fields`; OuterID, FromID and IsDelete have
// none, so they are lost when a record goes through JSON and back.
struct Organization {
  std::string Id;
  std::string OuterID;  // not part of the JSON form
  std::string ParentId;
  std::string Name;
  std::string FullName;
  int32_t Level = 0;
  std::string Path;
  std::vector<std::string> FullPathIds;
  std::string CN;
  int32_t DisplayOrder = 0;
  int64_t CreateByUserId = 0;
  std::string CreateByUserName;
  Time CreateAt;
  Time UpdateAt;
  std::string FromID;    // not part of the JSON form
  int32_t IsDelete = 0;  // not part of the JSON form
  std::string Comment;

  using S = Organization;
  // Keys are independent of the member names: ParentId travels as "pid". Renaming a member is
  // harmless to readers of the JSON, renaming a key is not.
  static constexpr auto fields = record::Fields(
      record::Field("id", &S::Id), record::Field("pid", &S::ParentId), record::Field("name", &S::Name),
      record::Field("full_name", &S::FullName), record::Field("level", &S::Level), record::Field("path", &S::Path),
      record::Field("full_path_ids", &S::FullPathIds), record::Field("cn", &S::CN),
      record::Field("display_order", &S::DisplayOrder), record::Field("create_by_user_id", &S::CreateByUserId),
      record::Field("created_by_user_name", &S::CreateByUserName), record::Field("create_at", &S::CreateAt),
      record::Field("update_at", &S::UpdateAt), record::Field("comment", &S::Comment));
};

// The creator's id is text here, while Organization::CreateByUserId is a 64-bit number, so moving
// it from one to the other needs a conversion.
struct CreateOrganizationDTO {
  std::string Name;
  std::string ParentId;
  std::string Code;
  std::string CreatedByUserId;
  std::string CreatedByUserName;

  using S = CreateOrganizationDTO;
  static constexpr auto fields =
      record::Fields(record::Field("name", &S::Name), record::Field("pid", &S::ParentId),
                     record::Field("code", &S::Code), record::Field("created_by_user_id", &S::CreatedByUserId),
                     record::Field("created_by_user_name", &S::CreatedByUserName));
};

// No member is optional, so the record cannot tell "not given" from an empty Name or a
// DisplayOrder of 0.
struct UpdateOrganizationDTO {
  std::string Id;
  std::string ParentId;
  std::string Name;
  int32_t DisplayOrder = 0;
  std::string Description;
  std::string FullName;

  using S = UpdateOrganizationDTO;
  static constexpr auto fields =
      record::Fields(record::Field("id", &S::Id), record::Field("pid", &S::ParentId), record::Field("name", &S::Name),
                     record::Field("display_order", &S::DisplayOrder), record::Field("description", &S::Description),
                     record::Field("full_name", &S::FullName));
};

struct OrganizationFilter {
  std::vector<std::string> IdFilter;
  std::vector<std::string> ParentIdFilter;
  std::vector<std::string> Name;
};

// The deletion mark of a terminal group, passed through as the backend gives it.
enum class DeletedStatus : int32_t {};

struct TerminalGroup {
  std::string Id;
  std::string Name;
  std::string Pid;  // parent group
  int32_t Sort = 0;
  int32_t PathId = 0;
  std::string Path;
  int32_t CreatedByUserId = 0;
  std::string CreatedByUserName;
  Time CreateAt;
  // The enum names no values, yet its fixed int32_t base makes every 32-bit number a valid one. {}
  // starts it at 0.
  DeletedStatus IsDeleted{};
  std::string Comment;
  std::string DataSourceName;

  using S = TerminalGroup;
  // Two keys are shorter than their members: the parent group is "pid" and DataSourceName is
  // "ds_name".
  static constexpr auto fields =
      record::Fields(record::Field("id", &S::Id), record::Field("name", &S::Name), record::Field("pid", &S::Pid),
                     record::Field("sort", &S::Sort), record::Field("path_id", &S::PathId),
                     record::Field("path", &S::Path), record::Field("created_by_uer_id", &S::CreatedByUserId),
                     record::Field("created_by_user_name", &S::CreatedByUserName),
                     record::Field("create_at", &S::CreateAt), record::Field("is_deleted", &S::IsDeleted),
                     record::Field("comment", &S::Comment), record::Field("ds_name", &S::DataSourceName));
};

struct CreateTermianlGroupDTO {
  std::string Name;
  std::string Comment;
  int32_t CreatedByUserId = 0;
  std::string CreatedByUserName;
  bool Editable = false;
  // Terminals are named by host name here, not by terminal id.
  std::vector<std::string> Hostnames;  // terminals to put into the new group

  using S = CreateTermianlGroupDTO;
  static constexpr auto fields =
      record::Fields(record::Field("name", &S::Name), record::Field("comment", &S::Comment),
                     record::Field("created_by_user_id", &S::CreatedByUserId),
                     record::Field("created_by_user_name", &S::CreatedByUserName),
                     record::Field("editable", &S::Editable), record::Field("hostnames", &S::Hostnames));
};

struct UpdateTerminalGroupDTO {
  std::string Id;
  std::string Name;
  std::string Comment;

  using S = UpdateTerminalGroupDTO;
  static constexpr auto fields = record::Fields(record::Field("id", &S::Id), record::Field("name", &S::Name),
                                                record::Field("comment", &S::Comment));
};

// An unset optional and one holding "" are different states, so test has_value() and not just for
// empty text.
struct TerminalGroupFilter {
  std::optional<std::string> IdFilter;
  std::optional<std::string> NameFilterFuzzy;
};

}  // namespace velk::entity
