/*
 * Answers the terminal hardware threshold by reading the entity from the config service and
 * converting it to the API type, with an early exit when the service is missing or the read fails.
 */
#include "cmd/velkserver/internal/logic/v2/config/get_terminal_hardware_threshold_logic.h"

#include "cmd/velkserver/internal/convert/config.h"
#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::GetTerminalHardwareThresholdResponse> GetTerminalHardwareThresholdLogic::GetTerminalHardwareThreshold() {
  auto log = MethodLogger("GetTerminalHardwareThreshold");
  log.Info("GetTerminalHardwareThreshold do GetTerminalHardwareThreshold...");
  auto s = ConfigService(svcCtx);
  // ConfigService fails when the context has no config service; that error is returned before
  // anything dereferences *s.
  if (!s)
    return Answer<types::GetTerminalHardwareThresholdResponse>(types::GetTerminalHardwareThresholdResponse{},
                                                               s.error());
  auto r = (*s)->GetTerminalHardwareThresholdConfig(ctx);
  if (!r) {
    log.Error(
        "GetTerminalHardwareThreshold invoke ConfigManagementService.GetTerminalHardwareThreshold failed, error " +
        r.error().Text());
    return Answer<types::GetTerminalHardwareThresholdResponse>(types::GetTerminalHardwareThresholdResponse{},
                                                               r.error());
  }
  log.Info("GetTerminalHardwareThreshold invoke ConfigManagementService.GetTerminalHardwareThreshold success");
  types::GetTerminalHardwareThresholdResponse out;
  // The converter gets the value through a pointer into r, so r must stay alive for the whole
  // call.
  out.threshold = apiconvert::EntityTerminalHardwareThreshold2Api(&*r);
  return out;
}

}  // namespace velk::logic::config
