/*
 * Declares the deletion of several storages with their grants, answering an empty response or the
 * first error met.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/storage.h"

namespace velk::logic::storage {

class BatchDeleteNetworkStorageLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::BatchDeleteNetworkStorageResponse> BatchDeleteNetworkStorage(const types::BatchDeleteNetworkStorageRequest& req);
};

}  // namespace velk::logic::storage
