/*
 * Defines the data passed around for applications, interfaces and groups, with almost no behaviour
 * of its own. Each of the three has a full record, a create form without id or times, an update
 * form that names its target by Id, and a filter for lists. Update forms use optional members to
 * tell a field left out from one set to an empty value. Where a struct has a fields table, the
 * table pairs each external key with a member, so a new member stays out of the external form
 * until it is added there too.
 */
#pragma once
// Registered applications, the API interfaces they may call and the interface groups, with the
// credentials applications present. The caches keep Application, ApiInterface and
// ApiInterfaceGroup as JSON under these keys; application keys and secrets are masked in every
// log form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/errors/error.h"
#include "framework/record/field.h"

namespace velk::entity {

// When an application's authorization ends; a new application names one of the two.
struct ExpireOption {
  // CreateApplicationDTO::Validate looks at this first, so an option with both members set passes
  // as one that never expires.
  bool NeverExpire = false;
  std::string ExpireTime;  // date-time text

  // Stands below the members because the initializer of a static member sees just the names
  // declared above it.
  static constexpr auto fields = record::Fields(record::Field("never_expire", &ExpireOption::NeverExpire),
                                                record::Field("expire_time", &ExpireOption::ExpireTime));
};

struct ApiInterface {
  std::string Id;
  std::string Name;
  std::string ApiPath;
  std::string ApiMethod;
  std::string Comment;
  std::string GroupId;
  bool Editable = false;  // false marks a built-in entry users may not change or delete
  int64_t CreateByUserId = 0;
  std::string CreateByUserName;
  std::string CreateTime;  // date-time text
  std::string UpdateTime;  // date-time text

  using S = ApiInterface;
  // The keys are part of the cached JSON: a member can be renamed freely while its key stays, but
  // a changed key no longer matches entries written before the change.
  static constexpr auto fields =
      record::Fields(record::Field("id", &S::Id), record::Field("name", &S::Name),
                     record::Field("api_path", &S::ApiPath), record::Field("api_method", &S::ApiMethod),
                     record::Field("comment", &S::Comment), record::Field("group_id", &S::GroupId),
                     record::Field("editable", &S::Editable), record::Field("create_by_user_id", &S::CreateByUserId),
                     record::Field("create_by_user_name", &S::CreateByUserName),
                     record::Field("create_time", &S::CreateTime), record::Field("update_time", &S::UpdateTime));
};

struct Application {
  std::string Id;
  std::string Name;  // unique
  std::string Comment;
  // An unset option differs from a set one with default values, which has NeverExpire false and a
  // blank ExpireTime.
  std::optional<ExpireOption> AuthorizationExpireOption;
  int32_t AuthorizationStatus = 0;
  // Holds whole interface records, where the create and update forms carry ids alone. A cached
  // Application therefore contains its own copy of each interface, which does not follow later
  // changes to that interface.
  std::vector<ApiInterface> ApiInterfaces;
  int64_t CreateByUserId = 0;
  std::string CreateByUserName;
  std::string CreateTime;  // date-time text

  using S = Application;
  static constexpr auto fields = record::Fields(
      record::Field("id", &S::Id), record::Field("name", &S::Name), record::Field("comment", &S::Comment),
      record::Field("authorization_expire_option", &S::AuthorizationExpireOption),
      record::Field("authorization_status", &S::AuthorizationStatus),
      record::Field("api_interfaces", &S::ApiInterfaces), record::Field("create_by_user_id", &S::CreateByUserId),
      record::Field("create_by_user_name", &S::CreateByUserName), record::Field("create_time", &S::CreateTime));
};

struct CreateApplicationDTO {
  std::string Name;
  std::string Comment;
  std::optional<ExpireOption> AuthorizationExpireOption;
  int64_t CreateByUserId = 0;
  std::string CreateByUserName;
  // Validate does not look at the status, so a form without one passes. Absent is distinct from 0,
  // the value a fresh Application starts with.
  std::optional<int32_t> AuthorizationStatus;
  // At least one id is needed to pass Validate, which tests that the list is not empty but not
  // what the ids contain. Two equal ids pass as well.
  std::vector<std::string> ApiInterfaceIds;

  // 300090 unless a name, a creator name and interface ids are given and the expiry option says
  // never expire or names an expiry time (not parsed here).
  Status Validate() const;

  using S = CreateApplicationDTO;
  // The interface ids use the key apiinterface_ids here but api_interface_ids in
  // UpdateApplicationDTO, so the two forms cannot share one spelling.
  static constexpr auto fields =
      record::Fields(record::Field("name", &S::Name), record::Field("comment", &S::Comment),
                     record::Field("authorization_expire_option", &S::AuthorizationExpireOption),
                     record::Field("create_by_user_id", &S::CreateByUserId),
                     record::Field("create_by_user_name", &S::CreateByUserName),
                     record::Field("authorization_status", &S::AuthorizationStatus),
                     record::Field("apiinterface_ids", &S::ApiInterfaceIds));
};

// Changes to one application. An absent Comment and a present but empty one are different
// requests, so code that applies the form must test whether a member is set, not whether its value
// is empty. There is no Validate here; the rules of the create form are not applied by this type.
struct UpdateApplicationDTO {
  std::string Id;
  std::optional<std::string> Name;
  std::optional<std::string> Comment;
  std::optional<ExpireOption> AuthorizationExpireOption;
  std::optional<int32_t> AuthorizationStatus;
  // Absent: the grants stay as they are; present and empty: every grant is withdrawn.
  std::optional<std::vector<std::string>> ApiInterfaceIds;
  int64_t UpdateByUserId = 0;

  using S = UpdateApplicationDTO;
  static constexpr auto fields = record::Fields(
      record::Field("id", &S::Id), record::Field("name", &S::Name), record::Field("comment", &S::Comment),
      record::Field("authorization_expire_option", &S::AuthorizationExpireOption),
      record::Field("authorization_status", &S::AuthorizationStatus),
      record::Field("api_interface_ids", &S::ApiInterfaceIds), record::Field("update_by_user_id", &S::UpdateByUserId));
};

struct ApplicationFilter {
  std::optional<std::string> NameFilterFuzzy;
  // Optional so that status 0 can be asked for, as distinct from no status given.
  std::optional<int32_t> AuthorizationStatus;

  static constexpr auto fields =
      record::Fields(record::Field("name_filter_fuzzy", &ApplicationFilter::NameFilterFuzzy),
                     record::Field("authorization_status", &ApplicationFilter::AuthorizationStatus));
};

// The credentials an application presents.
struct ApplicationAuthorizationSecret {
  std::string Id;
  std::string AppKey;
  std::string AppSecret;

  using S = ApplicationAuthorizationSecret;
  // Redact marks the key and the secret for masking, while the id stays readable in logs. Another
  // credential added to this struct needs the same mark.
  static constexpr auto fields =
      record::Fields(record::Field("id", &S::Id), record::Field("app_key", &S::AppKey).Redact(),
                     record::Field("app_secret", &S::AppSecret).Redact());
};

// Whether an application may make one call.
struct ApplicationAuthorizationVerifyDTO {
  std::string ApiPath;
  std::string ApiMethod;
  std::string AppId;
  // Has no Redact mark, since this struct has no fields table; keep the value out of log text
  // built by hand.
  std::string AppSecretKey;
};

// Adds or removes interfaces of an application.
struct ModifyApplicationApiInterface {
  std::string ApplicationId;
  // Nothing in the struct says whether these ids are to be added or removed; the operation it is
  // passed to decides that.
  std::vector<std::string> ApiInterfaceIds;
  int64_t UserId = 0;  // who makes the change
};

struct CreateApiInterfaceDTO {
  std::string Name;
  std::string ApiPath;
  std::string ApiMethod;
  std::string Comment;
  std::string GroupId;
  // Starts as false, which in ApiInterface marks a built-in entry, so a creator must set it to
  // true for an interface that users may change.
  bool Editable = false;
  int64_t CreateByUserId = 0;
  std::string CreateByUserName;

  using S = CreateApiInterfaceDTO;
  // The group is the one key marked Optional. GroupId is a plain string, so an interface without a
  // group shows up as an empty id.
  static constexpr auto fields =
      record::Fields(record::Field("name", &S::Name), record::Field("api_path", &S::ApiPath),
                     record::Field("api_method", &S::ApiMethod), record::Field("comment", &S::Comment),
                     record::Field("group_id", &S::GroupId).Optional(), record::Field("editable", &S::Editable),
                     record::Field("create_by_user_id", &S::CreateByUserId),
                     record::Field("create_by_user_name", &S::CreateByUserName));
};

struct UpdateApiInterfaceDTO {
  std::string Id;
  std::optional<std::string> Name;
  std::optional<std::string> ApiPath;
  std::optional<std::string> ApiMethod;
  std::optional<std::string> Comment;
  std::optional<std::string> GroupId;
  // Three states: absent, false and true. A plain bool could not tell a request that leaves the
  // mark alone from one that turns the interface into a built-in entry.
  std::optional<bool> Editable;
  int64_t UpdateByUserId = 0;

  using S = UpdateApiInterfaceDTO;
  static constexpr auto fields =
      record::Fields(record::Field("id", &S::Id), record::Field("name", &S::Name),
                     record::Field("api_path", &S::ApiPath), record::Field("api_method", &S::ApiMethod),
                     record::Field("comment", &S::Comment), record::Field("group_id", &S::GroupId),
                     record::Field("editable", &S::Editable), record::Field("update_by_user_id", &S::UpdateByUserId));
};

struct ApiInterfaceFilter {
  std::optional<std::string> NameFilterFuzzy;
  // Several groups may be named at once. The external key is group_filter, without the id part of
  // the member's name.
  std::vector<std::string> GroupIdFilter;

  static constexpr auto fields =
      record::Fields(record::Field("name_filter_fuzzy", &ApiInterfaceFilter::NameFilterFuzzy),
                     record::Field("group_filter", &ApiInterfaceFilter::GroupIdFilter));
};

// What an API-interface list adds to its answer.
struct ApiInterfaceResponseOption {
  bool NeedGroupDetailInfo = false;  // the id and name of every group the listed interfaces belong to
};

struct ApiInterfaceGroup {
  std::string Id;
  std::string Name;
  std::string Comment;
  bool Editable = false;
  int64_t CreateByUserId = 0;
  std::string CreateByUserName;
  std::string CreateTime;
  std::string UpdateTime;
  std::vector<ApiInterface> ApiInterfaces;
  // Not derived from ApiInterfaces: nothing here keeps it equal to the vector's size, so whoever
  // fills the group must set it. Its key is api_interfacecount, and cached groups depend on that
  // exact spelling.
  int32_t ApiInterfaceCount = 0;

  using S = ApiInterfaceGroup;
  static constexpr auto fields = record::Fields(
      record::Field("id", &S::Id), record::Field("name", &S::Name), record::Field("comment", &S::Comment),
      record::Field("editable", &S::Editable), record::Field("create_by_user_id", &S::CreateByUserId),
      record::Field("create_by_user_name", &S::CreateByUserName), record::Field("create_time", &S::CreateTime),
      record::Field("update_time", &S::UpdateTime), record::Field("api_interfaces", &S::ApiInterfaces),
      record::Field("api_interfacecount", &S::ApiInterfaceCount));
};

// Has no place for interfaces. They are tied to a group through GroupId in the interface forms or
// through ApiInterfaceIds in the group's update form.
struct CreateApiInterfaceGroupDTO {
  std::string Name;
  std::string Comment;
  bool Editable = false;
  int64_t CreateByUserId = 0;
  std::string CreateByUserName;

  using S = CreateApiInterfaceGroupDTO;
  static constexpr auto fields =
      record::Fields(record::Field("name", &S::Name), record::Field("comment", &S::Comment),
                     record::Field("editable", &S::Editable), record::Field("create_by_user_id", &S::CreateByUserId),
                     record::Field("create_by_user_name", &S::CreateByUserName));
};

struct UpdateApiInterfaceGroupDTO {
  std::string Id;
  std::optional<std::string> Name;
  std::optional<std::string> Comment;
  // A plain vector, so an absent list and an empty one look the same here, unlike ApiInterfaceIds
  // in UpdateApplicationDTO, where the two have different meanings.
  std::vector<std::string> ApiInterfaceIds;
  int64_t UpdateByUserId = 0;
  std::optional<bool> Editable;

  using S = UpdateApiInterfaceGroupDTO;
  static constexpr auto fields =
      record::Fields(record::Field("id", &S::Id), record::Field("name", &S::Name),
                     record::Field("comment", &S::Comment), record::Field("api_interface_ids", &S::ApiInterfaceIds),
                     record::Field("update_by_user_id", &S::UpdateByUserId), record::Field("editable", &S::Editable));
};

// Groups can be narrowed by name alone; an unset name is distinct from one set to an empty string.
struct ApiInterfaceGroupFilter {
  std::optional<std::string> NameFilterFuzzy;

  static constexpr auto fields =
      record::Fields(record::Field("name_filter_fuzzy", &ApiInterfaceGroupFilter::NameFilterFuzzy));
};

}  // namespace velk::entity
