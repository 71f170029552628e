#pragma once
// What the password and redirect endpoints share: the batch size limit, the comma-joined id lists
// of the batch reads and the user lookup that yields the principals.
#include <cstddef>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/logic/logic.h"

namespace velk::entity {
struct TerminalUser;
}

namespace velk::logic::user {

// Refuses a list longer than "max_size_of_batch_operation" with 300016; a list of exactly the limit
// passes, and a limit of 0 or below refuses every non-empty list.
Status CheckBatchSize(const svc::ServiceContext& svcCtx, const ContextLogger& log, std::size_t count);

// Split at every comma, untrimmed; an empty text is one empty id.
std::vector<std::string> SplitUserIds(const std::string& joined);

// The users of the listed ids, in the order the service answers; ids without a user are missing.
Result<std::vector<entity::TerminalUser>> LookUpUsers(const Context& ctx, const svc::ServiceContext& svcCtx,
                                                      const ContextLogger& log, const std::vector<std::string>& ids);

}  // namespace velk::logic::user
