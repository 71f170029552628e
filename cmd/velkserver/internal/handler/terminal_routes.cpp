/*
 * Registers the endpoints that query, update and delete terminals and read their hardware, process
 * and online statistics. Each entry joins a verb and path to a logic method address through a
 * wrapper, which is Envelope except on /list. None of these routes creates a terminal. The domain
 * and peripheral routes are documented with the same prefix, so a path added here must not repeat
 * a verb and path pair used there.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/batch_delete_terminal_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/batch_update_terminal_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/delete_terminal_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/get_terminal_hardware_meta_info_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/list_terminal_hardware_runtime_info_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/list_terminal_info_by_filter_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/list_terminal_info_by_multi_in_one_condition_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/list_terminal_online_statistic_info_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/list_terminal_process_info_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/query_terminal_attribute_list_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/basic/update_terminal_logic.h"

namespace velk::handler {

using namespace logic::terminal::basic;

// "/api/v2/terminal": terminals.
void TerminalRoutes(Group& g) {
  g.Post("/attribute/list", Envelope(&QueryTerminalAttributeListLogic::QueryTerminalAttributeList));
  // PUT and DELETE share /batch as they share /id below; the path selects bulk or single and the
  // verb selects the action.
  g.Put("/batch", Envelope(&BatchUpdateTerminalLogic::BatchUpdateTerminal));
  g.Delete("/batch", Envelope(&BatchDeleteTerminalLogic::BatchDeleteTerminal));
  g.Post("/hardware/meta", Envelope(&GetTerminalHardwareMetaInfoLogic::GetTerminalHardwareMetaInfo));
  g.Post("/hardware/runtime", Envelope(&ListTerminalHardwareRuntimeInfoLogic::ListTerminalHardwareRuntimeInfo));
  g.Put("/id", Envelope(&UpdateTerminalLogic::UpdateTerminal));
  g.Delete("/id", Envelope(&DeleteTerminalLogic::DeleteTerminal));
  // EnvelopeLogged takes a name as an extra first argument. It is a plain string, unconnected to
  // the class name beside it, so renaming the logic class leaves the string unchanged and the
  // compiler will not point it out.
  g.Post("/list", EnvelopeLogged("ListTerminalInfoByFilterHandler",
                                 &ListTerminalInfoByFilterLogic::ListTerminalInfoByFilter));
  // Separate from /list, with its own condition handling in another logic class, and wrapped by
  // Envelope without a name.
  g.Post("/list/multiinone",
         Envelope(&ListTerminalInfoByMultiInOneConditionLogic::ListTerminalInfoByMultiInOneCondition));
  g.Post("/software/process", Envelope(&ListTerminalProcessInfoLogic::ListTerminalProcessInfo));
  g.Post("/statistic", Envelope(&ListTerminalOnlineStatisticInfoLogic::ListTerminalOnlineStatisticInfo));
}

}  // namespace velk::handler
