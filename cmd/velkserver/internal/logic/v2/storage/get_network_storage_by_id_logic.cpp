/*
 * Reads one storage by id and, on request, the objects it is granted to. The management service
 * gives the storage, the relation service its objects, and the merged entity is converted for the
 * API. A failure in either call fails the whole request.
 */
#include "cmd/velkserver/internal/logic/v2/storage/get_network_storage_by_id_logic.h"

#include "cmd/velkserver/internal/convert/storage.h"
#include "cmd/velkserver/internal/svc/storage_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/storage/network_storage_authorized_relation_service.h"
#include "pkg/service/storage/network_storage_management_service.h"

namespace velk::logic::storage {

Answer<types::GetNetworkStorageByIdResponse> GetNetworkStorageByIdLogic::GetNetworkStorageById(
    const types::GetNetworkStorageByIdRequest& req) {
  auto log = MethodLogger("GetNetworkStorageById", req);
  log.Info("do GetNetworkStorageById...");
  auto* storages = svcCtx.Storage->NetworkStorageManagementService.get();
  auto* relations = svcCtx.Storage->NetworkStorageAuthorizedRelationService.get();
  if (storages == nullptr || relations == nullptr) return Fail(entity::ServerInternalError);

  auto found = storages->GetNetworkStorageById(ctx, req.id);
  // The result holds the storage directly, with no empty form as in the lookup by name, so an id
  // without a storage has to arrive as an error.
  if (!found) {
    log.Error("invoke NetworkStorageManagementService.GetNetworkStorageById failed, err:" + found.error().Text());
    return Fail(found.error());
  }
  log.Debug("invoke NetworkStorageManagementService.GetNetworkStorageById success");
  // Without the option or its flag, Objects keeps whatever the storage service filled in.
  if (req.response_option && req.response_option->need_objects) {
    auto objects = relations->ListAuthorizedObjectByNetworkStorageId(ctx, found->Id);
    if (!objects) {
      log.Error("invoke NetworkStorageAuthorizedRelationService.ListAuthorizedObjectByNetworkStorageId failed, err:" +
                objects.error().Text());
      return Fail(objects.error());
    }
    log.Debug("invoke NetworkStorageAuthorizedRelationService.ListAuthorizedObjectByNetworkStorageId success");
    found->Objects = std::move(*objects);
  }
  log.Debug("do GetNetworkStorageById completed...");
  types::GetNetworkStorageByIdResponse resp;
  resp.data = apiconvert::EntityNetworkStorage2Api(&*found);
  return resp;
}

}  // namespace velk::logic::storage
