/*
 * Lends out the context's organization service as a non-owning pointer that callers must not
 * delete.
 */
#include "cmd/velkserver/internal/logic/v2/organization/organization_service.h"

#include "cmd/velkserver/internal/svc/organization_services.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::organization {

Result<service::OrganizationService*> OrganizationService(const svc::ServiceContext& svcCtx) {
  // The group is tested first because the second test dereferences it.
  if (!svcCtx.Organizations || !svcCtx.Organizations->OrganizationService) return Fail(entity::ServerInternalError);
  return svcCtx.Organizations->OrganizationService.get();
}

}  // namespace velk::logic::organization
