#pragma once
// What the terminal-user endpoints share: their two services and the data-source white list.
#include "cmd/velkserver/internal/svc/service_context.h"

namespace velk::entity {
struct TerminalUser;
}
namespace velk::service {
class TerminalUserManagementService;
class KerberosUserManagementService;
}  // namespace velk::service

namespace velk::logic::user {

// Null when the context holds none; the caller answers 300000.
service::TerminalUserManagementService* TerminalUserService(const svc::ServiceContext& svcCtx);
service::KerberosUserManagementService* KerberosService(const svc::ServiceContext& svcCtx);

// Only users of a white-listed data source ("ds_wl", exact match) have their password state read
// or changed here.
bool WhiteListed(const svc::ServiceContext& svcCtx, const entity::TerminalUser& user);

}  // namespace velk::logic::user
