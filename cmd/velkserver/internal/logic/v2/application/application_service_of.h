#pragma once
#include "cmd/velkserver/internal/svc/application_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/errors/error.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/application/application_authorization_service.h"

namespace velk::logic::application {

// The applications' service; a context built without it answers 300000 instead of stopping.
inline Result<service::ApplicationAuthorizationService*> ApplicationServiceOf(const svc::ServiceContext& svcCtx) {
  if (!svcCtx.Applications || !svcCtx.Applications->ApplicationAuthorizationService)
    return Fail(entity::ServerInternalError);
  return svcCtx.Applications->ApplicationAuthorizationService.get();
}

}  // namespace velk::logic::application
