/*
 * Lists peripherals page by page. Only the paging part of the request reaches the service, which
 * returns the items and a total; each item is then converted into the answer in the order
 * received.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/list_terminal_peripherals_logic.h"

#include "cmd/velkserver/internal/convert/terminal_ops.h"
#include "cmd/velkserver/internal/logic/v2/terminal/peripheral/peripheral_service.h"
#include "pkg/service/peripheral/terminal_peripheral_service.h"

namespace velk::logic::terminal::peripheral {

Answer<types::ListTerminalPeripheralsResponse> ListTerminalPeripheralsLogic::ListTerminalPeripherals(
    const types::ListTerminalPeripheralsRequest& req) {
  auto log = MethodLogger("ListTerminalPeripherals", req);
  auto svc = PeripheralService(svcCtx);
  if (!svc) return Fail(svc.error());
  auto paging = apiconvert::ApiPagingConfig2Entity(&req.paging);
  log.Debug("invoke TerminalPeripheralService.ListPeripheralsByFilter");
  // The null second argument means no filter is given. Paging is null too when its conversion is
  // empty, otherwise it points to the local above.
  auto listed = (*svc)->ListPeripheralsByFilter(ctx, nullptr, paging ? &*paging : nullptr);
  if (!listed) {
    log.Error("invoke TerminalPeripheralService.ListPeripheralsByFilter failed, err:" + listed.error().Text());
    return Fail(listed.error());
  }
  // The names bind by reference to the pair inside listed, so the items are not copied, and listed
  // must outlive the loop below.
  auto& [items, total] = *listed;
  log.Debug("invoke TerminalPeripheralService.ListPeripheralsByFilter success, total:" + std::to_string(total));
  types::ListTerminalPeripheralsResponse out;
  out.total = total;
  out.count = static_cast<int64_t>(items.size());
  out.peripherals.reserve(items.size());
  for (const auto& p : items) out.peripherals.push_back(*apiconvert::EntityPeripheral2Api(&p));
  return out;
}

}  // namespace velk::logic::terminal::peripheral
