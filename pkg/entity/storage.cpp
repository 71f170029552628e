/*
 * Rejects a request to create a share that lacks a name or address.
 */
#include "pkg/entity/storage.h"

#include "pkg/entity/error_code.h"

namespace velk::entity {

Status CreateNetworkStorageDTO::Validate() const {
  if (Name.empty() || Address.empty()) return Fail(RequestParameterIncorrect);
  return {};
}

}  // namespace velk::entity
