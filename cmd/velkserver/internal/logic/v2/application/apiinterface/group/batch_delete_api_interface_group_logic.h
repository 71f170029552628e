/*
 * Declares the per-request logic that deletes several interface groups in one service call and, on
 * success, answers with a record holding nothing.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/application.h"

namespace velk::logic::application::apiinterface::group {

class BatchDeleteApiInterfaceGroupLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchDeleteApiInterfaceGroupResponse> BatchDeleteApiInterfaceGroup(const types::BatchDeleteApiInterfaceGroupRequest& req);
};

}  // namespace velk::logic::application::apiinterface::group
