#pragma once
#include "cmd/velkserver/internal/svc/application_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/errors/error.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/application/api_interface_service.h"

namespace velk::logic::application::apiinterface {

// The catalogue's service; a context built without it answers 300000 instead of stopping.
inline Result<service::ApiInterfaceService*> ApiInterfaceServiceOf(const svc::ServiceContext& svcCtx) {
  if (!svcCtx.Applications || !svcCtx.Applications->ApiInterfaceService) return Fail(entity::ServerInternalError);
  return svcCtx.Applications->ApiInterfaceService.get();
}

}  // namespace velk::logic::application::apiinterface
