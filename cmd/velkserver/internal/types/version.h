#pragma once
// Records of the policy-version route ("/api/v2/version").
#include <string>

#include "cmd/velkserver/internal/types/shared.h"

namespace velk::types {

// The policy version a terminal reports holding.
struct UpdateTerminalPolicyVersionRequest {
  std::string devsn;
  std::string version_content;
  using S = UpdateTerminalPolicyVersionRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("devsn", &S::devsn), rec::Field("version_content", &S::version_content));
};
struct UpdateTerminalPolicyVersionResponse : EmptyRecord {};

}  // namespace velk::types
