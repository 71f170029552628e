/*
 * Registers creation, deletion, lookup, listing and update of API interfaces on the router group
 * it is given. Each path is paired with one HTTP verb and one logic member function, which
 * Envelope turns into the handler. Single and batch operations are separate routes with separate
 * logic classes.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/batch_create_api_interface_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/batch_delete_api_interface_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/create_api_interface_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/delete_api_interface_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/exist_api_interface_by_name_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/get_api_interface_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/list_api_interface_by_application_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/list_api_interface_by_filter_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/update_api_interface_logic.h"

namespace velk::handler {

using namespace logic::application::apiinterface;

// "/api/v2/application/apiinterface": the API-interface catalogue.
void ApiInterfaceRoutes(Group& g) {
  // Group and relation routes live below this same prefix, under "/group" and "/relation". Paths
  // added here should not begin with those segments, or they could clash with the other two sets.
  g.Post("/create", Envelope(&CreateApiInterfaceLogic::CreateApiInterface));
  g.Post("/create/batch", Envelope(&BatchCreateApiInterfaceLogic::BatchCreateApiInterface));
  g.Delete("/delete", Envelope(&DeleteApiInterfaceLogic::DeleteApiInterface));
  g.Delete("/delete/batch", Envelope(&BatchDeleteApiInterfaceLogic::BatchDeleteApiInterface));
  g.Post("/id", Envelope(&GetApiInterfaceLogic::GetApiInterface));
  g.Post("/list", Envelope(&ListApiInterfaceByFilterLogic::ListApiInterfaceByFilter));
  // Listing by application has its own path and logic class and is not an option of "/list".
  g.Post("/list/byapplication", Envelope(&ListApiInterfaceByApplicationIdLogic::ListApiInterfaceByApplicationId));
  g.Post("/name", Envelope(&ExistApiInterfaceByNameLogic::ExistApiInterfaceByName));
  g.Put("/update", Envelope(&UpdateApiInterfaceLogic::UpdateApiInterface));
}

}  // namespace velk::handler
