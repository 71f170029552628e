/*
 * Looks an interface group up by name and answers whether it exists, with the group when it does.
 * A found group is first completed with its interface count and interfaces if the request's
 * response option asks for them, and only then converted to its API form.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/exist_api_interface_group_by_name_logic.h"

#include <optional>
#include <string>

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/group_response_option.h"
#include "framework/record/write.h"

namespace velk::logic::application::apiinterface::group {

Answer<types::ExistApiInterfaceGroupByNameResponse> ExistApiInterfaceGroupByNameLogic::ExistApiInterfaceGroupByName(const types::ExistApiInterfaceGroupByNameRequest& req) {
  auto log = MethodLogger("ExistApiInterfaceGroupByName", req);
  log.Debug("invoke ApiInterfaceService.GetApiInterfaceGroupByName, name:" + req.name);
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  auto group = (*svc)->GetApiInterfaceGroupByName(ctx, req.name);
  if (!group) {
    // A name nobody holds is an answer, not a failure.
    if (group.error().Is(entity::ApiInterfaceGroupNotExist)) {
      log.Debug("invoke ApiInterfaceService.GetApiInterfaceGroupByName success, group not exist...");
      // Returns before the response option is looked at, since there is no group to fill.
      return types::ExistApiInterfaceGroupByNameResponse{false, std::nullopt};
    }
    log.Error("invoke ApiInterfaceService.GetApiInterfaceGroupByName failed,err:" + group.error().Text());
    return Fail(group.error());
  }
  // Fills the group in place, so it has to run before the conversion below or the requested
  // details would be absent from the answer. An option left out of the request is passed as null,
  // which the helper takes as nothing to add. A failure here fails the whole request, even though
  // the name was found.
  if (auto st = getApiInterfaceInfoByGroupResponseOption(ctx, svcCtx, *group,
                                                         req.response_option ? &*req.response_option : nullptr);
      !st) {
    log.Error("invoke getApiInterfaceInfoByGroupResponseOption failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke ApiInterfaceService.GetApiInterfaceGroupByName success");
  return types::ExistApiInterfaceGroupByNameResponse{true, apiconvert::EntityApiInterfaceGroup2Api(&*group)};
}

}  // namespace velk::logic::application::apiinterface::group
