/*
 * Declares the abstract storage contract for two related sets of data: index entries, which are
 * deleted by application name, and software records kept per terminal. Callers work through the
 * base class and learn of failure from the returned Status or Result, so an unsupported operation
 * reports an error instead of looking like an empty answer. No operation binds the repository to a
 * transaction, so several calls made in a row are not one atomic unit by this contract.
 */
#pragma once
// The software index and the per-terminal software records. Only creating and deleting index
// entries is stored today; the other operations answer "implement me".
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/paging.h"
#include "pkg/entity/software.h"

namespace velk::repository {

class SoftwareManagementRepository {
 public:
  // Virtual so that deleting an implementation through a pointer to this class also runs the
  // derived destructor; without it that delete would be undefined behaviour.
  virtual ~SoftwareManagementRepository() = default;

  // Null `index`: "incorrect softwareIndex: Nil".
  virtual Status CreateSoftwareIndex(const Context& ctx, const entity::SoftwareIndex* index) = 0;
  // Every entry of the name goes, whatever its version; an empty name is 300016.
  virtual Status DeleteSoftwareIndex(const Context& ctx, const std::string& app_name) = 0;
  virtual Status BatchDeleteSoftwareIndex(const Context& ctx, const std::vector<std::string>& app_names) = 0;

  virtual Status BatchCreateSoftwareIndex(const Context& ctx, const std::vector<entity::SoftwareIndex>& items) = 0;
  virtual Status UpdateSoftwareIndex(const Context& ctx, const entity::SoftwareIndex& index) = 0;
  virtual Status BatchUpdateSoftwareIndex(const Context& ctx, const std::vector<entity::SoftwareIndex>& items) = 0;
  // Takes neither filter nor paging, so the result has no upper bound a caller could set.
  virtual Result<std::vector<entity::SoftwareIndex>> QueryAllSoftwareIndex(const Context& ctx) = 0;
  virtual Result<std::string> GetAppPackageNameAppName(const Context& ctx, const std::string& name) = 0;
  virtual Status CreateTerminalSoftwareRecord(const Context& ctx, const entity::CreateTerminalSoftwareRecordDTO& r) = 0;
  virtual Status BatchCreateTerminalSoftwareRecord(const Context& ctx,
                                                   const std::vector<entity::CreateTerminalSoftwareRecordDTO>& r) = 0;
  virtual Status DeleteTerminalSoftwareRecordByIndex(const Context& ctx, const entity::SoftwareIndex& index) = 0;
  virtual Status BatchDeleteTerminalSoftwareRecordByIndex(const Context& ctx,
                                                          const std::vector<entity::SoftwareIndex>& items) = 0;
  virtual Status UpdateTerminalSoftwareRecord(const Context& ctx, const entity::UpdateTerminalSoftwareRecordDTO& r) = 0;
  virtual Status BatchUpdateTerminalSoftwareRecord(const Context& ctx,
                                                   const std::vector<entity::UpdateTerminalSoftwareRecordDTO>& r) = 0;
  // Filter and paging are references, so a caller can't pass null to mean "no filter" or "no
  // paging"; rows and the 64-bit number arrive in one Result, and a failure yields neither.
  virtual Result<std::pair<std::vector<entity::TerminalSoftwareRecord>, int64_t>> ListTerminalSoftwareRecordByFilter(
      const Context& ctx, const entity::TerminalSoftwareRecordFitler& filter, const entity::Paging& paging) = 0;
  virtual Result<std::pair<std::vector<entity::SoftwareStatisticInfo>, int64_t>> ListSoftwareStatisticInfoByFilter(
      const Context& ctx, const entity::SoftwareStatisticInfoFilter& filter, const entity::Paging& paging) = 0;
};

}  // namespace velk::repository
