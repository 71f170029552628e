/*
 * Maps instruction requests to creation and status-update DTOs, and instruction entities back to
 * API records. Each batch function runs the matching single-item converter over its list, so a
 * field added to the single mapping reaches batches too. A null request gives an empty optional
 * from the single converters and an empty vector from the batch ones.
 */
#include "cmd/velkserver/internal/convert/instruction.h"

#include "cmd/velkserver/internal/convert/terminal.h"
#include "framework/utils/list.h"

namespace velk::apiconvert {

std::optional<entity::CreateInstructionDTO> ProtoCreateInstruction2Entity(const types::CreateInstructionRequest* r) {
  if (r == nullptr) return std::nullopt;
  entity::CreateInstructionDTO out;
  out.InstructionId = r->instruction_id;
  // Object type, instruction type and status cross over by cast alone, so the numeric values of
  // these enums are part of the API. Renumbering an enumerator would change what existing requests
  // mean.
  out.ObjectType = static_cast<entity::ObjectType>(r->object_type);
  out.ObjectId = r->object_id;
  out.Type = static_cast<entity::InstructionType>(r->instruction_type);
  out.Content = r->content;
  out.Status = static_cast<entity::InstructionStatus>(r->instruction_status);
  out.CustomKey = r->custom_key;
  out.OuterId = r->outer_id;
  return out;
}

std::optional<entity::CreateInstructionDTO> ApiCreateInstruction2Entity(const types::CreateInstructionRequest* r) {
  return ProtoCreateInstruction2Entity(r);
}

std::vector<entity::CreateInstructionDTO> ApiBatchCreateInstruction2Entity(
    const types::BatchCreateInstructionsRequest* r) {
  if (r == nullptr) return {};
  // Dereferencing the optional is valid because the converter returns nothing only for null, and
  // the address of a list element is never null. A new empty result in the converter would break
  // this and the two similar lambdas below.
  return framework::utils::Into<entity::CreateInstructionDTO>(
      r->instructions, [](const types::CreateInstructionRequest& i) { return *ProtoCreateInstruction2Entity(&i); });
}

std::optional<entity::BatchCreateInstructionResponseOption> ApiBatchCreateInstructionResponseOption2Entity(
    const types::BatchCreateInstructionResponseOption* o) {
  if (o == nullptr) return std::nullopt;
  return entity::BatchCreateInstructionResponseOption{.NeedContent = o->need_content};
}

std::optional<entity::UpdateInstructionStatusDTO> ProtoUpdateInstruction2Entity(
    const types::UpdateInstructionStatusRequest* r) {
  if (r == nullptr) return std::nullopt;
  entity::UpdateInstructionStatusDTO out;
  out.InstructionId = r->instruction_id;
  out.InstructionStatus = static_cast<entity::InstructionStatus>(r->instruction_status);
  out.InstructionResult = r->instruction_result;
  return out;
}

std::vector<entity::UpdateInstructionStatusDTO> ProtoBactcUpdateInstruction2Entity(
    const types::BatchUpdateInstructionStatusRequest* r) {
  if (r == nullptr) return {};
  return framework::utils::Into<entity::UpdateInstructionStatusDTO>(
      r->requests, [](const types::UpdateInstructionStatusRequest& u) { return *ProtoUpdateInstruction2Entity(&u); });
}

std::vector<types::Instruction> EntityInstructions2Api(const std::vector<entity::Instruction>& in) {
  return framework::utils::Into<types::Instruction>(in,
                                                    [](const entity::Instruction& i) { return *EntityInstruction2Api(&i); });
}

}  // namespace velk::apiconvert
