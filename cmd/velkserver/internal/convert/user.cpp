/*
 * Builds API records from user groups, role permissions, user expiry state and authentication
 * settings. A null pointer gives nullopt before any member is read, and the functions keep no
 * state between calls. Group and expiry times are turned into text by the shared time formatter,
 * while a permission's time is copied as it is.
 */
#include "cmd/velkserver/internal/convert/user.h"

#include "pkg/convert/time_format.h"

namespace velk::apiconvert {

std::optional<types::UserGroup> EntityUserGroup2Api(const entity::TerminalUserGroup* group) {
  if (group == nullptr) return std::nullopt;
  types::UserGroup out;
  out.id = group->Id;
  out.name = group->Name;
  out.create_by_user_id = group->CreatedByUserId;
  out.created_by_user_name = group->CreatedByUserName;
  out.comment = group->Comment;
  out.datasource_name = group->DataSourceName;
  out.create_time = convert::EntityTime2LocalStringOfDateTime(group->CreateAt);
  return out;
}

std::optional<types::Permission> EntityRolePermission2Api(const entity::Permission* permission) {
  if (permission == nullptr) return std::nullopt;
  types::Permission out;
  out.id = permission->Id;
  out.name = permission->Name;
  out.comment = permission->Comment;
  out.create_by_user_id = permission->CreateByUserId;
  out.create_by_user_name = permission->CreateByUserName;
  out.create_time = permission->CreateTime;
  return out;
}

std::optional<types::ExpireOption> EntityUserState2ApiExpireOption(const entity::UserState* state) {
  if (state == nullptr) return std::nullopt;
  types::ExpireOption out;
  if (!state->ExpiredTime.has_value()) {
    // Returning here leaves expire_time at its default and keeps the empty ExpiredTime from being
    // dereferenced below. A result therefore has either never_expire or expire_time filled in, not
    // both.
    out.never_expire = true;
    return out;
  }
  out.expire_time = convert::EntityTime2LocalStringOfDateTime(*state->ExpiredTime);
  return out;
}

namespace {

types::AuthenticationConfigure AuthenticationConfigure2Api(const entity::AuthenticationConfigure& c) {
  types::AuthenticationConfigure out;
  // Only the id of the source goes out, not the rest of the Source record.
  out.sourceId = c.Source.Id;
  out.addition_config = c.AdditionConfig;
  return out;
}

}  // namespace

std::optional<types::GetUserAuthenticationConfigureResponse> EntityUserAuthenticationConfigure2Api(
    const entity::GetUserAuthenticationConfigureResponse* resp) {
  if (resp == nullptr) return std::nullopt;
  types::GetUserAuthenticationConfigureResponse out;
  out.primary = AuthenticationConfigure2Api(resp->Primary);
  out.others.reserve(resp->Others.size());
  // The order of the entries is kept; the primary one is not repeated in this list by this code.
  for (const auto& c : resp->Others) out.others.push_back(AuthenticationConfigure2Api(c));
  return out;
}

}  // namespace velk::apiconvert
