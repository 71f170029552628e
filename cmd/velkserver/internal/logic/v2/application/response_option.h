#pragma once
#include <optional>

#include "cmd/velkserver/internal/types/application.h"
#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/application.h"

namespace velk::svc {
struct ServiceContext;
}

namespace velk::logic::application {

// Fills the application's interfaces when the option asks for them; otherwise leaves it as it is.
Status getApiInterfaceByApplicationResponseOption(const Context& ctx, const svc::ServiceContext& svcCtx,
                                                  entity::Application& app,
                                                  const std::optional<types::ApplicationResponseOption>& option);

}  // namespace velk::logic::application
