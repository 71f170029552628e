#include "cmd/velkserver/internal/svc/authorization_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"

namespace velk::svc {

Status BuildAuthorizationServices(ServiceContext& ctx) {
  (void)ctx;
  return {};
}

}  // namespace velk::svc
