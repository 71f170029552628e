/*
 * Looks up several configs in one call: the request becomes a filter DTO, the config service is
 * queried with it, and the result is converted to the API response.
 */
#include "cmd/velkserver/internal/logic/v2/config/get_multi_config_logic.h"

#include <fmt/format.h>

#include "cmd/velkserver/internal/convert/config.h"
#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"
#include "pkg/service/config/config_management_service.h"

namespace velk::logic::config {

Answer<types::GetMultiConfigResponse> GetMultiConfigLogic::GetMultiConfig(const types::GetMultiConfigRequest& req) {
  auto log = MethodLogger("GetMultiConfig", req);
  // When the converter yields no value, a default-constructed filter is used, so the service is
  // still called instead of the request failing here.
  auto dto = apiconvert::ApiGetMultiConfigRequest2Entity(&req).value_or(entity::GetMultiConfigByFilterDTO{});
  log.Debug(
      fmt::format("invoke ConfigManagementService.GetMultiConfigByFilter, dto:{}", framework::record::ToLogJson(req)));
  auto s = ConfigService(svcCtx);
  if (!s) return Fail(s.error());
  auto r = (*s)->GetMultiConfigByFilter(ctx, dto);
  if (!r) {
    log.Error("invoke ConfigManagementService.GetMultiConfigByFilter failed, err:" + r.error().Text());
    return Fail(r.error());
  }
  return apiconvert::EntityMultiConfig2Api(*r);
}

}  // namespace velk::logic::config
