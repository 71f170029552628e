/*
 * Deletes a list of interface groups with one service call and answers with an empty record or the
 * service's error. The single-group endpoint ends in the same service method, so both share its
 * rules.
 */
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/batch_delete_api_interface_group_logic.h"

#include <optional>
#include <string>

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/api_interface_service_of.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/group_response_option.h"
#include "framework/record/write.h"

namespace velk::logic::application::apiinterface::group {

Answer<types::BatchDeleteApiInterfaceGroupResponse> BatchDeleteApiInterfaceGroupLogic::BatchDeleteApiInterfaceGroup(const types::BatchDeleteApiInterfaceGroupRequest& req) {
  auto log = MethodLogger("BatchDeleteApiInterfaceGroup");
  log.Debug("invoke ApplicationLogic.BatchDeleteApiInterfaceGroup, ids:" + framework::record::ToLogJson(req.ids));
  auto svc = ApiInterfaceServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  // The ids go on exactly as received, so an empty list or a repeated id is for the service to
  // judge. Unlike the interface delete, this call takes no user id.
  if (auto st = (*svc)->DeleteApiInterfaceGroup(ctx, req.ids); !st) {
    log.Error("invoke ApplicationLogic.BatchDeleteApiInterfaceGroup failed,err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke ApplicationLogic.BatchDeleteApiInterfaceGroup success");
  return types::BatchDeleteApiInterfaceGroupResponse{};
}

}  // namespace velk::logic::application::apiinterface::group
