#include "cmd/velkserver/internal/svc/peripheral_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"

namespace velk::svc {

Status BuildPeripheralServices(ServiceContext& ctx) {
  (void)ctx;
  return {};
}

}  // namespace velk::svc
