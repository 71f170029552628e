#include "cmd/velkserver/internal/svc/storage_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"

namespace velk::svc {

Status BuildStorageServices(ServiceContext& ctx) {
  (void)ctx;
  return {};
}

}  // namespace velk::svc
