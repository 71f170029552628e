#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/batch_add_api_interface_to_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/batch_remove_api_interface_from_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/update_group_api_interface_logic.h"

namespace velk::handler {

using namespace logic::application::apiinterface::relation;

// "/api/v2/application/apiinterface/relation": relations of API interfaces to groups and applications.
void ApiInterfaceRelationRoutes(Group& g) {
  g.Post("/group/add", Envelope(&BatchAddApiInterfaceToGroupLogic::BatchAddApiInterfaceToGroup));
  g.Delete("/group/remove", Envelope(&BatchRemoveApiInterfaceFromGroupLogic::BatchRemoveApiInterfaceFromGroup));
  g.Put("/group/update", Envelope(&UpdateGroupApiInterfaceLogic::UpdateGroupApiInterface));
}

}  // namespace velk::handler
