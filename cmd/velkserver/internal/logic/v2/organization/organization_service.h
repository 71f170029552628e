#pragma once
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/errors/error.h"
#include "pkg/service/organization/organization_service.h"

namespace velk::logic::organization {

// The organization service of the context; a context built without one answers 300000.
Result<service::OrganizationService*> OrganizationService(const svc::ServiceContext& svcCtx);

}  // namespace velk::logic::organization
