#pragma once
// The redirect policies (source URL -> target URL) of terminal users. They live in the identity
// server, which applies them; this service only writes them there and keeps no copy.
#include <memory>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/terminal_user.h"

namespace velk::dependent_service::authorization {
class QuillServerClient;
}

namespace velk::service {

// User ids and redirects go to the identity server unchanged: order and duplicates kept.
class UserRedirectManagementService {
 public:
  virtual ~UserRedirectManagementService() = default;
  // Replaces the redirects of every listed user by the given list.
  virtual Status BatchUpdateUserRedirect(const Context& ctx, const std::vector<std::string>& user_ids,
                                         const std::vector<entity::UserRedirect>& redirects) = 0;
  // Sends the ids with no redirect, which clears them.
  virtual Status BatchDeleteUserRedirect(const Context& ctx, const std::vector<std::string>& user_ids) = 0;
};

std::shared_ptr<UserRedirectManagementService> NewUserRedirectManagementService(
    std::shared_ptr<dependent_service::authorization::QuillServerClient> quill_server_client);

}  // namespace velk::service
