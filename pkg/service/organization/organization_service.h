#pragma once
// Organizations of the organization backend, kept in step with their HBAC organization objects
// and the terminals' organization relations. A failed backend call comes back as one program code.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/organization.h"
#include "pkg/entity/paging.h"

namespace velk::entity {
class BatchResp;
}
namespace velk::dependent_service::org {
class OrganizationServiceClient;
}
namespace velk::framework::idgen {
class IDGenerator;
}
namespace velk::framework::rpc {
template <class SubCode>
class ErrorParser;
}
namespace zel::svc::org {
enum OrganizationSubErrorCode : int;
}

namespace velk::service {

class HbacRuleService;
class TerminalRelationshipService;

class OrganizationService {
 public:
  virtual ~OrganizationService() = default;

  // Gives every DTO a fresh code (written into the caller's DTOs). When the HBAC objects cannot
  // be made, every organization just made is removed again and the HBAC failure is returned.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchCreateOrganization(
      const Context& ctx, std::vector<entity::CreateOrganizationDTO>& dtos) = 0;
  // In no particular order; ids the backend does not know are left out.
  virtual Result<std::vector<entity::Organization>> BatchGetOrganizationByOrganizationIds(
      const Context& ctx, const std::vector<std::string>& ids) = 0;
  // The organization exists for callers only once its HBAC object exists; otherwise it is
  // removed again and the HBAC failure is returned.
  virtual Result<entity::Organization> CreateOrganization(const Context& ctx,
                                                          const entity::CreateOrganizationDTO& dto) = 0;
  // The organization goes first, so a removal the backend refuses leaves everything in place; its
  // HBAC object and terminal relations follow.
  virtual Status DeleteOrganization(const Context& ctx, const std::string& id) = 0;
  virtual Result<std::optional<entity::Organization>> GetOrganizationById(const Context& ctx,
                                                                          const std::string& id) = 0;
  // Filter and paging may be absent (no paging reads every row).
  virtual Result<std::pair<std::vector<entity::Organization>, int64_t>> ListOrganizationByFilter(
      const Context& ctx, const entity::OrganizationFilter* filter, const entity::Paging* paging) = 0;
  // Name and display order are always sent; a parent different from the current one moves the
  // organization in a second call.
  virtual Status UpdateOrganization(const Context& ctx, const entity::UpdateOrganizationDTO& dto) = 0;
};

std::shared_ptr<OrganizationService> NewOrganizationService(
    std::shared_ptr<dependent_service::org::OrganizationServiceClient> organizationClient,
    const framework::rpc::ErrorParser<zel::svc::org::OrganizationSubErrorCode>& organizationErrParser,
    std::shared_ptr<framework::idgen::IDGenerator> idGenerator, std::shared_ptr<HbacRuleService> hbacRuleService,
    std::shared_ptr<TerminalRelationshipService> terminalRelationService);

}  // namespace velk::service
