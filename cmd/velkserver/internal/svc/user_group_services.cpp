/*
 * Wraps two backend clients in services, with no database or cache, so both clients must be stored
 * first.
 */
#include "cmd/velkserver/internal/svc/user_group_services.h"

#include "api/torv/svc/terminal_user/terminaluser.pb.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/service/user_group/terminal_user_group_service.h"
#include "pkg/service/user_group/terminal_user_relation_service.h"

namespace velk::svc {

Status BuildUserGroupServices(ServiceContext& ctx) {
  auto& area = *ctx.UserGroups;
  area.TerminalUserGroupService = service::NewTerminalUserGroupService(ctx.Clients.UserGroup);
  // The parser is typed on the terminal-user contract's error codes, hence the generated protobuf
  // header above.
  area.TerminalUserRelationService = service::NewTerminalUserRelationService(
      ctx.Clients.TerminalUser, framework::rpc::NewErrorParser<zel::svc::terminal_user::ErrCode>());
  return {};
}

}  // namespace velk::svc
