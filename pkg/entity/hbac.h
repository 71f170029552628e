/*
 * Plain data for access rules and for listing the objects that rules reach. A rule joins one
 * object, one subject and a permission; the creation, lookup and filter inputs reuse the same
 * typed ids in optional or list form. Structs with a `fields` table expose their members to the
 * record framework under the keys given there, while the rule, its two inputs and its filter have
 * no table. A list option pairs an optional subject filter with an optional response option, and
 * the response option decides whether the found objects carry their full entity or just id and
 * name.
 */
#pragma once
// Host-based access rules: which subjects (users, user groups, organizations) may or may not use
// which objects (terminals, terminal groups, organizations), and the objects found through them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/record/field.h"
#include "pkg/entity/object_version.h"
#include "pkg/entity/organization.h"
#include "pkg/entity/terminal.h"

namespace velk::entity {

// Numbered as the terminal contract's access rule.
enum class AccessPermission : int32_t { Unknown = 0, Forbidden = 1, Allowed = 2 };

// Type starts at the enumerator numbered 0, so an unset Type looks the same as one set to 0 on
// purpose; set it together with Id.
struct HbacSubject {
  std::string Id;
  ObjectType Type{};
};

// Same shape as HbacSubject but a separate type, so a subject variable cannot be passed where an
// object is expected.
struct HbacObject {
  std::string Id;
  ObjectType Type{};
};

struct HbacRule {
  std::string Id;
  // Both halves are optional, so a missing half differs from one with an empty Id. Test each
  // before dereferencing it.
  std::optional<HbacObject> Object;
  std::optional<HbacSubject> Subject;
  // The member has its type's name, hence the `entity::` qualifier. It starts as Unknown, which
  // neither allows nor forbids.
  entity::AccessPermission AccessPermission{};
};

// Carries no Id, and its permission stays Unknown until the caller sets one.
struct CreateHbacRuleDTO {
  std::optional<HbacObject> Object;
  std::optional<HbacSubject> Subject;
  entity::AccessPermission AccessPermission{};
};

// Names a rule by its two ends alone; with no permission member, a lookup cannot ask for just
// allowed or just forbidden rules.
struct GetHbacRuleDTO {
  std::optional<HbacObject> Object;
  std::optional<HbacSubject> Subject;
};

// Four separate lists: nothing here ties entry i of a type list to entry i of the matching id
// list, or keeps the two the same length.
struct HbacRuleFilter {
  std::vector<ObjectType> SubjectTypeFilter;
  std::vector<std::string> SubjectIdFilter;
  std::vector<ObjectType> ObjectTypeFilter;
  std::vector<std::string> ObjectIdFilter;
};

struct CreateHbacRuleOrganizationObjectDTO {
  std::string OrganizationId;

  // The quoted key is the external name, so renaming the member leaves the format alone while
  // editing the text changes it.
  static constexpr auto fields =
      record::Fields(record::Field("organization_id", &CreateHbacRuleOrganizationObjectDTO::OrganizationId));
};

struct DeleteHbacRuleOrganizationObjectDTO {
  std::string OrganizationId;

  static constexpr auto fields =
      record::Fields(record::Field("organization_id", &DeleteHbacRuleOrganizationObjectDTO::OrganizationId));
};

struct BatchCreateHbacRuleOrganizationObjectDTO {
  std::vector<std::string> OrganizationIds;

  // The key is plural here, so a single-organization record does not fit this struct.
  static constexpr auto fields =
      record::Fields(record::Field("organization_ids", &BatchCreateHbacRuleOrganizationObjectDTO::OrganizationIds));
};

struct BatchDeleteHbacRuleOrganizationObjectDTO {
  std::vector<std::string> OrganizationIds;

  static constexpr auto fields =
      record::Fields(record::Field("organization_ids", &BatchDeleteHbacRuleOrganizationObjectDTO::OrganizationIds));
};

// ---- objects found through a user's or user group's rules ----------------------------------

struct HbacOrganizationObject {
  std::string ObjectId;
  std::string ObjectName;
  // An empty optional means the entity was not supplied; ObjectId and ObjectName still identify
  // the object.
  std::optional<entity::Organization> Organization;  // when asked for

  using S = HbacOrganizationObject;
  static constexpr auto fields =
      record::Fields(record::Field("object_id", &S::ObjectId), record::Field("object_name", &S::ObjectName),
                     record::Field("organization", &S::Organization));
};

struct HbacTerminalGroupObject {
  std::string ObjectId;
  std::string ObjectName;
  std::optional<entity::TerminalGroup> TerminalGroup;  // when asked for

  using S = HbacTerminalGroupObject;
  static constexpr auto fields =
      record::Fields(record::Field("object_id", &S::ObjectId), record::Field("object_name", &S::ObjectName),
                     record::Field("terminal_group", &S::TerminalGroup));
};

struct HbacTerminalObject {
  std::string ObjectId;
  std::string ObjectName;
  std::optional<entity::Terminal> Terminal;  // when asked for

  using S = HbacTerminalObject;
  static constexpr auto fields =
      record::Fields(record::Field("object_id", &S::ObjectId), record::Field("object_name", &S::ObjectName),
                     record::Field("terminal", &S::Terminal));
};

struct OrganizationObjectResponseOption {
  // Off by default, so a caller that needs more than the id and name has to set it.
  bool IncludeOrganization = false;

  static constexpr auto fields =
      record::Fields(record::Field("include_organization", &OrganizationObjectResponseOption::IncludeOrganization));
};

struct TerminalGroupObjectResponseOption {
  bool IncludeTerminalGroup = false;

  static constexpr auto fields =
      record::Fields(record::Field("include_termianl_group", &TerminalGroupObjectResponseOption::IncludeTerminalGroup));
};

struct TerminalObjectResponseOption {
  bool IncludeTerminal = false;

  static constexpr auto fields =
      record::Fields(record::Field("include_termianl", &TerminalObjectResponseOption::IncludeTerminal));
};

// ---- subject filters -------------------------------------------------------------------------

// Numbered as the contract: 0 objects that have a rule with the user, 1 objects that have none.
enum class UserIdMatchMode : int32_t { HasRule = 0, HasNoRule = 1 };
// 0 objects that have a rule with the user group, 1 objects that have none.
enum class UserGroupIdMatchMode : int32_t { HasRule = 0, HasNoRule = 1 };

// MatchMode defaults to HasRule, so setting UserId alone selects objects that have a rule with
// that user. With HasNoRule and user "u1", the selection is the objects that have no rule with
// "u1".
struct UserIdFilterOption {
  UserIdMatchMode MatchMode{};
  std::string UserId;

  static constexpr auto fields = record::Fields(record::Field("match_mode", &UserIdFilterOption::MatchMode),
                                                record::Field("user_id", &UserIdFilterOption::UserId));
};

struct UserGroupIdFilterOption {
  UserGroupIdMatchMode MatchMode{};
  std::string UserGroupId;

  static constexpr auto fields = record::Fields(record::Field("match_mode", &UserGroupIdFilterOption::MatchMode),
                                                record::Field("user_group_id", &UserGroupIdFilterOption::UserGroupId));
};

struct ListOrganizationByUserGroupHbacFilterOption {
  // Holds the whole filter, mode included, not a bare id; its key is accordingly
  // "user_group_id_filter". An absent filter is a different state from a present one with an empty
  // id.
  std::optional<UserGroupIdFilterOption> UserGroupId;
  std::optional<OrganizationObjectResponseOption> ResponseOption;

  using S = ListOrganizationByUserGroupHbacFilterOption;
  static constexpr auto fields = record::Fields(record::Field("user_group_id_filter", &S::UserGroupId),
                                                record::Field("response_option", &S::ResponseOption));
};

struct ListTerminalGroupByUserGroupHbacFilterOption {
  std::optional<UserGroupIdFilterOption> UserGroupId;
  std::optional<TerminalGroupObjectResponseOption> ResponseOption;

  using S = ListTerminalGroupByUserGroupHbacFilterOption;
  static constexpr auto fields = record::Fields(record::Field("user_group_id_filter", &S::UserGroupId),
                                                record::Field("response_option", &S::ResponseOption));
};

struct ListTerminalByUserGroupHbacFilterOption {
  std::optional<UserGroupIdFilterOption> UserGroupId;
  std::optional<TerminalObjectResponseOption> ResponseOption;

  using S = ListTerminalByUserGroupHbacFilterOption;
  static constexpr auto fields = record::Fields(record::Field("user_group_id_filter", &S::UserGroupId),
                                                record::Field("response_option", &S::ResponseOption));
};

// The per-user counterpart of the group options: it takes a UserIdFilterOption under
// "user_id_filter" and shares the terminal response option with the group variant.
struct ListTerminalByUserHbacFilterOption {
  std::optional<UserIdFilterOption> UserIdFilter;
  std::optional<TerminalObjectResponseOption> ResponseOption;

  using S = ListTerminalByUserHbacFilterOption;
  static constexpr auto fields = record::Fields(record::Field("user_id_filter", &S::UserIdFilter),
                                                record::Field("response_option", &S::ResponseOption));
};

}  // namespace velk::entity
