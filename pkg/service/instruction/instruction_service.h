#pragma once
// Instructions to terminals and other objects. Writes go to the terminal backend first and, once
// it accepts them, to the local mirror; reads come from the mirror, with the content fetched from
// the backend only when asked for.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/instruction.h"
#include "pkg/entity/object_version.h"
#include "pkg/entity/paging.h"

namespace velk::dependent_service::terminal {
class InstructionServiceClient;
}
namespace velk::repository {
class InstructionRepository;
}

namespace velk::service {

struct BatchCreateInstructionResult {
  std::vector<entity::Instruction> Instructions;
  std::shared_ptr<entity::BatchResp> Batch;  // the refused items only; null when the backend sent none
};

class InstructionService {
 public:
  virtual ~InstructionService() = default;

  // `option` may be null: no response option is sent.
  virtual Result<BatchCreateInstructionResult> BatchCreateInstruction(
      const Context& ctx, const std::vector<entity::CreateInstructionDTO>& dtos,
      const entity::BatchCreateInstructionResponseOption* option) = 0;
  virtual Status BatchDeleteInstruction(const Context& ctx, const std::vector<std::string>& ids) = 0;
  virtual Status BatchDeleteInstructionByOuterId(const Context& ctx, const std::vector<std::string>& outer_ids) = 0;
  virtual Result<std::vector<entity::Instruction>> BatchGetInstructionByCustomKey(
      const Context& ctx, const std::vector<std::string>& keys, bool need_content) = 0;
  virtual Result<std::vector<entity::Instruction>> BatchGetInstructionById(const Context& ctx,
                                                                           const std::vector<std::string>& ids,
                                                                           bool need_content) = 0;
  virtual Result<std::vector<entity::Instruction>> BatchGetInstructionByOuterId(
      const Context& ctx, const std::vector<std::string>& outer_ids, bool need_content) = 0;
  virtual Status BatchUpdateInstructionExecute(const Context& ctx,
                                               const entity::BatchUpdateInstructionExecuteDTO& dto) = 0;
  // The mirror takes the new status only of the items the backend accepted.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchUpdateInstructionStatus(
      const Context& ctx, const std::vector<entity::UpdateInstructionStatusDTO>& dtos) = 0;
  virtual Result<entity::Instruction> CreateInstruction(const Context& ctx, const entity::CreateInstructionDTO& dto) = 0;
  virtual Status DeleteInstruction(const Context& ctx, const std::string& id) = 0;
  virtual Status DeleteInstructionByOuterId(const Context& ctx, const std::string& outer_id) = 0;
  // The instructions not yet pushed to `target` in their present status; records them as pushed.
  virtual Result<std::vector<entity::Instruction>> FilterInstructionByPushRecord(
      const Context& ctx, const std::vector<entity::Instruction>& instructions, const std::string& target) = 0;
  virtual Result<entity::Instruction> GetInstructionByCustomKey(const Context& ctx, const std::string& key,
                                                                bool need_content) = 0;
  virtual Result<entity::Instruction> GetInstructionById(const Context& ctx, const std::string& id,
                                                         bool need_content) = 0;
  virtual Result<entity::Instruction> GetInstructionByOuterId(const Context& ctx, const std::string& outer_id,
                                                              bool need_content) = 0;
  virtual Result<std::vector<entity::Instruction>> ListInstructionByFilter(const Context& ctx,
                                                                           const entity::InstructionFilter& filter) = 0;
  // The records and their number; paging is not applied.
  virtual Result<std::pair<std::vector<entity::InstructionPushRecord>, int64_t>>
  ListInstructionPushRecordByInstructionId(const Context& ctx, const std::string& instruction_id,
                                           const entity::Paging& paging) = 0;
  // `filter` may be null: every status, no content.
  virtual Result<std::vector<entity::Instruction>> ListObjectInstruction(
      const Context& ctx, const std::string& object_id, const entity::ObjectInstructionFilter* filter) = 0;
  virtual Status UpdateInstructionStatus(const Context& ctx, const entity::UpdateInstructionStatusDTO& dto) = 0;
};

std::shared_ptr<InstructionService> NewInstructionService(
    std::shared_ptr<dependent_service::terminal::InstructionServiceClient> client,
    std::shared_ptr<repository::InstructionRepository> repo);

}  // namespace velk::service
