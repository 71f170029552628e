/*
 * Updates a storage's own fields and, if the request carries objects, its grants. The management
 * service goes first and returns the updated storage, the relation service then swaps the grants,
 * and the new objects are written into that storage for the response. The steps are separate calls
 * without rollback, so an error after the first one leaves the field changes in place.
 */
#include "cmd/velkserver/internal/logic/v2/storage/update_network_storage_logic.h"

#include "cmd/velkserver/internal/convert/storage.h"
#include "cmd/velkserver/internal/svc/storage_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/storage/network_storage_authorized_relation_service.h"
#include "pkg/service/storage/network_storage_management_service.h"

namespace velk::logic::storage {

// With "objects" (an empty list too) the grants are replaced: the old ones are removed, then the
// given ones added. A removal that failed stops the update there, so grants meant to be revoked
// are never reported as replaced.
Answer<types::UpdateNetworkStorageResponse> UpdateNetworkStorageLogic::UpdateNetworkStorage(
    const types::UpdateNetworkStorageRequest& req) {
  auto log = MethodLogger("UpdateNetworkStorage", req);
  log.Info("do UpdateNetworkStorage...");
  auto* storages = svcCtx.Storage->NetworkStorageManagementService.get();
  auto* relations = svcCtx.Storage->NetworkStorageAuthorizedRelationService.get();
  if (storages == nullptr || relations == nullptr) return Fail(entity::ServerInternalError);

  auto updated = storages->UpdateNetworkStorage(ctx, apiconvert::ApiUpdateNetworkStorage2Entity(req));
  if (!updated) {
    log.Error("invoke NetworkStorageManagementService.UpdateNetworkStorage failed, err:" + updated.error().Text());
    return Fail(updated.error());
  }
  log.Debug("invoke NetworkStorageManagementService.UpdateNetworkStorage success");
  // Absent objects leave the grants alone, while an empty list clears them; testing for emptiness
  // instead would lose that difference.
  if (req.objects) {
    if (auto st = relations->BatchRemoveAuthorizedObjectFromNetworkStorage(ctx, req.id, {}); !st) {
      log.Error("invoke NetworkStorageAuthorizedRelationService.BatchRemoveAuthorizedObjectFromNetworkStorage "
                "failed,storageId:" + req.id + " err:" + st.error().Text());
      return Fail(st.error());
    }
    log.Debug("invoke NetworkStorageAuthorizedRelationService.BatchRemoveAuthorizedObjectFromNetworkStorage success");
    auto objects = apiconvert::ApiAuthorizedObjects2Entitys(*req.objects);
    // With grants A and B and a request for B and C, B is removed and added again; if this call
    // fails, the old grants are already gone.
    if (auto st = relations->BatchAddAuthorizedObjectToNetworkStorage(ctx, req.id, objects); !st) {
      log.Error("invoke NetworkStorageAuthorizedRelationService.BatchAddAuthorizedObjectToNetworkStorage "
                "failed,storageId:" + req.id + " err:" + st.error().Text());
      return Fail(st.error());
    }
    log.Debug("invoke NetworkStorageAuthorizedRelationService.BatchAddAuthorizedObjectToNetworkStorage success");
    // Moved after the add call, which still reads the list; the response shows the new objects
    // without another query.
    updated->Objects = std::move(objects);
  }
  log.Debug("do UpdateNetworkStorage completed...");
  types::UpdateNetworkStorageResponse resp;
  resp.data = apiconvert::EntityNetworkStorage2Api(&*updated);
  return resp;
}

}  // namespace velk::logic::storage
