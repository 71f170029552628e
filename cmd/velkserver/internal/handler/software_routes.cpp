/*
 * Binds two POST paths on the passed group to logic methods wrapped by Bare. Both are queries, so
 * callers send their filter by POST, not GET.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/software/list_software_statistic_info_by_filter_logic.h"
#include "cmd/velkserver/internal/logic/v2/software/list_terminal_software_record_by_filter_logic.h"

namespace velk::handler {

using namespace logic::software;

// "/api/v2/software": software on terminals.
void SoftwareRoutes(Group& g) {
  g.Post("/record/list", Bare(&ListTerminalSoftwareRecordByFilterLogic::ListTerminalSoftwareRecordByFilter));
  g.Post("/statistic/list", Bare(&ListSoftwareStatisticInfoByFilterLogic::ListSoftwareStatisticInfoByFilter));
}

}  // namespace velk::handler
