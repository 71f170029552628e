#include "cmd/velkserver/internal/svc/application_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"

namespace velk::svc {

Status BuildApplicationServices(ServiceContext& ctx) {
  (void)ctx;
  return {};
}

}  // namespace velk::svc
