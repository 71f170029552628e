/*
 * Tells whether a storage of the given name exists and returns it if so. The lookup gives an
 * error, an empty value or a storage, and a missing name is a normal answer with exist false and
 * no data. Objects are fetched in a second call when the request asks for them, and are placed in
 * the entity before conversion so that they can reach the response.
 */
#include "cmd/velkserver/internal/logic/v2/storage/exist_network_storage_by_name_logic.h"

#include "cmd/velkserver/internal/convert/storage.h"
#include "cmd/velkserver/internal/svc/storage_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/storage/network_storage_authorized_relation_service.h"
#include "pkg/service/storage/network_storage_management_service.h"

namespace velk::logic::storage {

Answer<types::ExistNetworkStorageByNameResponse> ExistNetworkStorageByNameLogic::ExistNetworkStorageByName(
    const types::ExistNetworkStorageByNameRequest& req) {
  auto log = MethodLogger("ExistNetworkStorageByName", req);
  log.Info("do GetNetworkStorageByName...");
  auto* storages = svcCtx.Storage->NetworkStorageManagementService.get();
  auto* relations = svcCtx.Storage->NetworkStorageAuthorizedRelationService.get();
  // The relation service is required even when no objects are asked for.
  if (storages == nullptr || relations == nullptr) return Fail(entity::ServerInternalError);

  auto found = storages->GetNetworkStorageByName(ctx, req.name);
  if (!found) {
    log.Error("invoke NetworkStorageManagementService.GetNetworkStorageByName failed, err:" + found.error().Text());
    return Fail(found.error());
  }
  log.Debug("invoke NetworkStorageManagementService.GetNetworkStorageByName success");
  types::ExistNetworkStorageByNameResponse resp;
  resp.exist = found->has_value();
  // The storage is tested first because the block reads its id; a missing name skips the fetch
  // whatever the options say.
  if (*found && req.response_option && req.response_option->need_objects) {
    auto objects = relations->ListAuthorizedObjectByNetworkStorageId(ctx, (*found)->Id);
    if (!objects) {
      log.Error("invoke NetworkStorageAuthorizedRelationService.ListAuthorizedObjectByNetworkStorageId failed, err:" +
                objects.error().Text());
      return Fail(objects.error());
    }
    log.Debug("invoke NetworkStorageAuthorizedRelationService.ListAuthorizedObjectByNetworkStorageId success");
    (*found)->Objects = std::move(*objects);
  }
  if (*found) resp.data = apiconvert::EntityNetworkStorage2Api(&**found);
  log.Debug("do ExistNetworkStorageByName completed...");
  return resp;
}

}  // namespace velk::logic::storage
