/*
 * Carries out Kerberos user and password operations by remote call. Each public method follows one
 * path: it opens an Op that tags its log lines with the method name, refuses to go on without a
 * client, copies its arguments into a protobuf request, makes a single call, and then converts the
 * reply or translates the error through Failed. Optional arguments that are absent leave their
 * request field unset instead of stopping the call. The methods keep nothing between calls, so
 * they can be used in any order.
 */
#include "pkg/service/terminal_user/kerberos_user_management_service.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "api/torv/common/errors.pb.h"
#include "framework/logger/logger.h"
#include "framework/record/write.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/convert/identity.h"
#include "pkg/convert/password.h"
#include "pkg/dependent_service/krb5/client.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_map.h"
#include "pkg/service/convert_error/convert_error.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace kb = zel::svc::krb5;

// Log form of a name list: "a" and "b" give "[a b]", and an empty list gives "[]".
std::string Names(const std::vector<std::string>& v) { return fmt::format("[{}]", fmt::join(v, " ")); }

// Keeps an absent option distinguishable in the log from one that is present with default values.
// T must be a type that ToLogJson accepts.
template <class T>
std::string LogForm(const std::optional<T>& v) {
  return v ? framework::record::ToLogJson(*v) : std::string("<nil>");
}

// A refused item of a batch reply: its own sub-code, or the server-internal code without one.
entity::ErrorCode ItemCode(const zel::common::ErrorMessage& m) {
  // Zero is the protobuf default for an unset number, so it means "no sub-code given", not
  // success: such an item is looked up as key 2 of the common map, any other value in the Kerberos
  // map.
  if (m.sub_code() != 0) return entity::LookupErrMap(entity::Krb5ErrMap(), m.sub_code());
  return entity::LookupErrMap(entity::CommonErrMap(), 2);
}

// Lives in the unnamed namespace, so other source files can obtain one only through
// NewKerberosUserManagementService and see only the interface.
class KerberosUserService final : public KerberosUserManagementService {
 public:
  KerberosUserService(std::shared_ptr<framework::idgen::IDGenerator> id_generator,
                      std::shared_ptr<dependent_service::krb5::KerberosUserServiceClient> client,
                      std::shared_ptr<framework::pool::Pool> pool)
      : id_generator_(std::move(id_generator)), client_(std::move(client)), pool_(std::move(pool)) {}

  Result<std::pair<std::vector<entity::CreateKerberosUserResp>, std::shared_ptr<entity::BatchResp>>> BatchCreateUser(
      const Context& ctx, const entity::BatchCreateKerberosUserDTO& dto) override {
    Op op(ctx, "BatchCreateUser");
    // The line names the accounts and options but leaves out dto.Password; keep it that way when
    // adding fields.
    op.Debug(fmt::format("do BatchCreateUser,userAccounts:{} passwordState:{} passwordPolicy:{} resetOnPrincipalExists:{}...",
                         Names(dto.UserAccounts), LogForm(dto.PasswordState), LogForm(dto.PasswordPolicy),
                         dto.ResetOnPrincipalExists));
    // The factory accepts a null client, so this test must come before the first use of client_;
    // every method repeats it.
    if (!client_) return Fail(entity::ServerInternalError);
    kb::BatchCreateUserRequest req;
    for (const auto& a : dto.UserAccounts) req.add_usernames(a);
    req.set_password(dto.Password);
    // The request takes ownership of the released message and frees it with itself, so the pointer
    // must not be deleted or reused here. A converter that yields nothing leaves the field unset.
    if (dto.PasswordState)
      if (auto s = convert::EntityPasswordState2Proto(&*dto.PasswordState)) req.set_allocated_user_password_state(s.release());
    auto reply = client_->BatchCreateUser(ctx, req);
    // Failed logs and maps the remote error to a program code, and Fail wraps that code so that it
    // fits both Status and Result return types. The reply may be dereferenced only after this
    // test.
    if (!reply) return Fail(Failed(op, reply.error()));
    op.Debug("invoke kerberosUserServiceClient.BatchCreateUser success");
    return std::make_pair(std::vector<entity::CreateKerberosUserResp>(), entity::NewBatchResp());
  }

  // Creates one user and returns what the backend reports for it: the principal name, which may
  // differ from the account passed in, and the password state and policy when the reply has them.
  Result<entity::CreateKerberosUserResp> CreateUser(const Context& ctx, const entity::CreateKerberosUserDTO& dto) override {
    Op op(ctx, "CreateUser");
    op.Debug(fmt::format("do CreateUser,userAccount:{} passwordState:{} passwordPolicy:{} resetOnPrincipalExists:{}...",
                         dto.UserAccount, LogForm(dto.PasswordState), LogForm(dto.PasswordPolicy),
                         dto.ResetOnPrincipalExists));
    if (!client_) return Fail(entity::ServerInternalError);
    kb::CreateUserRequest req;
    req.set_username(dto.UserAccount);
    req.set_password(dto.Password);
    if (dto.PasswordState)
      if (auto s = convert::EntityPasswordState2Proto(&*dto.PasswordState)) req.set_allocated_user_password_state(s.release());
    // Same ownership transfer as for the password state; without a policy the field stays unset
    // and the backend can tell that none was given.
    if (dto.PasswordPolicy)
      if (auto p = convert::EntityPasswordPolicy2Proto(&*dto.PasswordPolicy)) req.set_allocated_password_policy(p.release());
    // Sent in either case, since a plain bool has no "absent" form in the DTO.
    req.set_reset_on_principal_exists(dto.ResetOnPrincipalExists);
    auto reply = client_->CreateUser(ctx, req);
    if (!reply) return Fail(Failed(op, reply.error()));
    op.Debug("invoke kerberosUserServiceClient.CreateUser success, principalName:" + reply->principal_name());
    entity::CreateKerberosUserResp out;
    out.PrincipalName = reply->principal_name();
    // An unset message field reads as a default instance, so without the presence test a missing
    // state would be converted as if the backend had sent one full of defaults.
    if (reply->has_user_password_state())
      out.PasswordState = convert::ProtoUserPasswordState2Entity(&reply->user_password_state());
    if (reply->has_user_password_policy())
      out.PasswordPolicy = convert::ProtoPasswordPolicy2Entity(&reply->user_password_policy());
    return out;
  }

  // Delete here is the backend's BatchRemoveUser. The status reflects only whether the call
  // succeeded; the reply's content is not read.
  Status BatchDeleteUser(const Context& ctx, const std::vector<std::string>& principals) override {
    Op op(ctx, "BatchDeleteUser");
    op.Debug("do BatchDeleteUser,principalNames:" + Names(principals) + "...");
    if (!client_) return Fail(entity::ServerInternalError);
    kb::BatchRemoveUserRequest req;
    // Names are copied in the caller's order, with duplicates kept; an empty list still leads to a
    // call with no names.
    for (const auto& p : principals) req.add_principal_names(p);
    auto reply = client_->BatchRemoveUser(ctx, req);
    if (!reply) return Fail(Failed(op, reply.error()));
    op.Debug("invoke kerberosUserServiceClient.BatchRemoveUser success");
    return {};
  }

  // Clears the lock on the principals' authentication state with one call for the whole list.
  Status BatchUnlockUser(const Context& ctx, const std::vector<std::string>& principals) override {
    Op op(ctx, "BatchUnlockUser");
    op.Debug("do BatchUnlockUser,principalNames:" + Names(principals) + "...");
    if (!client_) return Fail(entity::ServerInternalError);
    kb::BatchUnlockAuthenticationStateLockedUserRequest req;
    for (const auto& p : principals) req.add_principal_names(p);
    auto reply = client_->BatchUnlockAuthenticationStateLockedUser(ctx, req);
    if (!reply) return Fail(Failed(op, reply.error()));
    return {};
  }

  // An error means the call failed; an empty optional means the call succeeded but the reply had
  // no policy.
  Result<std::optional<entity::PasswordPolicy>> GetUserPasswordPolicy(const Context& ctx,
                                                                      const std::string& principal) override {
    Op op(ctx, "GetUserPasswordPolicy");
    op.Debug("do GetUserPasswordPolicy,principalName:" + principal + "...");
    if (!client_) return Fail(entity::ServerInternalError);
    kb::QueryUserPasswordPolicyRequest req;
    req.set_principal_name(principal);
    auto reply = client_->QueryUserPasswordPolicy(ctx, req);
    if (!reply) return Fail(Failed(op, reply.error()));
    // Reading password_policy() before the presence test is allowed: protobuf returns a default
    // instance for an unset message, which prints as empty text.
    op.Debug("invoke kerberosUserServiceClient.QueryUserPasswordPolicy success, passwordPolicy:" +
             reply->password_policy().ShortDebugString());
    // Tested separately so that a missing policy becomes an empty optional rather than a policy
    // built from default values.
    if (!reply->has_password_policy()) return std::optional<entity::PasswordPolicy>();
    return convert::ProtoPasswordPolicy2Entity(&reply->password_policy());
  }

  // The result is keyed by the names in the reply, not by those requested: ask for a, b and c, get
  // a and c back, and the map has two entries. Callers should use find rather than expect every
  // name.
  Result<std::map<std::string, std::optional<entity::PasswordPolicy>>> BatchGetUserPasswordPolicy(
      const Context& ctx, const std::vector<std::string>& principals) override {
    Op op(ctx, "BatchGetUserPasswordPolicy");
    op.Debug("do BatchGetUserPasswordPolicy,principalNames:" + Names(principals) + "...");
    if (!client_) return Fail(entity::ServerInternalError);
    kb::BatchQueryUserPasswordPolicyRequest req;
    for (const auto& p : principals) req.add_principal_names(p);
    auto reply = client_->BatchQueryUserPasswordPolicy(ctx, req);
    if (!reply) return Fail(Failed(op, reply.error()));
    op.Debug("invoke kerberosUserServiceClient.BatchQueryUserPasswordPolicy success, passwordPolicies:" +
             reply->ShortDebugString());
    // A protobuf map has no fixed iteration order; copying into std::map gives callers entries
    // sorted by name.
    std::map<std::string, std::optional<entity::PasswordPolicy>> out;
    // The pointer given to the converter refers to a value inside reply, so it is valid only while
    // reply is alive. A policy that converts to nothing still gets its entry, holding an empty
    // optional.
    for (const auto& [name, policy] : reply->user_password_policies())
      out.emplace(name, convert::ProtoPasswordPolicy2Entity(&policy));
    return out;
  }

  // Works like GetUserPasswordPolicy, for the password state: no state in the reply gives an empty
  // optional, not an error.
  Result<std::optional<entity::PasswordState>> GetUserPasswordState(const Context& ctx,
                                                                    const std::string& principal) override {
    Op op(ctx, "GetUserPasswordState");
    op.Debug("do GetUserPasswordState,principalName:" + principal + "...");
    if (!client_) return Fail(entity::ServerInternalError);
    kb::QueryUserPasswordStateRequest req;
    req.set_principal_name(principal);
    auto reply = client_->QueryUserPasswordState(ctx, req);
    if (!reply) return Fail(Failed(op, reply.error()));
    op.Debug("invoke kerberosUserServiceClient.QueryUserPasswordState success, passwordState:" +
             reply->password_state().ShortDebugString());
    if (!reply->has_password_state()) return std::optional<entity::PasswordState>();
    return convert::ProtoPasswordState2Entity(&reply->password_state());
  }

  // As in BatchGetUserPasswordPolicy, a requested name that the reply leaves out has no entry,
  // which differs from an entry whose optional is empty.
  Result<std::map<std::string, std::optional<entity::PasswordState>>> BatchGetUserPasswordState(
      const Context& ctx, const std::vector<std::string>& principals) override {
    Op op(ctx, "BatchGetUserPasswordState");
    op.Debug("do BatchGetUserPasswordState,principalNames:" + Names(principals) + "...");
    if (!client_) return Fail(entity::ServerInternalError);
    kb::BatchQueryUserPasswordStateRequest req;
    for (const auto& p : principals) req.add_principal_names(p);
    auto reply = client_->BatchQueryUserPasswordState(ctx, req);
    if (!reply) return Fail(Failed(op, reply.error()));
    op.Debug("invoke kerberosUserServiceClient.BatchQueryUserPasswordState success, passwordStates:" +
             reply->ShortDebugString());
    std::map<std::string, std::optional<entity::PasswordState>> out;
    for (const auto& [name, state] : reply->user_password_states())
      out.emplace(name, convert::ProtoPasswordState2Entity(&state));
    return out;
  }

  Status ResetUserPassword(const Context& ctx, const std::string& principal, const std::string& new_password) override {
    Op op(ctx, "ResetUserPassword");
    // Only the principal is logged; the new password goes into the request alone.
    op.Debug("do ResetUserPassword,principalName:" + principal + "...");
    if (!client_) return Fail(entity::ServerInternalError);
    kb::ResetUserPasswordRequest req;
    req.set_principal_name(principal);
    req.set_new_password(new_password);
    auto reply = client_->ResetUserPassword(ctx, req);
    if (!reply) return Fail(Failed(op, reply.error()));
    op.Debug("invoke kerberosUserServiceClient.ResetUserPassword success");
    return {};
  }

  // One new password is set for all listed principals. A failed call is an error of the whole
  // operation, while refusals of single principals come back as entries in the batch result.
  Result<std::shared_ptr<entity::BatchResp>> BatchResetUserPassword(const Context& ctx,
                                                                    const std::vector<std::string>& principals,
                                                                    const std::string& new_password) override {
    Op op(ctx, "BatchResetUserPassword");
    op.Debug("do BatchResetUserPassword,principalNames:" + Names(principals) + "...");
    if (!client_) return Fail(entity::ServerInternalError);
    kb::BatchResetUserPasswordRequest req;
    for (const auto& p : principals) req.add_principal_names(p);
    req.set_new_password(new_password);
    auto reply = client_->BatchResetUserPassword(ctx, req);
    if (!reply) return Fail(Failed(op, reply.error()));
    op.Debug("invoke kerberosUserServiceClient.BatchResetUserPassword success");
    // Created even when nothing was refused, so success gives a batch result without entries from
    // this loop.
    auto out = entity::NewBatchResp();
    // The reply lists refusals by principal name, so a principal missing from errors_details gets
    // no entry. For example, a detail with sub-code 0 is still added, with the code ItemCode picks
    // for it.
    for (const auto& [name, detail] : reply->errors_details()) out->AddResult(name, ItemCode(detail).Err());
    return out;
  }

  // Changes the password state of one principal. The option type is separate from PasswordState
  // and has its own converter.
  Status UpdateUserPasswordState(const Context& ctx, const std::string& principal,
                                 const std::optional<entity::UpdateUserPasswordStateOption>& option) override {
    Op op(ctx, "UpdateUserPasswordState");
    if (!client_) return Fail(entity::ServerInternalError);
    kb::ModifyUserPasswordStateRequest req;
    req.set_principal_name(principal);
    if (option)
      if (auto s = convert::EntityUpdatePasswordState2Proto(&*option)) req.set_allocated_user_password_state(s.release());
    // Logged after the request is built because the line prints the converted message; without a
    // client the method has already returned and this line does not appear.
    op.Debug("do UpdateUserPasswordState,principalName:" + principal +
             " passwordState:" + req.user_password_state().ShortDebugString() + "...");
    auto reply = client_->ModifyUserPasswordState(ctx, req);
    if (!reply) return Fail(Failed(op, reply.error()));
    op.Debug("invoke kerberosUserServiceClient.ModifyUserPasswordState success");
    return {};
  }

  // Applies the same option to every listed principal in one call.
  Status BatchUpdateUserPasswordState(const Context& ctx, const std::vector<std::string>& principals,
                                      const std::optional<entity::UpdateUserPasswordStateOption>& option) override {
    Op op(ctx, "BatchUpdateUserPasswordState");
    op.Debug("do BatchUpdateUserPasswordState,principalNames:" + Names(principals) + "...");
    if (!client_) return Fail(entity::ServerInternalError);
    kb::BatchModifyUserPasswordStateRequest req;
    for (const auto& p : principals) req.add_principal_names(p);
    // With no option the request still goes out, carrying only the principal names; what that
    // changes is up to the backend.
    if (option)
      if (auto s = convert::EntityUpdatePasswordState2Proto(&*option)) req.set_allocated_user_password_state(s.release());
    auto reply = client_->BatchModifyUserPasswordState(ctx, req);
    if (!reply) return Fail(Failed(op, reply.error()));
    op.Debug("invoke kerberosUserServiceClient.BatchModifyUserPasswordState success");
    return {};
  }

  // Reads the policy that belongs to no particular principal, so the request is protobuf's Empty
  // message.
  Result<entity::PasswordPolicy> GetDefaultUserPasswordPolicy(const Context& ctx) override {
    Op op(ctx, "GetDefaultUserPasswordPolicy");
    op.Debug("do GetDefaultUserPasswordPolicy...");
    if (!client_) return Fail(entity::ServerInternalError);
    auto reply = client_->QueryDefaultUserPasswordPolicy(ctx, google::protobuf::Empty());
    if (!reply) return Fail(Failed(op, reply.error()));
    op.Debug("invoke kerberosUserServiceClient.GetDefaultUserPasswordPolicy success, passwordPolicy:" +
             reply->ShortDebugString());
    // The return type has no empty form, unlike GetUserPasswordPolicy, so a reply that converts to
    // nothing becomes a default-constructed policy. A caller cannot tell the two apart.
    return convert::ProtoPasswordPolicy2Entity(&*reply).value_or(entity::PasswordPolicy{});
  }

  // Replaces or adjusts the default policy with a single call; no principals are named.
  Status UpdateDefaultUserPasswordPolicy(const Context& ctx,
                                         const std::optional<entity::UpdatePasswordPolicyDTO>& dto) override {
    Op op(ctx, "UpdateDefaultUserPasswordPolicy");
    op.Debug("do UpdateDefaultUserPasswordPolicy...");
    if (!client_) return Fail(entity::ServerInternalError);
    kb::ModifyPasswordPolicy req;
    // Here the policy message is the request itself, not a field of it, so its content is moved in
    // instead of handing over a pointer. Without a dto, or when it converts to nothing, req stays
    // empty and is still sent.
    if (dto)
      if (auto p = convert::EntityUpdatePasswordPolicy2Proto(&*dto)) req = std::move(*p);
    auto reply = client_->ModifyDefaultUserPasswordPolicy(ctx, req);
    if (!reply) return Fail(Failed(op, reply.error()));
    op.Debug("invoke kerberosUserServiceClient.ModifyDefaultUserPasswordPolicy success");
    return {};
  }

  // Sends one policy change for a list of principals; the policy sits in a field of the request,
  // unlike in UpdateDefaultUserPasswordPolicy.
  Status BatchUpdateUserPasswordPolicy(const Context& ctx, const std::vector<std::string>& principals,
                                       const std::optional<entity::UpdatePasswordPolicyDTO>& dto) override {
    Op op(ctx, "BatchUpdateUserPasswordPolicy");
    if (!client_) return Fail(entity::ServerInternalError);
    kb::BatchModifyUserPasswordPolicyRequest req;
    for (const auto& p : principals) req.add_principal_names(p);
    if (dto)
      if (auto p = convert::EntityUpdatePasswordPolicy2Proto(&*dto)) req.set_allocated_modify_policy(p.release());
    // Must follow the conversion above, since it prints modify_policy from the request; an unset
    // policy prints as empty text.
    op.Debug("do BatchUpdateUserPasswordPolicy,principalNames:" + Names(principals) +
             " modifyPolicy:" + req.modify_policy().ShortDebugString() + "...");
    auto reply = client_->BatchModifyUserPasswordPolicy(ctx, req);
    if (!reply) return Fail(Failed(op, reply.error()));
    op.Debug("invoke kerberosUserServiceClient.BatchModifyUserPasswordPolicy success");
    return {};
  }

 private:
  // Per-call logging helper, created as a local at the start of each method so that its lines and
  // the error logging in Failed carry the same method field.
  struct Op {
    // A reference, not a copy: an Op must not outlive the call whose context it was given, so do
    // not store one or hand it to another thread.
    const Context& ctx;
    lg::Logger log;
    Op(const Context& c, const char* method) : ctx(c), log(lg::Default().With({lg::String("method", method)})) {}
    // The caller builds the text before this runs, so the cost of formatting is paid even when
    // debug output is off.
    void Debug(std::string_view msg) const { log.Log(ctx, lg::Level::Debug, msg); }
  };

  // The one place where remote errors become program codes. It passes on the Op's logger and
  // context, so what is logged there belongs to the calling method.
  entity::ErrorCode Failed(const Op& op, const Error& err) const {
    return ParseKrb5ProtoErr(op.ctx, parser_, err, op.log);
  }

  std::shared_ptr<framework::idgen::IDGenerator> id_generator_;
  // May be null; the methods then answer ServerInternalError without making a call.
  std::shared_ptr<dependent_service::krb5::KerberosUserServiceClient> client_;
  // Built for the Kerberos sub-error enum, so it matches this backend only. As a default member
  // initializer it applies without being named in the constructor.
  Krb5ErrorParser parser_ = framework::rpc::NewErrorParser<kb::Krb5SubErrorCode>();
  std::shared_ptr<framework::pool::Pool> pool_;
};

}  // namespace

// Does not check its arguments: a missing client shows up only when an operation is called, not
// here.
std::shared_ptr<KerberosUserManagementService> NewKerberosUserManagementService(
    std::shared_ptr<framework::idgen::IDGenerator> id_generator,
    std::shared_ptr<dependent_service::krb5::KerberosUserServiceClient> client,
    std::shared_ptr<framework::pool::Pool> pool) {
  return std::make_shared<KerberosUserService>(std::move(id_generator), std::move(client), std::move(pool));
}

}  // namespace velk::service
