/*
 * Turns instruction DTOs into create and status requests. The list functions call the single-item
 * ones for each element and move the results into a repeated field, so a field added to the single
 * converter reaches the batch as well. No state is kept between calls.
 */
#include "pkg/convert/instruction.h"

namespace velk::convert {

namespace tpb = zel::svc::terminal;

// The enum casts carry the number over unchanged, so the entity enums must keep the same numbering
// as the contract's.
std::unique_ptr<tpb::CreateInstructionRequest> EntityCreateInstruction2Proto(const entity::CreateInstructionDTO* dto) {
  if (dto == nullptr) return nullptr;
  auto out = std::make_unique<tpb::CreateInstructionRequest>();
  out->set_instruction_id(dto->InstructionId);
  out->set_object_type(static_cast<zel::common::EntityType>(dto->ObjectType));
  out->set_object_id(dto->ObjectId);
  out->set_custom_key(dto->CustomKey);
  out->set_outer_id(dto->OuterId);
  out->set_instruction_type(static_cast<tpb::InstructionType>(dto->Type));
  out->set_instruction_status(static_cast<tpb::InstructionStatus>(dto->Status));
  out->set_instruction_content(dto->Content);
  return out;
}

google::protobuf::RepeatedPtrField<tpb::CreateInstructionRequest> EntitysCreateInstruction2Protos(
    const std::vector<entity::CreateInstructionDTO>& dtos) {
  google::protobuf::RepeatedPtrField<tpb::CreateInstructionRequest> out;
  out.Reserve(static_cast<int>(dtos.size()));
  // AddAllocated takes ownership of the released message. The single converter returns null just
  // for a null DTO, and the address of a list element is never null, so no null entry gets in.
  for (const auto& dto : dtos) out.AddAllocated(EntityCreateInstruction2Proto(&dto).release());
  return out;
}

std::unique_ptr<tpb::BatchCreateInstructionResponseOption> EntityBatchCreateInstructionResponseOption2Proto(
    const entity::BatchCreateInstructionResponseOption* opt) {
  if (opt == nullptr) return nullptr;
  auto out = std::make_unique<tpb::BatchCreateInstructionResponseOption>();
  out->set_need_content(opt->NeedContent);
  return out;
}

std::unique_ptr<tpb::UpdateInstructionStatusRequest> EntityBatchUpdateInstructionStatus2Proto(
    const entity::UpdateInstructionStatusDTO* dto) {
  if (dto == nullptr) return nullptr;
  auto out = std::make_unique<tpb::UpdateInstructionStatusRequest>();
  out->set_instruction_id(dto->InstructionId);
  out->set_instruction_status(static_cast<tpb::InstructionStatus>(dto->InstructionStatus));
  out->set_instruction_result(dto->InstructionResult);
  return out;
}

// Works like EntitysCreateInstruction2Protos; an empty input gives an empty field.
google::protobuf::RepeatedPtrField<tpb::UpdateInstructionStatusRequest> EntitysBatchUpdateInstructionStatus2Protos(
    const std::vector<entity::UpdateInstructionStatusDTO>& dtos) {
  google::protobuf::RepeatedPtrField<tpb::UpdateInstructionStatusRequest> out;
  out.Reserve(static_cast<int>(dtos.size()));
  for (const auto& dto : dtos) out.AddAllocated(EntityBatchUpdateInstructionStatus2Proto(&dto).release());
  return out;
}

}  // namespace velk::convert
