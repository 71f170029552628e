#pragma once
// Requests of the application and API-interface routes turned into the inputs, filters and DTOs of
// the application authorization and API-interface services.
#include <optional>

#include "cmd/velkserver/internal/types/application.h"
#include "cmd/velkserver/internal/types/user.h"
#include "pkg/entity/application.h"

namespace velk::apiconvert {

// A fuzzy name left out stays unset; no group ids means no group condition.
std::optional<entity::ApiInterfaceFilter> ApiApiInterfaceFilter2Entity(const types::ApiInterfaceFilter* filter);

std::optional<entity::ApiInterfaceResponseOption> ApiApiInterfaceResponseOption2Entity(
    const types::ApiInterfaceResponseOption* option);

std::optional<entity::ApiInterfaceGroupFilter> ApiApiInterfaceGroupFilter2Entity(
    const types::ApiInterfaceGroupFilter* filter);

// Each condition left out stays unset.
std::optional<entity::ApplicationFilter> ApiApplicationFilter2Entity(const types::ApplicationFilter* filter);

// Optional members left out arrive as the empty text or false.
std::optional<entity::CreateApiInterfaceDTO> ApiCreateApiInterface2Entity(const types::CreateApiInterfaceRequest* req);

std::optional<entity::CreateApiInterfaceGroupDTO> ApiCreateApiInterfaceGroup2Entity(
    const types::CreateApiInterfaceGroupRequest* req);

std::optional<entity::ExpireOption> ApiExpireOption2Entity(const types::ExpireOption* option);

// A new application always starts with authorization status 1.
std::optional<entity::CreateApplicationDTO> ApiCreateApplication2Entity(const types::CreateApplicationRequest* req);

// Members left out stay unset and so unchanged: left-out interface ids keep the grants, an empty
// list withdraws them all.
std::optional<entity::UpdateApplicationDTO> ApiUpdateApplication2Entity(const types::UpdateApplicationRequest* req);

}  // namespace velk::apiconvert
