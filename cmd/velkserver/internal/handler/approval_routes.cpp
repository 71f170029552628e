#include "cmd/velkserver/internal/handler/routes.h"

namespace velk::handler {

// "/api/v2/approval": file-transfer approvals.
void ApprovalRoutes(Group&) {}

}  // namespace velk::handler
