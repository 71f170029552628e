/*
 * Declares the deletion of one storage by id, which covers its grants and answers without any
 * data.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/storage.h"

namespace velk::logic::storage {

class DeleteNetworkStorageLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::DeleteNetworkStorageResponse> DeleteNetworkStorage(const types::DeleteNetworkStorageRequest& req);
};

}  // namespace velk::logic::storage
