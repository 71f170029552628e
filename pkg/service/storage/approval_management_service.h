#pragma once
// File-transfer approvals: created pending, then accepted or rejected once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/approval.h"
#include "pkg/entity/paging.h"

namespace velk::framework::idgen {
class IDGenerator;
}
namespace velk::repository {
class ApprovalManagementRepository;
}

namespace velk::service {

class ApprovalManagementService {
 public:
  virtual ~ApprovalManagementService() = default;

  virtual Result<int64_t> CountApprovalByFilter(const Context& ctx, const entity::ApprovalFilter& filter) = 0;
  // Apply and dead times are Unix seconds as text (anything else counts as 0). Without a UUID a
  // fresh id is made and written back into `dto`.
  virtual Result<entity::Approval> CreateApproval(const Context& ctx, entity::CreateApprovalDTO& dto) = 0;
  // An unknown id: no approval and no error.
  virtual Result<std::optional<entity::Approval>> GetApprovalById(const Context& ctx, const std::string& id) = 0;
  // The page and the number of all matches. No filter: every approval.
  virtual Result<std::pair<std::vector<entity::Approval>, int64_t>> ListApprovalsByFilter(
      const Context& ctx, const std::optional<entity::ApprovalFilter>& filter,
      const std::optional<entity::Paging>& paging) = 0;
  // Decides a pending approval. Not stored, or not readable: 300033. Decided already, also by a
  // concurrent call that won: 300034.
  virtual Status UpdateApprovalStatus(const Context& ctx, const std::string& id, entity::ApprovalStatus status) = 0;
};

std::shared_ptr<ApprovalManagementService> NewApprovalManagementService(
    std::shared_ptr<framework::idgen::IDGenerator> id_generator,
    std::shared_ptr<repository::ApprovalManagementRepository> repo);

}  // namespace velk::service
