#pragma once
// The local record of which interfaces each application is granted
// (table api_interface_application_relation). Every statement commits on its own.
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"

namespace velk::repository {

class ApplicationRelationRepository {
 public:
  virtual ~ApplicationRelationRepository() = default;

  // In the database's order; nothing granted is an empty list. A failed query is 300001.
  virtual Result<std::vector<std::string>> GetApiInterfaceByApplicationId(const Context& ctx,
                                                                          const std::string& application_id) = 0;
  virtual Result<std::vector<std::string>> GetApplicationByApiInterfaceId(const Context& ctx,
                                                                          const std::string& api_interface_id) = 0;
};

}  // namespace velk::repository
