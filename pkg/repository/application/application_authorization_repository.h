#pragma once
// The local rows of registered applications (table application_authorization). The application
// itself, with its key and secret, lives in the application backend under the same id. Every
// statement commits on its own; only the read by id is cached.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/application.h"
#include "pkg/entity/paging.h"

namespace velk::repository {

class ApplicationAuthorizationRepository {
 public:
  virtual ~ApplicationAuthorizationRepository() = default;

  // A failed statement is the driver's error, with no program code.
  virtual Status CreateApplication(const Context& ctx, const entity::Application& app) = 0;
  // Ids without a row are no error; an empty list fails with 300001.
  virtual Status DeleteApplication(const Context& ctx, const std::vector<std::string>& ids) = 0;
  // 300086 without a row; cached for 60 s.
  virtual Result<entity::Application> GetApplication(const Context& ctx, const std::string& id) = 0;
  // Exact match; 300086 without a row.
  virtual Result<entity::Application> GetApplicationByName(const Context& ctx, const std::string& name) = 0;
  // A paging with a non-zero limit orders by creation time; otherwise every matching row, unordered.
  virtual Result<std::vector<entity::Application>> ListApplicationByFilter(const Context& ctx,
                                                                           const entity::ApplicationFilter* filter,
                                                                           const entity::Paging* paging) = 0;
  virtual Result<int64_t> CountApplicationByFilter(const Context& ctx, const entity::ApplicationFilter* filter) = 0;
  // The row as it is afterwards; absent (and no error) when it cannot be read back.
  virtual Result<std::optional<entity::Application>> UpdateApplication(const Context& ctx,
                                                                       const entity::UpdateApplicationDTO& dto) = 0;
};

}  // namespace velk::repository
