#include "cmd/velkserver/internal/svc/group_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"

namespace velk::svc {

Status BuildGroupServices(ServiceContext& ctx) {
  (void)ctx;
  return {};
}

}  // namespace velk::svc
