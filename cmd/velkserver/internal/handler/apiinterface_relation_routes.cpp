/*
 * Registers the routes that link API interfaces to applications and to groups. Both targets get
 * the same three operations, add as POST, remove as DELETE and update as PUT, and each is bound
 * through Envelope to a member function of its own logic class. The first path segment tells the
 * two targets apart.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/batch_add_api_interface_to_application_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/batch_add_api_interface_to_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/batch_remove_api_interface_from_application_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/batch_remove_api_interface_from_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/update_application_api_interface_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/relation/update_group_api_interface_logic.h"

namespace velk::handler {

using namespace logic::application::apiinterface::relation;

// "/api/v2/application/apiinterface/relation": relations of API interfaces to groups and applications.
void ApiInterfaceRelationRoutes(Group& g) {
  g.Post("/application/add", Envelope(&BatchAddApiInterfaceToApplicationLogic::BatchAddApiInterfaceToApplication));
  // Verb and path both have to match what clients send, so changing either one breaks existing
  // callers.
  g.Delete("/application/remove",
           Envelope(&BatchRemoveApiInterfaceFromApplicationLogic::BatchRemoveApiInterfaceFromApplication));
  g.Put("/application/update", Envelope(&UpdateApplicationApiInterfaceLogic::UpdateApplicationApiInterface));
  // From here on the target is a group. The paths repeat those above apart from the first segment,
  // so a mix-up of logic classes between the two blocks would be easy to miss.
  g.Post("/group/add", Envelope(&BatchAddApiInterfaceToGroupLogic::BatchAddApiInterfaceToGroup));
  g.Delete("/group/remove", Envelope(&BatchRemoveApiInterfaceFromGroupLogic::BatchRemoveApiInterfaceFromGroup));
  g.Put("/group/update", Envelope(&UpdateGroupApiInterfaceLogic::UpdateGroupApiInterface));
}

}  // namespace velk::handler
