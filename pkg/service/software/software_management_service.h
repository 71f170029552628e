/*
 * Declares an abstract service that callers reach through the shared pointer from the factory at
 * the end, so they need not know the implementing class. Writes answer with a Status, reads with a
 * Result that holds either the value or an error, and the caller has to check which before using
 * the value. Index entries and terminal records each have single and batch writes.
 */
#pragma once
// The software catalogue and the installed-software records with their statistics. No operation
// does any work yet: each answers "unimplemented".
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/paging.h"
#include "pkg/entity/software.h"

namespace velk::framework::idgen {
// Forward declarations are enough for this and the two classes below, because the factory only
// names them inside shared_ptr, which accepts incomplete types.
class IDGenerator;
}
namespace velk::framework::pool {
class Pool;
}
namespace velk::repository {
class SoftwareManagementRepository;
}

namespace velk::service {

class SoftwareManagementService {
 public:
  virtual ~SoftwareManagementService() = default;

  // One Status covers the whole list, so the signature has no room for an outcome per item. The
  // items are const, so generated ids cannot be written back into them.
  virtual Status BatchCreateSoftwareIndex(const Context& ctx, const std::vector<entity::SoftwareIndex>& items) = 0;
  virtual Status BatchCreateTerminalSoftwareRecord(const Context& ctx,
                                                   const std::vector<entity::CreateTerminalSoftwareRecordDTO>& r) = 0;
  virtual Status BatchDeleteSoftwareIndex(const Context& ctx, const std::vector<std::string>& ids) = 0;
  virtual Status BatchDeleteTerminalSoftwareRecordByIndex(const Context& ctx,
                                                          const std::vector<entity::SoftwareIndex>& items) = 0;
  virtual Status BatchUpdateSoftwareIndex(const Context& ctx, const std::vector<entity::SoftwareIndex>& items) = 0;
  virtual Status BatchUpdateTerminalSoftwareRecord(const Context& ctx,
                                                   const std::vector<entity::UpdateTerminalSoftwareRecordDTO>& r) = 0;
  virtual Status CreateSoftwareIndex(const Context& ctx, const entity::SoftwareIndex& index) = 0;
  virtual Status CreateTerminalSoftwareRecord(const Context& ctx, const entity::CreateTerminalSoftwareRecordDTO& r) = 0;
  virtual Status DeleteSoftwareIndex(const Context& ctx, const std::string& id) = 0;
  virtual Status DeleteTerminalSoftwareRecordByIndex(const Context& ctx, const entity::SoftwareIndex& index) = 0;
  virtual Result<std::string> GetAppPackageNameAppName(const Context& ctx, const std::string& name) = 0;
  virtual Result<std::pair<std::vector<entity::SoftwareStatisticInfo>, int64_t>> ListSoftwareStatisticInfoByFilter(
      const Context& ctx, const entity::SoftwareStatisticInfoFilter& filter, const entity::Paging& paging) = 0;
  virtual Result<std::pair<std::vector<entity::TerminalSoftwareRecord>, int64_t>> ListTerminalSoftwareRecordByFilter(
      const Context& ctx, const entity::TerminalSoftwareRecordFitler& filter, const entity::Paging& paging) = 0;
  // Takes neither filter nor paging, so the signature gives a caller no way to limit the size of
  // the answer.
  virtual Result<std::vector<entity::SoftwareIndex>> QueryAllSoftwareIndex(const Context& ctx) = 0;
  virtual Status UpdateSoftwareIndex(const Context& ctx, const entity::SoftwareIndex& index) = 0;
  virtual Status UpdateTerminalSoftwareRecord(const Context& ctx, const entity::UpdateTerminalSoftwareRecordDTO& r) = 0;
};

// "unimplemented": what every operation answers.
const Error& ErrUnimplemented();

// The pointers are taken by value: a caller that still needs one passes a copy, others can move
// theirs in. The service keeps its share of all three until it is destroyed.
std::shared_ptr<SoftwareManagementService> NewSoftwareManagementService(
    std::shared_ptr<framework::idgen::IDGenerator> id_generator, std::shared_ptr<framework::pool::Pool> pool,
    std::shared_ptr<repository::SoftwareManagementRepository> repo);

}  // namespace velk::service
