/*
 * Declares the read of one storage by id, with its objects added if the request's options ask for
 * them.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/storage.h"

namespace velk::logic::storage {

class GetNetworkStorageByIdLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::GetNetworkStorageByIdResponse> GetNetworkStorageById(const types::GetNetworkStorageByIdRequest& req);
};

}  // namespace velk::logic::storage
