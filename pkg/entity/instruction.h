#pragma once
// Instructions addressed to terminals and other objects, the inputs that create and update them,
// and their filters. The instruction cache keeps Instruction as JSON under these keys.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/errors/error.h"
#include "framework/record/field.h"
#include "framework/utils/time.h"
#include "pkg/entity/object_version.h"

namespace velk::entity {

// Numbered as the terminal contract's instruction type.
enum class InstructionType : int32_t { Command = 0, Message = 1, Policy = 2, Active = 3 };

// "Command", "Message", "Policy", "Active"; any other value the empty text.
std::string String(InstructionType t);

struct Instruction {
  std::string Id;
  entity::ObjectType ObjectType{};
  std::string ObjectId;
  InstructionType Type{};
  InstructionStatus Status{};
  std::string Content;
  Time CreateAt;
  Time IssueAt;
  Time UpdateAt;
  std::string CustomKey;
  std::string OuterId;
  entity::ObjectType ExecutorType{};
  std::string ExecutorId;

  // The push record of this instruction for its target; its Id is left for GenerateId.
  InstructionPushRecord ToPushRecord() const;

  using S = Instruction;
  static constexpr auto fields =
      record::Fields(record::Field("id", &S::Id), record::Field("object_type", &S::ObjectType),
                     record::Field("object_id", &S::ObjectId), record::Field("instruction_type", &S::Type),
                     record::Field("instruction_status", &S::Status), record::Field("content", &S::Content),
                     record::Field("create_at", &S::CreateAt), record::Field("issue_at", &S::IssueAt),
                     record::Field("update_at", &S::UpdateAt), record::Field("custom_key", &S::CustomKey),
                     record::Field("outer_id", &S::OuterId), record::Field("executor_type", &S::ExecutorType),
                     record::Field("executor_id", &S::ExecutorId));
};

struct CreateInstructionDTO {
  std::string InstructionId;
  entity::ObjectType ObjectType{};
  std::string ObjectId;
  std::string CustomKey;
  std::string OuterId;
  InstructionType Type{};
  std::string Content;
  InstructionStatus Status{};

  // A target (300054) and then a content (300057) are required.
  velk::Status Valid() const;

  using S = CreateInstructionDTO;
  static constexpr auto fields =
      record::Fields(record::Field("instruction_id", &S::InstructionId), record::Field("object_type", &S::ObjectType),
                     record::Field("object_id", &S::ObjectId), record::Field("custom_key", &S::CustomKey),
                     record::Field("outer_id", &S::OuterId), record::Field("instruction_type", &S::Type),
                     record::Field("content", &S::Content), record::Field("status", &S::Status));
};

// An agent's report on one instruction.
struct UpdateInstructionStatusDTO {
  std::string InstructionId;
  entity::InstructionStatus InstructionStatus{};
  entity::InstructionType InstructionType{};
  std::string InstructionResult;

  using S = UpdateInstructionStatusDTO;
  static constexpr auto fields = record::Fields(record::Field("instruction_id", &S::InstructionId),
                                                record::Field("instruction_status", &S::InstructionStatus),
                                                record::Field("instruction_type", &S::InstructionType),
                                                record::Field("instruction_result", &S::InstructionResult));
};

// Marks several instructions as issued to one executor.
struct BatchUpdateInstructionExecuteDTO {
  std::vector<std::string> InstructionIds;
  ObjectType ExecutorType{};
  std::string ExecutorId;
  Time IssueAt;

  using S = BatchUpdateInstructionExecuteDTO;
  static constexpr auto fields = record::Fields(
      record::Field("instruction_ids", &S::InstructionIds), record::Field("executor_type", &S::ExecutorType),
      record::Field("executor_id", &S::ExecutorId), record::Field("issue_at", &S::IssueAt));
};

struct InstructionFilter {
  std::vector<std::string> IdFilter;
  std::vector<std::string> CustomKeyFilter;
  std::vector<std::string> OuterIdFilter;
  std::optional<std::string> ObjectIdFilter;
  std::optional<int32_t> ObjectTypeFilter;
  std::optional<int32_t> TypeFilter;
  std::optional<int32_t> StatusFilter;
  bool NeedContent = false;  // passed on as the backend's need-content option
};

// The instructions of one object.
struct ObjectInstructionFilter {
  std::optional<int32_t> StatusFilter;
  bool NeedContent = false;
};

struct BatchCreateInstructionResponseOption {
  bool NeedContent = false;

  static constexpr auto fields =
      record::Fields(record::Field("need_content", &BatchCreateInstructionResponseOption::NeedContent));
};

}  // namespace velk::entity
