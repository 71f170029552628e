#pragma once
// Peripherals (USB devices known by product and vendor id), named peripheral groups, and the
// memberships of peripherals in groups.
//
// Transactions belong to the service, never to the repository. A service whose statements must
// stand or fall together begins a transaction on the pool, takes a copy of the repository bound
// to it and runs every statement of the unit on that copy; returning without Commit rolls back:
//
//   auto begun = db_->Begin();                              // framework::database::DB
//   if (!begun) return Fail(...);
//   std::shared_ptr<framework::database::Tx> tx = std::move(*begun);
//   auto repo = repo_->UseTransaction(tx);                  // statements of `repo` run in `tx`
//   if (auto st = repo->DeleteGroup(ctx, id); !st) return st;   // dropped tx: rolled back
//   ...
//   return tx->Commit();
//
// A copy bound to a transaction is used by one task only and dropped with the transaction.
//
// Every value reaches a statement as a bound parameter. A lookup by key with an empty key finds
// nothing; a delete or update by an empty key changes nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/paging.h"
#include "pkg/entity/peripheral.h"

namespace velk::framework::database {
class ExtContext;
}

namespace velk::repository {

class TerminalPeripheralRepository {
 public:
  virtual ~TerminalPeripheralRepository() = default;

  // A failed statement is code 300001 wrapped with its cause; an insert that meets a unique key
  // (pair of pid and vid, group name, peripheral-group pair) is 300024, 300025 or 300026.
  virtual Status CreatePeripheral(const Context& ctx, const entity::TerminalPeripheral& p) = 0;
  // A missing peripheral is success.
  virtual Status DeletePeripheral(const Context& ctx, const std::string& id) = 0;
  // 300029 when there is no such peripheral.
  virtual Result<entity::TerminalPeripheral> GetPeripheralById(const Context& ctx, const std::string& id) = 0;
  // Without a group filter every peripheral is listed once; with one, once per listed group it
  // belongs to. A paging orders by creation time (then id), oldest first; none lists every row.
  // The count counts exactly what the list lists.
  virtual Result<std::vector<entity::TerminalPeripheral>> ListPeripheralsByFilter(
      const Context& ctx, const entity::TerminalPeripheralFilter* filter, const entity::Paging* paging) = 0;
  virtual Result<int64_t> CountPeripheralsByFilter(const Context& ctx,
                                                   const entity::TerminalPeripheralFilter* filter) = 0;

  virtual Status CreateGroup(const Context& ctx, const entity::TerminalPeripheralGroup& g) = 0;
  // Sets the name and, when not empty, the comment. A missing group is success.
  virtual Status UpdateGroup(const Context& ctx, const entity::TerminalPeripheralGroup& g) = 0;
  // The group row only; see DeleteRelationsByGroupId and DeleteUnsharedPeripheralsOfGroup.
  virtual Status DeleteGroup(const Context& ctx, const std::string& id) = 0;
  // 300030 when there is no such group.
  virtual Result<entity::TerminalPeripheralGroup> GetGroupById(const Context& ctx, const std::string& id) = 0;
  // Exact names; no names: every group.
  virtual Result<std::vector<entity::TerminalPeripheralGroup>> ListGroupsByFilter(
      const Context& ctx, const entity::TerminalPeripheralGroupFilter* filter, const entity::Paging* paging) = 0;
  virtual Result<int64_t> CountGroupsByFilter(const Context& ctx,
                                              const entity::TerminalPeripheralGroupFilter* filter) = 0;

  virtual Status CreateRelation(const Context& ctx, const entity::TerminalPeripheralGroupRelations& r) = 0;
  // The relation's id; 300031 when the pair is not linked.
  virtual Result<std::string> FindRelation(const Context& ctx, const std::string& peripheral_id,
                                           const std::string& group_id) = 0;
  virtual Status DeleteRelation(const Context& ctx, const std::string& id) = 0;
  // Every membership of the group.
  virtual Status DeleteRelationsByGroupId(const Context& ctx, const std::string& group_id) = 0;
  // The group's members of the given source that belong to no other group; run it before the
  // group's relations go.
  virtual Status DeleteUnsharedPeripheralsOfGroup(const Context& ctx, const std::string& group_id,
                                                  entity::PeripheralSourceType source) = 0;

  // A copy whose statements run on `ext` (an open transaction), with the same cache.
  virtual std::shared_ptr<TerminalPeripheralRepository> UseTransaction(
      std::shared_ptr<framework::database::ExtContext> ext) const = 0;
};

}  // namespace velk::repository
