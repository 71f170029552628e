#include "cmd/velkserver/internal/svc/redirect_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"

namespace velk::svc {

Status BuildRedirectServices(ServiceContext& ctx) {
  (void)ctx;
  return {};
}

}  // namespace velk::svc
