#pragma once
// File-transfer approvals between the API records and the approval entities.
#include <cstdint>
#include <optional>
#include <vector>

#include "cmd/velkserver/internal/types/approval.h"
#include "pkg/entity/approval.h"

namespace velk::apiconvert {

// A list without elements sets no condition.
std::optional<entity::ApprovalFilter> ProtoFileApprovalFilter2Entity(const types::FileApprovalFilter* in);
std::vector<entity::ApprovalStatus> ApprovalStatuss2Entity(const std::vector<int64_t>& in);
std::vector<entity::CarrierType> CarrierTypes2Entity(const std::vector<int64_t>& in);

// Times as Unix seconds; the zero time gives "-62135596800".
std::optional<types::Approval> Entity2ProtoApproval(const entity::Approval* in);

// Each approval through Entity2ProtoApproval, in order.
std::vector<types::Approval> Entity2ProtoApprovals(const std::vector<entity::Approval>& in);

}  // namespace velk::apiconvert
