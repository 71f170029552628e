#pragma once
// What the policy endpoints share: the version text of a change and the stamp of a global version.
#include <string>

#include "cmd/velkserver/internal/logic/logic.h"

namespace velk::service {
class ConfigManagementService;
class ObjectVersionManagementService;
}  // namespace velk::service

namespace velk::logic::config {

// The current time in whole Unix seconds, the version text of a policy change.
std::string NewVersionText();

// The area's services; a context without them answers 300000 instead of failing on a null.
Result<service::ConfigManagementService*> ConfigService(const svc::ServiceContext& svcCtx);
Result<service::ObjectVersionManagementService*> VersionService(const svc::ServiceContext& svcCtx);

// Sets the content of the global version `id` to `version` (the row must exist); the service's
// error unchanged, logged on `log`.
Status StampGlobalVersion(const ContextLogger& log, const Context& ctx, const svc::ServiceContext& svcCtx,
                          const std::string& id, const std::string& version);

}  // namespace velk::logic::config
