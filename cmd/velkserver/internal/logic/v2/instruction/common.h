#pragma once
// What the instruction logics share: the service they all call.
#include "cmd/velkserver/internal/svc/instruction_services.h"
#include "cmd/velkserver/internal/svc/service_context.h"
#include "pkg/service/instruction/instruction_service.h"

namespace velk::logic::instruction {

// The instruction service of the context, or null when the context has none.
inline service::InstructionService* Instructions(const svc::ServiceContext& c) {
  return c.Instructions ? c.Instructions->InstructionService.get() : nullptr;
}

}  // namespace velk::logic::instruction
