#include "cmd/velkserver/internal/logic/v2/software/list_software_statistic_info_by_filter_logic.h"

namespace velk::logic::software {

// No store of software records stands behind this route: the operation answers
// neither a record nor an error.
Answer<types::ListSoftwareStatisticInfoByFilterResponse>
ListSoftwareStatisticInfoByFilterLogic::ListSoftwareStatisticInfoByFilter(
    const types::ListSoftwareStatisticInfoByFilterRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::software
