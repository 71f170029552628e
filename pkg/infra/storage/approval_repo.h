#pragma once
#include <memory>

#include "pkg/repository/storage/approval_repository.h"

namespace velk::framework::database {
class ExtContext;
}
namespace velk::framework::cache {
class Cache;
}

namespace velk::infra {

// Approvals in table authority_approval; each created approval also leaves its host name in the
// cache under "OutSourceFile:" + id. `ext` is the pool or an open transaction (a repository made
// over a transaction shares the cache, whose writes a rollback does not undo); `cache` may be
// null.
std::shared_ptr<repository::ApprovalManagementRepository> NewApprovalRepo(
    std::shared_ptr<framework::database::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache);

}  // namespace velk::infra
