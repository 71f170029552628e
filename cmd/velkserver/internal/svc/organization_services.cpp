#include "cmd/velkserver/internal/svc/organization_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"

namespace velk::svc {

Status BuildOrganizationServices(ServiceContext& ctx) {
  (void)ctx;
  return {};
}

}  // namespace velk::svc
