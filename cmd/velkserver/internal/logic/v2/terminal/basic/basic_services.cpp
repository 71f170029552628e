/*
 * Fetches the terminal management and terminal runtime services from the service context. Where a
 * service or the holder around it is not set, the caller gets ServerInternalError and must test
 * the Result before using the pointer.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/basic/basic_services.h"

#include "cmd/velkserver/internal/svc/runtime_services.h"
#include "cmd/velkserver/internal/svc/terminal_services.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::terminal::basic {

// The pointer is borrowed: the context keeps ownership, so it must not be deleted or outlive the
// context's service.
Result<service::TerminalManagementService*> TerminalService(const svc::ServiceContext& svcCtx) {
  if (!svcCtx.Terminal || !svcCtx.Terminal->TerminalManagementService) return Fail(entity::ServerInternalError);
  return svcCtx.Terminal->TerminalManagementService.get();
}

Result<service::TerminalRuntimeService*> RuntimeService(const svc::ServiceContext& svcCtx) {
  if (!svcCtx.Runtime || !svcCtx.Runtime->TerminalRuntimeService) return Fail(entity::ServerInternalError);
  return svcCtx.Runtime->TerminalRuntimeService.get();
}

}  // namespace velk::logic::terminal::basic
