/*
 * Adds the file-approval routes, all POST and all in the Envelope shape. Accepting, listing and
 * rejecting run separate logic objects, each built for one request, so nothing is shared between
 * calls here.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/approval/accept_file_approval_logic.h"
#include "cmd/velkserver/internal/logic/v2/approval/list_file_approval_by_filter_logic.h"
#include "cmd/velkserver/internal/logic/v2/approval/reject_file_approval_logic.h"

namespace velk::handler {

using namespace logic::approval;

// "/api/v2/approval": file-transfer approvals.
void ApprovalRoutes(Group& g) {
  g.Post("/file/accept", Envelope(&AcceptFileApprovalLogic::AcceptFileApproval));
  g.Post("/file/list", Envelope(&ListFileApprovalByFilterLogic::ListFileApprovalByFilter));
  g.Post("/file/reject", Envelope(&RejectFileApprovalLogic::RejectFileApproval));
}

}  // namespace velk::handler
