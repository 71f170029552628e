#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/basic/get_statistic_info_logic.h"

namespace velk::handler {

using namespace logic::basic;

// "/api/v2": the statistics summary.
void BasicRoutes(Group& g) { g.Get("/statisticinfo", BareNoReq(&GetStatisticInfoLogic::GetStatisticInfo)); }

}  // namespace velk::handler
