#pragma once
// The terminal users as read from table terminal_user, which is filled outside this server; the
// only column written here is the account's expiry.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/paging.h"
#include "pkg/entity/runtime.h"
#include "pkg/entity/terminal_user.h"

namespace velk::repository {

class TerminalUserRepository {
 public:
  virtual ~TerminalUserRepository() = default;

  // No row: 300080.
  virtual Result<entity::TerminalUser> GetUserById(const Context& ctx, const std::string& id) = 0;
  // In row order; ids without a row are skipped. An empty list reads nothing.
  virtual Result<std::vector<entity::TerminalUser>> BatchGetUserById(const Context& ctx,
                                                                     const std::vector<std::string>& ids) = 0;
  // For each listed id, in list order, the user it names as the table compares ids (its column's
  // collation: "U1 " and "ú1" name u1), or none. An empty list reads nothing.
  virtual Result<std::vector<std::optional<entity::TerminalUser>>> BatchMatchUserById(
      const Context& ctx, const std::vector<std::string>& ids) = 0;
  // No row: 300080. A NULL expiry gives a state without one.
  virtual Result<entity::UserState> GetUserState(const Context& ctx, const std::string& id) = 0;
  // An empty id or a state without an expiry is 300016. Changing no row is no failure.
  virtual Status UpdateUserState(const Context& ctx, const std::string& id, const entity::UserState& state) = 0;
  // The account no longer expires. An empty id is 300016.
  virtual Status DeleteUserState(const Context& ctx, const std::string& id) = 0;

  // Not provided by the table store; each fails with "unimplemented".
  virtual Status AddLoginTerminal(const Context& ctx, const entity::TerminalLoginInfo& info) = 0;
  virtual Result<int64_t> CountTerminalByFilter(const Context& ctx, const entity::LoginTerminalFilter& filter) = 0;
  virtual Result<std::vector<entity::TerminalLoginInfo>> ListLoginTerminalByFilter(
      const Context& ctx, const entity::LoginTerminalFilter& filter, const entity::Paging& paging) = 0;
  virtual Status RemoveLoginTerminal(const Context& ctx, const std::string& devsn, const std::string& username) = 0;
};

}  // namespace velk::repository
