/*
 * Declares the paged storage listing by name filter, with the objects of the storages added when
 * the options ask.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/storage.h"

namespace velk::logic::storage {

class ListNetworkStorageByFilterLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ListNetworkStorageByFilterResponse> ListNetworkStorageByFilter(const types::ListNetworkStorageByFilterRequest& req);
};

}  // namespace velk::logic::storage
