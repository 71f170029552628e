#pragma once
// Instruction inputs of the instruction service turned into its backend requests.
#include <memory>
#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

#include "api/torv/svc/terminal/instruction.pb.h"
#include "pkg/entity/instruction.h"

namespace velk::convert {

// Fields 9 to 14 of the request (group, level, object name and code, scene, custom type) are
// never sent.
std::unique_ptr<zel::svc::terminal::CreateInstructionRequest> EntityCreateInstruction2Proto(
    const entity::CreateInstructionDTO* dto);
// One create request per DTO, in input order.
google::protobuf::RepeatedPtrField<zel::svc::terminal::CreateInstructionRequest> EntitysCreateInstruction2Protos(
    const std::vector<entity::CreateInstructionDTO>& dtos);

std::unique_ptr<zel::svc::terminal::BatchCreateInstructionResponseOption>
EntityBatchCreateInstructionResponseOption2Proto(const entity::BatchCreateInstructionResponseOption* opt);

// Id, status and result; the backend does not take the instruction type.
std::unique_ptr<zel::svc::terminal::UpdateInstructionStatusRequest> EntityBatchUpdateInstructionStatus2Proto(
    const entity::UpdateInstructionStatusDTO* dto);
// One status request per DTO, in input order.
google::protobuf::RepeatedPtrField<zel::svc::terminal::UpdateInstructionStatusRequest>
EntitysBatchUpdateInstructionStatus2Protos(const std::vector<entity::UpdateInstructionStatusDTO>& dtos);

}  // namespace velk::convert
