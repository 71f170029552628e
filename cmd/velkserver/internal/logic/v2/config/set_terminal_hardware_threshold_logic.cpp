/*
 * Validates and stores the terminal hardware threshold, then stamps its global version. The order
 * is check, service lookup, store, stamp, and each step returns early on failure. A request with
 * times 0.9 is therefore refused before the service is looked up.
 */
#include "cmd/velkserver/internal/logic/v2/config/set_terminal_hardware_threshold_logic.h"

#include "cmd/velkserver/internal/convert/config.h"
#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/entity/error_code.h"
#include "pkg/entity/object_version.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::SetTerminalHardwareThresholdResponse> SetTerminalHardwareThresholdLogic::SetTerminalHardwareThreshold(
    const types::SetTerminalHardwareThresholdRequest& req) {
  using Response = types::SetTerminalHardwareThresholdResponse;
  auto log = MethodLogger("SetTerminalHardwareThreshold", req);
  log.Info("SetTerminalHardwareThreshold do SetTerminalHardwareThreshold...");
  // "times" is the only value checked; 1.0 itself passes.
  if (req.threshold.times < 1.0f) return Answer<Response>(Response{}, entity::RequestParameterIncorrect);
  auto s = ConfigService(svcCtx);
  if (!s) return Fail(s.error());
  const std::string version = NewVersionText();
  // When the conversion gives no value, a default-built config is stored under the new version
  // instead.
  auto cfg = apiconvert::ApiTerminalHardwareThreshold2Entity(&req.threshold)
                 .value_or(entity::TerminalHardwareThresholdConfig{});
  cfg.Version = version;
  if (auto st = (*s)->SetTerminalHardwareThresholdConfig(ctx, cfg); !st) {
    log.Error("invoke ConfigManagementService.SetTerminalHardwareThresholdConfig failed, error " + st.error().Text());
    return Fail(st.error());
  }
  log.Info("invoke ConfigManagementService.SetTerminalHardwareThresholdConfig success");
  // Only the Id is taken from the default version object; the version text is the one already
  // saved in cfg, so the two match.
  auto id = entity::NewDefaultGlobalTerminalHardwareThresholdConfigVersion().Id;
  if (auto st = StampGlobalVersion(log, ctx, svcCtx, id, version); !st) return Fail(st.error());
  return NoData;
}

}  // namespace velk::logic::config
