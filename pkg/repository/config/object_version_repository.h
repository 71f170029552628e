#pragma once
// The current version of each versioned policy per object, keyed "<version type>:<object type>:<object id>",
// with a one-hour cache copy of each recently used version.
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/object_version.h"

namespace velk::repository {

class ObjectVersionRepository {
 public:
  virtual ~ObjectVersionRepository() = default;

  virtual Status BatchDeleteVersionById(const Context& ctx, const std::vector<std::string>& ids) = 0;
  // Cached versions first, in the order asked, then the others as the table lists them; unknown
  // ids are left out.
  virtual Result<std::vector<entity::ObjectVersion>> BatchGetVersionById(const Context& ctx,
                                                                         const std::vector<std::string>& ids) = 0;
  virtual Status CreateVersion(const Context& ctx, const entity::ObjectVersion& version) = 0;
  virtual Status DeleteVersionById(const Context& ctx, const std::string& id) = 0;
  // 300001 when no row has the id.
  virtual Result<entity::ObjectVersion> GetVersionById(const Context& ctx, const std::string& id) = 0;
  // Sets the content of an existing row; 300001 when no row has the id (a row is never created).
  virtual Status UpdateVersionById(const Context& ctx, const std::string& id, const std::string& content) = 0;
};

}  // namespace velk::repository
