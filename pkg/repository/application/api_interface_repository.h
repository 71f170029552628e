#pragma once
// The API-interface catalogue (table api_interface) and the interface groups
// (table api_interface_group), with a short-lived per-id copy of each in the shared cache.
//
// Codes at the head of a failure: 300084 for a missing interface, 300088 for a missing group,
// 300001 for a failed statement, 300016 for an empty id list where one is refused. A create or
// count that fails carries no code.
#include <cstdint>
#include <memory>
#include <set>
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

class ApiInterfaceRepository {
 public:
  virtual ~ApiInterfaceRepository() = default;

  // ---- interfaces ----
  // Null `api`: "incorrect ApiInterface: Nil". Clears the id's cache key once stored.
  virtual Status CreateApiInterface(const Context& ctx, const entity::ApiInterface* api) = 0;
  // Database first; a row found is cached for 120 s. An empty id finds nothing.
  virtual Result<entity::ApiInterface> GetApiInterfaceById(const Context& ctx, const std::string& id) = 0;
  virtual Result<entity::ApiInterface> GetApiInterfaceByName(const Context& ctx, const std::string& name) = 0;
  virtual Result<entity::ApiInterface> GetApiInterface(const Context& ctx, const std::string& api_path,
                                                       const std::string& api_method) = 0;
  // The cached entities first, in the order of `ids`, then the rows read for the misses; ids found
  // nowhere are left out. An empty list gives an empty list.
  virtual Result<std::vector<entity::ApiInterface>> BatchGetApiInterfaceById(const Context& ctx,
                                                                             const std::vector<std::string>& ids) = 0;
  // Which of `ids` have a row, read from the database alone, in one statement (the caller keeps the
  // list to a size one statement carries).
  virtual Result<std::set<std::string>> StoredApiInterfaceIds(const Context& ctx,
                                                              const std::vector<std::string>& ids) = 0;
  // Either may be absent; no paging (or a limit of 0) reads every match.
  virtual Result<std::vector<entity::ApiInterface>> ListApiInterfaceByFilter(const Context& ctx,
                                                                             const entity::ApiInterfaceFilter* filter,
                                                                             const entity::Paging* paging) = 0;
  virtual Result<int64_t> CountApiInterfaceByFilter(const Context& ctx, const entity::ApiInterfaceFilter* filter) = 0;
  // The interfaces granted to the application that still exist.
  virtual Result<std::vector<entity::ApiInterface>> ListApiInterfaceByApplicationId(const Context& ctx,
                                                                                    const std::string& application_id,
                                                                                    const entity::Paging& paging) = 0;
  // Counts the application's grant rows, also those whose interface is gone.
  virtual Result<int64_t> CountApiInterfaceByApplicationId(const Context& ctx, const std::string& application_id) = 0;
  // Writes the DTO's given fields that differ from `current` (the row as just read) and patches
  // `current` with them, also when the statement then fails.
  virtual Status UpdateApiInterface(const Context& ctx, entity::ApiInterface& current,
                                    const entity::UpdateApiInterfaceDTO& dto) = 0;
  // Moves editable interfaces into the group; system rows keep theirs.
  virtual Status UpdateApiInterfaceByGroupId(const Context& ctx, const std::string& group_id,
                                             const std::vector<std::string>& ids) = 0;
  // Deletes editable interfaces only; every id's cache key is cleared first.
  virtual Status DeleteApiInterface(const Context& ctx, const std::vector<std::string>& ids) = 0;
  // A copy whose statements run on `ext` (an open transaction); cache work takes effect at once.
  virtual std::shared_ptr<ApiInterfaceRepository> UseTransaction(
      std::shared_ptr<framework::database::ExtContext> ext) const = 0;

  // ---- interface groups ----
  // Null `group`: "incorrect ApiInterface: Nil". Clears the id's cache key once stored.
  virtual Status CreateApiInterfaceGroup(const Context& ctx, const entity::ApiInterfaceGroup* group) = 0;
  // The cache first; a row read from the database is cached for 120 s.
  virtual Result<entity::ApiInterfaceGroup> GetApiInterfaceGroup(const Context& ctx, const std::string& id) = 0;
  virtual Result<entity::ApiInterfaceGroup> GetApiInterfaceGroupByName(const Context& ctx,
                                                                       const std::string& name) = 0;
  // Cached groups first, then the rows read for the misses; an empty list is 300016.
  virtual Result<std::vector<entity::ApiInterfaceGroup>> BatchGetApiInterfaceGroup(
      const Context& ctx, const std::vector<std::string>& ids) = 0;
  // Either may be absent; no paging (or a limit of 0) reads every match.
  virtual Result<std::vector<entity::ApiInterfaceGroup>> ListApiInterfaceGroupByFilter(
      const Context& ctx, const entity::ApiInterfaceGroupFilter* filter, const entity::Paging* paging) = 0;
  // A failure carries no code and gives -1.
  virtual Result<int64_t> CountApiInterfaceGroupByFilter(const Context& ctx,
                                                         const entity::ApiInterfaceGroupFilter* filter) = 0;
  // Writes the DTO's name, comment and editable flag where they differ from `current` (the group as
  // just read) and patches `current` with them; system groups (editable 0) are never changed.
  virtual Status UpdateApiInterfaceGroup(const Context& ctx, entity::ApiInterfaceGroup& current,
                                         const entity::UpdateApiInterfaceGroupDTO& dto) = 0;
  // Deletes editable groups only; every id's key is cleared first. An empty list is 300016. The
  // interfaces of a deleted group keep its id.
  virtual Status DeleteApiInterfaceGroup(const Context& ctx, const std::vector<std::string>& ids) = 0;
};

}  // namespace velk::repository
