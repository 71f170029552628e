#pragma once
// Exit-domain tokens, one per device serial (devsn). A token is a credential: implementations
// never write its text to a log line.
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/object_version.h"

namespace velk::repository {

class TerminalExitDomainTokenRepo {
 public:
  virtual ~TerminalExitDomainTokenRepo() = default;

  // Null `token`: the error "create token dto nil". A failed insert (a second token for the same
  // device included) is the SQL client's error.
  virtual Status CreateToken(const Context& ctx, const entity::TerminalExitDomainToken* token) = 0;
  // Deleting a device without a token succeeds; a failed statement is 300001.
  virtual Status DeleteToken(const Context& ctx, const std::string& devsn) = 0;
  // 300064 when the device has no token. The expiry is not checked here.
  virtual Result<entity::TerminalExitDomainToken> GetTokenByDevSn(const Context& ctx, const std::string& devsn) = 0;
  // The tokens expiring strictly before the filter's time, each carrying that time as its expiry.
  virtual Result<std::vector<entity::TerminalExitDomainToken>> ListTokensByFilter(
      const Context& ctx, const entity::TerminalExitDomainTokenFilter& filter) = 0;
  // Null `token`: 300000. Updating a device without a token succeeds and changes nothing.
  virtual Result<entity::TerminalExitDomainToken> UpdateToken(const Context& ctx,
                                                              const entity::TerminalExitDomainToken* token) = 0;
};

}  // namespace velk::repository
