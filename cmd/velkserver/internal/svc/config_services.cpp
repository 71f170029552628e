/*
 * Builds the object-version and terminal configuration services into ctx.Configs, each on top of
 * its own repository over the shared database and cache. A repository is assigned before the
 * service that receives it.
 */
#include "cmd/velkserver/internal/svc/config_services.h"

#include "cmd/velkserver/internal/config/config.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/database/database.h"
#include "pkg/dependent_service/authorization/clients.h"
#include "pkg/infra/config/config_repo.h"
#include "pkg/infra/config/object_version_repo.h"
#include "pkg/repository/config/config_repository.h"
#include "pkg/repository/config/object_version_repository.h"
#include "pkg/service/config/config_management_service.h"
#include "pkg/service/config/object_version_management_service.h"

namespace velk::svc {

Status BuildConfigServices(ServiceContext& ctx) {
  auto& c = *ctx.Configs;
  c.ObjectVersionRepo = infra::NewObjectVersionRepo(ctx.DB, ctx.Cache);
  c.ObjectVersionManagementService = service::NewObjectVersionManagementService(c.ObjectVersionRepo);
  // BuildApplicationServices also takes this repository, so this function has to run before it.
  // LocalUserEnable is handed over once, at construction.
  c.ConfigRepo = infra::NewConfigRepo(ctx.DB, ctx.Cache, ctx.Config->Application.LocalUserEnable);
  c.ConfigManagementService = service::NewConfigManagementService(c.ConfigRepo, ctx.Clients.QuillServer);
  return {};
}

}  // namespace velk::svc
