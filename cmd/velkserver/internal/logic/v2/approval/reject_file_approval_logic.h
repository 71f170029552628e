/*
 * Declares the rejecting half of the approval decision; the request names the approval by its id.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/approval.h"

namespace velk::logic::approval {

class RejectFileApprovalLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::RejectFileApprovalResponse> RejectFileApproval(const types::RejectFileApprovalRequest& req);
};

}  // namespace velk::logic::approval
