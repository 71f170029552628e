#include "cmd/velkserver/internal/logic/v2/software/list_terminal_software_record_by_filter_logic.h"

namespace velk::logic::software {

// No store of software records stands behind this route: the operation answers
// neither a record nor an error.
Answer<types::ListTerminalSoftwareRecordByFilterResponse>
ListTerminalSoftwareRecordByFilterLogic::ListTerminalSoftwareRecordByFilter(
    const types::ListTerminalSoftwareRecordByFilterRequest&) {
  return NoOperation;
}

}  // namespace velk::logic::software
