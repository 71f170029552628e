#include "cmd/velkserver/internal/svc/terminal_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"

namespace velk::svc {

Status BuildTerminalServices(ServiceContext& ctx) {
  (void)ctx;
  return {};
}

}  // namespace velk::svc
