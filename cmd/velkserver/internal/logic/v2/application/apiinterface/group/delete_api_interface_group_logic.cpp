/*
 * Deletes one interface group by handing its id, as a list, to the service method that the batch
 * endpoint also calls. Success gives an empty record and a failure passes on the service's error.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/delete_api_interface_group_logic.h"

#include <optional>
#include <string>

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/group_response_option.h"
#include "framework/record/write.h"

namespace velk::logic::application::apiinterface::group {

Answer<types::DeleteApiInterfaceGroupResponse> DeleteApiInterfaceGroupLogic::DeleteApiInterfaceGroup(const types::DeleteApiInterfaceGroupRequest& req) {
  auto log = MethodLogger("DeleteApiInterfaceGroup");
  log.Debug("invoke ApplicationLogic.DeleteApiInterfaceGroup, id:" + req.id);
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  // A list of one is built in place, so id "g1" is sent as {"g1"}. A change to how the service
  // treats lists therefore affects this endpoint too.
  if (auto st = (*svc)->DeleteApiInterfaceGroup(ctx, {req.id}); !st) {
    log.Error("invoke ApplicationLogic.DeleteApiInterfaceGroup failed,err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke ApplicationLogic.DeleteApiInterfaceGroup success");
  return types::DeleteApiInterfaceGroupResponse{};
}

}  // namespace velk::logic::application::apiinterface::group
