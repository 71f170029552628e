/*
 * Adds interfaces to an application entity on demand, shared by the single, authorization and list
 * lookups.
 */
#include "cmd/velkserver/internal/logic/v2/application/response_option.h"

#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/svc/application_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/application/api_interface_service.h"

namespace velk::logic::application {

Status getApiInterfaceByApplicationResponseOption(const Context& ctx, const svc::ServiceContext& svcCtx,
                                                  entity::Application& app,
                                                  const std::optional<types::ApplicationResponseOption>& option) {
  // A missing option counts as not asking, and this test comes first so that such calls succeed
  // even when the interface service is absent.
  if (!option || !option->need_api_interfaces) return {};
  if (!svcCtx.Applications || !svcCtx.Applications->ApiInterfaceService) return Fail(entity::ServerInternalError);
  auto apis = svcCtx.Applications->ApiInterfaceService->BatchGetApiInterfaceByApplicationId(ctx, app.Id);
  if (!apis) {
    ContextLogger(ctx).Error("invoke ApiInterfaceService.BatchGetApiInterfaceByApplicationId failed, err:" +
                             apis.error().Text());
    return Fail(apis.error());
  }
  // Reached only after a successful fetch, so a failure leaves the entity unchanged; the list
  // replaces whatever the entity held before.
  app.ApiInterfaces = std::move(*apis);
  return {};
}

}  // namespace velk::logic::application
