#pragma once
// Applications, API interfaces and interface groups as the API writes them.
#include <optional>

#include "cmd/velkserver/internal/types/application.h"
#include "pkg/entity/application.h"

namespace velk::apiconvert {

std::optional<types::ApiInterface> EntityApiInterface2Api(const entity::ApiInterface* api);

// An application without interfaces is written with "api_interfaces": null.
std::optional<types::Application> EntityApplication2Api(const entity::Application* app);

// Interfaces as for applications; the count is copied, not derived from the list.
std::optional<types::ApiInterfaceGroup> EntityApiInterfaceGroup2Api(const entity::ApiInterfaceGroup* group);

}  // namespace velk::apiconvert
