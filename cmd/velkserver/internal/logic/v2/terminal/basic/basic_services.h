#pragma once
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/errors/error.h"
#include "pkg/service/runtime/terminal_runtime_service.h"
#include "pkg/service/terminal/terminal_management_service.h"

namespace velk::logic::terminal::basic {

// The services of the context; a context built without one answers 300000.
Result<service::TerminalManagementService*> TerminalService(const svc::ServiceContext& svcCtx);
Result<service::TerminalRuntimeService*> RuntimeService(const svc::ServiceContext& svcCtx);

}  // namespace velk::logic::terminal::basic
