/*
 * Registers create, update, delete, list and name-check endpoints for terminal groups on the
 * passed group. The wrapper is chosen route by route among Envelope, EnvelopePlain and Bare, so a
 * new route should not simply copy the wrapper of its neighbour.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/terminal/group/batch_create_terminal_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/group/batch_delete_terminal_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/group/create_terminal_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/group/delete_terminal_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/group/list_terminal_group_by_filter_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/group/update_terminal_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/group/validate_terminal_group_name_logic.h"

namespace velk::handler {

using namespace logic::terminal::group;

// "/api/v2/terminal/group": terminal groups.
void TerminalGroupRoutes(Group& g) {
  g.Post("/batch", Envelope(&BatchCreateTerminalGroupLogic::BatchCreateTerminalGroup));
  // Same path as the batch create above, told apart by verb, and wrapped by EnvelopePlain where
  // the create uses Envelope.
  g.Delete("/batch", EnvelopePlain(&BatchDeleteTerminalGroupLogic::BatchDeleteTerminalGroup));
  // Delete and update share /id and differ in both verb and wrapper.
  g.Delete("/id", Bare(&DeleteTerminalGroupLogic::DeleteTerminalGroup));
  g.Put("/id", EnvelopePlain(&UpdateTerminalGroupLogic::UpdateTerminalGroup));
  g.Post("/list", EnvelopePlain(&ListTerminalGroupByFilterLogic::ListTerminalGroupByFilter));
  g.Post("/name/validity", Bare(&ValidateTerminalGroupNameLogic::ValidateTerminalGroupName));
  g.Post("/single", EnvelopePlain(&CreateTerminalGroupLogic::CreateTerminalGroup));
}

}  // namespace velk::handler
