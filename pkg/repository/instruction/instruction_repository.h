#pragma once
// The local mirror of the instructions the terminal backend holds (table instruction_execute with
// a cache index over it) and the push records of instructions to their targets.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/instruction.h"
#include "pkg/entity/object_version.h"
#include "pkg/entity/paging.h"

namespace velk::framework::database {
class ExtContext;
}

namespace velk::repository {

class InstructionRepository {
 public:
  virtual ~InstructionRepository() = default;

  // Stores each record once; an id stored already is left as it is.
  virtual Status BatchCreateInstructionPushRecord(const Context& ctx,
                                                  const std::vector<entity::InstructionPushRecord>& records) = 0;
  virtual Status BatchDeleteById(const Context& ctx, const std::vector<std::string>& ids) = 0;
  virtual Status BatchDeleteByOuterId(const Context& ctx, const std::vector<std::string>& outer_ids) = 0;
  // Batch reads: cached instructions first (argument order), then those read from the table;
  // unknown keys are simply absent.
  virtual Result<std::vector<entity::Instruction>> BatchGetByCustomKey(const Context& ctx,
                                                                       const std::vector<std::string>& keys) = 0;
  virtual Result<std::vector<entity::Instruction>> BatchGetById(const Context& ctx,
                                                                const std::vector<std::string>& ids) = 0;
  virtual Result<std::vector<entity::Instruction>> BatchGetByOuterId(const Context& ctx,
                                                                     const std::vector<std::string>& outer_ids) = 0;
  virtual Result<std::vector<entity::InstructionPushRecord>> BatchGetInstructionPushRecord(
      const Context& ctx, const std::vector<std::string>& ids) = 0;
  virtual Status BatchUpdateInstructionExecute(const Context& ctx,
                                               const entity::BatchUpdateInstructionExecuteDTO& dto) = 0;
  virtual Result<int64_t> CountInstructionPushRecordByInstructionId(const Context& ctx,
                                                                    const std::string& instruction_id) = 0;
  virtual Status Create(const Context& ctx, const entity::Instruction& instruction) = 0;
  virtual Status DeleteById(const Context& ctx, const std::string& id) = 0;
  virtual Status DeleteByOuterId(const Context& ctx, const std::string& outer_id) = 0;
  // An unknown key is 300051 (the domain notifications rely on it).
  virtual Result<entity::Instruction> GetByCustomKey(const Context& ctx, const std::string& key) = 0;
  // An unknown id is 300001.
  virtual Result<entity::Instruction> GetById(const Context& ctx, const std::string& id) = 0;
  // An unknown outer id is 300001.
  virtual Result<entity::Instruction> GetByOuterId(const Context& ctx, const std::string& outer_id) = 0;
  virtual Result<std::vector<entity::Instruction>> ListInstructionByFilter(const Context& ctx,
                                                                           const entity::InstructionFilter& filter) = 0;
  virtual Result<std::vector<std::string>> ListInstructionIdByObjectId(
      const Context& ctx, const std::string& object_id, const entity::ObjectInstructionFilter* filter) = 0;
  // Every record of the instruction; paging is not applied.
  virtual Result<std::vector<entity::InstructionPushRecord>> ListInstructionPushRecordByInstructionId(
      const Context& ctx, const std::string& instruction_id, const entity::Paging& paging) = 0;
  virtual Status UpdateStatus(const Context& ctx, const entity::UpdateInstructionStatusDTO& dto) = 0;
  // A copy whose statements run on `ext` (normally an open transaction); cache writes stay immediate.
  virtual std::shared_ptr<InstructionRepository> UseTransaction(
      std::shared_ptr<framework::database::ExtContext> ext) = 0;
};

}  // namespace velk::repository
