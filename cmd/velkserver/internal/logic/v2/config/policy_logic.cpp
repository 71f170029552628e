/*
 * Gives the policy handlers their services, the version text of a change and the stamping of a
 * global version. A versioned setter takes the text once, saves its config with it and then passes
 * the same text to StampGlobalVersion. That function looks up the version service itself, so its
 * callers only pass the context on.
 */
#include "cmd/velkserver/internal/logic/v2/config/policy_logic.h"

#include "cmd/velkserver/internal/svc/config_services.h"
#include "framework/record/write.h"
#include "framework/utils/time.h"
#include "pkg/entity/error_code.h"
#include "pkg/entity/object_version.h"
#include "pkg/service/config/object_version_management_service.h"

namespace velk::logic::config {

// At Unix second 1700000000 the text is "1700000000".
std::string NewVersionText() { return std::to_string(framework::utils::Time::Now().Unix()); }

Result<service::ConfigManagementService*> ConfigService(const svc::ServiceContext& svcCtx) {
  // Configs is tested first because the second test dereferences it. The pointer returned is
  // non-owning, so callers must not delete it or keep it beyond the life of the service.
  if (!svcCtx.Configs || !svcCtx.Configs->ConfigManagementService) return Fail(entity::ServerInternalError);
  return svcCtx.Configs->ConfigManagementService.get();
}

Result<service::ObjectVersionManagementService*> VersionService(const svc::ServiceContext& svcCtx) {
  if (!svcCtx.Configs || !svcCtx.Configs->ObjectVersionManagementService) return Fail(entity::ServerInternalError);
  return svcCtx.Configs->ObjectVersionManagementService.get();
}

Status StampGlobalVersion(const ContextLogger& log, const Context& ctx, const svc::ServiceContext& svcCtx,
                          const std::string& id, const std::string& version) {
  auto versions = VersionService(svcCtx);
  if (!versions) return Fail(versions.error());
  // The DTO is filled by position and both values are strings, so their order matters.
  entity::UpdateObjectVersionDTO dto{id, version};
  log.Debug("invoke ObjectVersionManagementService.UpdateVersionById, dto:" + framework::record::ToLogJson(dto));
  if (auto st = (*versions)->UpdateVersionById(ctx, dto); !st) {
    log.Error("invoke ObjectVersionManagementService.UpdateVersionById failed, err:" + st.error().Text());
    return st;
  }
  log.Debug("invoke ObjectVersionManagementService.UpdateVersionById success");
  return {};
}

}  // namespace velk::logic::config
