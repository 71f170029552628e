/*
 * Serves terminal operations from a backend client and exit-domain tokens from a token repository.
 * An operation that reaches the backend turns its input into a protobuf request, calls the client,
 * and either converts the reply to entities or translates the failure with ParseTerminalProtoErr.
 * Token operations call the repository directly, and reading a single token also checks its expiry
 * against the clock in deps_. The dependencies arrive in one struct at construction; an absent
 * client or repository is noticed only when an operation needs it, and gives ServerInternalError.
 */
#include <utility>

#include "api/torv/svc/terminal/terminal.pb.h"
#include "framework/logger/logger.h"
#include "pkg/convert/batch.h"
#include "pkg/convert/terminal.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/repository/terminal/terminal_exit_domain_token_repository.h"
#include "pkg/service/terminal/terminal_management_service_impl.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace tpb = zel::svc::terminal;

// The lines of one operation: a logger carrying "method" (and the operation's input fields).
// The service's own lines are bound to no request; the translation of a failure gets the
// caller's context.
struct OpLog {
  lg::Logger log;

  // The method name is put in front of the given fields, so it comes first whatever the operation
  // adds. Because the fields sit in the logger, they also reach the failure translation, which is
  // handed `log` itself.
  OpLog(std::string method, std::vector<lg::Attr> extra = {}) {
    extra.insert(extra.begin(), lg::String("method", std::move(method)));
    log = lg::Default().With(std::move(extra));
  }
  // Asked before building texts that cost something, such as Join over a long id list; Debug takes
  // a finished text and cannot save that work.
  bool DebugOn() const { return log.Enabled(lg::Level::Debug); }
  void Debug(std::string_view msg) const { log.Log(Context::Background(), lg::Level::Debug, msg); }
  // A debug line ending with a message's text, made only when debug lines are written.
  void DebugMsg(std::string_view prefix, const google::protobuf::Message& m) const {
    if (DebugOn()) Debug(std::string(prefix) + m.ShortDebugString());
  }
  void Error(std::string_view msg) const { log.Log(Context::Background(), lg::Level::Error, msg, {lg::Caller()}); }
};

template <class Request>
void SetPaging(Request& req, const std::optional<entity::Paging>& paging) {
  // Returning before mutable_paging_config matters: that call marks the field as present, so a
  // request without paging would otherwise carry an offset and limit of 0.
  if (!paging) return;
  auto* p = req.mutable_paging_config();
  p->set_offset(paging->Offset);
  p->set_limit(paging->Limit);
}

template <class Terminals>
std::vector<entity::Terminal> Terminals2Entity(const Terminals& terminals) {
  std::vector<entity::Terminal> out;
  out.reserve(static_cast<size_t>(terminals.size()));
  for (const auto& t : terminals) {
    // A terminal whose conversion is empty is left out, so the list can be shorter than the reply:
    // three terminals with one that does not convert give two entities, and a total taken from the
    // same reply is not lowered.
    if (auto e = convert::ProtoTerminal2Entity(&t)) out.push_back(std::move(*e));
  }
  return out;
}

// `has` comes from the reply's has_terminal(). The getter of an unset protobuf message field
// answers a default instance, so without the flag an absent terminal would look like one with
// blank fields.
std::optional<entity::Terminal> Terminal2Entity(bool has, const tpb::Terminal& t) {
  if (!has) return std::nullopt;
  return convert::ProtoTerminal2Entity(&t);
}

// A reply without a response passes null, not the address of the default instance, so the
// converter can tell an absent response from an empty one.
std::shared_ptr<entity::BatchResp> Batch2Entity(bool has, const tpb::CommonBatchResponse& r) {
  return convert::ProtoMapPbErrorMessage2MapError(has ? &r : nullptr);
}

// One space separates the elements: "a" and "b" give [a b], and an empty list gives []. The text
// suits logs only, as an element with a space in it looks like two.
std::string Join(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ' ';
    out += v[i];
  }
  return out + "]";
}

// A token as its lines show it: the devsn and the expiry, never the token text.
lg::Attr TokenAttr(std::string key, const entity::TerminalExitDomainToken& t) {
  return lg::Group(std::move(key), {lg::String("devsn", t.DevSn), lg::Time("expire_time", t.ExpireTime)});
}

}  // namespace

TerminalManagementServiceImpl::TerminalManagementServiceImpl(TerminalManagementServiceDeps deps)
    : deps_(std::move(deps)) {
  // GetTokenByDevSn calls Now without testing it, so an unset clock is filled in here. A caller
  // may set its own, which makes the expiry check work against a chosen time.
  if (!deps_.Now) deps_.Now = [] { return framework::utils::Time::Now(); };
}

std::shared_ptr<TerminalManagementServiceImpl> NewTerminalManagementService(TerminalManagementServiceDeps deps) {
  return std::make_shared<TerminalManagementServiceImpl>(std::move(deps));
}

// Every backend operation below: a debug line with the input, one with the request, the call, then
// either the translated failure or a debug line with the answer.
#define VELK_CALL_TERMINAL(op, rpc, req, reply_var)                                                         \
  op.DebugMsg("[" #rpc "] invoke TerminalClient." #rpc ", req:", req);                                      \
  if (!deps_.TerminalClient) return Fail(entity::ServerInternalError);                                      \
  auto reply_var = deps_.TerminalClient->rpc(ctx, req);                                                     \
  if (!reply_var) return Fail(ParseTerminalProtoErr(ctx, terminal_err_parser_, reply_var.error(), op.log)); \
  op.DebugMsg("[" #rpc "] invoke TerminalClient." #rpc " success, resp:", *reply_var)

Result<std::shared_ptr<entity::BatchResp>> TerminalManagementServiceImpl::BatchDeleteTerminal(
    const Context& ctx, const std::vector<std::string>& ids) {
  OpLog op("BatchDeleteTerminal");
  if (op.DebugOn()) op.Debug("do BatchDeleteTerminal, ids:" + Join(ids));
  tpb::BatchDeleteTerminalRequest req;
  for (const auto& id : ids) req.add_terminal_ids(id);
  // The kind of deletion is fixed here and again in DeleteTerminal; callers cannot choose it, so a
  // change has to be made in both places.
  req.set_delete_type(tpb::PHYSICAL_DELETE);
  // The macro declares `reply` and holds return statements, so the lines after it run only with a
  // successful reply. It also uses `ctx` from the enclosing method and expands to several
  // statements, so it cannot be the body of an if without braces. The request is logged before the
  // client is tested for null.
  VELK_CALL_TERMINAL(op, BatchDeleteTerminal, req, reply);
  return Batch2Entity(reply->has_response(), reply->response());
}

Result<std::vector<entity::Terminal>> TerminalManagementServiceImpl::BatchGetTerminalByDevSn(
    const Context& ctx, const std::vector<std::string>& devsns) {
  OpLog op("BatchGetTerminalByDevSn");
  if (op.DebugOn()) op.Debug("do BatchGetTerminalByDevSn, devsns:" + Join(devsns));
  tpb::BatchGetTerminalByDevSnRequest req;
  for (const auto& d : devsns) req.add_devsns(d);
  VELK_CALL_TERMINAL(op, BatchGetTerminalByDevSn, req, reply);
  // The answer need not line up with `devsns`: nothing here pads or reorders it, and
  // Terminals2Entity may drop entries. Match terminals by their own fields, not by index; the same
  // holds for the two batch lookups below.
  return Terminals2Entity(reply->terminals());
}

Result<std::vector<entity::Terminal>> TerminalManagementServiceImpl::BatchGetTerminalByHostname(
    const Context& ctx, const std::vector<std::string>& hostnames) {
  OpLog op("BatchGetTerminalByHostname");
  if (op.DebugOn()) op.Debug("do BatchGetTerminalByHostname, hostnames:" + Join(hostnames));
  tpb::BatchGetTerminalByHostnameRequest req;
  for (const auto& h : hostnames) req.add_hostnames(h);
  VELK_CALL_TERMINAL(op, BatchGetTerminalByHostname, req, reply);
  return Terminals2Entity(reply->terminals());
}

Result<std::vector<entity::Terminal>> TerminalManagementServiceImpl::BatchGetTerminalById(
    const Context& ctx, const std::vector<std::string>& ids) {
  OpLog op("BatchGetTerminalById");
  if (op.DebugOn()) op.Debug("do BatchGetTerminalById, ids:" + Join(ids));
  tpb::BatchGetTerminalByIdRequest req;
  for (const auto& id : ids) req.add_ids(id);
  VELK_CALL_TERMINAL(op, BatchGetTerminalById, req, reply);
  return Terminals2Entity(reply->terminals());
}

Result<std::shared_ptr<entity::BatchResp>> TerminalManagementServiceImpl::BatchUpdateTerminal(
    const Context& ctx, const std::vector<entity::UpdateTerminalDTO>& dtos) {
  OpLog op("BatchUpdateTerminal");
  if (op.DebugOn()) op.Debug("do BatchUpdateTerminal, count:" + std::to_string(dtos.size()));
  tpb::BatchUpdateTerminalRequest req;
  for (const auto& dto : dtos) {
    auto one = convert::EntitUpdateTerminaly2Proto(&dto);
    // AddAllocated takes ownership, hence release(): the request then deletes the message and the
    // unique_ptr no longer does. A DTO that converts to null is skipped, so the request may hold
    // fewer entries than the count logged above.
    if (one) req.mutable_terminals()->AddAllocated(one.release());
  }
  VELK_CALL_TERMINAL(op, BatchUpdateTerminal, req, reply);
  return Batch2Entity(reply->has_response(), reply->response());
}

Result<int64_t> TerminalManagementServiceImpl::CountTerminalByFilter(
    const Context& ctx, const std::optional<entity::TerminalFilter>& filter) {
  OpLog op("CountTerminalByFilter");
  op.Debug("do CountTerminalByFilter");
  tpb::CountTerminalsRequest req;
  if (filter) {
    // The request takes over the released filter and frees it. Without a filter, or with one that
    // converts to null, the field stays unset, and what that means is up to the backend.
    if (auto f = convert::EntityTerminalFilter2Proto(&*filter)) req.set_allocated_filter_option(f.release());
  }
  VELK_CALL_TERMINAL(op, CountTerminals, req, reply);
  return reply->total();
}

Status TerminalManagementServiceImpl::DeleteTerminal(const Context& ctx, const std::string& id) {
  OpLog op("DeleteTerminal");
  if (op.DebugOn()) op.Debug("do DeleteTerminal, id:" + id);
  tpb::DeleteTerminalRequest req;
  req.set_terminal_id(id);
  req.set_delete_type(tpb::PHYSICAL_DELETE);
  VELK_CALL_TERMINAL(op, DeleteTerminal, req, reply);
  return {};
}

Result<std::optional<entity::Terminal>> TerminalManagementServiceImpl::GetTerminalByDevSn(const Context& ctx,
                                                                                          const std::string& devsn) {
  OpLog op("GetTerminalByDevSn");
  if (op.DebugOn()) op.Debug("do GetTerminalByDevSn, devsn:" + devsn);
  tpb::GetTerminalByDevSnRequest req;
  req.set_devsn(devsn);
  VELK_CALL_TERMINAL(op, GetTerminalByDevSn, req, reply);
  // A failed call has already returned an error by now; a reply without a terminal becomes an
  // empty optional instead. The lookups by hostname and by id below work the same way.
  return Terminal2Entity(reply->has_terminal(), reply->terminal());
}

Result<std::optional<entity::Terminal>> TerminalManagementServiceImpl::GetTerminalByHostname(
    const Context& ctx, const std::string& hostname) {
  OpLog op("GetTerminalByHostname");
  if (op.DebugOn()) op.Debug("do GetTerminalByHostname, hostname:" + hostname);
  tpb::GetTerminalByHostnameRequest req;
  req.set_hostname(hostname);
  VELK_CALL_TERMINAL(op, GetTerminalByHostname, req, reply);
  return Terminal2Entity(reply->has_terminal(), reply->terminal());
}

Result<std::optional<entity::Terminal>> TerminalManagementServiceImpl::GetTerminalById(const Context& ctx,
                                                                                       const std::string& id) {
  OpLog op("GetTerminalById");
  if (op.DebugOn()) op.Debug("do GetTerminalById, id:" + id);
  tpb::GetTerminalByIdRequest req;
  req.set_id(id);
  VELK_CALL_TERMINAL(op, GetTerminalById, req, reply);
  return Terminal2Entity(reply->has_terminal(), reply->terminal());
}

Result<std::optional<entity::TerminalExtendedInfo>> TerminalManagementServiceImpl::GetTerminalExtendedInfoByDevSn(
    const Context& ctx, const std::string& devsn) {
  OpLog op("GetTerminalExtendedInfoByDevSn");
  if (op.DebugOn()) op.Debug("do GetTerminalExtendedInfoByDevSn, devsn:" + devsn);
  tpb::GetTerminalExtendedInfoByDevSnRequest req;
  req.set_devsn(devsn);
  VELK_CALL_TERMINAL(op, GetTerminalExtendedInfoByDevSn, req, reply);
  // Tested before the fields are read: an unset message reads as default values, and the caller
  // would get a blank record instead of none.
  if (!reply->has_terminal_extended_info()) return std::optional<entity::TerminalExtendedInfo>();
  const auto& in = reply->terminal_extended_info();
  // Copied field by field without a converter, so a field added to the entity must be added here
  // too or it stays at its default.
  entity::TerminalExtendedInfo out;
  out.DevSn = in.devsn();
  out.Model = in.model();
  out.Distro = in.distro();
  out.SoftwareUpdateTime = in.softwareupdatetime();
  out.TrustedSites = in.trustedsites();
  out.AgentJsonVersion = in.agentjsonversion();
  out.Allowvncauto = in.allowvncauto();
  return std::optional<entity::TerminalExtendedInfo>(std::move(out));
}

Result<entity::OnlineStatus> TerminalManagementServiceImpl::GetTerminalOnlineStatus(const Context& ctx,
                                                                                    const std::string& terminal_id) {
  OpLog op("GetTerminalOnlineStatus");
  if (op.DebugOn()) op.Debug("do GetTerminalOnlineStatus, terminalId:" + terminal_id);
  tpb::GetOnlineStatusRequest req;
  req.set_terminal_id(terminal_id);
  VELK_CALL_TERMINAL(op, GetOnlineStatus, req, reply);
  // The number is carried over without a mapping, so the protobuf enum and entity::OnlineStatus
  // must keep the same values; renumbering one alone would silently change the answer.
  return static_cast<entity::OnlineStatus>(reply->online_status());
}

Result<std::pair<std::vector<entity::Terminal>, int64_t>> TerminalManagementServiceImpl::ListTerminalByFilter(
    const Context& ctx, const std::optional<entity::TerminalFilter>& filter,
    const std::optional<entity::Paging>& paging) {
  OpLog op("ListTerminalByFilter");
  op.Debug("do ListTerminalByFilter");
  tpb::ListTerminalsRequest req;
  SetPaging(req, paging);
  if (filter) {
    if (auto f = convert::EntityTerminalFilter2Proto(&*filter)) req.set_allocated_filter_option(f.release());
  }
  VELK_CALL_TERMINAL(op, ListTerminals, req, reply);
  // The list and the total come from the same reply, so no separate count call is made.
  return std::make_pair(Terminals2Entity(reply->terminals()), reply->total());
}

Result<std::pair<std::vector<entity::Terminal>, int64_t>>
TerminalManagementServiceImpl::ListTerminalByMultiInOneCondition(const Context& ctx, const std::string& keyword,
                                                                 const std::optional<entity::Paging>& paging) {
  OpLog op("ListTerminalByMultiInOneCondition");
  if (op.DebugOn()) op.Debug("do ListTerminalByMultiInOneCondition, keyword:" + keyword);
  tpb::ListTerminalByMultiOrConditionRequest req;
  SetPaging(req, paging);
  auto* cond = req.mutable_multi_condition();
  // The same keyword goes into all three fields: "12" is sent for the hostname, the ip and the
  // devsn alike. How the three combine is decided by the backend.
  cond->mutable_hostname_fuzzy()->set_value(keyword);
  cond->mutable_ip_fuzzy()->set_value(keyword);
  cond->mutable_devsn_fuzzy()->set_value(keyword);
  VELK_CALL_TERMINAL(op, ListTerminalByMultiOrCondition, req, reply);
  return std::make_pair(Terminals2Entity(reply->terminals()), reply->total());
}

Result<entity::TerminalAttributeList> TerminalManagementServiceImpl::QueryTerminalAttributeList(
    const Context& ctx, const entity::QueryTerminalAttributeListOption& option) {
  // The options are attached to the logger, so the lines written through `op` show what was asked
  // for.
  OpLog op(
      "QueryTerminalAttributeList",
      {lg::Group("option", {lg::Bool("NeedCpuFramework", option.NeedCpuFramework),
                            lg::Bool("NeedOSVersion", option.NeedOSVersion), lg::Bool("NeedKernel", option.NeedKernel),
                            lg::Bool("NeedEnvironment", option.NeedEnvironment),
                            lg::Bool("NeedClientVersion", option.NeedClientVersion)})});
  op.Debug("do QueryTerminalAttributeList");
  tpb::QueryTerminalAttributeListRequest req;
  auto* q = req.mutable_query_option();
  q->set_needcpuframework(option.NeedCpuFramework);
  q->set_needosversion(option.NeedOSVersion);
  q->set_needkernel(option.NeedKernel);
  q->set_needenvironment(option.NeedEnvironment);
  q->set_needclientversion(option.NeedClientVersion);
  VELK_CALL_TERMINAL(op, QueryTerminalAttributeList, req, reply);
  entity::TerminalAttributeList out;
  // The lists are copied because the reply and the strings it owns end with this method. They are
  // taken as they come, without comparing them to the options asked for.
  out.CpuframeworkList.assign(reply->cpuframework_list().begin(), reply->cpuframework_list().end());
  out.OsversionList.assign(reply->osversion_list().begin(), reply->osversion_list().end());
  out.KernelList.assign(reply->kernel_list().begin(), reply->kernel_list().end());
  out.EnvironmentList.assign(reply->environment_list().begin(), reply->environment_list().end());
  out.ClientversionList.assign(reply->clientversion_list().begin(), reply->clientversion_list().end());
  return out;
}

Status TerminalManagementServiceImpl::UpdateTerminal(const Context& ctx, const entity::UpdateTerminalDTO& dto) {
  // The request is built before the logger because its text is one of the logger's fields; that
  // text is made whether or not debug lines are on.
  auto req = convert::EntitUpdateTerminaly2Proto(&dto);
  // A null conversion is replaced by an empty request, since both the log field and the call
  // dereference `req`.
  if (!req) req = std::make_unique<tpb::UpdateTerminalRequest>();
  OpLog op("UpdateTerminal", {lg::String("dto", req->ShortDebugString())});
  op.Debug("do UpdateTerminal");
  VELK_CALL_TERMINAL(op, UpdateTerminal, *req, reply);
  return {};
}

Status TerminalManagementServiceImpl::UpdateTerminalExtendedInfo(const Context& ctx,
                                                                 const entity::UpdateTerminalExtendedInfoDTO& dto) {
  // The order of UpdateTerminal applies here as well: the request first, then the logger that
  // quotes it.
  auto req = convert::EntityUpdateTerminalExtendedInfo2Proto(&dto);
  if (!req) req = std::make_unique<tpb::UpdateTerminalExtendedInfoRequest>();
  OpLog op("UpdateTerminalExtendedInfo", {lg::String("dto", req->ShortDebugString())});
  op.Debug("do UpdateTerminalExtendedInfo");
  VELK_CALL_TERMINAL(op, UpdateTerminalExtendedInfo, *req, reply);
  return {};
}

Status TerminalManagementServiceImpl::UpdateTerminalLoginInfo(const Context& ctx,
                                                              const entity::TerminalLoginInfo& info) {
  // Goes through the backend's UpdateTerminal with only the id, the login user and the login time
  // set. The steps are those of VELK_CALL_TERMINAL written out with a different log prefix, so a
  // change to the macro's steps has to be repeated here.
  OpLog op("UpdateTerminalLoginInfo");
  if (op.DebugOn()) op.Debug("[UpdateTerminalLoginUser] do UpdateTerminalLoginInfo, id:" + info.Id);
  tpb::UpdateTerminalRequest req;
  // The login info names its terminal by id, as every other update does.
  req.set_id(info.Id);
  req.mutable_login_user()->set_value(info.LoginUserName);
  auto* at = req.mutable_last_login_time();
  // LoginAt must be in whole seconds: 1700000000 becomes seconds 1700000000 and nanos 0. A value
  // in milliseconds would be read as seconds too, a thousand times too large.
  at->set_seconds(info.LoginAt);
  at->set_nanos(0);
  op.DebugMsg("[UpdateTerminalLoginUser] invoke TerminalClient.UpdateTerminal, req:", req);
  if (!deps_.TerminalClient) return Fail(entity::ServerInternalError);
  auto reply = deps_.TerminalClient->UpdateTerminal(ctx, req);
  if (!reply) return Fail(ParseTerminalProtoErr(ctx, terminal_err_parser_, reply.error(), op.log));
  op.DebugMsg("[UpdateTerminalLoginUser] invoke TerminalClient.UpdateTerminal success, resp:", *reply);
  return {};
}

Status TerminalManagementServiceImpl::UpdateTerminalOnlineDuration(const Context&) { return Fail("unimplemented"); }

Status TerminalManagementServiceImpl::UpdateTerminalOnlineStatus(const Context&, const std::string& terminal_id,
                                                                 entity::OnlineStatus status) {
  OpLog op("UpdateTerminalOnlineStatus");
  if (op.DebugOn())
    op.Debug("do UpdateTerminalOnlineStatus, terminalId:" + terminal_id +
             " status:" + std::to_string(static_cast<int32_t>(status)));
  return {};
}

#undef VELK_CALL_TERMINAL

// ---- exit-domain tokens ------------------------------------------------------------------------

Status TerminalManagementServiceImpl::BatchDeleteToken(const Context& ctx, const std::vector<std::string>& devsns) {
  OpLog op("BatchDeleteToken", {lg::String("devsns", Join(devsns))});
  op.Debug("do BatchDeleteToken");
  // Tokens are deleted one at a time and the first failure ends the loop with nothing undone: for
  // a, b, c with b failing, a is gone, b's error is returned and c is not tried. The repository
  // test sits in DeleteToken, so an empty list succeeds even without a repository.
  for (const auto& devsn : devsns) {
    if (auto st = DeleteToken(ctx, devsn); !st) {
      op.Error("invoke tokenRepo.BatchDeleteToken failed,err:" + st.error().Text());
      return st;
    }
  }
  op.Debug("do BatchDeleteToken completed");
  return {};
}

Result<entity::TerminalExitDomainToken> TerminalManagementServiceImpl::CreateToken(
    const Context& ctx, const entity::TerminalExitDomainToken& token) {
  OpLog op("CreateToken", {TokenAttr("dto", token)});
  op.Debug("do CreateToken");
  if (!deps_.TokenRepo) return Fail(entity::ServerInternalError);
  if (auto st = deps_.TokenRepo->CreateToken(ctx, &token); !st) {
    op.Error("invoke tokenRepo.CreateToken failed,err:" + st.error().Text());
    return Fail(st.error());
  }
  op.Debug("do CreateToken completed");
  // The caller's token is returned as given, so a value set by the store would not show;
  // UpdateToken, in contrast, returns what the repository answers.
  return token;
}

Status TerminalManagementServiceImpl::DeleteToken(const Context& ctx, const std::string& devsn) {
  OpLog op("DeleteToken", {lg::String("devsn", devsn)});
  op.Debug("do DeleteToken");
  if (!deps_.TokenRepo) return Fail(entity::ServerInternalError);
  if (auto st = deps_.TokenRepo->DeleteToken(ctx, devsn); !st) {
    op.Error("invoke tokenRepo.DeleteToken failed,err:" + st.error().Text());
    return st;
  }
  op.Debug("do DeleteToken completed");
  return {};
}

Result<entity::TerminalExitDomainToken> TerminalManagementServiceImpl::GetTokenByDevSn(const Context& ctx,
                                                                                       const std::string& devsn) {
  OpLog op("GetTokenByDevSn", {lg::String("devsn", devsn)});
  op.Debug("do GetTokenByDevSn");
  if (!deps_.TokenRepo) return Fail(entity::ServerInternalError);
  auto token = deps_.TokenRepo->GetTokenByDevSn(ctx, devsn);
  if (!token) {
    op.Error("invoke tokenRepo.GetTokenByDevSn failed,err:" + token.error().Text());
    return Fail(token.error());
  }
  const auto now = deps_.Now();
  // The comparison is strict: with an expiry of 100 the token is still returned at 100 and refused
  // at 101. The refusal has the same code as an absent repository, so the log line is what gives
  // the reason. The expired token is not deleted here.
  if (token->ExpireTime < now) {
    op.log.Log(Context::Background(), lg::Level::Error, "token expire time is before now",
               {lg::Time("expire_time", token->ExpireTime), lg::Time("now", now), lg::Caller()});
    return Fail(entity::ServerInternalError);
  }
  op.Debug("do GetTokenByDevSn completed");
  return token;
}

Result<std::vector<entity::TerminalExitDomainToken>> TerminalManagementServiceImpl::ListTokensByFilter(
    const Context& ctx, const entity::TerminalExitDomainTokenFilter& filter) {
  // The optional expiry is read only when it is set; otherwise an empty group stands in the log
  // fields.
  OpLog op("ListTokensByFilter", {filter.ExpireTime ? lg::Group("filter", {lg::Time("expire_time", *filter.ExpireTime)})
                                                    : lg::Group("filter", {})});
  op.Debug("do ListTokensByFilter");
  if (!deps_.TokenRepo) return Fail(entity::ServerInternalError);
  // No expiry check follows, unlike in GetTokenByDevSn, so a caller that needs valid tokens has to
  // look at ExpireTime itself.
  auto list = deps_.TokenRepo->ListTokensByFilter(ctx, filter);
  if (!list) {
    op.Error("invoke tokenRepo.ListTokensByFilter failed,err:" + list.error().Text());
    return Fail(list.error());
  }
  if (op.DebugOn()) op.Debug("do ListTokensByFilter completed, count:" + std::to_string(list->size()));
  return list;
}

Result<entity::TerminalExitDomainToken> TerminalManagementServiceImpl::UpdateToken(
    const Context& ctx, const entity::TerminalExitDomainToken& token) {
  OpLog op("UpdateToken", {TokenAttr("dto", token)});
  op.Debug("do UpdateToken");
  if (!deps_.TokenRepo) return Fail(entity::ServerInternalError);
  auto updated = deps_.TokenRepo->UpdateToken(ctx, &token);
  if (!updated) {
    op.Error("invoke tokenRepo.UpdateToken failed,err:" + updated.error().Text());
    return Fail(updated.error());
  }
  op.Debug("do UpdateToken completed");
  return updated;
}

}  // namespace velk::service
