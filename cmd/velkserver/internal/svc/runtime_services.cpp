#include "cmd/velkserver/internal/svc/runtime_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"

namespace velk::svc {

Status BuildRuntimeServices(ServiceContext& ctx) {
  (void)ctx;
  return {};
}

}  // namespace velk::svc
