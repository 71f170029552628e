/*
 * Marks one file approval as accepted. The id is checked before the service is looked up, so an
 * empty id gets the parameter error even when the service is absent. The status change itself is
 * left to the approval service, whose error is passed on unchanged.
 */
#include "cmd/velkserver/internal/logic/v2/approval/accept_file_approval_logic.h"

#include "cmd/velkserver/internal/svc/storage_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/storage/approval_management_service.h"

namespace velk::logic::approval {

// An empty id is answered 300016 together with an empty record; a decision answers no record.
Answer<types::AcceptFileApprovalResponse> AcceptFileApprovalLogic::AcceptFileApproval(
    const types::AcceptFileApprovalRequest& req) {
  auto log = MethodLogger("AcceptFileApproval", req);
  log.Info("AcceptFileApproval do AcceptFileApproval...");
  if (req.approval_id.empty())
    return Answer<types::AcceptFileApprovalResponse>(types::AcceptFileApprovalResponse{},
                                                     entity::BadRequestParameter.Err());
  // A borrowed pointer: the storage services keep ownership, and null means the approval service
  // is not set up.
  auto* approvals = svcCtx.Storage->ApprovalManagementService.get();
  if (approvals == nullptr) return Fail(entity::ServerInternalError);
  if (auto st = approvals->UpdateApprovalStatus(ctx, req.approval_id, entity::ApprovalStatus::Accepted); !st) {
    Error("[AcceptFileApproval] do ApprovalManagementService.UpdateApprovalStatus failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Info("AcceptFileApproval do AcceptFileApproval success");
  return NoData;
}

}  // namespace velk::logic::approval
