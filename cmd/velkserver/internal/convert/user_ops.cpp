/*
 * Maps user, password, redirect and user-group requests to the service inputs, and what the
 * services return to API records. Each function checks its pointer first and answers null with
 * nullopt; otherwise it copies members one by one and keeps no state. Values are passed on without
 * validation. Two steps go beyond copying: login-time text goes through LoginConfigstr2b, and the
 * permissions of a role go through EntityRolePermission2Api.
 */
#include "cmd/velkserver/internal/convert/user_ops.h"

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/convert/user.h"
#include "pkg/convert/user.h"

namespace velk::apiconvert {

// ---- API to domain ---------------------------------------------------------------------------

std::optional<entity::TerminalUserFilter> ApiTerminalUserFilter2Entity(const types::UserFilter* filter) {
  if (filter == nullptr) return std::nullopt;
  entity::TerminalUserFilter out;
  out.UserAccountFilter = filter->useraccount_filter;
  // The API's name filter is applied to the display name, not to the separate Name that a user is
  // created with.
  out.DisplaynameFilter = filter->name_filter;
  out.EmployIdFilter = filter->employee_id_filter;
  out.EmailFilter = filter->email_filter;
  out.DataSourceIdFilter = filter->datasource_id_filter;
  return out;
}

std::optional<entity::CreateTerminalUserDTO> ApiCreateUser2Entity(const types::CreateUserRequest* req) {
  if (req == nullptr) return std::nullopt;
  entity::CreateTerminalUserDTO out;
  out.UserAccount = req->user_account;
  out.Name = req->name;
  out.DisplayName = req->display_name;
  // The password is copied unchanged, so the DTO holds it in the form the request carried. Keep
  // this DTO out of logs.
  out.Password = req->password;
  out.DataSourceId = req->datasource_id;
  out.OrganizationId = req->organization_id;
  out.TelphoneNumber = req->telphone_number;
  out.EmployeeId = req->employee_id;
  out.Email = req->email;
  // Each character becomes its digit value, so the text "0110" gives the bytes 0, 1, 1, 0. The two
  // login-time updates below use the same function, which keeps the stored form equal on all three
  // paths.
  out.LoginConfig = convert::LoginConfigstr2b(req->login_time_config);
  return out;
}

std::optional<entity::BatchUpdateUserStatusDTO> ApiBatchUpdateUserStatus2Entity(
    const types::BatchUpdateTerminalUserStatusRequest* req) {
  if (req == nullptr) return std::nullopt;
  entity::BatchUpdateUserStatusDTO out;
  out.UserIds = req->user_ids;
  // One status applies to every id in the list; different statuses need separate requests. The
  // value is cast to 32 bits without a check that it is a known status.
  out.UserStatus = static_cast<int32_t>(req->user_status);
  return out;
}

std::optional<entity::UpdateUserLoginTimeConfigDTO> ApiUpdateLoginConfig2Entity(
    const types::UpdateUserLoginTimeConfigRequest* req) {
  if (req == nullptr) return std::nullopt;
  entity::UpdateUserLoginTimeConfigDTO out;
  out.UserId = req->user_id;
  out.LoginTimeConfig = convert::LoginConfigstr2b(req->login_time_config);
  return out;
}

std::optional<entity::BatchUpdateUserLoginTimeConfigDTO> ApiBatchUpdateUserLoginConfig2Entity(
    const types::BatchUpdateUserLoginTimeConfigRequest* req) {
  if (req == nullptr) return std::nullopt;
  entity::BatchUpdateUserLoginTimeConfigDTO out;
  out.UserIds = req->user_ids;
  // The text is converted once and the result is shared by all listed users. An empty id list is
  // passed on as it is and not rejected here.
  out.LoginTimeConfig = convert::LoginConfigstr2b(req->login_time_config);
  return out;
}

std::optional<entity::UpdatePasswordPolicyDTO> ApiUpdatePasswordPolicy2Entity(
    const types::UpdatePasswordPolicy* policy) {
  // A 0 or false in the request counts as a value and not as "leave unchanged", so a caller who
  // wants to change one setting has to send the current values of the others too.
  if (policy == nullptr) return std::nullopt;
  entity::UpdatePasswordPolicyDTO out;
  // The limits are not compared with each other: a minimum of 30 with a maximum of 10 is passed on
  // as sent.
  out.MaximumPasswordExpiration = policy->maximum_password_expiration;
  out.MinimumPasswordExpiration = policy->minimum_password_expiration;
  out.MinimumPasswordLength = policy->minimum_password_length;
  out.MinimumPasswordCharacterClassesNumber = policy->minimum_password_character_classes_number;
  out.OldKeysKeptnumber = policy->old_keys_kept_number;
  out.MaximunPasswordFailureBeforeLockout = policy->maximum_password_failures_before_lockout;
  out.MaximumFailureCountResetIntervalSeconds = policy->maximum_failure_count_reset_interval_seconds;
  out.PasswordLockoutSeconds = policy->password_lockout_seconds;
  out.ForceContainsUppercase = policy->force_contains_uppercase;
  out.ForceContainsLowerCase = policy->force_contains_lowercase;
  out.ForceContainsSpecialCharacters = policy->force_contains_special_characters;
  out.ForceContainsNumbers = policy->force_contains_numbers;
  out.ForbiddenContainsUserName = policy->forbidden_contains_username;
  out.OpenDictCheck = policy->open_dict_check;
  out.ForbiddenPalindrome = policy->forbidden_palindrome;
  // This API member is spelled in camel case, unlike its neighbours; EntityPasswordPolicy2Api uses
  // the same spelling on the way back.
  out.ForbiddenSeqCharacters = policy->forbiddenSeqCharacters;
  return out;
}

std::optional<entity::UpdateUserPasswordStateOption> ApiUpdatePasswordState2Entity(
    const types::UpdateUserPasswordStateOption* option) {
  if (option == nullptr) return std::nullopt;
  entity::UpdateUserPasswordStateOption out;
  // Plain assignment carries "unset" along with the values, so false and absent stay apart.
  // Testing the members for truth here would merge the two.
  out.ForceChangePasswordOnNextLogin = option->force_change_password_on_next_login;
  out.AllowChangePassword = option->allow_change_password;
  // This flag and the expiry time below are copied independently, so a request that sets both
  // reaches the service with both.
  out.PasswordNeverExpired = option->password_never_expired;
  out.PasswordExpiredTime = option->password_expired_time;
  return out;
}

std::optional<entity::UserRedirect> ApiUserRedirect2Entity(const types::UserRedirect* redirect) {
  if (redirect == nullptr) return std::nullopt;
  // Initialisation is by position: UserRedirect has to declare the source before the target. If
  // both have the same type, swapping them there would still compile and reverse the redirect.
  return entity::UserRedirect{redirect->source_url, redirect->target_url};
}

std::optional<entity::CreateTerminalUserGroupDTO> ApiCreateUserGroup2Entity(const types::CreateUserGroupRequest* req) {
  if (req == nullptr) return std::nullopt;
  entity::CreateTerminalUserGroupDTO out;
  out.Name = req->name;
  out.Comment = req->comment;
  return out;
}

std::optional<entity::UpdateTerminalUserGroupDTO> ApiUpdGroup2Entity(const types::UpdateUserGroupRequest* req) {
  if (req == nullptr) return std::nullopt;
  // The values are given by position as id, name, comment, so the DTO has to keep that member
  // order.
  return entity::UpdateTerminalUserGroupDTO{req->id, req->name, req->comment};
}

std::optional<entity::TerminalUserGroupFilter> ApiTerminalUserGroupFilter2Entity(const types::UserGroupFilter* filter) {
  if (filter == nullptr) return std::nullopt;
  // The name condition is set by position and therefore has to stay the first member of the entity
  // filter.
  return entity::TerminalUserGroupFilter{filter->name_filter};
}

// ---- domain to API ---------------------------------------------------------------------------

std::optional<types::TerminalUser> EntityTerminalUser2Api(const entity::TerminalUser* user) {
  if (user == nullptr) return std::nullopt;
  types::TerminalUser out;
  out.id = user->Id;
  out.user_account = user->UserAccount;
  out.principal_name = user->PrincipalName;
  out.display_name = user->DisplayName;
  out.status = user->Status;
  out.datasource_name = user->DataSourceName;
  out.employee_id = user->EmployeeId;
  out.email = user->Email;
  return out;
}

std::optional<types::PasswordPolicy> EntityPasswordPolicy2Api(const entity::PasswordPolicy* policy) {
  if (policy == nullptr) return std::nullopt;
  // Mirrors ApiUpdatePasswordPolicy2Entity in the other direction and adds id and name. A new
  // setting belongs in both functions; otherwise it can be set but not read, or read but not set.
  types::PasswordPolicy out;
  out.id = policy->Id;
  out.name = policy->Name;
  out.maximum_password_expiration = policy->MaximumPasswordExpiration;
  out.minimum_password_expiration = policy->MinimumPasswordExpiration;
  out.minimum_password_length = policy->MinimumPasswordLength;
  out.minimum_password_character_classes_number = policy->MinimumPasswordCharacterClassesNumber;
  out.old_keys_kept_number = policy->OldKeysKeptnumber;
  out.maximum_password_failures_before_lockout = policy->MaximunPasswordFailureBeforeLockout;
  out.maximum_failure_count_reset_interval_seconds = policy->MaximumFailureCountResetIntervalSeconds;
  out.password_lockout_seconds = policy->PasswordLockoutSeconds;
  out.force_contains_uppercase = policy->ForceContainsUppercase;
  out.force_contains_lowercase = policy->ForceContainsLowerCase;
  out.force_contains_special_characters = policy->ForceContainsSpecialCharacters;
  out.force_contains_numbers = policy->ForceContainsNumbers;
  out.forbidden_contains_username = policy->ForbiddenContainsUserName;
  out.open_dict_check = policy->OpenDictCheck;
  out.forbidden_palindrome = policy->ForbiddenPalindrome;
  out.forbiddenSeqCharacters = policy->ForbiddenSeqCharacters;
  return out;
}

std::optional<types::PasswordState> EntityPasswordState2Api(const entity::PasswordState* state) {
  if (state == nullptr) return std::nullopt;
  // Covers the same four members as ApiUpdatePasswordState2Entity, so a client can read back each
  // setting it is able to change.
  types::PasswordState out;
  out.force_change_password_on_next_login = state->ForceChangePasswordOnNextLogin;
  out.allow_change_password = state->AllowChangePassword;
  out.password_never_expired = state->PasswordNeverExpired;
  out.password_expired_time = state->PasswordExpiredTime;
  return out;
}

std::optional<types::DataSource> EntityDataSource2Api(const entity::DataSource* source) {
  if (source == nullptr) return std::nullopt;
  // Filled by position, id first and then name.
  return types::DataSource{source->Id, source->Name};
}

std::optional<types::UserLoginLog> EntityUserLoginInfo2Api(const entity::TerminalLoginLogoutRecord* record) {
  if (record == nullptr) return std::nullopt;
  types::UserLoginLog out;
  out.user_account = record->Username;
  out.devsn = record->Devsn;
  out.hostname = record->Hostname;
  // The time is passed on as the record holds it; no formatter is called here, unlike for user
  // groups.
  out.action_time = record->OccurredTime;
  return out;
}

std::optional<types::Role> EntityUserRole2Api(const entity::Role* role) {
  if (role == nullptr) return std::nullopt;
  types::Role out;
  out.id = role->Id;
  out.name = role->Name;
  out.comment = role->Comment;
  out.permissions.reserve(role->Permissions.size());
  // The address of a loop element is never null, so the converter returns a value and the
  // dereference needs no test. Permissions keep their order, and the reserve above lets the loop
  // append without reallocating.
  for (const auto& p : role->Permissions) out.permissions.push_back(*EntityRolePermission2Api(&p));
  out.create_by_user_id = role->CreateByUserId;
  out.create_by_user_name = role->CreateByUserName;
  return out;
}

}  // namespace velk::apiconvert
