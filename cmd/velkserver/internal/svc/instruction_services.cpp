#include "cmd/velkserver/internal/svc/instruction_services.h"

#include "cmd/velkserver/internal/svc/service_context.h"

namespace velk::svc {

Status BuildInstructionServices(ServiceContext& ctx) {
  (void)ctx;
  return {};
}

}  // namespace velk::svc
