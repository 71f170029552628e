#pragma once
// Organizations and their host-based access-control rules.
// The interfaces are declared here only; a logic includes the interface headers it calls.
#include <memory>

#include "framework/errors/error.h"

namespace velk::service {
class OrganizationService;
class HbacRuleService;
}  // namespace velk::service

namespace velk::svc {

struct ServiceContext;

struct OrganizationServices {
  std::shared_ptr<service::OrganizationService> OrganizationService;
  std::shared_ptr<service::HbacRuleService> HbacRuleService;
};

// Fills ctx.Organizations from what the context has built before it (see NewServiceContext).
Status BuildOrganizationServices(ServiceContext& ctx);

}  // namespace velk::svc
