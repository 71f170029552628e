/*
 * Registers creation, lookup, deletion and status updates of instructions, singly and in batches,
 * by id, outer id or custom key. Two shapes are mixed: creation, status updates and the single
 * read by id use Envelope, while the remaining lookups and all deletions use Bare. The shape fixes
 * what clients receive, so changing one changes the wire format of that route.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/instruction/batch_create_instructions_logic.h"
#include "cmd/velkserver/internal/logic/v2/instruction/batch_delete_instruction_by_outer_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/instruction/batch_delete_instruction_logic.h"
#include "cmd/velkserver/internal/logic/v2/instruction/batch_get_instruction_by_custom_key_logic.h"
#include "cmd/velkserver/internal/logic/v2/instruction/batch_get_instruction_by_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/instruction/batch_get_instruction_by_outer_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/instruction/batch_update_instruction_status_logic.h"
#include "cmd/velkserver/internal/logic/v2/instruction/create_instruction_logic.h"
#include "cmd/velkserver/internal/logic/v2/instruction/delete_instruction_by_outer_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/instruction/delete_instruction_logic.h"
#include "cmd/velkserver/internal/logic/v2/instruction/get_instruction_by_custom_key_logic.h"
#include "cmd/velkserver/internal/logic/v2/instruction/get_instruction_by_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/instruction/get_instruction_by_outer_id_logic.h"
#include "cmd/velkserver/internal/logic/v2/instruction/update_instruction_status_logic.h"

namespace velk::handler {

using namespace logic::instruction;

// "/api/v2/instruction": instructions to terminals.
void InstructionRoutes(Group& g) {
  g.Post("/batch", Envelope(&BatchCreateInstructionsLogic::BatchCreateInstructions));
  // Same path as the route above but another shape: a creation that cannot be bound gets the
  // bad-parameter envelope, a deletion that cannot be bound gets HTTP 400 with plain text.
  g.Delete("/batch", Bare(&BatchDeleteInstructionLogic::BatchDeleteInstruction));
  g.Post("/customkey", Bare(&GetInstructionByCustomKeyLogic::GetInstructionByCustomKey));
  g.Post("/customkey/batch", Bare(&BatchGetInstructionByCustomKeyLogic::BatchGetInstructionByCustomKey));
  g.Delete("/id", Bare(&DeleteInstructionLogic::DeleteInstruction));
  // Answers in an envelope, whereas the batch read by id just below writes the bare record, so a
  // client cannot share one response decoder between the two.
  g.Post("/id", Envelope(&GetInstructionByIdLogic::GetInstructionById));
  g.Post("/id/batch", Bare(&BatchGetInstructionByIdLogic::BatchGetInstructionById));
  // Bare hands the logic the request's own context without the language added.
  g.Delete("/outerid", Bare(&DeleteInstructionByOuterIdLogic::DeleteInstructionByOuterId));
  g.Post("/outerid", Bare(&GetInstructionByOuterIdLogic::GetInstructionByOuterId));
  g.Delete("/outerid/batch", Bare(&BatchDeleteInstructionByOuterIdLogic::BatchDeleteInstructionByOuterId));
  g.Post("/outerid/batch", Bare(&BatchGetInstructionByOuterIdLogic::BatchGetInstructionByOuterId));
  g.Post("/single", Envelope(&CreateInstructionLogic::CreateInstruction));
  g.Put("/status", Envelope(&UpdateInstructionStatusLogic::UpdateInstructionStatus));
  g.Put("/status/batch", Envelope(&BatchUpdateInstructionStatusLogic::BatchUpdateInstructionStatus));
}

}  // namespace velk::handler
