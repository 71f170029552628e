#pragma once
// User groups, kept by the user backend's group service. Each operation is one call of that
// service; nothing is kept here. A failed call comes back as the call's own error (no program
// code: the client sees 300000).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/paging.h"
#include "pkg/entity/terminal_user.h"

namespace velk::entity {
class BatchResp;
}
namespace velk::dependent_service::user {
class GroupServiceClient;
}

namespace velk::service {

class TerminalUserGroupService {
 public:
  virtual ~TerminalUserGroupService() = default;

  virtual Result<entity::TerminalUserGroup> CreateUserGroup(const Context& ctx,
                                                            const entity::CreateTerminalUserGroupDTO& dto) = 0;
  // Without paging the backend applies none. The name filter does not reach the backend, whose
  // query offers no list of names.
  virtual Result<std::pair<std::vector<entity::TerminalUserGroup>, int64_t>> ListUserGroupByFilter(
      const Context& ctx, const std::optional<entity::TerminalUserGroupFilter>& filter,
      const std::optional<entity::Paging>& paging) = 0;
  // One entry per requested group, under its name: a success, or the backend's refusal as 300000.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchCreateUserGroup(
      const Context& ctx, const std::vector<entity::CreateTerminalUserGroupDTO>& dtos) = 0;
  // One success per deleted group, under its name.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchDeletUserGroup(const Context& ctx,
                                                                         const std::vector<std::string>& ids) = 0;
  virtual Status DeleteUserGroup(const Context& ctx, const std::string& id) = 0;
  virtual Result<entity::TerminalUserGroup> GetUserGroupById(const Context& ctx, const std::string& id) = 0;
  // Name and comment; an empty comment clears it.
  virtual Status UpdateUserGroup(const Context& ctx, const entity::UpdateTerminalUserGroupDTO& dto) = 0;
};

std::shared_ptr<TerminalUserGroupService> NewTerminalUserGroupService(
    std::shared_ptr<dependent_service::user::GroupServiceClient> terminalGroupClient);

}  // namespace velk::service
