/*
 * Deletes one storage and then the grants that point to it. The management and relation services
 * are both resolved up front, then called in turn with the same id. Success is answered with an
 * empty response, failure with the error of the call that failed.
 */
#include "cmd/velkserver/internal/logic/v2/storage/delete_network_storage_logic.h"

#include "cmd/velkserver/internal/svc/storage_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/storage/network_storage_authorized_relation_service.h"
#include "pkg/service/storage/network_storage_management_service.h"

namespace velk::logic::storage {

// The storage goes first, then its grants; a failed removal of the grants is answered while the
// storage stays deleted.
Answer<types::DeleteNetworkStorageResponse> DeleteNetworkStorageLogic::DeleteNetworkStorage(
    const types::DeleteNetworkStorageRequest& req) {
  auto log = MethodLogger("DeleteNetworkStorage", req);
  log.Info("do DeleteNetworkStorage...");
  auto* storages = svcCtx.Storage->NetworkStorageManagementService.get();
  auto* relations = svcCtx.Storage->NetworkStorageAuthorizedRelationService.get();
  // Refusing here, before the first call, keeps a missing relation service from leaving a deleted
  // storage with its grants.
  if (storages == nullptr || relations == nullptr) return Fail(entity::ServerInternalError);

  if (auto st = storages->DeleteNetworkStorage(ctx, req.id); !st) {
    log.Error("invoke NetworkStorageManagementService.DeleteNetworkStorage failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke NetworkStorageManagementService.DeleteNetworkStorage success");
  // The empty list names no single object and so covers the storage's whole set of grants.
  if (auto st = relations->BatchRemoveAuthorizedObjectFromNetworkStorage(ctx, req.id, {}); !st) {
    log.Error("invoke StorageAuthorizedRelationService.BatchRemoveAuthorizedObjectFromNetworkStorage failed, err:" +
              st.error().Text());
    return Fail(st.error());
  }
  log.Debug("do DeleteNetworkStorage completed...");
  return types::DeleteNetworkStorageResponse{};
}

}  // namespace velk::logic::storage
