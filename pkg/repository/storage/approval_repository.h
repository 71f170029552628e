#pragma once
// File-transfer approvals.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/approval.h"
#include "pkg/entity/paging.h"

namespace velk::repository {

class ApprovalManagementRepository {
 public:
  virtual ~ApprovalManagementRepository() = default;

  // An upsert keyed by the id: a new id is stored pending; a stored one only takes RetCode as
  // its status.
  virtual Status CreateApproval(const Context& ctx, const entity::Approval& approval) = 0;
  // An unknown or empty id: no approval and no error.
  virtual Result<std::optional<entity::Approval>> GetApprovalById(const Context& ctx, const std::string& id) = 0;
  // With a limit, the page ordered by deadline; without one (or a limit of 0), every match.
  virtual Result<std::vector<entity::Approval>> ListApprovalsByFilter(const Context& ctx,
                                                                      const entity::ApprovalFilter& filter,
                                                                      const std::optional<entity::Paging>& paging) = 0;
  virtual Result<int64_t> CountApprovalByFilter(const Context& ctx, const entity::ApprovalFilter& filter) = 0;
  // Decides a pending approval in one conditional statement: only a row that is still pending
  // changes. When none did (unknown id, or already decided), ErrSqlExecuteButNoRowsAffected.
  virtual Status UpdateApprovalStatus(const Context& ctx, const std::string& id, entity::ApprovalStatus status) = 0;
};

}  // namespace velk::repository
