/*
 * Creates relations between peripherals and groups in one batch call to the peripheral service.
 * The request is converted to a list of items, and the batch result is converted back into the
 * response.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/batch_create_terminal_peripheral_group_relation_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/peripheral_service.h"
#include "pkg/service/peripheral/terminal_peripheral_service.h"

namespace velk::logic::terminal::peripheral {

Answer<types::BatchCreateTerminalPeripheralGroupRelationResponse>
BatchCreateTerminalPeripheralGroupRelationLogic::BatchCreateTerminalPeripheralGroupRelation(
    const types::BatchCreateTerminalPeripheralGroupRelationRequest& req) {
  auto log = MethodLogger("BatchCreateTerminalPeripheralGroupRelation", req);
  auto svc = PeripheralService(svcCtx);
  if (!svc) return Fail(svc.error());
  auto items = apiconvert::ApiBatchCreatePeripheralGroupRelation2Entity(&req);
  log.Debug("invoke TerminalPeripheralService.BatchCreateRelations, count:" + std::to_string(items.size()));
  auto batch = (*svc)->BatchCreateRelations(ctx, items);
  // This branch covers failure of the call as a whole; once a batch result exists, the request
  // succeeds whatever its counts are.
  if (!batch) {
    log.Error("invoke TerminalPeripheralService.BatchCreateTerminalPeripheralGroupRelation failed, err:" +
              batch.error().Text());
    return Fail(batch.error());
  }
  // Total and success count are logged side by side, so a partly accepted batch shows in the log.
  log.Debug("invoke TerminalPeripheralService.BatchCreateRelations success, total:" +
            std::to_string((*batch)->Total()) + " success:" + std::to_string((*batch)->Success()));
  types::BatchCreateTerminalPeripheralGroupRelationResponse out;
  // The converter gets a raw pointer, and batch remains the owner.
  out.response = apiconvert::EntityBatchError2API(ctx, batch->get());
  return out;
}

}  // namespace velk::logic::terminal::peripheral
