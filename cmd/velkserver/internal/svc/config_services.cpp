#include "cmd/velkserver/internal/svc/config_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"

namespace velk::svc {

Status BuildConfigServices(ServiceContext& ctx) {
  (void)ctx;
  return {};
}

}  // namespace velk::svc
