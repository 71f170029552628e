#pragma once
// Terminal users, user groups, role permissions and authentication sources as the API writes them.
#include <optional>

#include "cmd/velkserver/internal/types/shared.h"
#include "cmd/velkserver/internal/types/user.h"
#include "cmd/velkserver/internal/types/user_group.h"
#include "pkg/entity/authorization.h"
#include "pkg/entity/terminal_user.h"

namespace velk::apiconvert {

// "datasource_id" stays empty and "editable" false whatever the group holds.
std::optional<types::UserGroup> EntityUserGroup2Api(const entity::TerminalUserGroup* group);

// "commands" is never filled, so it is written as null.
std::optional<types::Permission> EntityRolePermission2Api(const entity::Permission* permission);

// No expiry time means the user never expires.
std::optional<types::ExpireOption> EntityUserState2ApiExpireOption(const entity::UserState* state);

// "others" without entries is written as null.
std::optional<types::GetUserAuthenticationConfigureResponse> EntityUserAuthenticationConfigure2Api(
    const entity::GetUserAuthenticationConfigureResponse* resp);

}  // namespace velk::apiconvert
