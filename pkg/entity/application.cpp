/*
 * Checks the input for a new application and answers every failure with the same error code.
 */
#include "pkg/entity/application.h"

#include "pkg/entity/error_code.h"

namespace velk::entity {

Status CreateApplicationDTO::Validate() const {
  if (Name.empty() || CreateByUserName.empty() || ApiInterfaceIds.empty()) {
    return Fail(BadRequestApplicationParamIncorrect);
  }
  // Has to come before the next line, which dereferences the optional.
  if (!AuthorizationExpireOption) return Fail(BadRequestApplicationParamIncorrect);
  // NeverExpire is enough by itself; ExpireTime may then be blank.
  if (AuthorizationExpireOption->NeverExpire || !AuthorizationExpireOption->ExpireTime.empty()) return {};
  return Fail(BadRequestApplicationParamIncorrect);
}

}  // namespace velk::entity
