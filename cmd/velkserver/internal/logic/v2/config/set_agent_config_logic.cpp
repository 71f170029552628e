/*
 * Saves the agent's JSON config text through the config service, without making a version text or
 * stamping a global version here.
 */
#include "cmd/velkserver/internal/logic/v2/config/set_agent_config_logic.h"

#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/entity/error_code.h"
#include "pkg/entity/policy_config.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::SetAgentConfigResponse> SetAgentConfigLogic::SetAgentConfig(const types::SetAgentConfigRequest& req) {
  using Response = types::SetAgentConfigResponse;
  auto log = MethodLogger("SetAgentConfig", req);
  log.Info("SetAgentConfig do SetAgentConfig...");
  // The text is stored as given; only an empty one is refused (it is not parsed).
  if (req.config.config_json.empty()) return Answer<Response>(Response{}, entity::BadRequestParameter);
  // The service is looked up after the input check, so an empty text answers BadRequestParameter
  // even when no service is there.
  auto s = ConfigService(svcCtx);
  if (!s) return Answer<Response>(Response{}, s.error());
  entity::AgentJsonConfig cfg;
  // A lone "{" gets this far, since the check above looks for an empty text and not at the syntax.
  cfg.ConfigJson = req.config.config_json;
  if (auto st = (*s)->SetAgentJsonConfig(ctx, cfg); !st) {
    log.Error("SetAgentConfig invoke ConfigManagementService.SetAgentConfig failed, error " + st.error().Text());
    return Answer<Response>(Response{}, st.error());
  }
  log.Info("SetAgentConfig invoke ConfigManagementService.SetAgentConfig success");
  return Response{};
}

}  // namespace velk::logic::config
