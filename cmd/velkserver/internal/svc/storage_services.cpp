/*
 * Wires network storage and approvals from the shared database, cache and ID generator, without a
 * backend client. Repositories come first, then the services that receive them.
 */
#include "cmd/velkserver/internal/svc/storage_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "pkg/infra/storage/approval_repo.h"
#include "pkg/infra/storage/network_storage_repo.h"
#include "pkg/service/storage/approval_management_service.h"
#include "pkg/service/storage/network_storage_authorized_relation_service.h"
#include "pkg/service/storage/network_storage_management_service.h"

namespace velk::svc {

Status BuildStorageServices(ServiceContext& ctx) {
  auto& area = *ctx.Storage;
  // One storage repository serves both storage services; the storage service holds the very
  // relation service the context exposes.
  area.NetworkStorageRepo = infra::NewNetworkStorageRepo(ctx.DB, ctx.Cache);
  area.ApprovalRepo = infra::NewApprovalRepo(ctx.DB, ctx.Cache);
  // Built before the storage service, which takes this pointer as an argument; swapping the two
  // would pass it an empty one.
  area.NetworkStorageAuthorizedRelationService =
      service::NewNetworkStorageAuthorizedRelationService(area.NetworkStorageRepo);
  area.NetworkStorageManagementService = service::NewNetworkStorageManagementService(
      ctx.IDGenerator, area.NetworkStorageRepo, area.NetworkStorageAuthorizedRelationService);
  // Approvals share only the ID generator, database and cache with network storage; their
  // repository is separate.
  area.ApprovalManagementService = service::NewApprovalManagementService(ctx.IDGenerator, area.ApprovalRepo);
  return {};
}

}  // namespace velk::svc
