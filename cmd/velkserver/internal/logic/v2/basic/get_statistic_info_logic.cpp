#include "cmd/velkserver/internal/logic/v2/basic/get_statistic_info_logic.h"

namespace velk::logic::basic {

// No store of the statistics summary stands behind this route: the operation answers
// neither a record nor an error.
Answer<types::GetStatisticInfoResponse> GetStatisticInfoLogic::GetStatisticInfo() { return NoOperation; }

}  // namespace velk::logic::basic
