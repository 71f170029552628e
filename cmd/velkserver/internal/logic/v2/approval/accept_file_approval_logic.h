/*
 * Declares the accepting half of the approval decision; the request names the approval by its id.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/approval.h"

namespace velk::logic::approval {

class AcceptFileApprovalLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::AcceptFileApprovalResponse> AcceptFileApproval(const types::AcceptFileApprovalRequest& req);
};

}  // namespace velk::logic::approval
