/*
 * Deletes a batch of storages and then removes the grants tied to them. Two services take part:
 * the management service gets the whole id list once, the relation service is called per id. No
 * step is rolled back, so a late error reports a partly finished job.
 */
#include "cmd/velkserver/internal/logic/v2/storage/batch_delete_network_storage_logic.h"

#include "cmd/velkserver/internal/svc/storage_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/storage/network_storage_authorized_relation_service.h"
#include "pkg/service/storage/network_storage_management_service.h"

namespace velk::logic::storage {

// Every storage goes in one call; the grants then go id by id, stopping at the first failure
// (the grants of that id and the later ones remain).
Answer<types::BatchDeleteNetworkStorageResponse> BatchDeleteNetworkStorageLogic::BatchDeleteNetworkStorage(
    const types::BatchDeleteNetworkStorageRequest& req) {
  auto log = MethodLogger("BatchDeleteNetworkStorage", req);
  log.Info("do BatchDeleteNetworkStorage...");
  auto* storages = svcCtx.Storage->NetworkStorageManagementService.get();
  auto* relations = svcCtx.Storage->NetworkStorageAuthorizedRelationService.get();
  // Both are checked before anything is deleted, so a missing relation service cannot leave grants
  // behind.
  if (storages == nullptr || relations == nullptr) return Fail(entity::ServerInternalError);

  if (auto st = storages->BatchDeleteNetworkStorage(ctx, req.ids); !st) {
    log.Error("invoke NetworkStorageManagementService.BatchDeleteNetworkStorage failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke NetworkStorageManagementService.BatchDeleteNetworkStorage success");
  for (const auto& id : req.ids) {
    log.Info("do BatchRemoveAuthorizedObjectFromNetworkStorage...storageId:" + id);
    // The empty list names no single object and stands for the id's whole set of grants; if b
    // fails in a, b, c, then c is never tried.
    if (auto st = relations->BatchRemoveAuthorizedObjectFromNetworkStorage(ctx, id, {}); !st) {
      log.Error("invoke StorageAuthorizedRelationService.BatchRemoveAuthorizedObjectFromNetworkStorage failed, err:" +
                st.error().Text());
      return Fail(st.error());
    }
  }
  log.Debug("do BatchDeleteNetworkStorage completed...");
  return types::BatchDeleteNetworkStorageResponse{};
}

}  // namespace velk::logic::storage
