/*
 * Gives the endpoints access to the two terminal user services and tests a user's data source
 * against the configured list. The context keeps ownership of the services, so the returned
 * pointers are borrowed.
 */
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"

#include <algorithm>

#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/svc/terminal_user_services.h"
#include "pkg/entity/terminal_user.h"

namespace velk::logic::user {

service::TerminalUserManagementService* TerminalUserService(const svc::ServiceContext& svcCtx) {
  return svcCtx.TerminalUsers ? svcCtx.TerminalUsers->TerminalUserService.get() : nullptr;
}

service::KerberosUserManagementService* KerberosService(const svc::ServiceContext& svcCtx) {
  return svcCtx.TerminalUsers ? svcCtx.TerminalUsers->KerberosUserManagementService.get() : nullptr;
}

bool WhiteListed(const svc::ServiceContext& svcCtx, const entity::TerminalUser& user) {
  // Without a configuration no user counts as listed, just as with an empty list.
  if (!svcCtx.Config) return false;
  const auto& list = svcCtx.Config->Application.DataSourceWhiteList;
  return std::find(list.begin(), list.end(), user.DataSourceName) != list.end();
}

}  // namespace velk::logic::user
