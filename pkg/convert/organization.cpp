/*
 * Builds the requests that create one organization or several at once; the single form returns
 * null for a null DTO, while the batch form takes a list and returns its request by value.
 */
#include "pkg/convert/organization.h"

namespace velk::convert {

std::unique_ptr<zel::svc::org::CreateOrganizationRequest> EntityCreateOrganization2Proto(
    const entity::CreateOrganizationDTO* dto) {
  if (dto == nullptr) return nullptr;
  auto r = std::make_unique<zel::svc::org::CreateOrganizationRequest>();
  r->set_name(dto->Name);
  r->set_pid(dto->ParentId);
  r->set_create_by(dto->CreatedByUserId);
  r->set_code(dto->Code);
  return r;
}

zel::svc::org::BatchCreateOrganizationRequest EntityCreateOrganizations2Proto(
    const std::vector<entity::CreateOrganizationDTO>& dtos) {
  zel::svc::org::BatchCreateOrganizationRequest r;
  for (const auto& d : dtos) {
    // The request owns the added item, so the pointer is just for filling it.
    auto* item = r.add_organizations();
    item->set_name(d.Name);
    item->set_pid(d.ParentId);
    item->set_code(d.Code);
  }
  return r;
}

}  // namespace velk::convert
