/*
 * Declares one network storage operation that takes an update request and returns its outcome as
 * an Answer, with constructors inherited from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/storage.h"

namespace velk::logic::storage {

class UpdateNetworkStorageLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::UpdateNetworkStorageResponse> UpdateNetworkStorage(const types::UpdateNetworkStorageRequest& req);
};

}  // namespace velk::logic::storage
