#pragma once
#include "cmd/velkserver/internal/types/application.h"
#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/application.h"

namespace velk::svc {
struct ServiceContext;
}

namespace velk::logic::application::apiinterface::group {

// Fills the group's interface count and interfaces as the option asks; without the option (or
// with neither flag) nothing is looked up.
Status getApiInterfaceInfoByGroupResponseOption(const Context& ctx, const svc::ServiceContext& svcCtx,
                                                entity::ApiInterfaceGroup& group,
                                                const types::ApiInterfaceGroupResponseOption* option);

}  // namespace velk::logic::application::apiinterface::group
