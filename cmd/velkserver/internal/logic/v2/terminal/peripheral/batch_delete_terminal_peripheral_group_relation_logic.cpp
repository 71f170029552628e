#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/batch_delete_terminal_peripheral_group_relation_logic.h"

#include <stdexcept>

namespace velk::logic::terminal::peripheral {

// Not implemented: after a good binding the request stops abnormally, and the server's recovery
// step answers HTTP 500 with an empty body and logs the failure; nothing is deleted.
Answer<types::BatchDeleteTerminalPeripheralGroupRelationResponse>
BatchDeleteTerminalPeripheralGroupRelationLogic::BatchDeleteTerminalPeripheralGroupRelation(
    const types::BatchDeleteTerminalPeripheralGroupRelationRequest& req) {
  MethodLogger("BatchDeleteTerminalPeripheralGroupRelation", req).Debug("batch delete peripheral group relation");
  throw std::runtime_error("not implement");
}

}  // namespace velk::logic::terminal::peripheral
