/*
 * Stores and reads the links between applications, API interfaces, interface groups and roles, as
 * SQL run through one database context. Application links are rows in relation tables, while group
 * membership is the group_id column of api_interface, so joining or leaving a group is an UPDATE.
 * Writes go either one statement per id through EachId or as a single IN statement through
 * ExecOne, and list reads go through Ids. Writes that change group_id first fence the cached
 * interfaces, and the fence must outlive the statements. A write that changes no row is logged but
 * still succeeds. To take part in a transaction, a caller uses the repository returned by
 * UseTransaction.
 */
#include "pkg/infra/application/application_relation_repo.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/cache/write_fence.h"
#include "framework/database/ext_context.h"
#include "framework/database/rows.h"
#include "framework/database/scan.h"
#include "pkg/entity/error_code.h"
#include "framework/logger/operation_log.h"

namespace velk::infra {
namespace {

namespace lg = framework::logger;
namespace db = framework::database;

// "<code's text><middle><cause's text>", the code first in the chain and the cause after it.
Error CodeAndCause(entity::ErrorCode code, std::string_view middle, const Error& cause) {
  // The middle text must bring its own spaces, since nothing is inserted between the parts. Both
  // errors go in as causes, so the code and the driver's error each stay in the chain.
  return Error::WithCauses(code.Text() + std::string(middle) + cause.Text(), {code.Err(), cause});
}

// Used for debug lines only: {"a", "b"} gives "[a b]" and an empty list gives "[]". Callers test
// DebugOn first so that the string is not built when it would not be logged.
std::string IdsText(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ' ';
    out += ids[i];
  }
  return out + "]";
}

// Holds no state besides the two shared pointers. Errors come back in different shapes: the per-id
// writes and the role writes return the driver's error as it is, the single-statement writes wrap
// it with CodeAndCause, and the reads return only an error code.
class ApplicationRelationRepo final : public repository::ApplicationRelationRepository {
 public:
  ApplicationRelationRepo(std::shared_ptr<db::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache)
      : ext_(std::move(ext)), cache_(std::move(cache)) {}

  // Returns a separate repository bound to the given context and sharing this one's cache. This
  // object is left unchanged, so calls made on it do not join the transaction.
  std::shared_ptr<repository::ApplicationRelationRepository> UseTransaction(
      std::shared_ptr<db::ExtContext> ext) const override {
    return std::make_shared<ApplicationRelationRepo>(std::move(ext), cache_);
  }

  // Links each interface with its own INSERT, so outside a transaction some links can be stored
  // even when the call returns an error. An empty list runs no statement and succeeds. No cache
  // key is fenced, because the api_interface rows are not touched.
  Status BatchAddApiInterfaceToApplicationRequest(const Context& ctx, const std::string& application_id,
                                                  const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "BatchAddApiInterfaceToApplicationRequest", {lg::String("applicationId", application_id)});
    if (log.DebugOn()) log.Debug("do batch add api_interface_application_relation, apiInterfaceIds:" + IdsText(ids));
    return EachId(log, ids, "execute sql to add application relation failed, err: ",
                  "do BatchAddApiInterfaceToApplicationRequest succeed", [&](const std::string& id) {
                    // The row id is the application id followed by the interface id, for example
                    // "app1" and "if2" give "app1if2", so adding the same pair again produces the
                    // same id.
                    return ext_->ExecContext(ctx,
                                             "INSERT INTO api_interface_application_relation(id, application_id, "
                                             "api_interface_id) VALUES (?, ?, ?)",
                                             {application_id + id, application_id, id});
                  });
  }

  // Moves each interface into the group whatever group it was in before, because the UPDATE
  // matches on the interface id alone. An empty list changes nothing and succeeds, unlike
  // UpdateGroupApiInterface, which refuses it.
  Status BatchAddApiInterfaceToGroupRequest(const Context& ctx, const std::string& group_id,
                                            const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "BatchAddApiInterfaceToGroupRequest", {lg::String("groupId", group_id)});
    if (log.DebugOn()) log.Debug("do batch add api_interface to group, apiInterfaceIds:" + IdsText(ids));
    // The variable is not read again, but it has to stay: as a local it is destroyed only after
    // EachId has run its last statement, which keeps the keys fenced for the whole move.
    auto fence = FenceInterfaces(ctx, log, ids);
    return EachId(log, ids, "execute sql to update api_interface.group_id failed, err: ",
                  "do BatchAddApiInterfaceToGroupRequest succeed", [&](const std::string& id) {
                    return ext_->ExecContext(ctx, "UPDATE api_interface SET group_id=? WHERE id=?", {group_id, id});
                  });
  }

  // Removes all the given links in one DELETE, so they go together or not at all. Links that do
  // not exist are simply not matched, and even when none match the result is success.
  Status BatchRemoveApiInterfaceFromApplication(const Context& ctx, const std::string& application_id,
                                                const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "BatchRemoveApiInterfaceFromApplication", {lg::String("applicationId", application_id)});
    if (log.DebugOn()) log.Debug("do batch remove api_interface_application_relation, apiInterfaceIds:" + IdsText(ids));
    constexpr std::string_view kFailed = " batch remove apiInterface from application failed ";
    // Without ids the statement would have no condition after its AND; refused as the database would.
    if (ids.empty()) {
      log.Error("execute sql to batch remove apiInterface from application failed, err: no apiInterface ids");
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, kFailed, Error::New("no apiInterface ids")));
    }
    auto in = db::BuildInArrayCondition(ids);
    std::string sql = "DELETE FROM api_interface_application_relation   WHERE application_id =? AND  api_interface_id IN " +
                      in.text + " ";
    // Values are bound by position: application_id comes first because its placeholder stands
    // before the IN list, then the ids follow in the order BuildInArrayCondition gave them.
    db::Args args{application_id};
    for (auto& v : in.values) args.push_back(std::move(v));
    if (log.DebugOn()) log.Debug("to batch remove apiInterface from application, exeSql: " + sql);
    return ExecOne(log, sql, std::move(args), ctx, kFailed,
                   "execute sql to batch remove apiInterface from application failed, err: ",
                   "execute sql to batch remove apiInterface from application succeed but no rows affected, err: ");
  }

  // Only rows of this group are ungrouped: an interface another group holds stays there.
  Status BatchRemoveApiInterfaceFromGroup(const Context& ctx, const std::string& group_id,
                                          const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "BatchRemoveApiInterfaceFromGroup", {lg::String("groupId", group_id)});
    if (log.DebugOn()) log.Debug("do batch remove group_id from api_Interface, apiInterfaceIds:" + IdsText(ids));
    // A group_id of "0" is what an interface without a group carries. Passing the address of
    // group_id adds the condition on the current group; the pointer is used only during the call.
    return GroupStatement(ctx, log, "0", &group_id, ids, " batch remove group_id from api_Interface failed ",
                          "batch remove group_id from api_Interface");
  }

  // Adds one role link, with a row id built from the application id followed by the role id. It
  // does not remove or look for a role the application already has, so replacing a role needs
  // DeleteApplicationRoleRelation as well.
  Status CreateApplicationRoleRelation(const Context& ctx, const std::string& application_id,
                                       const std::string& role_id) override {
    framework::logger::OperationLog log(ctx, "CreateApplicationRoleRelation",
              {lg::String("applicationId", application_id), lg::String("roleId", role_id)});
    log.Debug("do CreateApplicationRoleRelation...");
    auto res = ext_->ExecContext(ctx, "INSERT INTO application_role_relation (id,application_id,role_id) VALUES (?, ?, ?)",
                                 {application_id + role_id, application_id, role_id});
    if (!res) {
      log.Error("create application_role_relation execContext fail, err: " + res.error().Text());
      return Fail(res.error());
    }
    if (!db::VerifySqlExecuteResultAffected(*res)) log.Error("create application_role_relation no rows affected");
    log.Debug("do CreateApplicationRoleRelation success");
    return {};
  }

  // Deletes the link for exactly this pair. Deleting a link that is not there is logged and still
  // returns success, so the call can be repeated.
  Status DeleteApplicationRoleRelation(const Context& ctx, const std::string& application_id,
                                       const std::string& role_id) override {
    framework::logger::OperationLog log(ctx, "DeleteApplicationRoleRelation",
              {lg::String("applicationId", application_id), lg::String("roleId", role_id)});
    log.Debug("do DeleteApplicationRoleRelation...");
    auto res = ext_->ExecContext(ctx, "DELETE FROM application_role_relation WHERE application_id=? AND role_id=?",
                                 {application_id, role_id});
    if (!res) {
      log.Error("delete application_role_relation execContext fail, err: " + res.error().Text());
      return Fail(res.error());
    }
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st)
      log.Error("delete application_role_relation no rows affected, err: " + st.error().Text());
    log.Debug("do DeleteApplicationRoleRelation success");
    return {};
  }

  // An application without links gives an empty list, not an error, and an unknown application id
  // looks the same.
  Result<std::vector<std::string>> GetApiInterfaceByApplicationId(const Context& ctx,
                                                                  const std::string& application_id) override {
    framework::logger::OperationLog log(ctx, "GetApiInterfaceByApplicationId", {lg::String("applicationId", application_id)});
    return Ids(log, ctx, "GetApiInterfaceByApplicationId", "SELECT api_interface_id FROM api_interface_application_relation WHERE application_id=?",
               application_id, "execute sql to get apiInterface by applicationId failed, err: ");
  }

  Result<std::vector<std::string>> GetApiInterfaceByGroupId(const Context& ctx, const std::string& group_id) override {
    framework::logger::OperationLog log(ctx, "GetApiInterfaceByGroupId", {lg::String("groupId", group_id)});
    return Ids(log, ctx, "GetApiInterfaceByGroupId", "SELECT id FROM api_interface WHERE group_id=?", group_id,
               "execute sql to get api_interface id by group_id failed, err: ");
  }

  Result<std::vector<std::string>> GetApplicationByApiInterfaceId(const Context& ctx,
                                                                  const std::string& api_interface_id) override {
    framework::logger::OperationLog log(ctx, "GetApplicationByApiInterfaceId", {lg::String("apiInterfaceId", api_interface_id)});
    return Ids(log, ctx, "GetApplicationByApiInterfaceId", "SELECT application_id FROM api_interface_application_relation WHERE api_interface_id=?",
               api_interface_id,
               "execute sql to get api_interface_application_relation id by api_interface_id failed, err: ");
  }

  // Lets the caller tell a missing role from a failed read by the code: no row gives
  // RoleIsNotFound, while a driver error gives ServerInternalDatabaseOperatorFailed. The
  // underlying error text goes to the log only.
  Result<std::string> GetRoleByApplicationId(const Context& ctx, const std::string& application_id) override {
    framework::logger::OperationLog log(ctx, "GetRoleByApplicationId", {lg::String("applicationId", application_id)});
    log.Debug("do GetRoleByApplicationId...");
    // Optional so that a NULL column can be told apart from an empty string, which is returned as
    // a normal value.
    std::optional<std::string> role;
    auto st = ext_->QueryRowxContext(ctx, "SELECT role_id FROM application_role_relation WHERE application_id=?",
                                     {application_id})
                  .Scan({&role});
    // A NULL role id cannot be read as text: a failed read like any other.
    if (st && !role) st = Fail(Error::New("converting NULL to string is unsupported"));
    if (!st) {
      if (db::IsNotExistsRowError(st.error())) {
        log.Error("execute sql to get application_role_relation by application_id mot found role_id, err: " +
                  st.error().Text());
        return Fail(entity::RoleIsNotFound);
      }
      log.Error("execute sql to get application_role_relation role_id by application_id failed, err: " +
                st.error().Text());
      return Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    log.Debug("do GetRoleByApplicationId success");
    // Safe to dereference here because a successful scan with no value was turned into a failure
    // above.
    return std::move(*role);
  }

  // Replaces the application's whole set of interfaces: with stored links a and b and ids {b, c},
  // both old rows are deleted and then b and c are inserted. An empty list therefore leaves the
  // application with no interfaces and succeeds. The DELETE and the INSERTs are separate
  // statements, so they are undone together only when the repository is bound to a transaction.
  Status UpdateApplicationApiInterface(const Context& ctx, const std::string& application_id,
                                       const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "UpdateApplicationApiInterface", {lg::String("applicationId", application_id)});
    // The delete has to come first, since run after the inserts it would also remove the new
    // links.
    auto res = ext_->ExecContext(ctx, "DELETE FROM api_interface_application_relation WHERE application_id=?",
                                 {application_id});
    if (!res) {
      log.Error("execute sql to delete relation by application_id failed, err: " + res.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, " delete relation by application_id failed ",
                               res.error()));
    }
    // No deleted row is the normal case for an application that had no interfaces yet, so the
    // inserts still follow.
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st)
      log.Error("execute sql to delete relation by application_id succeed but no rows affected, err: " +
                st.error().Text());
    // This error is passed on as the driver gave it, whereas a failed delete above is wrapped in
    // the database error code.
    if (auto st = BatchAddApiInterfaceToApplicationRequest(ctx, application_id, ids); !st) {
      log.Error("execute sql to batch app apiInterface failed, err: " + st.error().Text());
      return st;
    }
    return {};
  }

  // Moves the listed interfaces into the group from whichever group holds them, as the null source
  // adds no group condition. It does not replace the set as UpdateApplicationApiInterface does:
  // interfaces already in the group but absent from ids stay in it.
  Status UpdateGroupApiInterface(const Context& ctx, const std::string& group_id,
                                 const std::vector<std::string>& ids) override {
    framework::logger::OperationLog log(ctx, "UpdateGroupApiInterface", {lg::String("groupId", group_id)});
    if (log.DebugOn()) log.Debug("do update group of api_Interface, apiInterfaceIds:" + IdsText(ids));
    return GroupStatement(ctx, log, group_id, nullptr, ids, " update group_id of api_Interface failed ",
                          "update group_id of api_Interface");
  }

 private:
  // One statement per id; a failure is logged and kept, and the loop goes on, but not inside a
  // transaction, which its caller rolls back (or the server has ended). The last failure is the
  // result, as the driver gave it.
  template <class Exec>
  Status EachId(const framework::logger::OperationLog& log, const std::vector<std::string>& ids, std::string_view failed_line,
                std::string_view done_line, Exec&& exec) const {
    // With ids a, b, c where b and c fail, a call outside a transaction stores a and returns c's
    // error. Inside a transaction it stops at b, never tries c and returns b's error. Empty as
    // long as nothing has failed.
    std::optional<Error> last;
    for (const auto& id : ids) {
      auto res = exec(id);
      if (!res) {
        log.Error(std::string(failed_line) + res.error().Text());
        last = res.error();
        if (ext_->InTransaction()) break;
        continue;
      }
      // A statement that ran but changed no row is only logged; it does not set the last error, so
      // the call can still succeed.
      if (!db::VerifySqlExecuteResultAffected(*res)) log.Error(failed_line);
    }
    log.Debug(done_line);
    if (last) return Fail(*last);
    return {};
  }

  // A cached interface carries its group: the interfaces' keys are fenced before a move and released
  // once it is final. The cache never fails a move: what cannot be invalidated is owed.
  framework::cache::WriteFence FenceInterfaces(const Context& ctx, const framework::logger::OperationLog& log,
                                               const std::vector<std::string>& ids) {
    // An empty id gets no key, as it would name no interface. The prefix must stay the same as the
    // one under which interfaces are cached, or the fence would guard keys nobody reads.
    std::vector<std::string> keys;
    for (const auto& id : ids)
      if (!id.empty()) keys.push_back("apiInterface:id:" + id);
    auto fence = framework::cache::WriteFence::TakeOrOwe(ctx, cache_, ext_, std::move(keys));
    // The failure is logged and the fence returned all the same, so callers carry on with the move
    // without checking it.
    if (fence.Failure()) log.Debug("clear api_interface cache before the group move failed, err: " + fence.Failure().Text());
    return fence;
  }

  // "UPDATE api_interface SET group_id=<to> WHERE [group_id=<from> AND] id IN (...)"; an empty
  // list is refused as the database refuses a statement without its condition.
  Status GroupStatement(const Context& ctx, const framework::logger::OperationLog& log, const std::string& to, const std::string* from,
                        const std::vector<std::string>& ids, std::string_view failed, std::string_view what) {
    std::string failed_line = "execute sql to " + std::string(what) + " failed, err: ";
    // Checked before the fence is taken, so a refused call leaves the cache keys alone.
    if (ids.empty()) {
      log.Error(failed_line + "no apiInterface ids");
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, failed, Error::New("no apiInterface ids")));
    }
    // Taken before the UPDATE and held in a local until ExecOne has returned, which covers the
    // time in which the stored group changes.
    auto fence = FenceInterfaces(ctx, log, ids);
    auto in = db::BuildInArrayCondition(ids);
    std::string sql = "UPDATE api_interface SET group_id=?   WHERE ";
    // The order of the values follows the placeholders: new group, then the current group if
    // given, then the ids. Ungrouping a and b from g1 binds "0", "g1", "a", "b"; moving them to g2
    // binds "g2", "a", "b". A condition added to the text needs its value added at the same place.
    db::Args args{to};
    if (from != nullptr) {
      sql += " group_id=? AND";
      args.emplace_back(*from);
    }
    sql += " id IN " + in.text + " ";
    for (auto& v : in.values) args.push_back(std::move(v));
    if (log.DebugOn()) log.Debug("to " + std::string(what) + ", exeSql: " + sql);
    return ExecOne(log, sql, std::move(args), ctx, failed, failed_line,
                   "execute sql to " + std::string(what) + " succeed but no rows affected, err: ");
  }

  // One statement whose failure is 300001 around the driver's error; no row changed is success.
  Status ExecOne(const framework::logger::OperationLog& log, const std::string& sql, db::Args args, const Context& ctx, std::string_view failed,
                 std::string_view failed_line, std::string_view none_line) {
    // The arguments are moved into the call and must not be used afterwards; the SQL text is only
    // read.
    auto res = ext_->ExecContext(ctx, sql, std::move(args));
    if (!res) {
      log.Error(std::string(failed_line) + res.error().Text());
      return Fail(CodeAndCause(entity::ServerInternalDatabaseOperatorFailed, failed, res.error()));
    }
    if (auto st = db::VerifySqlExecuteResultAffected(*res); !st) log.Error(std::string(none_line) + st.error().Text());
    return {};
  }

  // One text column of every matching row, in the database's order; a value that cannot be read as
  // text (NULL) is logged and skipped.
  Result<std::vector<std::string>> Ids(const framework::logger::OperationLog& log, const Context& ctx, std::string_view method, std::string_view sql,
                                       const std::string& key, std::string_view failed_line) {
    if (log.DebugOn()) log.Debug("do " + std::string(method) + "...");
    auto rows = ext_->QueryContext(ctx, sql, {key});
    if (!rows) {
      log.Error(std::string(failed_line) + rows.error().Text());
      return Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    std::vector<std::string> out;
    // A row that cannot be read is left out and the loop goes on, so the list can be shorter than
    // the number of matching rows while the call still succeeds.
    while (rows->Next()) {
      std::optional<std::string> id;
      // The scan status is tested first. In the log text below, a good status therefore means that
      // the column was NULL.
      if (auto st = rows->Scan({&id}); !st || !id) {
        log.Error("row.scan api failed, err: " + (st ? std::string("converting NULL to string is unsupported")
                                                     : st.error().Text()));
        continue;
      }
      out.push_back(std::move(*id));
    }
    // The loop also ends when fetching breaks off, so the error is checked afterwards. Without
    // this check a partly read list would pass for the full one; here the collected ids are
    // dropped and the call fails.
    if (Error e = rows->Err()) {
      log.Error(std::string(failed_line) + e.Text());
      return Fail(entity::ServerInternalDatabaseOperatorFailed);
    }
    if (log.DebugOn()) log.Debug("do " + std::string(method) + " success");
    return out;
  }

  // Every statement runs through this context. Whether it is in a transaction also decides if
  // EachId stops at the first failure.
  std::shared_ptr<db::ExtContext> ext_;
  // Used only to fence interface keys before group changes; the reads here go straight to the
  // database.
  std::shared_ptr<framework::cache::Cache> cache_;
};

}  // namespace

// The only way to create the repository from outside, since the class sits in an unnamed
// namespace. Callers see just the interface type.
std::shared_ptr<repository::ApplicationRelationRepository> NewApplicationRelationRepo(
    std::shared_ptr<db::ExtContext> ext, std::shared_ptr<framework::cache::Cache> cache) {
  return std::make_shared<ApplicationRelationRepo>(std::move(ext), std::move(cache));
}

}  // namespace velk::infra
