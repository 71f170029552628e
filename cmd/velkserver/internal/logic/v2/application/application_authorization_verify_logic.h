#pragma once
#include <string>

#include "cmd/velkserver/internal/logic/logic.h"

namespace velk::logic::application {

// The reverse proxy's question for each call of a registered application.
class ApplicationAuthorizationVerifyLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Status ApplicationAuthorizationVerify(const std::string& api_path, const std::string& api_method,
                                        const std::string& app_id, const std::string& secret_key);
};

}  // namespace velk::logic::application
