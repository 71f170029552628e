#pragma once
// Which group and which organization a terminal belongs to. Both relations are kept by the
// terminal backend; attaching terminals to an organization first asks the organization backend
// whether it exists. A failed call comes back as one program error code; items a batch refuses
// are entries of its batch result, not a failure of the operation.
#include <memory>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"

namespace velk::entity {
class BatchResp;
}
namespace velk::dependent_service::terminal {
class TerminalRelationServiceClient;
}
namespace velk::dependent_service::org {
class OrganizationServiceClient;
}
namespace velk::framework::pool {
class Pool;
}
namespace velk::framework::rpc {
template <class SubCode>
class ErrorParser;
}
namespace zel::svc::terminal {
enum ErrorCode : int;
}
namespace zel::svc::org {
enum OrganizationSubErrorCode : int;
}

namespace velk::service {

class TerminalRelationshipService {
 public:
  virtual ~TerminalRelationshipService() = default;

  // The batch operations refuse an empty id or an empty terminal list with 300016 before any call.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchCreateRelationshipWithGroup(
      const Context& ctx, const std::string& group_id, const std::vector<std::string>& terminal_ids) = 0;
  // The backend reports no items: success is always an empty batch result.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchCreateRelationshipWithOrganization(
      const Context& ctx, const std::string& organization_id, const std::vector<std::string>& terminal_ids) = 0;
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchDeleteRelationshipWithGroup(
      const Context& ctx, const std::string& group_id, const std::vector<std::string>& terminal_ids) = 0;
  // No organization test: removing terminals from a vanished organization must still work.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchDeleteRelationshipWithOrganization(
      const Context& ctx, const std::string& organization_id, const std::vector<std::string>& terminal_ids) = 0;
  // Moves every listed terminal to the organization.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchUpdateRelationshipWithOrganization(
      const Context& ctx, const std::vector<std::string>& terminal_ids, const std::string& organization_id) = 0;
  // The single operations send their ids as they come.
  virtual Status DeleteRelationshipWithGroup(const Context& ctx, const std::string& group_id,
                                             const std::string& terminal_id) = 0;
  virtual Status DeleteRelationshipWithOrganization(const Context& ctx, const std::string& organization_id,
                                                    const std::string& terminal_id) = 0;
  // Detaches every terminal from the organization in the background and answers at once; a
  // failed reset is only logged ("tasking execute failed").
  virtual Status ResetRelationshipWithOrganization(const Context& ctx, const std::string& organization_id) = 0;
  virtual Status UpdateRelationshipWithOrganization(const Context& ctx, const std::string& terminal_id,
                                                    const std::string& organization_id) = 0;
};

// Builds the background scheduler of the resets, which lives and is closed with the service.
std::shared_ptr<TerminalRelationshipService> NewTerminalRelationService(
    std::shared_ptr<dependent_service::terminal::TerminalRelationServiceClient> terminalRelationClient,
    std::shared_ptr<dependent_service::org::OrganizationServiceClient> organizationClient,
    const framework::rpc::ErrorParser<zel::svc::terminal::ErrorCode>& terminalErrParser,
    const framework::rpc::ErrorParser<zel::svc::org::OrganizationSubErrorCode>& organizationErrParser,
    std::shared_ptr<framework::pool::Pool> coroutinePool);

}  // namespace velk::service
