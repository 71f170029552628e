#pragma once
// Instruction requests of the API turned into the instruction service's inputs, and instruction
// lists turned back into API records.
#include <optional>
#include <vector>

#include "cmd/velkserver/internal/types/instruction.h"
#include "pkg/entity/instruction.h"

namespace velk::apiconvert {

// ApiCreateInstruction2Entity serves the single creation and ProtoCreateInstruction2Entity each
// item of a batch; the mapping is the same. An instruction status left out of the request is 0.
std::optional<entity::CreateInstructionDTO> ApiCreateInstruction2Entity(const types::CreateInstructionRequest* r);
std::optional<entity::CreateInstructionDTO> ProtoCreateInstruction2Entity(const types::CreateInstructionRequest* r);
// One DTO per instruction, in request order; the response option is mapped on its own.
std::vector<entity::CreateInstructionDTO> ApiBatchCreateInstruction2Entity(
    const types::BatchCreateInstructionsRequest* r);
std::optional<entity::BatchCreateInstructionResponseOption> ApiBatchCreateInstructionResponseOption2Entity(
    const types::BatchCreateInstructionResponseOption* o);

// The instruction type stays 0: an agent reports only the state and the result.
std::optional<entity::UpdateInstructionStatusDTO> ProtoUpdateInstruction2Entity(
    const types::UpdateInstructionStatusRequest* r);
// One DTO per report, in request order.
std::vector<entity::UpdateInstructionStatusDTO> ProtoBactcUpdateInstruction2Entity(
    const types::BatchUpdateInstructionStatusRequest* r);

// Each instruction through EntityInstruction2Api, in order.
std::vector<types::Instruction> EntityInstructions2Api(const std::vector<entity::Instruction>& in);

}  // namespace velk::apiconvert
