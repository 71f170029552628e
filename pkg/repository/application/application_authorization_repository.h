#pragma once
// The local rows of registered applications (table application_authorization). The application
// itself, with its key and secret, lives in the application backend under the same id. Every
// statement commits on its own; only the read by id is cached.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/application.h"
#include "pkg/entity/paging.h"

namespace velk::framework::database {
class ExtContext;
}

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
  // Whether the table holds a row of that id now, read past the cache.
  virtual Result<bool> HasApplication(const Context& ctx, const std::string& id) = 0;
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
  // A copy whose statements run on `ext` (a transaction, or one session that holds a lock);
  // cache work takes effect at once.
  virtual std::shared_ptr<ApplicationAuthorizationRepository> UseTransaction(
      std::shared_ptr<framework::database::ExtContext> ext) const = 0;
};

}  // namespace velk::repository
