#pragma once
// The object versions of the policies, over the object-version repository, adding no rule of its
// own: arguments, results and errors pass through unchanged.
#include <memory>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/object_version.h"

namespace velk::repository {
class ObjectVersionRepository;
}

namespace velk::service {

class ObjectVersionManagementService {
 public:
  virtual ~ObjectVersionManagementService() = default;

  // One create per record, in order; the first failure ends the loop and earlier records stay.
  virtual Status BatchCreateVersion(const Context& ctx, const std::vector<entity::ObjectVersion>& versions) = 0;
  virtual Status BatchDeleteVersionById(const Context& ctx, const std::vector<std::string>& ids) = 0;
  virtual Result<std::vector<entity::ObjectVersion>> BatchGetVersionById(const Context& ctx,
                                                                         const std::vector<std::string>& ids) = 0;
  // One stamp per DTO, in order; the first failure ends the loop and earlier stamps stay.
  virtual Status BatchUpdateVersionById(const Context& ctx,
                                        const std::vector<entity::UpdateObjectVersionDTO>& dtos) = 0;
  virtual Status CreateVersion(const Context& ctx, const entity::ObjectVersion& version) = 0;
  virtual Status DeleteVersionById(const Context& ctx, const std::string& id) = 0;
  virtual Result<entity::ObjectVersion> GetVersionById(const Context& ctx, const std::string& id) = 0;
  // Stamps the existing version dto.Id with dto.Version; 300001 when no such version exists.
  virtual Status UpdateVersionById(const Context& ctx, const entity::UpdateObjectVersionDTO& dto) = 0;
};

std::shared_ptr<ObjectVersionManagementService> NewObjectVersionManagementService(
    std::shared_ptr<repository::ObjectVersionRepository> repository);

}  // namespace velk::service
