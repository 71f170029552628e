#pragma once
// Network storages between the API records and the storage entities.
#include <optional>
#include <vector>

#include "cmd/velkserver/internal/types/storage.h"
#include "pkg/entity/storage.h"

namespace velk::apiconvert {

entity::CreateNetworkStorageDTO ApiCreateNetworkStorage2Entity(const types::CreateNetworkStorageRequest& in);
// An empty "objects" and a left-out one both leave the authorized objects as they are.
entity::UpdateNetworkStorageDTO ApiUpdateNetworkStorage2Entity(const types::UpdateNetworkStorageRequest& in);
// No elements give no list.
std::vector<entity::AuthorizedObject> ApiAuthorizedObjects2Entitys(const std::vector<types::AuthorizedObject>& in);

std::optional<types::NetworkStorage> EntityNetworkStorage2Api(const entity::NetworkStorage* in);

// The name condition keeps its presence: an empty text sent is an empty condition.
std::optional<entity::NetworkStorageFilter> ApiNetworkStorageFilter2Entity(const types::NetworkStorageFilter* in);

}  // namespace velk::apiconvert
