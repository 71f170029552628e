#pragma once
// Terminal groups. They belong to the terminal backend: every operation is one call of its group
// service, and the server keeps, caches and checks nothing itself. A failed call comes back as
// one program error code (ParseTerminalProtoErr); items a batch refuses are no failure of the
// operation but entries of its batch result.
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
namespace velk::dependent_service::terminal {
class TerminalGroupServiceClient;
}
namespace velk::framework::rpc {
template <class SubCode>
class ErrorParser;
}
namespace zel::svc::terminal {
enum ErrorCode : int;
}

namespace velk::service {

class TerminalGroupService {
 public:
  virtual ~TerminalGroupService() = default;

  // Only the name and the comment of each group reach the backend. No batch result when the
  // backend sent none.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchCreateGroup(
      const Context& ctx, const std::vector<entity::CreateTermianlGroupDTO>& groups) = 0;
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchDeleteGroup(const Context& ctx,
                                                                      const std::vector<std::string>& ids) = 0;
  // In the backend's order.
  virtual Result<std::vector<entity::TerminalGroup>> BatchGetGroupById(const Context& ctx,
                                                                       const std::vector<std::string>& ids) = 0;
  // A successful answer without a group gives no group.
  virtual Result<std::optional<entity::TerminalGroup>> CreateGroup(const Context& ctx,
                                                                   const entity::CreateTermianlGroupDTO& dto) = 0;
  virtual Status DeleteGroup(const Context& ctx, const std::string& id) = 0;
  virtual Result<std::optional<entity::TerminalGroup>> GetGroupById(const Context& ctx, const std::string& id) = 0;
  virtual Result<std::optional<entity::TerminalGroup>> GetGroupByName(const Context& ctx,
                                                                      const std::string& name) = 0;
  // One page and the number of groups matching over all pages. No filter or no paging: none is
  // sent; the filter's id condition has no place in the backend's filter.
  virtual Result<std::pair<std::vector<entity::TerminalGroup>, int64_t>> ListGroupByFilter(
      const Context& ctx, const std::optional<entity::TerminalGroupFilter>& filter,
      const std::optional<entity::Paging>& paging) = 0;
  // Name and comment are both sent, an empty comment included.
  virtual Result<std::optional<entity::TerminalGroup>> UpdateGroup(const Context& ctx,
                                                                   const entity::UpdateTerminalGroupDTO& dto) = 0;
};

std::shared_ptr<TerminalGroupService> NewTerminalGroupService(
    std::shared_ptr<dependent_service::terminal::TerminalGroupServiceClient> terminalGroupClient,
    const framework::rpc::ErrorParser<zel::svc::terminal::ErrorCode>& terminalErrParser);

}  // namespace velk::service
