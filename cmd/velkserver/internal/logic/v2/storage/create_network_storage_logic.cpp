/*
 * Creates a storage and grants it to the requested objects. The management service creates the
 * storage and yields its id, which the relation service then needs for the grants, so the two
 * calls cannot change places. Errors are logged and passed on, and nothing undoes the first call
 * when the second fails.
 */
#include "cmd/velkserver/internal/logic/v2/storage/create_network_storage_logic.h"

#include "cmd/velkserver/internal/convert/storage.h"
#include "cmd/velkserver/internal/svc/storage_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/storage/network_storage_authorized_relation_service.h"
#include "pkg/service/storage/network_storage_management_service.h"

namespace velk::logic::storage {

// The storage is created first and then granted its objects (none when the request has none);
// a failed grant leaves the storage created without objects.
Answer<types::CreateNetworkStorageResponse> CreateNetworkStorageLogic::CreateNetworkStorage(
    const types::CreateNetworkStorageRequest& req) {
  auto log = MethodLogger("CreateNetworkStorage", req);
  log.Info("do CreateNetworkStorage...");
  auto* storages = svcCtx.Storage->NetworkStorageManagementService.get();
  auto* relations = svcCtx.Storage->NetworkStorageAuthorizedRelationService.get();
  // Both services are required even for a request without objects, because the grant call is made
  // with an empty list too.
  if (storages == nullptr || relations == nullptr) return Fail(entity::ServerInternalError);

  auto created = storages->CreateNetworkStorage(ctx, apiconvert::ApiCreateNetworkStorage2Entity(req));
  if (!created) {
    log.Error("invoke NetworkStorageManagementService.CreateNetworkStorage failed, err:" + created.error().Text());
    return Fail(created.error());
  }
  log.Debug("invoke NetworkStorageManagementService.CreateNetworkStorage success");
  if (auto st = relations->BatchAddAuthorizedObjectToNetworkStorage(
          ctx, created->Id, apiconvert::ApiAuthorizedObjects2Entitys(req.objects));
      !st) {
    log.Error("invoke StorageAuthorizedRelationService.BatchAddAuthorizedObjectToNetworkStorage failed, err:" +
              st.error().Text());
    return Fail(st.error());
  }
  log.Debug("do CreateNetworkStorage completed...");
  types::CreateNetworkStorageResponse resp;
  // Built from what the create call returned; the granted objects are not copied into it here.
  resp.network_storage = apiconvert::EntityNetworkStorage2Api(&*created);
  return resp;
}

}  // namespace velk::logic::storage
