/*
 * Declares the creation of one storage with its first grants; a returned error can follow a
 * completed creation.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/storage.h"

namespace velk::logic::storage {

class CreateNetworkStorageLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::CreateNetworkStorageResponse> CreateNetworkStorage(const types::CreateNetworkStorageRequest& req);
};

}  // namespace velk::logic::storage
