/*
 * Registers the endpoints that put terminals into groups and organizations, move them and take
 * them out. The path names the container, the verb the action, and a trailing /batch the bulk
 * form. Bare wraps these routes except the batch add to a group, which goes through Envelope.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/terminal/relation/batch_add_terminal_to_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/relation/batch_add_terminal_to_organization_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/relation/batch_remove_terminal_from_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/relation/batch_remove_terminal_from_organization_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/relation/batch_update_organization_of_terminal_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/relation/remove_terminal_from_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/relation/remove_terminal_from_organization_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/relation/update_organization_of_terminal_logic.h"

namespace velk::handler {

using namespace logic::terminal::relation;

// "/api/v2/terminal/relation": terminals in groups and organizations.
void TerminalRelationRoutes(Group& g) {
  // Only removal has a single-terminal form for groups; adding, even of one terminal, goes through
  // the batch POST below.
  g.Delete("/group", Bare(&RemoveTerminalFromGroupLogic::RemoveTerminalFromGroup));
  g.Post("/group/batch", Envelope(&BatchAddTerminalToGroupLogic::BatchAddTerminalToGroup));
  g.Delete("/group/batch", Bare(&BatchRemoveTerminalFromGroupLogic::BatchRemoveTerminalFromGroup));
  g.Delete("/organization", Bare(&RemoveTerminalFromOrganizationLogic::RemoveTerminalFromOrganization));
  // PUT replaces the organization of a terminal, while the POST on /organization/batch adds
  // terminals to one, so the two verbs are not interchangeable.
  g.Put("/organization", Bare(&UpdateOrganizationOfTerminalLogic::UpdateOrganizationOfTerminal));
  g.Post("/organization/batch", Bare(&BatchAddTerminalToOrganizationLogic::BatchAddTerminalToOrganization));
  g.Delete("/organization/batch", Bare(&BatchRemoveTerminalFromOrganizationLogic::BatchRemoveTerminalFromOrganization));
  // Third verb on the same batch path: POST adds, DELETE removes and PUT changes the organization.
  g.Put("/organization/batch", Bare(&BatchUpdateOrganizationOfTerminalLogic::BatchUpdateOrganizationOfTerminal));
}

}  // namespace velk::handler
