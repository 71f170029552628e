#pragma once
// Organization create requests for the organization backend.
#include <memory>
#include <vector>

#include "api/torv/svc/org/organization.pb.h"
#include "pkg/entity/organization.h"

namespace velk::convert {

// `name`, `pid`, `create_by` and `code` (the DTO's `Code`, which the creating service fills).
std::unique_ptr<zel::svc::org::CreateOrganizationRequest> EntityCreateOrganization2Proto(
    const entity::CreateOrganizationDTO* dto);

// One item per DTO, in order, with `name`, `pid` and `code` only: the batch sends no creator.
zel::svc::org::BatchCreateOrganizationRequest EntityCreateOrganizations2Proto(
    const std::vector<entity::CreateOrganizationDTO>& dtos);

}  // namespace velk::convert
