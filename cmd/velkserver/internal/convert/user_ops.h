#pragma once
// Requests of the terminal-user, password, redirect and user-group routes turned into the inputs of
// their services, and the users, passwords, data sources, login records and roles those services
// return turned back into API records.
#include <optional>

#include "cmd/velkserver/internal/types/shared.h"
#include "cmd/velkserver/internal/types/user.h"
#include "cmd/velkserver/internal/types/user_group.h"
#include "pkg/entity/authorization.h"
#include "pkg/entity/runtime.h"
#include "pkg/entity/terminal_user.h"

namespace velk::apiconvert {

// ---- API to domain ---------------------------------------------------------------------------

// Only the account, name, employee-number, e-mail and data-source lists reach the service; the
// organization, group, role, status and last-activity lists are accepted and dropped.
std::optional<entity::TerminalUserFilter> ApiTerminalUserFilter2Entity(const types::UserFilter* filter);

// The user record of a creation. The flags, the data-source name and "associate_default_usergroup"
// stay unset; the login-time text becomes one byte per character (character minus '0').
std::optional<entity::CreateTerminalUserDTO> ApiCreateUser2Entity(const types::CreateUserRequest* req);

std::optional<entity::BatchUpdateUserStatusDTO> ApiBatchUpdateUserStatus2Entity(
    const types::BatchUpdateTerminalUserStatusRequest* req);

// The login-time text becomes one byte per character (character minus '0').
std::optional<entity::UpdateUserLoginTimeConfigDTO> ApiUpdateLoginConfig2Entity(
    const types::UpdateUserLoginTimeConfigRequest* req);
std::optional<entity::BatchUpdateUserLoginTimeConfigDTO> ApiBatchUpdateUserLoginConfig2Entity(
    const types::BatchUpdateUserLoginTimeConfigRequest* req);

// The request carries every setting, so every setting of the result is present.
std::optional<entity::UpdatePasswordPolicyDTO> ApiUpdatePasswordPolicy2Entity(
    const types::UpdatePasswordPolicy* policy);

// A member left out of the request stays unset, so the backend keeps its value.
std::optional<entity::UpdateUserPasswordStateOption> ApiUpdatePasswordState2Entity(
    const types::UpdateUserPasswordStateOption* option);

std::optional<entity::UserRedirect> ApiUserRedirect2Entity(const types::UserRedirect* redirect);

// Only the name and the comment reach the service; the creator and "editable" are dropped and the
// data source stays empty.
std::optional<entity::CreateTerminalUserGroupDTO> ApiCreateUserGroup2Entity(const types::CreateUserGroupRequest* req);

std::optional<entity::UpdateTerminalUserGroupDTO> ApiUpdGroup2Entity(const types::UpdateUserGroupRequest* req);

// "datasource_id_filter" is not carried.
std::optional<entity::TerminalUserGroupFilter> ApiTerminalUserGroupFilter2Entity(const types::UserGroupFilter* filter);

// ---- domain to API ---------------------------------------------------------------------------

// Fills id, account, principal, display name, status, data source, employee number and e-mail;
// every other member stays empty and "role_names" null.
std::optional<types::TerminalUser> EntityTerminalUser2Api(const entity::TerminalUser* user);

std::optional<types::PasswordPolicy> EntityPasswordPolicy2Api(const entity::PasswordPolicy* policy);

// The expiry text is passed on as the Kerberos side rendered it.
std::optional<types::PasswordState> EntityPasswordState2Api(const entity::PasswordState* state);

std::optional<types::DataSource> EntityDataSource2Api(const entity::DataSource* source);

// One login or logout of a user; "registry_status" stays 0 and "action" empty.
std::optional<types::UserLoginLog> EntityUserLoginInfo2Api(const entity::TerminalLoginLogoutRecord* record);

// A role without a creation time of its own; a role without permissions writes "Permissions": null.
std::optional<types::Role> EntityUserRole2Api(const entity::Role* role);

}  // namespace velk::apiconvert
