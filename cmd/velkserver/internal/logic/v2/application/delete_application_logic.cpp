/*
 * Deletes one application by its id, passing along the user who asked for it. The service is
 * looked up first, and its status then decides between an empty response and a returned error.
 */
#include "cmd/velkserver/internal/logic/v2/application/delete_application_logic.h"

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/application_service_of.h"
#include "cmd/velkserver/internal/logic/v2/application/response_option.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::application {

Answer<types::DeleteApplicationResponse> DeleteApplicationLogic::DeleteApplication(
    const types::DeleteApplicationRequest& req) {
  auto log = MethodLogger("DeleteApplication", req);
  log.Info("do DeleteApplication...");
  auto svc = ApplicationServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  // No separate check that the application exists is made beforehand; whatever error the service
  // gives for the id is logged and returned unchanged.
  if (auto st = (*svc)->DeleteApplication(ctx, req.id, req.delete_by_user_id); !st) {
    log.Error("invoke ApplicationAuthorizationService.DeleteApplication failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke ApplicationAuthorizationService.DeleteApplication success...");
  log.Debug("do DeleteApplication completed...");
  return types::DeleteApplicationResponse{};
}

}  // namespace velk::logic::application
