#pragma once
#include "cmd/velkserver/internal/svc/application_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/errors/error.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/application/application_relation_service.h"

namespace velk::logic::application::apiinterface::relation {

// The relation service; a context built without it answers 300000 instead of stopping.
inline Result<service::ApplicationRelationService*> RelationServiceOf(const svc::ServiceContext& svcCtx) {
  if (!svcCtx.Applications || !svcCtx.Applications->ApiInterfaceRelationService)
    return Fail(entity::ServerInternalError);
  return svcCtx.Applications->ApiInterfaceRelationService.get();
}

}  // namespace velk::logic::application::apiinterface::relation
