/*
 * Manages terminal peripherals, their groups and the relations that link the two, on top of a
 * repository. An operation checks its arguments, looks up duplicates or missing rows where that
 * matters, and only then writes; new rows get their id and creation time here, whatever the caller
 * filled in. The batch methods work item by item and collect the outcomes in a BatchResp, so one
 * refused item does not fail the others. Deleting a group takes several writes and therefore runs
 * in a transaction, on a copy of the repository bound to it. The repository and the id generator
 * must not be null, while a missing database handle makes only group deletion fail.
 */
#include "pkg/service/peripheral/terminal_peripheral_service.h"

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "framework/database/database.h"
#include "framework/idgen/idgen.h"
#include "framework/logger/logger.h"
#include "framework/logger/operation_log.h"
#include "pkg/entity/error_code.h"
#include "pkg/repository/peripheral/peripheral_repository.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace db = framework::database;
using entity::TerminalPeripheral;
using entity::TerminalPeripheralGroup;
using entity::TerminalPeripheralGroupRelations;

// ---- log fields ---------------------------------------------------------------------------------

std::string ListText(const std::vector<std::string>& items) {
  // Items are separated by a space: "a" and "b" give [a b], and an empty list gives []. Meant for
  // log lines only, since an item that contains a space reads like two.
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

// The create methods build such attributes on entry, so the logged Id and CreateAt are the
// caller's values, not the ones assigned later.
lg::Attr PeripheralAttr(std::string key, const TerminalPeripheral& p) {
  return lg::Group(
      std::move(key),
      {lg::String("Id", p.Id), lg::String("PID", p.PID), lg::String("VID", p.VID),
       lg::String("RegisterCode", p.RegisterCode), lg::String("Hostname", p.Hostname), lg::String("Brand", p.Brand),
       lg::String("Manufacturer", p.Manufacturer), lg::String("Comment", p.Comment),
       lg::Int("SourceType", static_cast<int64_t>(p.SourceType)), lg::String("CreateAt", p.CreateAt.FormatDateTime())});
}

lg::Attr GroupAttr(std::string key, const TerminalPeripheralGroup& g) {
  return lg::Group(std::move(key),
                   {lg::String("Id", g.Id), lg::String("Name", g.Name), lg::String("Comment", g.Comment),
                    lg::String("CreateAt", g.CreateAt.FormatDateTime())});
}

// Logs the relation as the caller passed it; CreateRelation stores a new one that takes over only
// the two linked ids.
lg::Attr RelationAttr(std::string key, const TerminalPeripheralGroupRelations& r) {
  return lg::Group(std::move(key),
                   {lg::String("Id", r.Id), lg::String("GroupId", r.GroupId),
                    lg::String("PeripheralId", r.PeripheralId), lg::String("CreateAt", r.CreateAt.FormatDateTime())});
}

// A null filter is logged as text, which keeps it apart from a filter that is present but has
// empty fields.
lg::Attr FilterAttr(const entity::TerminalPeripheralFilter* f) {
  if (f == nullptr) return lg::String("filter", "<nil>");
  return lg::Group("filter", {lg::String("PID", f->PID), lg::String("VID", f->VID),
                              lg::String("GroupIdFilter", ListText(f->GroupIdFilter))});
}

// The argument's type picks between the two overloads; both use the same key and the same text for
// null.
lg::Attr FilterAttr(const entity::TerminalPeripheralGroupFilter* f) {
  if (f == nullptr) return lg::String("filter", "<nil>");
  return lg::Group("filter", {lg::String("GroupNameFilter", ListText(f->GroupNameFilter))});
}

// ---- errors -------------------------------------------------------------------------------------

// Code 300001 with its cause, for failures of the transaction itself.
Error DatabaseFailed(const Error& cause) {
  const Error code = entity::ServerInternalDatabaseOperatorFailed.Err();
  // The text reads as the code's text, a colon and the cause's text. Both errors are also attached
  // as causes, so the code and the original failure stay available to the caller.
  return Error::WithCauses(code.Text() + ": " + cause.Text(), {code, cause});
}

class TerminalPeripheralService final : public TerminalPeripheralServicve {
 public:
  TerminalPeripheralService(std::shared_ptr<framework::idgen::IDGenerator> id_generator,
                            std::shared_ptr<repository::TerminalPeripheralRepository> repo, std::shared_ptr<db::DB> db)
      : logger_(lg::Default().With({lg::String("service", "terminalPeripheralService")})),
        id_generator_(std::move(id_generator)),
        repo_(std::move(repo)),
        db_(std::move(db)) {}

  // An empty list is refused as a bad request instead of giving an empty batch. Items are created
  // in order, each with its own duplicate check, so when the same PID and VID appear twice, the
  // second item meets the row of the first and is refused.
  Result<std::shared_ptr<entity::BatchResp>> BatchCreatePeripheral(const Context& ctx,
                                                                   std::vector<TerminalPeripheral> items) override {
    auto log = Method("BatchCreatePeripheral");
    log.Debug("batch create terminal peripheral start");
    if (items.empty()) return Fail(entity::BadRequestParameter);
    auto batch = entity::NewBatchResp();
    for (size_t i = 0; i < items.size(); ++i) {
      // Asked before each item with the number still to do: for three items it gets 3, then 2,
      // then 1. When it says no, the loop ends, and the items not reached have no entry in the
      // batch, which is still returned as a success.
      if (!lg::MoreItems(ctx, log.Logger(), items.size() - i)) break;
      auto& item = items[i];
      // Must be built before the item is moved into CreatePeripheral, as the moved-from strings
      // can no longer be relied on. PID "12" and VID "34" give the key "1234".
      std::string key = item.PID + item.VID;
      auto created = CreatePeripheral(ctx, std::move(item));
      // An empty Error tests false and stands for success, so each item reached adds one result,
      // failed or not.
      Error err = created ? Error() : created.error();
      if (err) log.Error("call repository BatchCreatePeripheral error:" + err.Text());
      batch->AddResult(key, err);
    }
    return batch;
  }

  // Runs CreateRelation for each item, with all its lookups, so an item naming an unknown
  // peripheral or group fails alone.
  Result<std::shared_ptr<entity::BatchResp>> BatchCreateRelations(
      const Context& ctx, const std::vector<TerminalPeripheralGroupRelations>& items) override {
    auto log = Method("BatchCreateRelations");
    log.Debug("batch create peripheral group relations start");
    if (items.empty()) return Fail(entity::BadRequestParameter);
    auto batch = entity::NewBatchResp();
    for (size_t i = 0; i < items.size(); ++i) {
      if (!lg::MoreItems(ctx, log.Logger(), items.size() - i)) break;
      const auto& item = items[i];
      auto created = CreateRelation(ctx, item);
      Error err = created ? Error() : created.error();
      if (err) log.Error("call repository BatchCreateRelations error:" + err.Text());
      // Recorded under the peripheral id from the request, because an item that failed has no
      // relation id to report.
      batch->AddResult(item.PeripheralId, err);
    }
    return batch;
  }

  // Each id goes through DeletePeripheral in a call of its own and not in a shared transaction, so
  // deletions that succeeded stay when a later one fails.
  Result<std::shared_ptr<entity::BatchResp>> BatchDeletePeripheral(const Context& ctx,
                                                                   const std::vector<std::string>& ids) override {
    auto log = Method("BatchDeletePeripheral", {lg::String("peripheralIds", ListText(ids))});
    log.Debug("batch delete terminal peripheral start");
    if (ids.empty()) return Fail(entity::BadRequestParameter);
    auto batch = entity::NewBatchResp();
    for (size_t i = 0; i < ids.size(); ++i) {
      if (!lg::MoreItems(ctx, log.Logger(), ids.size() - i)) break;
      const auto& id = ids[i];
      auto st = DeletePeripheral(ctx, id);
      Error err = st ? Error() : st.error();
      if (err) log.Error("call t.DeletePeripheral error:" + err.Text());
      batch->AddResult(id, err);
    }
    return batch;
  }

  // The ids are those of relation rows, the same kind that FindRelation returns, not those of
  // peripherals. An empty list gives an empty batch here.
  Result<std::shared_ptr<entity::BatchResp>> BatchDeleteRelation(const Context& ctx,
                                                                 const std::vector<std::string>& ids) override {
    auto log = Method("BatchDeleteRelation", {lg::String("peripheralIds", ListText(ids))});
    log.Debug("batch delete peripheral group relation start");
    auto batch = entity::NewBatchResp();
    for (size_t i = 0; i < ids.size(); ++i) {
      if (!lg::MoreItems(ctx, log.Logger(), ids.size() - i)) break;
      const auto& id = ids[i];
      // Goes straight to the repository, because this class's own DeleteRelation takes a
      // peripheral and group pair instead of a relation id.
      auto st = repo_->DeleteRelation(ctx, id);
      Error err = st ? Error() : st.error();
      if (err) log.Error("call repository DeleteRelation error:" + err.Text());
      batch->AddResult(id, err);
    }
    return batch;
  }

  // Takes the group by value, completes that copy and returns it, so the caller learns the new id
  // from the result.
  Result<TerminalPeripheralGroup> CreateGroup(const Context& ctx, TerminalPeripheralGroup group) override {
    auto log = Method("CreateGroup", {GroupAttr("peripheralGroup", group)});
    log.Debug("create terminal peripheral group start");
    if (group.Name.empty()) return Fail(entity::BadRequestGroupNameIsRequired);
    // Three outcomes are kept apart: the lookup failed and its error is returned, the name is in
    // use and the group is refused, or the name is free and creation goes on.
    if (auto taken = NameTaken(ctx, group.Name); !taken) {
      log.Error("call repository CreateGroup error:" + taken.error().Text());
      return Fail(taken.error());
    } else if (*taken) {
      return Fail(entity::EntityPeripheralGroupAlreadyExist);
    }
    // Replaces whatever id and creation time the caller sent. Done after the checks, so a refused
    // group uses up no id.
    group.Id = NewId();
    group.CreateAt = framework::utils::Time::Now();
    if (auto st = repo_->CreateGroup(ctx, group); !st) {
      log.Error("call repository CreateGroup error:" + st.error().Text());
      return Fail(st.error());
    }
    return group;
  }

  // The required fields are checked before the database is asked. PID and VID come first, so a
  // peripheral lacking both a PID and a brand is refused for the PID.
  Result<TerminalPeripheral> CreatePeripheral(const Context& ctx, TerminalPeripheral p) override {
    auto log = Method("CreatePeripheral", {PeripheralAttr("peripheral", p)});
    log.Debug("create terminal peropheral start");
    if (p.PID.empty() || p.VID.empty()) return Fail(entity::BadRequestPIDVIDIsRequired);
    if (p.Brand.empty()) return Fail(entity::BadRequestBrandIsRequired);
    auto exists = ExistPeripheralByPidVid(ctx, p.PID, p.VID);
    // A failed lookup ends the method with its own error, so it cannot be taken for a peripheral
    // that does not exist yet.
    if (!exists) return Fail(exists.error());
    if (*exists) return Fail(entity::EntityPeripheralAlreadyExist);
    p.Id = NewId();
    p.CreateAt = framework::utils::Time::Now();
    if (auto st = repo_->CreatePeripheral(ctx, p); !st) {
      log.Error("call repository CreatePeripheral error:" + st.error().Text());
      return Fail(st.error());
    }
    return p;
  }

  // Links an existing peripheral to an existing group, at most once per pair as far as the lookup
  // tells. Both rows are looked up first, so a missing one gives its own code instead of a
  // relation that points nowhere.
  Result<TerminalPeripheralGroupRelations> CreateRelation(const Context& ctx,
                                                          const TerminalPeripheralGroupRelations& r) override {
    auto log = Method("CreateRelation", {RelationAttr("data", r)});
    log.Debug("create peripheral group relation start");
    if (r.PeripheralId.empty()) return Fail(entity::BadRequestPeripheralIdIsRequired);
    // The lookups answer 300029 and 300030 for a missing row, 300001 for a failed statement.
    if (auto p = repo_->GetPeripheralById(ctx, r.PeripheralId); !p) return Fail(p.error());
    // Checked only after the peripheral was found, so a request with an unknown peripheral and an
    // empty group id reports the peripheral.
    if (r.GroupId.empty()) return Fail(entity::BadRequestGroupIdIsRequired);
    if (auto g = repo_->GetGroupById(ctx, r.GroupId); !g) return Fail(g.error());
    // A found id means the pair is already linked and is refused. The "not exist" error is the
    // normal case here and lets creation go on, as does an empty id. Other errors are returned,
    // since they say nothing about whether the link exists.
    if (auto found = repo_->FindRelation(ctx, r.PeripheralId, r.GroupId); found) {
      if (!found->empty()) return Fail(entity::EntityPeripheralGroupRelationAlreadyExist);
    } else if (!found.error().Is(entity::EntityPeripheralGroupRelationNotExist)) {
      return Fail(found.error());
    }
    // Filled by position in the order id, group, peripheral, time. The first three are strings, so
    // swapping them would still compile but store a wrong link.
    TerminalPeripheralGroupRelations rel{NewId(), r.GroupId, r.PeripheralId, framework::utils::Time::Now()};
    if (auto st = repo_->CreateRelation(ctx, rel); !st) {
      log.Error("call repository CreateRelation error:" + st.error().Text());
      return Fail(st.error());
    }
    return rel;
  }

  // The status passes through unchanged: a failed step keeps the repository's own error, while a
  // failed begin or commit carries the database code.
  Status DeleteGroup(const Context& ctx, const std::string& group_id) override {
    auto log = Method("DeleteGroup", {lg::String("group_id", group_id)});
    log.Debug("delete terminal peripheral group start");
    if (group_id.empty()) return Fail(entity::BadRequestGroupIdIsRequired);
    // The members must be judged while the group's memberships still exist.
    auto st = InTransaction(ctx, [&](repository::TerminalPeripheralRepository& repo) -> Status {
      if (auto s = repo.DeleteGroup(ctx, group_id); !s) return s;
      if (auto s = repo.DeleteUnsharedPeripheralsOfGroup(ctx, group_id, entity::PeripheralSourceType::Api); !s)
        return s;
      // The status of this last step decides between commit and rollback for all three.
      return repo.DeleteRelationsByGroupId(ctx, group_id);
    });
    if (!st) {
      log.Error("call repository Deletegroup error:" + st.error().Text());
      return st;
    }
    return {};
  }

  // Also the per-item step of BatchDeletePeripheral, so a failure in a batch is logged twice: here
  // with the id as a field, then by the batch. An empty id is passed on to the repository as it
  // is.
  Status DeletePeripheral(const Context& ctx, const std::string& id) override {
    auto log = Method("DeletePeripheral", {lg::String("peripheralId", id)});
    log.Debug("delete terminal peripheral start");
    if (auto st = repo_->DeletePeripheral(ctx, id); !st) {
      log.Error("call repository DeletePeripheral error:" + st.error().Text());
      return st;
    }
    return {};
  }

  // Works in two steps, because the repository deletes relations by their own id: the pair is
  // first resolved to that id, which is then deleted.
  Status DeleteRelation(const Context& ctx, const std::string& peripheral_id, const std::string& group_id) override {
    auto log = Method("DeleteRelation", {lg::String("peripheralId", peripheral_id), lg::String("groupId", group_id)});
    log.Debug("delete peripheral group relation start");
    if (peripheral_id.empty()) return Fail(entity::BadRequestPeripheralIdIsRequired);
    if (group_id.empty()) return Fail(entity::BadRequestGroupIdIsRequired);
    auto id = repo_->FindRelation(ctx, peripheral_id, group_id);
    if (!id) return Fail(id.error());  // 300031 when the pair is not linked
    if (auto st = repo_->DeleteRelation(ctx, *id); !st) {
      log.Error("invoke terminalPeripheralRepo.DeleteRelation failed, err:" + st.error().Text());
      return st;
    }
    return {};
  }

  // Refuses the question when either half is missing, so false always means that a complete pair
  // was looked up. It counts and loads no rows, and leaves logging to its callers.
  Result<bool> ExistPeripheralByPidVid(const Context& ctx, const std::string& pid, const std::string& vid) override {
    if (pid.empty() || vid.empty()) return Fail(entity::BadRequestPIDVIDIsRequired);
    entity::TerminalPeripheralFilter filter{.PID = pid, .VID = vid, .GroupIdFilter = {}};
    auto n = repo_->CountPeripheralsByFilter(ctx, &filter);
    if (!n) return Fail(n.error());
    return *n != 0;
  }

  // The repository's result is returned whole, so a missing group reaches the caller with the
  // repository's own code; only the log line is added here.
  Result<TerminalPeripheralGroup> GetGroupById(const Context& ctx, const std::string& id) override {
    auto log = Method("GetGroupById", {lg::String("id", id)});
    log.Debug("get terminal peripheral group start");
    if (id.empty()) return Fail(entity::BadRequestGroupIdIsRequired);
    auto g = repo_->GetGroupById(ctx, id);
    if (!g) log.Error("call repository GetGroupById error:" + g.error().Text());
    return g;
  }

  // Same pattern as GetGroupById: an empty id is refused before the repository is asked, and the
  // lookup's result is passed on as it came.
  Result<TerminalPeripheral> GetPeripheralById(const Context& ctx, const std::string& id) override {
    auto log = Method("GetPeripheralById", {lg::String("id", id)});
    log.Debug("get terminal peripheral start");
    if (id.empty()) return Fail(entity::BadRequestPeripheralIdIsRequired);
    auto p = repo_->GetPeripheralById(ctx, id);
    if (!p) log.Error("call repository GetPeripheralById error:" + p.error().Text());
    return p;
  }

  Result<std::pair<std::vector<TerminalPeripheralGroup>, int64_t>> ListGroupsByFilter(
      const Context& ctx, const entity::TerminalPeripheralGroupFilter* filter, const entity::Paging* paging) override {
    auto log = Method("ListGroupsByFilter", {FilterAttr(filter)});
    log.Debug("list terminal peripheral groups start");
    auto groups = repo_->ListGroupsByFilter(ctx, filter, paging);
    if (!groups) {
      log.Error("query peripheral groups filter err:" + groups.error().Text());
      return Fail(groups.error());
    }
    // Paging is not passed to the count, so the total covers all matches: with 25 matching groups
    // and a page of 10, the answer is 10 groups and 25.
    auto total = repo_->CountGroupsByFilter(ctx, filter);
    if (!total) {
      log.Error("count peripheral groups filter err:" + total.error().Text());
      return Fail(total.error());
    }
    return std::pair{std::move(*groups), *total};
  }

  Result<std::pair<std::vector<TerminalPeripheral>, int64_t>> ListPeripheralsByFilter(
      const Context& ctx, const entity::TerminalPeripheralFilter* filter, const entity::Paging* paging) override {
    auto log = Method("ListPeripheralsByFilter", {FilterAttr(filter)});
    log.Debug("list terminal peripherals start");
    // Refuses just one shape of filter, a list holding a single empty id. A null filter, an empty
    // list and a list of several ids pass on to the repository.
    if (filter != nullptr && filter->GroupIdFilter.size() == 1 && filter->GroupIdFilter.front().empty())
      return Fail(entity::BadRequestGroupIdIsRequired);
    auto items = repo_->ListPeripheralsByFilter(ctx, filter, paging);
    if (!items) {
      log.Error("query peripherals filter err:" + items.error().Text());
      return Fail(items.error());
    }
    // Counted with the same filter as the list but without paging, so the total does not depend on
    // the page asked for. If the count fails, the rows already read are dropped and the call
    // fails.
    auto total = repo_->CountPeripheralsByFilter(ctx, filter);
    if (!total) {
      log.Error("count peripherals filter err:" + total.error().Text());
      return Fail(total.error());
    }
    return std::pair{std::move(*items), *total};
  }

  // The stored group is read first, both to refuse an unknown id and to learn whether the name
  // really changes.
  Status UpdateGroup(const Context& ctx, const TerminalPeripheralGroup& group) override {
    auto log = Method("UpdateGroup", {GroupAttr("peripheralGroup", group)});
    log.Debug("update terminal peripheral group start");
    if (group.Id.empty() || group.Name.empty()) return Fail(entity::BadRequestGroupIdIsRequired);
    auto stored = repo_->GetGroupById(ctx, group.Id);
    if (!stored) return Fail(stored.error());  // 300030 when there is no such group
    // The name is looked up only when it changes, because the group's own row would count as well:
    // saving group "a" with just a new comment would find one group named "a" and be refused.
    if (group.Name != stored->Name) {
      auto taken = NameTaken(ctx, group.Name);
      if (!taken) {
        log.Error("call repository UpdateGroup error:" + taken.error().Text());
        return Fail(taken.error());
      }
      if (*taken) return Fail(entity::EntityPeripheralGroupAlreadyExist);
    }
    if (auto st = repo_->UpdateGroup(ctx, group); !st) {
      log.Error("call repository UpdateGroup error:" + st.error().Text());
      return st;
    }
    return {};
  }

 private:
  // The operation's logger: "service", "method" and the operation's data fields. Its lines carry
  // no request trace.
  class MethodLog {
   public:
    explicit MethodLog(lg::Logger l) : l_(std::move(l)) {}
    void Debug(std::string_view msg) const { l_.Debug(msg); }
    // The default argument is evaluated where Error is called, so the logged position is the
    // operation's line and not this one.
    void Error(std::string_view msg, std::source_location loc = std::source_location::current()) const {
      l_.Error(msg, {lg::Caller(loc)});
    }
    // Exposes the wrapped logger for MoreItems, which takes a plain logger.
    const lg::Logger& Logger() const { return l_; }

   private:
    lg::Logger l_;
  };

  // With gives a new logger that adds "method" and the fields to the "service" attribute of
  // logger_. The shared logger is left unchanged, so fields of one operation do not show up in
  // another.
  MethodLog Method(const char* name, std::vector<lg::Attr> fields = {}) const {
    fields.insert(fields.begin(), lg::String("method", name));
    return MethodLog(logger_.With(std::move(fields)));
  }

  // The one source of ids for new peripherals, groups and relations, always in the generator's
  // text form.
  std::string NewId() const { return id_generator_->NextID().String(); }

  // Keeps a failed count apart from the answer false, so a database failure does not let a name
  // through as free.
  Result<bool> NameTaken(const Context& ctx, const std::string& name) const {
    entity::TerminalPeripheralGroupFilter filter{.GroupNameFilter = {name}};
    auto n = repo_->CountGroupsByFilter(ctx, &filter);
    if (!n) return Fail(n.error());
    return *n != 0;
  }

  // Runs `work` on a copy of the repository bound to a new transaction (begun within the context)
  // and commits; a failed step rolls everything back.
  template <class F>
  Status InTransaction(const Context& ctx, F&& work) const {
    // A missing handle is reported with the same database code as a failed begin, so callers have
    // one case to handle.
    if (!db_) return Fail(DatabaseFailed(Error::New("no database to begin a transaction on")));
    auto begun = db_->Begin(ctx);
    if (!begun) return Fail(DatabaseFailed(begun.error()));
    // Stays owned here after the repository copy has been given it, because commit and rollback
    // are called on the transaction itself.
    std::shared_ptr<db::Tx> tx = std::move(*begun);
    auto repo = repo_->UseTransaction(tx);
    // The step's own error is what the caller gets; a rollback that fails as well is only logged,
    // so it cannot hide the cause.
    if (auto st = work(*repo); !st) {
      if (auto rb = tx->Rollback(); !rb) logger_.Error("rollback failed", {lg::Err(rb.error()), lg::Caller()});
      return st;
    }
    // A failed commit fails the whole operation even though each step succeeded, since the writes
    // cannot be counted as stored.
    if (auto st = tx->Commit(); !st) return Fail(DatabaseFailed(st.error()));
    return {};
  }

  lg::Logger logger_;
  std::shared_ptr<framework::idgen::IDGenerator> id_generator_;
  // Not bound to a transaction. InTransaction derives a bound copy from it and leaves this one as
  // it is.
  std::shared_ptr<repository::TerminalPeripheralRepository> repo_;
  // Used only to begin transactions; other statements go through repo_.
  std::shared_ptr<db::DB> db_;
};

}  // namespace

// The repository and the handle must refer to the same database, because a transaction begun on
// the handle is passed to a copy of the repository.
std::shared_ptr<TerminalPeripheralServicve> NewTerminalPeripheralService(
    std::shared_ptr<framework::idgen::IDGenerator> id_generator,
    std::shared_ptr<repository::TerminalPeripheralRepository> repo, std::shared_ptr<framework::database::DB> db) {
  return std::make_shared<TerminalPeripheralService>(std::move(id_generator), std::move(repo), std::move(db));
}

}  // namespace velk::service
