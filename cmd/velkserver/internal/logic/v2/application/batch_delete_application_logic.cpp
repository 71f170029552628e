/*
 * Deletes several applications in a single service call, on behalf of the user named in the
 * request. The list of ids goes on as received, and one status stands for the whole batch. A
 * failure is logged and returned; a success gives an empty response.
 */
#include "cmd/velkserver/internal/logic/v2/application/batch_delete_application_logic.h"

#include "cmd/velkserver/internal/convert/application.h"
#include "cmd/velkserver/internal/convert/application_ops.h"
#include "cmd/velkserver/internal/logic/v2/application/application_service_of.h"
#include "cmd/velkserver/internal/logic/v2/application/response_option.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::application {

Answer<types::BatchDeleteApplicationResponse> BatchDeleteApplicationLogic::BatchDeleteApplication(
    const types::BatchDeleteApplicationRequest& req) {
  auto log = MethodLogger("BatchDeleteApplication", req);
  log.Info("do BatchDeleteApplication...");
  auto svc = ApplicationServiceOf(svcCtx);
  if (!svc) return Fail(svc.error());
  // The status lives just inside this if statement, as nothing after it needs more than the fact
  // that the call succeeded.
  if (auto st = (*svc)->BatchDeleteApplication(ctx, req.ids, req.delete_by_user_id); !st) {
    log.Error("invoke ApplicationAuthorizationService.BatchDeleteApplication failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke ApplicationAuthorizationService.BatchDeleteApplication success...");
  log.Debug("do BatchDeleteApplication completed...");
  // Carries no data, so the caller is not told how many applications were deleted.
  return types::BatchDeleteApplicationResponse{};
}

}  // namespace velk::logic::application
