/*
 * Completes a group in place for the endpoints that return groups. The relation service gives the
 * ids of the group's interfaces; their number supplies the count, and the interface service turns
 * them into full records when those are wanted.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/group_response_option.h"

#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"
#include "pkg/service/application/application_relation_service.h"

namespace velk::logic::application::apiinterface::group {

Status getApiInterfaceInfoByGroupResponseOption(const Context& ctx, const svc::ServiceContext& svcCtx,
                                                entity::ApiInterfaceGroup& group,
                                                const types::ApiInterfaceGroupResponseOption* option) {
  if (option == nullptr || (!option->need_api_interface_count && !option->need_api_interfaces)) return {};
  // Lines logged here carry this method value rather than the function's own name; search the logs
  // for it.
  auto log = ContextLogger(ctx).With({framework::logger::String("method", "modifyGroupByResponseOption")});
  if (!svcCtx.Applications || !svcCtx.Applications->ApiInterfaceRelationService) return Fail(entity::ServerInternalError);
  auto ids = svcCtx.Applications->ApiInterfaceRelationService->GetApiInterfaceByGroupId(ctx, group.Id);
  if (!ids) {
    log.Error("invoke ApiInterfaceRelationService.GetApiInterfaceByGroupId failed, groupId:" + group.Id +
              ", err:" + ids.error().Text());
    return Fail(ids.error());
  }
  // The count is the number of related ids, not of records fetched: three ids give 3, and with
  // only this flag set no interface is read.
  if (option->need_api_interface_count) group.ApiInterfaceCount = static_cast<int32_t>(ids->size());
  if (option->need_api_interfaces) {
    auto svc = ApiInterfaceServiceOf(svcCtx);
    if (!svc) return Fail(svc.error());
    // If this fails, the count may already be set on the group, so callers should drop the group
    // on error, as the current ones do.
    auto apis = (*svc)->BatchGetApiInterfaceById(ctx, *ids);
    if (!apis) {
      log.Error("invoke ApiInterfaceService.BatchGetApiInterfaceById failed, err:" + apis.error().Text());
      return Fail(apis.error());
    }
    group.ApiInterfaces = std::move(*apis);
  }
  return {};
}

}  // namespace velk::logic::application::apiinterface::group
