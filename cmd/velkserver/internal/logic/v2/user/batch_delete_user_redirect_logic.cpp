/*
 * Removes the redirects of the listed users. The ids go to the redirect service as they came, with
 * no lookup of users or principals, and one status comes back for the whole list.
 */
#include "cmd/velkserver/internal/logic/v2/user/batch_delete_user_redirect_logic.h"

#include "cmd/velkserver/internal/logic/v2/user/password_support.h"
#include "cmd/velkserver/internal/svc/redirect_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/redirect/user_redirect_management_service.h"

namespace velk::logic::user {

Answer<types::BatchDeleteUserRedirectResponse> BatchDeleteUserRedirectLogic::BatchDeleteUserRedirect(
    const types::BatchDeleteUserRedirectRequest& req) {
  auto log = MethodLogger("BatchDeleteUserRedirect");
  log.Debug("invoke UserRedirectManagementService.BatchDeleteUserRedirect, len(userIds):" +
            std::to_string(req.user_ids.size()));
  // Runs first, so a list refused for its size never reaches the service.
  if (auto ok = CheckBatchSize(svcCtx, log, req.user_ids.size()); !ok) return Fail(ok.error());
  // Redirects may be unset, so it is tested before the member is read. The raw pointer is only
  // borrowed; svcCtx keeps ownership.
  auto* service = svcCtx.Redirects ? svcCtx.Redirects->UserRedirectManagementService.get() : nullptr;
  if (service == nullptr) return Fail(entity::ServerInternalError);
  if (auto st = service->BatchDeleteUserRedirect(ctx, req.user_ids); !st) {
    log.Error("invoke UserRedirectManagementService.BatchDeleteUserRedirect failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Debug("invoke UserRedirectManagementService.BatchDeleteUserRedirect success");
  return types::BatchDeleteUserRedirectResponse{};
}

}  // namespace velk::logic::user
