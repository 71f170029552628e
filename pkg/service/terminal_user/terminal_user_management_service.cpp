/*
 * Reads terminal users and their account state through a repository, and reads or sends their
 * authentication sources through a client of the remote user manager. Each of these calls takes
 * the same path: make an Op logger, log what was asked, refuse with ServerInternalError if the
 * dependency it needs is null, make one call, log how it ended and hand back the value or the
 * callee's own error. The remaining operations answer with the Unimplemented error at once. No
 * method changes a member, so calls share only the pointers set at construction and need no order
 * among themselves.
 */
#include "pkg/service/terminal_user/terminal_user_management_service.h"

#include <utility>

#include "framework/logger/logger.h"
#include "framework/record/write.h"
#include "pkg/dependent_service/quill_user_manager/client.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/repository/terminal_user/terminal_user_repository.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace qu = zel::svc::quill_user;

// Built from a text alone, with no program code given here. Callers wrap it in Fail, which fits
// both the Result and the Status return types.
Error Unimplemented() { return Error::New("unimplemented"); }

// The operation's logger: "method" on every line, the request context's fields through Log.
struct Op {
  // Held by reference, so an Op must not outlive the call whose context it was given; the methods
  // below keep it as a local variable.
  const Context& ctx;
  lg::Logger log;
  // Runs once per operation: the method name is added to a logger derived from the default one,
  // which itself stays unchanged.
  Op(const Context& c, const char* method) : ctx(c), log(lg::Default().With({lg::String("method", method)})) {}
  void Debug(std::string_view msg) const { log.Log(ctx, lg::Level::Debug, msg); }
  // Inside Op the name Error means this method and hides the error type. It takes finished text,
  // so callers pass err.Text() and not the error itself.
  void Error(std::string_view msg) const { log.Log(ctx, lg::Level::Error, msg, {lg::Caller()}); }
};

// insert adds to a map and does not replace it, which is enough here because out is freshly made
// and a protobuf map holds each key once.
entity::AuthenticationConfigure ToEntity(const qu::AuthenticationConfigure& c) {
  entity::AuthenticationConfigure out;
  out.Source.Id = c.source().id();
  out.Source.Description = c.source().description();
  out.AdditionConfig.insert(c.addition_config().begin(), c.addition_config().end());
  return out;
}

// Fills an item that the request owns, so one helper serves both the single primary and the
// repeated others. insert leaves a key that is already in the map as it is, so the item must be
// new for the given configuration to win; both calls below pass a new one.
void ToItem(const entity::AuthenticationConfigure& c, qu::UserAuthenticationModifyItem* item) {
  item->set_source_id(c.Source.Id);
  item->mutable_addition_config()->insert(c.AdditionConfig.begin(), c.AdditionConfig.end());
}

// Dependencies are tested when an operation needs them, not at construction: without a repository
// the two authentication calls still work, and without the client the record and state calls do.
class TerminalUserRepoService final : public TerminalUserManagementService {
 public:
  TerminalUserRepoService(std::shared_ptr<framework::idgen::IDGenerator> id_generator,
                          std::shared_ptr<framework::pool::Pool> pool,
                          std::shared_ptr<repository::TerminalUserRepository> repo,
                          std::shared_ptr<dependent_service::quill_user_manager::QuillUserManagerClient> quill)
      : id_generator_(std::move(id_generator)),
        pool_(std::move(pool)),
        repo_(std::move(repo)),
        quill_(std::move(quill)) {}

  // Hands the ids on as they came. Duplicates are not removed and an empty list is not cut short
  // here, so what the interface promises for such lists rests on the repository.
  Result<std::vector<entity::TerminalUser>> BatchGetUserById(const Context& ctx,
                                                             const std::vector<std::string>& ids) override {
    Op op(ctx, "BatchGetUserById");
    op.Debug("do BatchGetUserById..., len(userIds):" + std::to_string(ids.size()));
    // Tested after the opening debug line, so a call refused here has already been logged as
    // started.
    if (!repo_) return Fail(entity::ServerInternalError);
    auto r = repo_->BatchGetUserById(ctx, ids);
    if (!r) {
      op.Error("invoke BatchGetUserById failed, err:" + r.error().Text());
      // The repository's result has this method's own return type, so the failed result goes back
      // whole, error included.
      return r;
    }
    op.Debug("invoke BatchGetUserById success");
    return r;
  }

  // Callers pair answers with ids by position, so the list must reach the repository in its given
  // order. For ids a, x, a with x unknown, the interface promises user, none, user.
  Result<std::vector<std::optional<entity::TerminalUser>>> BatchMatchUserById(
      const Context& ctx, const std::vector<std::string>& ids) override {
    Op op(ctx, "BatchMatchUserById");
    op.Debug("do BatchMatchUserById..., len(userIds):" + std::to_string(ids.size()));
    if (!repo_) return Fail(entity::ServerInternalError);
    auto r = repo_->BatchMatchUserById(ctx, ids);
    if (!r) {
      op.Error("invoke BatchMatchUserById failed, err:" + r.error().Text());
      return r;
    }
    op.Debug("invoke BatchMatchUserById success");
    return r;
  }

  // An id without a user has no branch of its own: whatever error the repository reports for it is
  // logged and returned like any other failure.
  Result<entity::TerminalUser> GetUserById(const Context& ctx, const std::string& id) override {
    Op op(ctx, "GetUserById");
    op.Debug("do GetUserById..., userId:" + id);
    if (!repo_) return Fail(entity::ServerInternalError);
    auto r = repo_->GetUserById(ctx, id);
    if (!r) {
      op.Error("invoke GetUserById failed, err:" + r.error().Text());
      return r;
    }
    op.Debug("invoke GetUserById success");
    return r;
  }

  Result<entity::UserState> GetUserState(const Context& ctx, const std::string& id) override {
    Op op(ctx, "GetUserState");
    op.Debug("do GetUserState..., userId:" + id);
    if (!repo_) return Fail(entity::ServerInternalError);
    auto r = repo_->GetUserState(ctx, id);
    if (!r) {
      op.Error("invoke GetUserState failed, err:" + r.error().Text());
      return r;
    }
    op.Debug("invoke GetUserState success");
    return r;
  }

  // Checks neither the id nor the expiry itself. The 300016 promised by the interface can only
  // come from the repository's error, and a null repository is reported before it.
  Status UpdateUserState(const Context& ctx, const std::string& id, const entity::UserState& state) override {
    Op op(ctx, "UpdateUserState");
    op.Debug("do UpdateUserState..., userId:" + id + " state:" + framework::record::ToLogJson(state));
    if (!repo_) return Fail(entity::ServerInternalError);
    auto r = repo_->UpdateUserState(ctx, id, state);
    if (!r) {
      op.Error("invoke UpdateUserState failed, err:" + r.error().Text());
      return r;
    }
    op.Debug("invoke UpdateUserState success");
    return r;
  }

  // The way to remove an expiry: UpdateUserState cannot do it, since a state without one is
  // refused there.
  Status DeleteUserState(const Context& ctx, const std::string& id) override {
    Op op(ctx, "DeleteUserState");
    op.Debug("do DeleteUserState..., userId:" + id);
    if (!repo_) return Fail(entity::ServerInternalError);
    auto r = repo_->DeleteUserState(ctx, id);
    if (!r) {
      op.Error("invoke DeleteUserState failed, err:" + r.error().Text());
      return r;
    }
    op.Debug("invoke DeleteUserState success");
    return r;
  }

  // Asks the remote user manager only. The local table is not consulted, so an id it does not hold
  // is sent all the same.
  Result<entity::GetUserAuthenticationConfigureResponse> GetUserAuthenticationConfig(
      const Context& ctx, const std::string& user_id) override {
    Op op(ctx, "GetUserAuthenticationConfig");
    op.Debug("do GetUserAuthenticationConfig..., userId:" + user_id);
    if (!quill_) return Fail(entity::ServerInternalError);
    qu::QueryUserAuthenticationSourceRequest req;
    req.set_user_id(user_id);
    auto reply = quill_->QueryUserAuthenticationSource(ctx, req);
    if (!reply) {
      op.Error("invoke QueryUserAuthenticationSource failed, err:" + reply.error().Text());
      // The reply's type differs from this method's result, so the failed reply cannot be returned
      // as it is; its error is taken out and wrapped again.
      return Fail(reply.error());
    }
    op.Debug("invoke QueryUserAuthenticationSource success, resp:" + reply->ShortDebugString());
    // A missing primary or source reads as empty ones.
    entity::GetUserAuthenticationConfigureResponse out;
    out.Primary = ToEntity(reply->primary());
    out.Others.reserve(reply->others_size());
    // Keeps the order of the reply and leaves the primary apart: a primary with two others gives
    // two entries here, not three.
    for (const auto& o : reply->others()) out.Others.push_back(ToEntity(o));
    return out;
  }

  Status UpdateUserAuthenticationConfig(const Context& ctx,
                                        const entity::ModifyUserAuthenticationConfigureRequest& dto) override {
    Op op(ctx, "UpdateUserAuthenticationConfig");
    op.Debug("do UpdateUserAuthenticationConfig..., dto:" + framework::record::ToLogJson(dto));
    if (!quill_) return Fail(entity::ServerInternalError);
    qu::ModifyUserAuthenticationRequest req;
    req.set_user_id(dto.UserId);
    // mutable_primary creates the field, so the request carries a primary even when the given one
    // is empty; its source id is then sent empty.
    ToItem(dto.Primary, req.mutable_primary());
    // add_others appends a blank item owned by req and returns it for filling. Order and
    // duplicates are kept, and an empty Others adds nothing.
    for (const auto& o : dto.Others) ToItem(o, req.add_others());
    auto reply = quill_->ModifyUserAuthenticationSource(ctx, req);
    if (!reply) {
      op.Error("invoke ModifyUserAuthentication failed, err:" + reply.error().Text());
      return Fail(reply.error());
    }
    op.Debug("invoke ModifyUserAuthentication success, resp:" + reply->ShortDebugString());
    // The empty Status means success. The content of the reply serves the log line only, so a
    // caller who wants the stored configuration has to read it again.
    return {};
  }

  // This and the methods down to UpdateUserStatus ignore their arguments, log nothing and touch no
  // dependency, so they answer alike whatever the service was built with.
  Result<std::shared_ptr<entity::BatchResp>> BatchCreateUser(const Context&,
                                                             const std::vector<entity::CreateTerminalUserDTO>&) override {
    return Fail(Unimplemented());
  }
  Result<std::shared_ptr<entity::BatchResp>> BatchDeleteUser(const Context&, const std::vector<std::string>&) override {
    return Fail(Unimplemented());
  }
  Result<std::shared_ptr<entity::BatchResp>> BatchResetUserPassword(const Context&,
                                                                    const entity::BatchResetUserPasswordDTO&) override {
    return Fail(Unimplemented());
  }
  Result<std::shared_ptr<entity::BatchResp>> BatchUpdateUserLoginTimeConfig(
      const Context&, const entity::BatchUpdateUserLoginTimeConfigDTO&) override {
    return Fail(Unimplemented());
  }
  Result<std::shared_ptr<entity::BatchResp>> BatchUpdateUserStatus(const Context&,
                                                                   const entity::BatchUpdateUserStatusDTO&) override {
    return Fail(Unimplemented());
  }
  Result<entity::TerminalUser> CreateUser(const Context&, const entity::CreateTerminalUserDTO&) override {
    return Fail(Unimplemented());
  }
  Status DeleteUser(const Context&, const std::string&) override { return Fail(Unimplemented()); }
  Result<entity::DataSource> GetDataSourceById(const Context&, const std::string&) override {
    return Fail(Unimplemented());
  }
  Result<entity::TerminalUser> GetUserByAccount(const Context&, const std::string&) override {
    return Fail(Unimplemented());
  }
  Result<std::vector<entity::DataSource>> ListDataSource(const Context&) override { return Fail(Unimplemented()); }
  Result<std::pair<std::vector<entity::TerminalUser>, int64_t>> ListTerminalUserByFilter(
      const Context&, const entity::TerminalUserFilter*, const entity::Paging&) override {
    return Fail(Unimplemented());
  }
  Status ResetUserPassword(const Context&, const entity::ResetUserPasswordDTO&) override {
    return Fail(Unimplemented());
  }
  Status UpdateUser(const Context&, const entity::UpdateTerminalUserDTO&) override { return Fail(Unimplemented()); }
  Status UpdateUserLoginTimeConfig(const Context&, const entity::UpdateUserLoginTimeConfigDTO&) override {
    return Fail(Unimplemented());
  }
  Status UpdateUserStatus(const Context&, const entity::UpdateUserStatusDTO&) override {
    return Fail(Unimplemented());
  }

 private:
  std::shared_ptr<framework::idgen::IDGenerator> id_generator_;
  std::shared_ptr<framework::pool::Pool> pool_;
  // Shared ownership keeps the repository alive as long as the service, even if whoever built it
  // lets go.
  std::shared_ptr<repository::TerminalUserRepository> repo_;
  std::shared_ptr<dependent_service::quill_user_manager::QuillUserManagerClient> quill_;
};

}  // namespace

// The class has internal linkage, so other files can make it only through here and hold it by its
// interface. A null pointer is accepted without an error and shows only when an operation needs
// it.
std::shared_ptr<TerminalUserManagementService> NewTerminalUserManagementService(
    std::shared_ptr<framework::idgen::IDGenerator> id_generator, std::shared_ptr<framework::pool::Pool> pool,
    std::shared_ptr<repository::TerminalUserRepository> repo,
    std::shared_ptr<dependent_service::quill_user_manager::QuillUserManagerClient> quill_user_manager) {
  return std::make_shared<TerminalUserRepoService>(std::move(id_generator), std::move(pool), std::move(repo),
                                                   std::move(quill_user_manager));
}

}  // namespace velk::service
