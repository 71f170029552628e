/*
 * Lists a page of storages by fuzzy name, with their objects on request. The page and total come
 * from the management service in one call; objects are then added to the page in place, one
 * relation call per storage, before the page is converted. A failed call ends the request without
 * a partial list.
 */
#include "cmd/velkserver/internal/logic/v2/storage/list_network_storage_by_filter_logic.h"

#include "cmd/velkserver/internal/convert/storage.h"
#include "cmd/velkserver/internal/svc/storage_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/storage/network_storage_authorized_relation_service.h"
#include "pkg/service/storage/network_storage_management_service.h"

namespace velk::logic::storage {

Answer<types::ListNetworkStorageByFilterResponse> ListNetworkStorageByFilterLogic::ListNetworkStorageByFilter(
    const types::ListNetworkStorageByFilterRequest& req) {
  auto log = MethodLogger("ListNetworkStorageByFilter", req);
  log.Info("do ListNetworkStorageByFilter...");
  auto* storages = svcCtx.Storage->NetworkStorageManagementService.get();
  auto* relations = svcCtx.Storage->NetworkStorageAuthorizedRelationService.get();
  if (storages == nullptr || relations == nullptr) return Fail(entity::ServerInternalError);

  entity::NetworkStorageFilter filter;
  if (req.filter) filter.NameFilterFuzzy = req.filter->name_filter_fuzzy;
  // Paging is a plain member of the request, unlike the filter, so offset and limit are passed as
  // they came.
  const entity::Paging paging{.Offset = req.paging.offset, .Limit = req.paging.limit};
  auto listed = storages->ListNetworkStorageByFilter(ctx, filter, paging);
  if (!listed) {
    log.Error("invoke NetworkStorageManagementService.ListNetworkStorageByFilter failed, err:" + listed.error().Text());
    return Fail(listed.error());
  }
  log.Debug("invoke NetworkStorageManagementService.ListNetworkStorageByFilter success");
  // Bound by reference: the objects moved in below land in this page, which the conversion loop
  // reads.
  auto& [page, total] = *listed;
  if (req.response_option && req.response_option->need_objects) {
    // A page of 20 storages costs 20 further calls.
    for (auto& s : page) {
      auto objects = relations->ListAuthorizedObjectByNetworkStorageId(ctx, s.Id);
      if (!objects) {
        log.Error("invoke NetworkStorageAuthorizedRelationService.ListAuthorizedObjectByNetworkStorageId "
                  "failed,storageId:" + s.Id + " err:" + objects.error().Text());
        return Fail(objects.error());
      }
      s.Objects = std::move(*objects);
    }
  }
  types::ListNetworkStorageByFilterResponse resp;
  resp.total = total;
  // The count covers this page alone: 20 storages out of 45 give count 20 and total 45.
  resp.count = static_cast<int64_t>(page.size());
  resp.datas.reserve(page.size());
  for (const auto& s : page) resp.datas.push_back(*apiconvert::EntityNetworkStorage2Api(&s));
  log.Debug("do ListNetworkStorageByFilter completed...");
  return resp;
}

}  // namespace velk::logic::storage
