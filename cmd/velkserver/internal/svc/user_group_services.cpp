#include "cmd/velkserver/internal/svc/user_group_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"

namespace velk::svc {

Status BuildUserGroupServices(ServiceContext& ctx) {
  (void)ctx;
  return {};
}

}  // namespace velk::svc
