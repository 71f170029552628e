#pragma once
// Which user groups and which organization a terminal user belongs to, as the terminal-user
// backend keeps them. Users are always named to the backend by their user id.
//
// A single allocation's failure becomes one program code. A batch call's failure comes back as the
// backend's own error (the client sees 300000); users the backend refuses inside a successful
// batch are the entries of its batch result (failures only), not a failure of the operation.
#include <memory>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"

namespace velk::entity {
class BatchResp;
}
namespace velk::dependent_service::user {
class TerminalUserServiceClient;
}
namespace velk::framework::rpc {
template <class SubCode>
class ErrorParser;
}
namespace zel::svc::terminal_user {
enum ErrCode : int;
}

namespace velk::service {

class TerminalUserRelationshipService {
 public:
  virtual ~TerminalUserRelationshipService() = default;

  virtual Status CreateRelationshipWithGroup(const Context& ctx, const std::string& group_id,
                                             const std::string& user_id) = 0;
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchCreateRelationshipWithGroup(
      const Context& ctx, const std::string& group_id, const std::vector<std::string>& user_ids) = 0;
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchCreateRelationshipWithOrganization(
      const Context& ctx, const std::string& organization_id, const std::vector<std::string>& user_ids) = 0;
  virtual Status DeleteRelationshipWithGroup(const Context& ctx, const std::string& group_id,
                                             const std::string& user_id) = 0;
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchDeleteRelationshipWithGroup(
      const Context& ctx, const std::string& group_id, const std::vector<std::string>& user_ids) = 0;

  // Not offered by this server: every call fails.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchDeleteRelationshipWithOrganization(
      const Context& ctx, const std::string& organization_id, const std::vector<std::string>& user_ids) = 0;
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchUpdateRelationshipWithOrganization(
      const Context& ctx, const std::vector<std::string>& user_ids, const std::string& organization_id) = 0;
  virtual Status DeleteRelationshipWithOrganization(const Context& ctx, const std::string& organization_id,
                                                    const std::string& user_id) = 0;
  virtual Status UpdateRelationshipWithOrganization(const Context& ctx, const std::string& user_id,
                                                    const std::string& organization_id) = 0;
  virtual Status ResetRelationshipWithOrganization(const Context& ctx, const std::string& organization_id) = 0;
};

std::shared_ptr<TerminalUserRelationshipService> NewTerminalUserRelationService(
    std::shared_ptr<dependent_service::user::TerminalUserServiceClient> terminalUserClient,
    const framework::rpc::ErrorParser<zel::svc::terminal_user::ErrCode>& terminalUserErrParser);

}  // namespace velk::service
