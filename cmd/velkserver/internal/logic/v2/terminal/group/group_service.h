#pragma once
// What the terminal group endpoints share: the group service of the context and the debug check.
#include "cmd/velkserver/internal/svc/group_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/errors/error.h"
#include "framework/logger/logger.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/group/terminal_group_service.h"

namespace velk::logic::terminal::group {

// The context's group service. A context built without one (a bare test context) answers the
// server-internal code instead of failing the process.
inline Result<service::TerminalGroupService*> GroupService(const svc::ServiceContext& svcCtx) {
  service::TerminalGroupService* s = svcCtx.Groups ? svcCtx.Groups->TerminalGroupService.get() : nullptr;
  if (s == nullptr) return Fail(entity::ServerInternalError);
  return s;
}

// Debug lines render records only when they are written.
inline bool DebugOn() { return framework::logger::Default().Enabled(framework::logger::Level::Debug); }

}  // namespace velk::logic::terminal::group
