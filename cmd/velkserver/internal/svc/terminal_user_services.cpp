#include "cmd/velkserver/internal/svc/terminal_user_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"

namespace velk::svc {

Status BuildTerminalUserServices(ServiceContext& ctx) {
  (void)ctx;
  return {};
}

}  // namespace velk::svc
