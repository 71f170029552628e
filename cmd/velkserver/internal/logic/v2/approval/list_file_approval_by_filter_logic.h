/*
 * Declares the paged listing of file approvals; the request holds the optional filter and the
 * paging.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/approval.h"

namespace velk::logic::approval {

class ListFileApprovalByFilterLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListFileApprovalByFilterResponse> ListFileApprovalByFilter(const types::ListFileApprovalByFilterRequest& req);
};

}  // namespace velk::logic::approval
