#pragma once
// The register of peripherals, peripheral groups and memberships, kept in the server's own
// database. The service validates (one code per rule), mints ids and creation times, runs batches
// item by item, and owns the one transaction of the area: deleting a group.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/paging.h"
#include "pkg/entity/peripheral.h"

namespace velk::framework::idgen {
class IDGenerator;
}
namespace velk::framework::database {
class DB;
}
namespace velk::repository {
class TerminalPeripheralRepository;
}

namespace velk::service {

// A failed statement is the repository's code 300001, never a "not found" or "already exists".
class TerminalPeripheralServicve {
 public:
  virtual ~TerminalPeripheralServicve() = default;

  // 300016 for an empty list; otherwise every item is tried, keyed by PID followed by VID.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchCreatePeripheral(
      const Context& ctx, std::vector<entity::TerminalPeripheral> items) = 0;
  // 300016 for an empty list; keyed by peripheral id.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchCreateRelations(
      const Context& ctx, const std::vector<entity::TerminalPeripheralGroupRelations>& items) = 0;
  // 300016 for an empty list; keyed by peripheral id.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchDeletePeripheral(const Context& ctx,
                                                                           const std::vector<std::string>& ids) = 0;
  // Keyed by relation id; an empty list is an empty result.
  virtual Result<std::shared_ptr<entity::BatchResp>> BatchDeleteRelation(const Context& ctx,
                                                                         const std::vector<std::string>& ids) = 0;
  // The group with its new id and creation time.
  virtual Result<entity::TerminalPeripheralGroup> CreateGroup(const Context& ctx,
                                                              entity::TerminalPeripheralGroup group) = 0;
  // The peripheral with its new id and creation time; other fields are stored as given.
  virtual Result<entity::TerminalPeripheral> CreatePeripheral(const Context& ctx, entity::TerminalPeripheral p) = 0;
  virtual Result<entity::TerminalPeripheralGroupRelations> CreateRelation(
      const Context& ctx, const entity::TerminalPeripheralGroupRelations& r) = 0;
  // In one transaction: the group, its members created through the API that belong to no other
  // group, and all its memberships. A group that does not exist is success (its left-over
  // memberships still go).
  virtual Status DeleteGroup(const Context& ctx, const std::string& group_id) = 0;
  // The peripheral row only; a missing one is success.
  virtual Status DeletePeripheral(const Context& ctx, const std::string& id) = 0;
  virtual Status DeleteRelation(const Context& ctx, const std::string& peripheral_id, const std::string& group_id) = 0;
  virtual Result<bool> ExistPeripheralByPidVid(const Context& ctx, const std::string& pid, const std::string& vid) = 0;
  virtual Result<entity::TerminalPeripheralGroup> GetGroupById(const Context& ctx, const std::string& id) = 0;
  virtual Result<entity::TerminalPeripheral> GetPeripheralById(const Context& ctx, const std::string& id) = 0;
  // The page and the total over all pages.
  virtual Result<std::pair<std::vector<entity::TerminalPeripheralGroup>, int64_t>> ListGroupsByFilter(
      const Context& ctx, const entity::TerminalPeripheralGroupFilter* filter, const entity::Paging* paging) = 0;
  virtual Result<std::pair<std::vector<entity::TerminalPeripheral>, int64_t>> ListPeripheralsByFilter(
      const Context& ctx, const entity::TerminalPeripheralFilter* filter, const entity::Paging* paging) = 0;
  // Renames (and, with a comment, re-comments) a group; keeping the stored name needs no check.
  virtual Status UpdateGroup(const Context& ctx, const entity::TerminalPeripheralGroup& group) = 0;
};

// `db` begins the transactions the service owns; `repo` runs on the pool otherwise.
std::shared_ptr<TerminalPeripheralServicve> NewTerminalPeripheralService(
    std::shared_ptr<framework::idgen::IDGenerator> id_generator,
    std::shared_ptr<repository::TerminalPeripheralRepository> repo, std::shared_ptr<framework::database::DB> db);

}  // namespace velk::service
