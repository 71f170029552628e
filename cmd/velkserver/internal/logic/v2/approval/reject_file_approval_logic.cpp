/*
 * Marks one file approval as rejected, the counterpart of accepting one. Both go through the same
 * status update and differ in the status written and in the reply to an empty id, which here
 * carries the error alone.
 */
#include "cmd/velkserver/internal/logic/v2/approval/reject_file_approval_logic.h"

#include "cmd/velkserver/internal/svc/storage_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/storage/approval_management_service.h"

namespace velk::logic::approval {

// An empty id is answered 300016 without a record; a decision answers no record.
Answer<types::RejectFileApprovalResponse> RejectFileApprovalLogic::RejectFileApproval(
    const types::RejectFileApprovalRequest& req) {
  auto log = MethodLogger("RejectFileApproval", req);
  log.Info("RejectFileApproval do RejectFileApproval...");
  if (req.approval_id.empty()) return Fail(entity::BadRequestParameter);
  // Looked up after the id check, so a bad request is reported as such even when this service is
  // absent.
  auto* approvals = svcCtx.Storage->ApprovalManagementService.get();
  if (approvals == nullptr) return Fail(entity::ServerInternalError);
  if (auto st = approvals->UpdateApprovalStatus(ctx, req.approval_id, entity::ApprovalStatus::Rejected); !st) {
    Error("[RejectFileApproval] do ApprovalManagementService.UpdateApprovalStatus failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Info("RejectFileApproval do RejectFileApproval success");
  return NoData;
}

}  // namespace velk::logic::approval
