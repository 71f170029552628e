/*
 * Registers the endpoints for peripherals, for peripheral groups and for the relations that tie
 * the two together. Each route passes the address of a logic method through Envelope, so the
 * wrapper is uniform and the verb and path carry the distinctions. The three resources are kept
 * apart by path: the bare /peripheral, /peripheral/group and /peripheral/relation.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/batch_create_terminal_peripheral_group_relation_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/batch_create_terminal_peripherals_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/batch_delete_terminal_peripheral_group_relation_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/create_terminal_peripheral_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/create_terminal_peripheral_group_relation_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/create_terminal_peripheral_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/delete_terminal_peripheral_group_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/delete_terminal_peripheral_group_relation_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/list_terminal_peripheral_groups_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/list_terminal_peripherals_by_group_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/list_terminal_peripherals_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/update_terminal_peripheral_group_logic.h"

namespace velk::handler {

using namespace logic::terminal::peripheral;

// "/api/v2/terminal": peripherals, peripheral groups and their memberships.
void TerminalPeripheralRoutes(Group& g) {
  // Peripherals themselves get create and list routes here, with no update or delete among the
  // routes of this function.
  g.Post("/peripheral", Envelope(&CreateTerminalPeripheralLogic::CreateTerminalPeripheral));
  g.Post("/peripheral/batch", Envelope(&BatchCreateTerminalPeripheralsLogic::BatchCreateTerminalPeripherals));
  // One path serves three operations on a group: POST creates, PUT updates and DELETE removes, so
  // changing a verb here redirects a call to another operation or leaves it unbound.
  g.Post("/peripheral/group", Envelope(&CreateTerminalPeripheralGroupLogic::CreateTerminalPeripheralGroup));
  g.Put("/peripheral/group", Envelope(&UpdateTerminalPeripheralGroupLogic::UpdateTerminalPeripheralGroup));
  g.Delete("/peripheral/group", Envelope(&DeleteTerminalPeripheralGroupLogic::DeleteTerminalPeripheralGroup));
  g.Post("/peripheral/group/list", Envelope(&ListTerminalPeripheralGroupsLogic::ListTerminalPeripheralGroups));
  g.Post("/peripheral/list", Envelope(&ListTerminalPeripheralsLogic::ListTerminalPeripherals));
  // Listing by group has its own path and logic class, separate from the general list above and
  // from the list of groups.
  g.Post("/peripheral/list/bygroup",
         Envelope(&ListTerminalPeripheralsByGroupIdLogic::ListTerminalPeripheralsByGroupId));
  // Relations are made and removed singly on this path and in bulk under /batch; in both places
  // POST adds and DELETE removes.
  g.Post("/peripheral/relation",
         Envelope(&CreateTerminalPeripheralGroupRelationLogic::CreateTerminalPeripheralGroupRelation));
  g.Delete("/peripheral/relation",
           Envelope(&DeleteTerminalPeripheralGroupRelationLogic::DeleteTerminalPeripheralGroupRelation));
  g.Post("/peripheral/relation/batch",
         Envelope(&BatchCreateTerminalPeripheralGroupRelationLogic::BatchCreateTerminalPeripheralGroupRelation));
  g.Delete("/peripheral/relation/batch",
           Envelope(&BatchDeleteTerminalPeripheralGroupRelationLogic::BatchDeleteTerminalPeripheralGroupRelation));
}

}  // namespace velk::handler
