/*
 * Creates several terminal peripherals in one batch call and converts the batch result into the
 * response. A missing service or a failed call ends the request with that error.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/batch_create_terminal_peripherals_logic.h"

#include "cmd/velkserver/internal/convert/batch.h"
#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/peripheral_service.h"
#include "pkg/service/peripheral/terminal_peripheral_service.h"

namespace velk::logic::terminal::peripheral {

Answer<types::BatchCreateTerminalPeripheralsResponse>
BatchCreateTerminalPeripheralsLogic::BatchCreateTerminalPeripherals(
    const types::BatchCreateTerminalPeripheralsRequest& req) {
  auto log = MethodLogger("BatchCreateTerminalPeripherals", req);
  auto svc = PeripheralService(svcCtx);
  if (!svc) return Fail(svc.error());
  auto items = apiconvert::ApiBatchCreatePeripheralEntity(&req);
  // The count has to be read here, because the next step moves items into the service call.
  log.Debug("invoke TerminalPeripheralService.BatchCreatePeripheral, count:" + std::to_string(items.size()));
  auto batch = (*svc)->BatchCreatePeripheral(ctx, std::move(items));
  if (!batch) {
    log.Error("invoke TerminalPeripheralService.BatchCreatePeripheral failed, err:" + batch.error().Text());
    return Fail(batch.error());
  }
  // The two counts differ when some items did not succeed; that alone does not make the request
  // fail.
  log.Debug("invoke TerminalPeripheralService.BatchCreatePeripheral success, total:" +
            std::to_string((*batch)->Total()) + " success:" + std::to_string((*batch)->Success()));
  types::BatchCreateTerminalPeripheralsResponse out;
  // ctx is passed to the converter along with the result, which batch still owns.
  out.response = apiconvert::EntityBatchError2API(ctx, batch->get());
  return out;
}

}  // namespace velk::logic::terminal::peripheral
