/*
 * Declares the existence check by name, whose answer can carry the storage itself next to the yes
 * or no.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/storage.h"

namespace velk::logic::storage {

class ExistNetworkStorageByNameLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ExistNetworkStorageByNameResponse> ExistNetworkStorageByName(const types::ExistNetworkStorageByNameRequest& req);
};

}  // namespace velk::logic::storage
