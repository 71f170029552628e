/*
 * Binds the paths for API-interface groups to their logic classes. Nothing is executed here beyond
 * registration: each line hands Envelope a pointer to a member function and gives the result to
 * the router group under one HTTP verb. Paths are relative to the prefix that the passed group
 * already carries, so "/create" is complete only together with it.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/batch_delete_api_interface_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/create_api_interface_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/delete_api_interface_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/exist_api_interface_group_by_name_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/get_api_interface_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/list_api_interface_group_by_filter_logic.h"
#include "cmd/velkserver/internal/logic/v2/application/apiinterface/group/update_api_interface_group_logic.h"

namespace velk::handler {

using namespace logic::application::apiinterface::group;

// "/api/v2/application/apiinterface/group": API-interface groups.
void ApiInterfaceGroupRoutes(Group& g) {
  g.Post("/create", Envelope(&CreateApiInterfaceGroupLogic::CreateApiInterfaceGroup));
  g.Delete("/delete", Envelope(&DeleteApiInterfaceGroupLogic::DeleteApiInterfaceGroup));
  g.Delete("/delete/batch", Envelope(&BatchDeleteApiInterfaceGroupLogic::BatchDeleteApiInterfaceGroup));
  // "/id" is a literal path and not a placeholder. This lookup, like the list and name ones below,
  // is registered as POST and not as GET.
  g.Post("/id", Envelope(&GetApiInterfaceGroupLogic::GetApiInterfaceGroup));
  g.Post("/list", Envelope(&ListApiInterfaceGroupByFilterLogic::ListApiInterfaceGroupByFilter));
  g.Post("/name", Envelope(&ExistApiInterfaceGroupByNameLogic::ExistApiInterfaceGroupByName));
  g.Put("/update", Envelope(&UpdateApiInterfaceGroupLogic::UpdateApiInterfaceGroup));
}

}  // namespace velk::handler
