/*
 * Defines the bodies that carry an instruction from creation through lookup and execution reports
 * to deletion. The answers to reads and creation are built from one Instruction record, while
 * requests address an instruction by its id, its custom key or its outer id, singly or in batches.
 * Single creation and status requests double as the items of their batch forms, so a change to an
 * item's fields changes both routes. Wire names, required fields and allowed values sit in the
 * `fields` tables; the structs hold no other logic.
 */
#pragma once
// Records of the instruction routes ("/api/v2/instruction").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/shared.h"

namespace velk::types {

// Times are local date-time texts, empty when the instruction has no such time yet.
struct Instruction {
  // Called "id" here but "instruction_id" in the creation and status requests, so code copying
  // between these records must map the name.
  std::string id;
  int64_t object_type = 0;
  std::string object_id;
  std::string custom_key;
  std::string outer_id;
  // The type and status are plain numbers with no range check in this record; a value outside the
  // known set passes through unchanged.
  int64_t instruction_type = 0;
  int64_t instruction_status = 0;
  std::string content;
  int64_t executor_type = 0;
  std::string executor_id;
  std::string create_time;
  std::string issue_at;
  std::string update_at;
  using S = Instruction;
  // S stands for the enclosing struct and only shortens the member pointers. Entries without
  // Optional belong to the record even when their text is empty, as with a time that is not set
  // yet.
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &S::id), rec::Field("object_type", &S::object_type), rec::Field("object_id", &S::object_id),
      rec::Field("custom_key", &S::custom_key), rec::Field("outer_id", &S::outer_id),
      rec::Field("instruction_type", &S::instruction_type), rec::Field("instruction_status", &S::instruction_status),
      rec::Field("content", &S::content), rec::Field("executor_type", &S::executor_type),
      rec::Field("executor_id", &S::executor_id), rec::Field("create_time", &S::create_time),
      rec::Field("issue_at", &S::issue_at), rec::Field("update_at", &S::update_at));
};

// The answer of a single read or creation.
struct InstructionResponse {
  // Left empty when there is no instruction to return, which separates "none" from an Instruction
  // with default members.
  std::optional<Instruction> instruction;
  static constexpr auto fields = rec::Fields(rec::Field("instruction", &InstructionResponse::instruction));
};
// The derived answers inherit both the member and the table. The table's pointers refer to
// InstructionResponse members and work on derived objects as well, so a change to the base alters
// all four routes at once.
struct CreateInstructionResponse : InstructionResponse {};
struct GetInstructionByIdResponse : InstructionResponse {};
struct GetInstructionByCustomKeyResponse : InstructionResponse {};
struct GetInstructionByOuterIdResponse : InstructionResponse {};

// The answer of a batch read.
struct InstructionsResponse {
  // A plain list with no per-item status. An id that yields nothing has no place of its own here,
  // so callers should match results by id or key rather than by position.
  std::vector<Instruction> instructions;
  static constexpr auto fields =
      rec::Fields(rec::Field("instructions", &InstructionsResponse::instructions).Nullable());
};
struct BatchGetInstructionByIdResponse : InstructionsResponse {};
struct BatchGetInstructionByCustomKeyResponse : InstructionsResponse {};
struct BatchGetInstructionByOuterIdResponse : InstructionsResponse {};

// ---- creation -----------------------------------------------------------------------------------

// The request of a single creation and each item of a batch creation.
struct CreateInstructionRequest {
  std::string instruction_id;
  int64_t object_type = 0;
  std::string object_id;
  int64_t instruction_type = 0;
  std::string content;
  int64_t instruction_status = 0;
  std::string custom_key;
  std::string outer_id;
  using S = CreateInstructionRequest;
  // The allowed object types are listed as texts although the member is an int64_t: 0 and 7 are in
  // the list, 8 is not. The field is also mandatory, so the member's default of 0 does not stand
  // in for a missing value. The instruction type has no such list.
  static constexpr auto fields = rec::Fields(
      rec::Field("instruction_id", &S::instruction_id).Optional(),
      rec::Field("object_type", &S::object_type).OneOf("0", "1", "2", "3", "4", "5", "6", "7"),
      rec::Field("object_id", &S::object_id), rec::Field("instruction_type", &S::instruction_type),
      rec::Field("content", &S::content), rec::Field("instruction_status", &S::instruction_status).Optional(),
      rec::Field("custom_key", &S::custom_key).Optional(), rec::Field("outer_id", &S::outer_id).Optional());
};

// "need_content" is required once the option is given.
struct BatchCreateInstructionResponseOption {
  // The option has three states for a handler: not given, given with false, and given with true.
  // The default of false only matters for records built in code, because a caller who sends the
  // option must also send the flag.
  bool need_content = false;
  static constexpr auto fields =
      rec::Fields(rec::Field("need_content", &BatchCreateInstructionResponseOption::need_content));
};

struct BatchCreateInstructionsRequest {
  std::vector<CreateInstructionRequest> instructions;
  std::optional<BatchCreateInstructionResponseOption> response_option;
  static constexpr auto fields =
      rec::Fields(rec::Field("instructions", &BatchCreateInstructionsRequest::instructions),
                  rec::Field("response_option", &BatchCreateInstructionsRequest::response_option).Optional());
};

// Created instructions and the batch outcome are reported side by side, so a partly successful
// batch can return both. The response entry is null when its optional is empty.
struct BatchCreateInstructionsResponse {
  std::vector<Instruction> results;
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields =
      rec::Fields(rec::Field("results", &BatchCreateInstructionsResponse::results).Nullable(),
                  rec::Field("response", &BatchCreateInstructionsResponse::response));
};

// ---- reads --------------------------------------------------------------------------------------

struct GetInstructionByIdRequest {
  std::string id;
  // May be omitted, and then stays false, so a caller who wants the content has to ask for it. An
  // omitted flag and an explicit false look the same to the handler.
  bool need_content = false;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &GetInstructionByIdRequest::id),
                  rec::Field("need_content", &GetInstructionByIdRequest::need_content).Optional());
};

struct GetInstructionByCustomKeyRequest {
  // The wire name in this request is "custome_key", while Instruction and the creation request use
  // "custom_key". The text in the table is what callers must send, so altering it changes the
  // interface.
  std::string custome_key;
  bool need_content = false;
  static constexpr auto fields =
      rec::Fields(rec::Field("custome_key", &GetInstructionByCustomKeyRequest::custome_key),
                  rec::Field("need_content", &GetInstructionByCustomKeyRequest::need_content).Optional());
};

struct GetInstructionByOuterIdRequest {
  std::string outer_id;
  bool need_content = false;
  static constexpr auto fields =
      rec::Fields(rec::Field("outer_id", &GetInstructionByOuterIdRequest::outer_id),
                  rec::Field("need_content", &GetInstructionByOuterIdRequest::need_content).Optional());
};

struct BatchGetInstructionByIdRequest {
  // Holds a list although the name is singular, and the wire name is "id" as well. The other batch
  // reads use the plural names "custome_keys" and "outer_ids".
  std::vector<std::string> id;
  bool need_content = false;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &BatchGetInstructionByIdRequest::id),
                  rec::Field("need_content", &BatchGetInstructionByIdRequest::need_content).Optional());
};

struct BatchGetInstructionByCustomKeyRequest {
  std::vector<std::string> custome_keys;
  bool need_content = false;
  static constexpr auto fields =
      rec::Fields(rec::Field("custome_keys", &BatchGetInstructionByCustomKeyRequest::custome_keys),
                  rec::Field("need_content", &BatchGetInstructionByCustomKeyRequest::need_content).Optional());
};

struct BatchGetInstructionByOuterIdRequest {
  std::vector<std::string> outer_ids;
  bool need_content = false;
  static constexpr auto fields =
      rec::Fields(rec::Field("outer_ids", &BatchGetInstructionByOuterIdRequest::outer_ids),
                  rec::Field("need_content", &BatchGetInstructionByOuterIdRequest::need_content).Optional());
};

// ---- deletions ----------------------------------------------------------------------------------

struct DeleteInstructionRequest : IdRequest {};
struct DeleteInstructionResponse : EmptyRecord {};

// Takes its list under the singular name "id", like the batch read by id, whereas deletion by
// outer id uses "outer_ids". The empty answer cannot say which entries were removed.
struct BatchDeleteInstructionRequest {
  std::vector<std::string> id;
  static constexpr auto fields = rec::Fields(rec::Field("id", &BatchDeleteInstructionRequest::id));
};
struct BatchDeleteInstructionResponse : EmptyRecord {};

struct DeleteInstructionByOuterIdRequest {
  std::string outer_id;
  static constexpr auto fields = rec::Fields(rec::Field("outer_id", &DeleteInstructionByOuterIdRequest::outer_id));
};
struct DeleteInstructionByOuterIdResponse : EmptyRecord {};

struct BatchDeleteInstructionByOuterIdRequest {
  std::vector<std::string> outer_ids;
  static constexpr auto fields =
      rec::Fields(rec::Field("outer_ids", &BatchDeleteInstructionByOuterIdRequest::outer_ids));
};
struct BatchDeleteInstructionByOuterIdResponse : EmptyRecord {};

// ---- execution reports --------------------------------------------------------------------------

// An agent's report on one instruction; also each item of a batch report.
struct UpdateInstructionStatusRequest {
  std::string instruction_id;
  int64_t instruction_status = 0;
  std::string instruction_result;
  // The status is mandatory here but optional at creation, since a report without a status would
  // say nothing. The result text may be omitted; Instruction has no matching member, so the read
  // answers do not return it.
  static constexpr auto fields =
      rec::Fields(rec::Field("instruction_id", &UpdateInstructionStatusRequest::instruction_id),
                  rec::Field("instruction_status", &UpdateInstructionStatusRequest::instruction_status),
                  rec::Field("instruction_result", &UpdateInstructionStatusRequest::instruction_result).Optional());
};
struct UpdateInstructionStatusResponse : EmptyRecord {};

// Items repeat the single report in full, so each one carries its own status and result, and one
// batch can mix different outcomes.
struct BatchUpdateInstructionStatusRequest {
  std::vector<UpdateInstructionStatusRequest> requests;
  static constexpr auto fields =
      rec::Fields(rec::Field("requests", &BatchUpdateInstructionStatusRequest::requests));
};

// The outcome of the batch; null when no item failed.
struct BatchUpdateInstructionStatusResponse {
  std::optional<CommonBatchResponse> response;
  // The entry is not marked Optional, so the name "response" remains part of the answer even when
  // its value is null.
  static constexpr auto fields =
      rec::Fields(rec::Field("response", &BatchUpdateInstructionStatusResponse::response));
};

}  // namespace velk::types
