/*
 * Declares the plain data passed around for user administration: users, groups, login hours,
 * passwords, policies and authentication sources. The types hold no logic; what they share is a
 * pattern. A record is what is read back, a separate input type creates or changes it, and some
 * inputs have a batch form that replaces one user id with a list and applies one value to all of
 * them. Types with a `fields` table can be read or written by key, and there a password must carry
 * the Redact() mark. Input types differ in whether they can express "not given", so check for
 * optionals before filling one only in part.
 */
#pragma once
// Terminal users and user groups (held by the terminal-user backend), their passwords, password
// policies and Kerberos principals (held by the Kerberos backend), the locally kept user state and
// the authentication sources. Passwords are passed on to the backend that needs them and are
// masked in every log form.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/record/field.h"
#include "framework/utils/time.h"

namespace velk::entity {

using framework::utils::Time;

// A user as read back. It has no password member, so handing out this record cannot reveal one.
struct TerminalUser {
  std::string Id;
  std::string UserAccount;
  std::string Name;
  std::string DisplayName;
  std::string PrincipalName;
  int32_t Status = 0;
  std::string OrganizationId;
  // Read back under "ds_name", while the creation input sends the same kind of value as
  // "datasource_name".
  std::string DataSourceName;
  std::string EmployeeId;
  std::string Email;
  std::string Phone;
  std::string LoginConfig;  // login-time configuration as text
  // Kept as text here, unlike UserState, which holds a parsed Time.
  std::string ExpiredTime;
  int32_t Gender = 0;

  using S = TerminalUser;
  static constexpr auto fields =
      record::Fields(record::Field("id", &S::Id), record::Field("user_account", &S::UserAccount),
                     record::Field("name", &S::Name), record::Field("display_name", &S::DisplayName),
                     record::Field("principal_name", &S::PrincipalName), record::Field("status", &S::Status),
                     record::Field("organization_id", &S::OrganizationId), record::Field("ds_name", &S::DataSourceName),
                     record::Field("employee_id", &S::EmployeeId), record::Field("email", &S::Email),
                     record::Field("phone", &S::Phone), record::Field("login_config", &S::LoginConfig),
                     record::Field("expired_time", &S::ExpiredTime), record::Field("gender", &S::Gender));
};

// Everything needed to open an account, including the first password. The data source is given by
// both id and name.
struct CreateTerminalUserDTO {
  std::string UserAccount;
  std::string Name;
  std::string DisplayName;
  std::string Password;
  std::string DataSourceId;
  std::string DataSourceName;
  std::string OrganizationId;
  // The key repeats this spelling, "telphone_number", here and in the update input, whereas the
  // user record says "phone". Correcting the key would change what callers have to send.
  std::string TelphoneNumber;
  std::string EmployeeId;
  std::string Email;
  // The switches from here down start false, so an input that sets none of them asks for no
  // restriction, no domain permission and no default group.
  bool ModifyPasswordNextLogin = false;
  bool ForbiddenModifyPassword = false;
  bool PasswordNeverExpire = false;
  bool GrantAddDomainPermission = false;
  bool GrantExitDomainPermission = false;
  bool AssociateDefaultUserGroup = false;
  // Bytes here, but text in both TerminalUser and UpdateTerminalUserDTO, so a value cannot be
  // passed between them without conversion.
  std::vector<uint8_t> LoginConfig;  // one value per position of the front end's text

  using S = CreateTerminalUserDTO;
  // The Redact() mark on "password" is what masks it in log output; keep it when the table is
  // edited.
  static constexpr auto fields = record::Fields(
      record::Field("user_account", &S::UserAccount), record::Field("name", &S::Name),
      record::Field("display_name", &S::DisplayName), record::Field("password", &S::Password).Redact(),
      record::Field("datasource_id", &S::DataSourceId), record::Field("datasource_name", &S::DataSourceName),
      record::Field("organization_id", &S::OrganizationId), record::Field("telphone_number", &S::TelphoneNumber),
      record::Field("employee_id", &S::EmployeeId), record::Field("email", &S::Email),
      record::Field("modifypassword_next_login", &S::ModifyPasswordNextLogin),
      record::Field("forbidden_modifypassword", &S::ForbiddenModifyPassword),
      record::Field("password_never_expire", &S::PasswordNeverExpire),
      record::Field("grant_adddomain_permission", &S::GrantAddDomainPermission),
      record::Field("grant_exitdomain_permission", &S::GrantExitDomainPermission),
      record::Field("associate_default_usergroup", &S::AssociateDefaultUserGroup),
      record::Field("login_config", &S::LoginConfig));
};

// Members are plain values, so there is no way to say "leave this alone": an Email that was not
// filled in looks the same as one set to empty, and an unset switch looks like false. Fill in the
// current values first, then change what should differ. The account name, password and data source
// are not part of this input.
struct UpdateTerminalUserDTO {
  std::string Id;
  std::string Name;
  std::string DisplayName;
  std::string OrganizationId;
  std::string TelphoneNumber;
  std::string EmployeeId;
  std::string Email;
  bool ModifyPasswordNextLogin = false;
  bool ForbiddenModifyPassword = false;
  bool PasswordNeverExpire = false;
  bool GrantAddDomainPermission = false;
  bool GrantExitDomainPermission = false;
  bool AssociateDefaultUserGroup = false;
  std::string LoginConfig;
  // The key is "expire_time" here but "expired_time" in the user record.
  std::string ExpireTime;

  using S = UpdateTerminalUserDTO;
  static constexpr auto fields = record::Fields(
      record::Field("id", &S::Id), record::Field("name", &S::Name), record::Field("display_name", &S::DisplayName),
      record::Field("organization_id", &S::OrganizationId), record::Field("telphone_number", &S::TelphoneNumber),
      record::Field("employee_id", &S::EmployeeId), record::Field("email", &S::Email),
      record::Field("modifypassword_next_login", &S::ModifyPasswordNextLogin),
      record::Field("forbidden_modifypassword", &S::ForbiddenModifyPassword),
      record::Field("password_never_expire", &S::PasswordNeverExpire),
      record::Field("grant_adddomain_permission", &S::GrantAddDomainPermission),
      record::Field("grant_exitdomain_permission", &S::GrantExitDomainPermission),
      record::Field("associate_default_usergroup", &S::AssociateDefaultUserGroup),
      record::Field("login_config", &S::LoginConfig), record::Field("expire_time", &S::ExpireTime));
};

// Each condition is a list, so one filter can name several values for the same property. Lists
// start empty, and no optional marks a condition as absent.
struct TerminalUserFilter {
  std::vector<std::string> UserAccountFilter;
  std::vector<std::string> DisplaynameFilter;
  std::vector<std::string> RoleIdFilter;
  std::vector<int32_t> StatusFilter;
  std::vector<std::string> EmployIdFilter;
  std::vector<std::string> EmailFilter;
  std::vector<std::string> DataSourceIdFilter;
};

// The locally stored state of one user.
struct UserState {
  std::optional<Time> ExpiredTime;  // absent: never expires

  // The expiry is the only state in this table; absence is carried by the optional itself, not by
  // a special date.
  static constexpr auto fields = record::Fields(record::Field("expired_time", &UserState::ExpiredTime));
};

// ---- state, login-time and password inputs -----------------------------------------------------

struct UpdateUserStatusDTO {
  std::string UserId;
  // Starts at 0, so an input built without setting it carries status 0 rather than "unchanged".
  int32_t UserStatus = 0;

  static constexpr auto fields = record::Fields(record::Field("user_id", &UpdateUserStatusDTO::UserId),
                                                record::Field("user_status", &UpdateUserStatusDTO::UserStatus));
};

// One status for every listed user. To give users different statuses, send several inputs.
struct BatchUpdateUserStatusDTO {
  std::vector<std::string> UserIds;
  int32_t UserStatus = 0;
};

struct UpdateUserLoginTimeConfigDTO {
  std::string UserId;
  // The same byte form as LoginConfig in CreateTerminalUserDTO.
  std::vector<uint8_t> LoginTimeConfig;

  static constexpr auto fields =
      record::Fields(record::Field("user_id", &UpdateUserLoginTimeConfigDTO::UserId),
                     record::Field("login_time_config", &UpdateUserLoginTimeConfigDTO::LoginTimeConfig));
};

// Replaces the single user id with a list; the one configuration applies to all of them.
struct BatchUpdateUserLoginTimeConfigDTO {
  std::vector<std::string> UserIds;
  std::vector<uint8_t> LoginTimeConfig;
};

struct ResetUserPasswordDTO {
  std::string UserId;
  std::string Password;

  // Only the password is marked for masking, so the user id stays readable in logs.
  static constexpr auto fields = record::Fields(record::Field("user_id", &ResetUserPasswordDTO::UserId),
                                                record::Field("password", &ResetUserPasswordDTO::Password).Redact());
};

// Every listed user gets the same password. There is no key table here; if one is added, its
// password entry needs the same Redact() mark as the single-user form.
struct BatchResetUserPasswordDTO {
  std::vector<std::string> UserIds;
  std::string Password;
};

// ---- redirects, data sources and authentication sources --------------------------------------

struct UserRedirect {
  std::string SourceUrl;
  std::string TargetUrl;

  static constexpr auto fields = record::Fields(record::Field("source_url", &UserRedirect::SourceUrl),
                                                record::Field("target_url", &UserRedirect::TargetUrl));
};

// A source of user accounts.
struct DataSource {
  std::string Id;
  std::string Name;

  static constexpr auto fields =
      record::Fields(record::Field("id", &DataSource::Id), record::Field("name", &DataSource::Name));
};

// Identified by id and told apart for readers by a description, where DataSource has a name
// instead.
struct AuthSource {
  std::string Id;
  std::string Description;

  static constexpr auto fields =
      record::Fields(record::Field("id", &AuthSource::Id), record::Field("description", &AuthSource::Description));
};

// One authentication source together with its own settings. The settings are text to text, so
// numbers and switches have to be written as strings; the map holds each setting name once and
// iterates in sorted order.
struct AuthenticationConfigure {
  AuthSource Source;
  std::map<std::string, std::string> AdditionConfig;

  static constexpr auto fields =
      record::Fields(record::Field("source", &AuthenticationConfigure::Source),
                     record::Field("addition_config", &AuthenticationConfigure::AdditionConfig));
};

// One primary source and any number of others, possibly none. Primary is not optional, so a
// response where nothing was filled in shows a source with an empty id.
struct GetUserAuthenticationConfigureResponse {
  AuthenticationConfigure Primary;
  std::vector<AuthenticationConfigure> Others;

  static constexpr auto fields =
      record::Fields(record::Field("primary", &GetUserAuthenticationConfigureResponse::Primary),
                     record::Field("others", &GetUserAuthenticationConfigureResponse::Others));
};

// Carries the same "primary" and "others" pair as the response above, and both are plain members:
// leaving Others empty sends an empty list, not "unchanged".
struct ModifyUserAuthenticationConfigureRequest {
  std::string UserId;  // the path parameter "userId"
  AuthenticationConfigure Primary;
  std::vector<AuthenticationConfigure> Others;

  using S = ModifyUserAuthenticationConfigureRequest;
  // UserId has no JSON key of its own: it goes under its member name and comes from the path.
  static constexpr auto fields =
      record::Fields(record::Field("UserId", &S::UserId).Optional(), record::Field("primary", &S::Primary),
                     record::Field("others", &S::Others));
};

// ---- password state and policy ---------------------------------------------------------------

struct PasswordState {
  bool ForceChangePasswordOnNextLogin = false;
  // Has the opposite sense to ForbiddenModifyPassword in the user inputs: forbidden = true
  // corresponds to allow = false. It also starts false, so a default-built state does not allow
  // the change.
  bool AllowChangePassword = false;
  bool PasswordNeverExpired = false;
  std::string PasswordExpiredTime;  // date-time text

  using S = PasswordState;
  static constexpr auto fields =
      record::Fields(record::Field("force_change_password_on_next_login", &S::ForceChangePasswordOnNextLogin),
                     record::Field("allow_change_password", &S::AllowChangePassword),
                     record::Field("password_never_expired", &S::PasswordNeverExpired),
                     record::Field("password_expired_time", &S::PasswordExpiredTime));
};

// A partial form of PasswordState with the same keys. Each switch has three states: absent, false
// and true. Setting only PasswordNeverExpired to false therefore says nothing about the other
// three.
struct UpdateUserPasswordStateOption {
  std::optional<bool> ForceChangePasswordOnNextLogin;
  std::optional<bool> AllowChangePassword;
  std::optional<bool> PasswordNeverExpired;
  std::optional<std::string> PasswordExpiredTime;

  using S = UpdateUserPasswordStateOption;
  // Each key is marked Optional(), so a request may name just the settings it wants to change.
  static constexpr auto fields = record::Fields(
      record::Field("force_change_password_on_next_login", &S::ForceChangePasswordOnNextLogin).Optional(),
      record::Field("allow_change_password", &S::AllowChangePassword).Optional(),
      record::Field("password_never_expired", &S::PasswordNeverExpired).Optional(),
      record::Field("password_expired_time", &S::PasswordExpiredTime).Optional());
};

// The complete set of password rules. Every member has a definite value, so a default-built policy
// has all limits at 0 and all checks off, which is not the same as "no policy given".
struct PasswordPolicy {
  // An unsigned number, while users, groups and data sources are identified by text.
  uint64_t Id = 0;
  std::string Name;
  // For example, 90 days is written as 90 * 86400 = 7776000.
  int64_t MaximumPasswordExpiration = 0;  // seconds
  int64_t MinimumPasswordExpiration = 0;
  int64_t MinimumPasswordLength = 0;
  int64_t MinimumPasswordCharacterClassesNumber = 0;
  int64_t OldKeysKeptnumber = 0;
  // The key is "maximum_password_failures_before_lockout", which differs from the member in
  // spelling and in the plural.
  int64_t MaximunPasswordFailureBeforeLockout = 0;
  int64_t MaximumFailureCountResetIntervalSeconds = 0;
  int64_t PasswordLockoutSeconds = 0;
  bool ForceContainsUppercase = false;
  bool ForceContainsLowerCase = false;
  bool ForceContainsSpecialCharacters = false;
  bool ForceContainsNumbers = false;
  bool ForbiddenContainsUserName = false;
  bool OpenDictCheck = false;
  bool ForbiddenPalindrome = false;
  // The key is the camelCase "forbiddenSeqCharacters", unlike its snake_case neighbours, and it is
  // the same in the update input.
  bool ForbiddenSeqCharacters = false;

  using S = PasswordPolicy;
  // Apart from "id" and "name", these keys match those of UpdatePasswordPolicyDTO one for one. A
  // rule added or renamed here has to be changed there as well, or it can be read but not set.
  static constexpr auto fields = record::Fields(
      record::Field("id", &S::Id), record::Field("name", &S::Name),
      record::Field("maximum_password_expiration", &S::MaximumPasswordExpiration),
      record::Field("minimum_password_expiration", &S::MinimumPasswordExpiration),
      record::Field("minimum_password_length", &S::MinimumPasswordLength),
      record::Field("minimum_password_character_classes_number", &S::MinimumPasswordCharacterClassesNumber),
      record::Field("old_keys_kept_number", &S::OldKeysKeptnumber),
      record::Field("maximum_password_failures_before_lockout", &S::MaximunPasswordFailureBeforeLockout),
      record::Field("maximum_failure_count_reset_interval_seconds", &S::MaximumFailureCountResetIntervalSeconds),
      record::Field("password_lockout_seconds", &S::PasswordLockoutSeconds),
      record::Field("force_contains_uppercase", &S::ForceContainsUppercase),
      record::Field("force_contains_lowercase", &S::ForceContainsLowerCase),
      record::Field("force_contains_special_characters", &S::ForceContainsSpecialCharacters),
      record::Field("force_contains_numbers", &S::ForceContainsNumbers),
      record::Field("forbidden_contains_username", &S::ForbiddenContainsUserName),
      record::Field("open_dict_check", &S::OpenDictCheck),
      record::Field("forbidden_palindrome", &S::ForbiddenPalindrome),
      record::Field("forbiddenSeqCharacters", &S::ForbiddenSeqCharacters));
};

// The same rules without Id and Name, so the policy to change must be identified separately and
// cannot be renamed through this input. Since members are optional, MinimumPasswordLength holding
// 0 asks for a minimum of 0, while an absent one makes no statement about length.
struct UpdatePasswordPolicyDTO {
  std::optional<int64_t> MaximumPasswordExpiration;
  std::optional<int64_t> MinimumPasswordExpiration;
  std::optional<int64_t> MinimumPasswordLength;
  std::optional<int64_t> MinimumPasswordCharacterClassesNumber;
  std::optional<int64_t> OldKeysKeptnumber;
  std::optional<int64_t> MaximunPasswordFailureBeforeLockout;
  std::optional<int64_t> MaximumFailureCountResetIntervalSeconds;
  std::optional<int64_t> PasswordLockoutSeconds;
  std::optional<bool> ForceContainsUppercase;
  std::optional<bool> ForceContainsLowerCase;
  std::optional<bool> ForceContainsSpecialCharacters;
  std::optional<bool> ForceContainsNumbers;
  std::optional<bool> ForbiddenContainsUserName;
  std::optional<bool> OpenDictCheck;
  std::optional<bool> ForbiddenPalindrome;
  std::optional<bool> ForbiddenSeqCharacters;

  using S = UpdatePasswordPolicyDTO;
  static constexpr auto fields = record::Fields(
      record::Field("maximum_password_expiration", &S::MaximumPasswordExpiration),
      record::Field("minimum_password_expiration", &S::MinimumPasswordExpiration),
      record::Field("minimum_password_length", &S::MinimumPasswordLength),
      record::Field("minimum_password_character_classes_number", &S::MinimumPasswordCharacterClassesNumber),
      record::Field("old_keys_kept_number", &S::OldKeysKeptnumber),
      record::Field("maximum_password_failures_before_lockout", &S::MaximunPasswordFailureBeforeLockout),
      record::Field("maximum_failure_count_reset_interval_seconds", &S::MaximumFailureCountResetIntervalSeconds),
      record::Field("password_lockout_seconds", &S::PasswordLockoutSeconds),
      record::Field("force_contains_uppercase", &S::ForceContainsUppercase),
      record::Field("force_contains_lowercase", &S::ForceContainsLowerCase),
      record::Field("force_contains_special_characters", &S::ForceContainsSpecialCharacters),
      record::Field("force_contains_numbers", &S::ForceContainsNumbers),
      record::Field("forbidden_contains_username", &S::ForbiddenContainsUserName),
      record::Field("open_dict_check", &S::OpenDictCheck),
      record::Field("forbidden_palindrome", &S::ForbiddenPalindrome),
      record::Field("forbiddenSeqCharacters", &S::ForbiddenSeqCharacters));
};

// ---- Kerberos principals ---------------------------------------------------------------------

struct CreateKerberosUserDTO {
  std::string UserAccount;
  // There is no key table on this input or its batch form, so no Redact() mark covers the
  // password; adding a table means adding the mark.
  std::string Password;
  // Two levels of absence: the whole option may be missing, or it may be present with only some of
  // its settings filled.
  std::optional<UpdateUserPasswordStateOption> PasswordState;
  // The partial form, so a single rule can be given without stating the rest.
  std::optional<UpdatePasswordPolicyDTO> PasswordPolicy;
  bool ResetOnPrincipalExists = false;  // an existing principal is reset instead of failing
};

// Creates several principals with one shared password, state and policy.
struct BatchCreateKerberosUserDTO {
  std::vector<std::string> UserAccounts;
  std::string Password;
  std::optional<UpdateUserPasswordStateOption> PasswordState;
  // Because the full record has no absent members, giving only MinimumPasswordLength = 12 also
  // states PasswordLockoutSeconds = 0 and every check as off. The entity:: prefix is needed as the
  // member hides the type's name.
  std::optional<entity::PasswordPolicy> PasswordPolicy;  // the full record, not the update input
  bool ResetOnPrincipalExists = false;
};

// Returns the principal's name, with the state and policy present only when there is something to
// report. The password is not echoed back.
struct CreateKerberosUserResp {
  std::string PrincipalName;
  std::optional<entity::PasswordState> PasswordState;
  std::optional<entity::PasswordPolicy> PasswordPolicy;
};

// ---- user groups -----------------------------------------------------------------------------

struct TerminalUserGroup {
  std::string Id;
  std::string Name;
  // The creator's id is text here, while network storage records hold it as an int64_t.
  std::string CreatedByUserId;
  std::string CreatedByUserName;
  std::string Comment;
  std::string DataSourceName;
  // Starts false, so a group counts as not editable until something sets it.
  bool Editable = false;
  Time CreateAt;

  using S = TerminalUserGroup;
  static constexpr auto fields =
      record::Fields(record::Field("id", &S::Id), record::Field("name", &S::Name),
                     record::Field("created_by_user_id", &S::CreatedByUserId),
                     record::Field("created_by_user_name", &S::CreatedByUserName),
                     record::Field("comment", &S::Comment), record::Field("ds_name", &S::DataSourceName),
                     record::Field("editable", &S::Editable), record::Field("create_at", &S::CreateAt));
};

// Names the group and its data source. It has no members for the creator, although the group
// record shows one.
struct CreateTerminalUserGroupDTO {
  std::string Name;
  std::string Comment;
  std::string DataSourceId;
  std::string DataSourceName;

  using S = CreateTerminalUserGroupDTO;
  static constexpr auto fields = record::Fields(record::Field("name", &S::Name), record::Field("comment", &S::Comment),
                                                record::Field("datasource_id", &S::DataSourceId),
                                                record::Field("datasource_name", &S::DataSourceName));
};

// Name and Comment are plain texts, so send both even when only one changes; an unset Comment
// looks like an empty one. The data source is not part of the input and so cannot be moved this
// way.
struct UpdateTerminalUserGroupDTO {
  std::string Id;
  std::string Name;
  std::string Comment;

  using S = UpdateTerminalUserGroupDTO;
  static constexpr auto fields = record::Fields(record::Field("id", &S::Id), record::Field("name", &S::Name),
                                                record::Field("comment", &S::Comment));
};

// Several names can be asked for in one filter, under the single key "name_filters".
struct TerminalUserGroupFilter {
  std::vector<std::string> NameFilters;

  static constexpr auto fields = record::Fields(record::Field("name_filters", &TerminalUserGroupFilter::NameFilters));
};

}  // namespace velk::entity
