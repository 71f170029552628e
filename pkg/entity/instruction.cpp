/*
 * Turns instruction types into text, derives push records from instructions and checks creation
 * input, reporting the first missing part.
 */
#include "pkg/entity/instruction.h"

#include <array>

#include "pkg/entity/error_code.h"

namespace velk::entity {

std::string String(InstructionType t) {
  static constexpr std::array<const char*, 4> kTexts = {"Command", "Message", "Policy", "Active"};
  auto i = static_cast<int32_t>(t);
  // Both bounds are checked because a cast can yield unlisted numbers: 3 gives "Active", 4 the
  // empty text.
  if (i < 0 || i >= static_cast<int32_t>(kTexts.size())) return "";
  return kTexts[static_cast<std::size_t>(i)];
}

InstructionPushRecord Instruction::ToPushRecord() const {
  InstructionPushRecord r;
  r.InstructionId = Id;
  r.TargetObjectId = ObjectId;
  r.InstructionStatus = Status;
  return r;
}

Status CreateInstructionDTO::Valid() const {
  if (ObjectId.empty()) return Fail(BadRequestObjectIdIncorrect);
  if (Content.empty()) return Fail(BadRequestInstructionContentIncorrect);
  return {};
}

}  // namespace velk::entity
