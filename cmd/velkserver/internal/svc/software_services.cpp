/*
 * Builds the software repository on the shared database and cache, then the service on top of it.
 */
#include "cmd/velkserver/internal/svc/software_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "pkg/infra/software/software_repo.h"
#include "pkg/service/software/software_management_service.h"

namespace velk::svc {

Status BuildSoftwareServices(ServiceContext& ctx) {
  auto& area = *ctx.Software;
  area.SoftwareRepo = infra::NewSoftwareRepo(ctx.DB, ctx.Cache);
  // The repository must exist first, as the service receives its pointer; no backend client is
  // involved.
  area.SoftwareManagementService =
      service::NewSoftwareManagementService(ctx.IDGenerator, ctx.CoroutinePool, area.SoftwareRepo);
  return {};
}

}  // namespace velk::svc
