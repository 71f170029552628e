/*
 * Fills the passed group with the network storage endpoints, pairing a verb and a path with the
 * address of a logic method wrapped by Envelope. Registration only hands over method addresses;
 * the storage work itself sits in the logic classes included below.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/storage/batch_delete_network_storage_logic.h"
#include "cmd/velkserver/internal/logic/v2/storage/create_network_storage_logic.h"
#include "cmd/velkserver/internal/logic/v2/storage/delete_network_storage_logic.h"
#include "cmd/velkserver/internal/logic/v2/storage/exist_network_storage_by_name_logic.h"
#include "cmd/velkserver/internal/logic/v2/storage/get_network_storage_by_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/storage/list_network_storage_by_filter_logic.h"
#include "cmd/velkserver/internal/logic/v2/storage/update_network_storage_logic.h"

namespace velk::handler {

using namespace logic::storage;

// "/api/v2/storage": network storages and their authorized objects.
void StorageRoutes(Group& g) {
  // Single and batch removal share the DELETE verb, so the path segment alone decides which logic
  // method is reached.
  g.Delete("/batch", Envelope(&BatchDeleteNetworkStorageLogic::BatchDeleteNetworkStorage));
  g.Post("/create", Envelope(&CreateNetworkStorageLogic::CreateNetworkStorage));
  g.Delete("/delete", Envelope(&DeleteNetworkStorageLogic::DeleteNetworkStorage));
  // The three lookups by id, filter and name are registered as POST; a GET on these paths has no
  // entry here.
  g.Post("/id", Envelope(&GetNetworkStorageByIdLogic::GetNetworkStorageById));
  g.Post("/list", Envelope(&ListNetworkStorageByFilterLogic::ListNetworkStorageByFilter));
  g.Post("/name", Envelope(&ExistNetworkStorageByNameLogic::ExistNetworkStorageByName));
  g.Put("/update", Envelope(&UpdateNetworkStorageLogic::UpdateNetworkStorage));
}

}  // namespace velk::handler
