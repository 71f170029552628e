/*
 * Carries host-based access rule operations to the terminal backend over RPC and turns the replies
 * back into entities. Apart from one unimplemented lookup, each operation binds an OpLog to the
 * caller's context, builds a protobuf request, makes one backend call and converts the reply.
 * Nearly all of them go through Call, which handles a missing client, parses errors and writes the
 * debug lines, so they pass its error on without parsing it again. The service keeps just the
 * client and the error parser, and nothing is cached between calls.
 */
#include "pkg/service/organization/hbac_rule_service.h"

#include <string_view>
#include <utility>

#include "api/torv/svc/terminal/terminal.pb.h"
#include "api/torv/svc/terminal/terminal_hbac.pb.h"
#include "framework/logger/logger.h"
#include "framework/record/write.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/convert/hbac.h"
#include "pkg/convert/terminal.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/convert_error/convert_error.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace tpb = zel::svc::terminal;
using Client = dependent_service::terminal::HbacRuleServiceClient;

// The lines of one operation, bound to the caller's context.
struct OpLog {
  // Held by value, so the log lines and the RPC made through Call use the same context.
  Context ctx;
  lg::Logger log;

  // The method name is attached to the logger once, so every line written through this object
  // carries it, including those from the error parsing that receives `log`.
  OpLog(const Context& c, std::string_view method)
      : ctx(c), log(lg::Default().With({lg::String("method", std::string(method))})) {}
  bool DebugOn() const { return log.Enabled(lg::Level::Debug); }
  void Debug(std::string_view msg) const { log.Log(ctx, lg::Level::Debug, msg); }
  // The level is checked before the message is rendered, because ShortDebugString walks the whole
  // protobuf and large replies would pay for it even with debug off. Plain Debug has no such guard
  // on the caller's side: its text is already built when it is called.
  void DebugMsg(std::string_view prefix, const google::protobuf::Message& m) const {
    if (DebugOn()) Debug(std::string(prefix) + m.ShortDebugString());
  }
};

// Joins the ids with single spaces inside brackets for the log: {"a", "b"} gives "[a b]" and an
// empty list gives "[]". The separator goes before each item but the first, so none trails.
std::string Ids(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? " " : "") + ids[i];
  return out + "]";
}

// Works for any request that has a paging_config field. A null `paging` leaves the field unset,
// which the backend can tell from a config with offset 0 and limit 0, since mutable_paging_config
// creates the submessage as soon as it is touched.
template <class Request>
void SetPaging(Request& req, const entity::Paging* paging) {
  if (paging == nullptr) return;
  req.mutable_paging_config()->set_offset(paging->Offset);
  req.mutable_paging_config()->set_limit(paging->Limit);
}


// Neither member is reassigned after construction, and request, reply and log state live on the
// stack of each call. A new operation should go through Call, so that its errors are parsed just
// once and in the same way.
class HbacRuleServiceImpl final : public HbacRuleService {
 public:
  HbacRuleServiceImpl(std::shared_ptr<Client> client, TerminalErrorParser parser)
      : client_(std::move(client)), parser_(parser) {}

  // A successful result has two forms: an empty optional when the backend returned no rules, and
  // otherwise a vector whose items may themselves be empty. Callers must check the outer optional
  // before reading the vector.
  Result<std::optional<std::vector<std::optional<entity::HbacRule>>>> BatchCreateHbacRule(
      const Context& ctx, const std::vector<std::optional<entity::CreateHbacRuleDTO>>& dtos) override {
    OpLog op(ctx, "BatchCreateHbacRule");
    op.Debug("do BatchCreateHbacRule..., dtos:" + std::to_string(dtos.size()) + " ");
    tpb::BatchCreateHbacRuleRequest req;
    for (const auto& dto : dtos) {
      auto one = convert::EntityCreateHbacRule2Proto(dto ? &*dto : nullptr);
      // The slot is added even when the conversion gives nothing, so request entry i always stands
      // for dtos[i]. With three dtos whose second is empty, three entries are still sent, the
      // middle one with default values.
      auto* slot = req.add_rules();
      if (one) *slot = std::move(*one);
    }
    // The final false turns off the request line for the batch; the reply is still logged at debug
    // level. The line above gives just the number of dtos.
    auto reply = Call(op, &Client::BatchCreateHbacRule, req, "BatchCreateHbacRule", false);
    if (!reply) return Fail(reply.error());
    op.Debug("do BatchCreateHbacRule success");
    // Zero rules is reported as success without a value, not as an error and not as an empty
    // vector.
    if (reply->rules_size() == 0) return std::optional<std::vector<std::optional<entity::HbacRule>>>();
    std::vector<std::optional<entity::HbacRule>> rules;
    // Results keep the order of the reply. A rule that converts to nothing stays as an empty item,
    // so the positions do not shift.
    for (const auto& r : reply->rules()) rules.push_back(convert::ProtoHbacRule2Entity(&r));
    return std::optional(std::move(rules));
  }

  Status BatchCreateHbacRuleOrganizationObject(const Context& ctx,
                                               const entity::BatchCreateHbacRuleOrganizationObjectDTO& dto) override {
    OpLog op(ctx, "BatchCreateHbacRuleOrganizationObject");
    op.Debug("do BatchCreateHbacRuleOrganizationObject..., dto:" + Ids(dto.OrganizationIds) + " ");
    tpb::BatchCreateHbacRuleOrganizationObjectRequest req;
    for (const auto& id : dto.OrganizationIds) req.add_organization_ids(id);
    // The request line is turned off here because the ids were already written above, and they are
    // all that the request holds.
    auto reply = Call(op, &Client::BatchCreateHbacRuleOrganizationObject, req, "BatchCreateHbacRuleOrganizationObject",
                      false);
    if (!reply) return Fail(reply.error());
    op.Debug("do BatchCreateHbacRuleOrganizationObject success");
    return {};
  }

  Status BatchDeleteHbacRuleOrganizationObject(const Context& ctx,
                                               const entity::BatchDeleteHbacRuleOrganizationObjectDTO& dto) override {
    OpLog op(ctx, "BatchDeleteHbacRuleOrganizationObject");
    op.Debug("do BatchDeleteHbacRuleOrganizationObject..., dto:" + Ids(dto.OrganizationIds) + " ");
    tpb::BatchDeleteHbacRuleOrganizationObjectRequest req;
    for (const auto& id : dto.OrganizationIds) req.add_organization_ids(id);
    // Unlike the batch create, this call leaves request logging on, so the ids appear both in the
    // opening line and in the request dump.
    auto reply = Call(op, &Client::BatchDeleteHbacRuleOrganizationObject, req, "BatchDeleteHbacRuleOrganizationObject");
    if (!reply) return Fail(reply.error());
    return {};
  }

  Result<std::optional<entity::HbacRule>> BatchGetHbacRule(const Context&, const entity::GetHbacRuleDTO*) override {
    return Fail("unimplemented");
  }

  Status BatchRemoveHbacRule(const Context& ctx, const std::vector<std::string>& rule_ids) override {
    OpLog op(ctx, "BatchRemoveHbacRule");
    op.Debug("do BatchRemoveHbacRule..., dtos:" + Ids(rule_ids) + " ");
    tpb::BatchRemoveHbacRuleRequest req;
    for (const auto& id : rule_ids) req.add_rule_ids(id);
    // The client is called directly here and not through Call, so the null check has to be made on
    // the spot; without it a null client would be dereferenced. The second arm names its full
    // Result type because both arms of the conditional must agree on one type.
    auto reply = client_ ? client_->BatchRemoveHbacRule(ctx, req) : Result<tpb::BatchRemoveHbacRuleResponse>(
                                                                        Fail(entity::ServerInternalError));
    // This is the parsing that Call does for the other operations, needed here because `reply`
    // still holds the raw error.
    if (!reply) return Fail(ParseTerminalProtoErr(ctx, parser_, reply.error(), op.log));
    op.DebugMsg("invoke terminalGroupClient.BatchRemoveHbacRule success, resp:", *reply);
    return {};
  }

  // A null `dto` is not rejected here: it is logged as "null" and handed to the converter. The
  // returned optional is empty when there is no rule to convert, which is separate from a failed
  // call.
  Result<std::optional<entity::HbacRule>> CreateHbacRule(const Context& ctx,
                                                         const entity::CreateHbacRuleDTO* dto) override {
    OpLog op(ctx, "CreateHbacRule");
    op.Debug("do CreateHbacRule..., dto:" + RuleText(dto) + " ");
    auto built = convert::EntityCreateHbacRule2Proto(dto);
    tpb::CreateHbacRuleRequest req;
    // When the converter gives nothing, the default request is sent all the same, and the backend
    // decides how to answer it.
    if (built) req = std::move(*built);
    auto reply = Call(op, &Client::CreateHbacRule, req, "CreateHbacRule");
    if (!reply) return Fail(reply.error());
    // Presence is tested first because protobuf's rule() returns a default instance for an unset
    // field. Without the test, a reply with no rule would look like a rule with empty fields.
    auto rule = convert::ProtoHbacRule2Entity(reply->has_rule() ? &reply->rule() : nullptr);
    op.Debug("do CreateHbacRule success, rule:" + RuleText(rule));
    return rule;
  }

  Status CreateHbacRuleOrganizationObject(const Context& ctx,
                                          const entity::CreateHbacRuleOrganizationObjectDTO* dto) override {
    OpLog op(ctx, "CreateHbacRuleOrganizationObject");
    // Rendered once and reused in the success line. It is built whatever the log level is.
    const std::string text = dto ? framework::record::ToLogJson(*dto) : "null";
    op.Debug("do CreateHbacRuleOrganizationObject..., dto:" + text + " ");
    auto built = convert::EntityCreateHbacRuleOrganizationObject2Proto(dto);
    tpb::CreateHbacRuleOrganizationObjectRequest req;
    if (built) req = std::move(*built);
    auto reply = Call(op, &Client::CreateHbacRuleOrganizationObject, req, "CreateHbacRuleOrganizationObject");
    if (!reply) return Fail(reply.error());
    op.Debug("do CreateHbacRuleOrganizationObject success, dto:" + text);
    return {};
  }

  Status DeleteHbacRuleOrganizationObject(const Context& ctx,
                                          const entity::DeleteHbacRuleOrganizationObjectDTO& dto) override {
    OpLog op(ctx, "DeleteHbacRuleOrganizationObject");
    const std::string text = framework::record::ToLogJson(dto);
    op.Debug("do DeleteHbacRuleOrganizationObject..., dto:" + text + " ");
    tpb::DeleteHbacRuleOrganizationObjectRequest req;
    // The organization id is the one field sent; the full dto goes just to the log.
    req.set_organization_id(dto.OrganizationId);
    auto reply = Call(op, &Client::DeleteHbacRuleOrganizationObject, req, "DeleteHbacRuleOrganizationObject");
    if (!reply) return Fail(reply.error());
    op.Debug("do DeleteHbacRuleOrganizationObject success, dto:" + text);
    return {};
  }

  Result<std::optional<entity::HbacRule>> GetHbacRule(const Context& ctx, const entity::GetHbacRuleDTO* dto) override {
    OpLog op(ctx, "GetHbacRule");
    // Logs the subject and object ids alone, with a null dto shown as "null".
    op.Debug("do GetHbacRule..., dto:" + (dto ? PairText(dto->Subject, dto->Object) : std::string("null")) + " ");
    auto built = convert::EntityGetHbacRule2Proto(dto);
    tpb::GetHbacRuleRequest req;
    if (built) req = std::move(*built);
    auto reply = Call(op, &Client::GetHbacRule, req, "GetHbacRule");
    if (!reply) return Fail(reply.error());
    // A reply without a rule is passed on as null, so the caller can tell "no rule" from a rule
    // whose fields are empty.
    auto rule = convert::ProtoHbacRule2Entity(reply->has_rule() ? &reply->rule() : nullptr);
    op.Debug("do GetHbacRule success, rule:" + RuleText(rule));
    return rule;
  }

  Result<HbacListed<std::optional<entity::HbacRule>>> ListHbacRuleByFilter(const Context& ctx,
                                                                       const entity::HbacRuleFilter* filter,
                                                                       const entity::Paging* paging) override {
    OpLog op(ctx, "ListHbacRuleByFilter");
    op.Debug(std::string("do ListHbacRuleByFilter..., filter:") + (filter ? "{...}" : "null") + " ");
    tpb::ListHbacRulesByFilterRequest req;
    // Paging may be set before the filter here, because the filter is moved into its own
    // filter_option field and leaves the rest of the request alone. The other list operations
    // replace the whole request and need the opposite order.
    SetPaging(req, paging);
    if (filter) {
      // filter_option is created only if the conversion gave a value, so a null filter leaves the
      // field unset instead of sending an empty one.
      if (auto f = convert::EntityListHbacRulesByFilter2Proto(filter)) *req.mutable_filter_option() = std::move(*f);
    }
    auto reply = Call(op, &Client::ListHbacRulesByFilter, req, "ListHbacRuleByFilter");
    if (!reply) return Fail(reply.error());
    std::vector<std::optional<entity::HbacRule>> rules;
    for (const auto& r : reply->rules()) rules.push_back(convert::ProtoHbacRule2Entity(&r));
    op.Debug("do ListHbacRuleByFilter success, objects:" + std::to_string(rules.size()));
    // The number comes from the backend's count field, not from the size of the vector, so the two
    // may differ, for instance when paging is applied.
    return HbacListed<std::optional<entity::HbacRule>>{std::move(rules), reply->count()};
  }

  Result<HbacListed<entity::HbacOrganizationObject>> ListOrganizationObjectByUserGroupHbacFilter(
      const Context& ctx, const entity::ListOrganizationByUserGroupHbacFilterOption* opt,
      const entity::Paging* paging) override {
    OpLog op(ctx, "ListOrganizationObjectByUserGroupHbacFilter");
    op.Debug(std::string("do ListOrganizationObjectByUserGroupHbacFilter..., filter:") +
             (opt ? framework::record::ToLogJson(*opt) : "null") + " ");
    auto built = convert::EntityListOrganizationByUserGroupHbacFilterOption2Proto(opt);
    tpb::ListOrganizationObjectByUserGroupHbacFilterRequest req;
    if (built) req = std::move(*built);
    // Must come after the move above: assigning `built` replaces the whole request and would drop
    // a paging config set earlier.
    SetPaging(req, paging);
    auto reply = Call(op, &Client::ListOrganizationObjectByUserGroupHbacFilter, req,
                      "ListOrganizationObjectByUserGroupHbacFilter");
    if (!reply) return Fail(reply.error());
    std::vector<entity::HbacOrganizationObject> objects;
    for (const auto& id : reply->organization_ids()) {
      entity::HbacOrganizationObject o;
      // The reply carries ids alone, so an empty Organization is put in place first, as `->` on an
      // empty optional is undefined. Just its Id is filled, and callers must not expect a name or
      // other details.
      o.Organization = entity::Organization{};
      o.Organization->Id = id;
      objects.push_back(std::move(o));
    }
    op.Debug("do ListOrganizationObjectByUserGroupHbacFilter success, hbacOrganizationObject:" +
             std::to_string(objects.size()));
    // This reply names its overall number `total`, where the other list replies use `count`; both
    // end up in the same place of the result.
    return HbacListed<entity::HbacOrganizationObject>{std::move(objects), reply->total()};
  }

  Result<HbacListed<std::optional<entity::HbacTerminalGroupObject>>> ListTerminalGroupObjectByUserGroupHbacFilter(
      const Context& ctx, const entity::ListTerminalGroupByUserGroupHbacFilterOption* opt,
      const entity::Paging* paging) override {
    OpLog op(ctx, "ListTerminalGroupObjectByUserGroupHbacFilter");
    op.Debug(std::string("do ListTerminalGroupObjectByUserGroupHbacFilter..., filter:") +
             (opt ? framework::record::ToLogJson(*opt) : "null") + " ");
    auto built = convert::EntityListTerminalGroupObjectByUserGroupHbacFilter2Proto(opt);
    tpb::ListTerminalGroupObjectByUserGroupHbacFilterRequest req;
    if (built) req = std::move(*built);
    // Paging follows the assignment of `built`, which would otherwise overwrite it.
    SetPaging(req, paging);
    auto reply = Call(op, &Client::ListTerminalGroupObjectByUserGroupHbacFilter, req,
                      "ListTerminalGroupObjectByUserGroupHbacFilter");
    if (!reply) return Fail(reply.error());
    std::vector<std::optional<entity::HbacTerminalGroupObject>> objects;
    // An object that converts to nothing is kept as an empty item, so the list stays as long as
    // the reply's.
    for (const auto& o : reply->objects()) objects.push_back(convert::ProtoHbacTerminalGroupObject2Entity(&o));
    op.Debug("do ListTerminalGroupObjectByUserGroupHbacFilter success, objects:" + std::to_string(objects.size()));
    return HbacListed<std::optional<entity::HbacTerminalGroupObject>>{std::move(objects), reply->count()};
  }

  Result<HbacListed<std::optional<entity::HbacTerminalObject>>> ListTerminalObjectByUserGroupHbacFilter(
      const Context& ctx, const entity::ListTerminalByUserGroupHbacFilterOption* opt,
      const entity::Paging* paging) override {
    OpLog op(ctx, "ListTerminalObjectByUserGroupHbacFilter");
    op.Debug(std::string("do ListTerminalObjectByUserGroupHbacFilter..., filter:") +
             (opt ? framework::record::ToLogJson(*opt) : "null") + " ");
    auto built = convert::EntityListTerminalByUserGroupHbacFilter2Proto(opt);
    tpb::ListTerminalObjectByUserGroupHbacFilterRequest req;
    if (built) req = std::move(*built);
    // Set last, since moving `built` into the request replaces every field, paging included.
    SetPaging(req, paging);
    auto reply =
        Call(op, &Client::ListTerminalObjectByUserGroupHbacFilter, req, "ListTerminalObjectByUserGroupHbacFilter");
    if (!reply) return Fail(reply.error());
    std::vector<std::optional<entity::HbacTerminalObject>> objects;
    for (const auto& o : reply->objects()) objects.push_back(convert::ProtoHbacTerminalObject2Entity(&o));
    op.Debug("do ListTerminalObjectByUserGroupHbacFilter success, objects:" + std::to_string(objects.size()));
    return HbacListed<std::optional<entity::HbacTerminalObject>>{std::move(objects), reply->count()};
  }

  // Follows the same steps as the user group variant, but with its own option type, converter and
  // RPC; the items are converted to the same entity type.
  Result<HbacListed<std::optional<entity::HbacTerminalObject>>> ListTerminalObjectByUserHbacFilter(
      const Context& ctx, const entity::ListTerminalByUserHbacFilterOption* opt,
      const entity::Paging* paging) override {
    OpLog op(ctx, "ListTerminalObjectByUserHbacFilter");
    op.Debug(std::string("do ListTerminalObjectByUserHbacFilter..., filter:") +
             (opt ? framework::record::ToLogJson(*opt) : "null") + " ");
    auto built = convert::EntityListTerminalByUserHbacFilter2Proto(opt);
    tpb::ListTerminalObjectByUserHbacFilterRequest req;
    if (built) req = std::move(*built);
    SetPaging(req, paging);
    auto reply = Call(op, &Client::ListTerminalObjectByUserHbacFilter, req, "ListTerminalObjectByUserHbacFilter");
    if (!reply) return Fail(reply.error());
    std::vector<std::optional<entity::HbacTerminalObject>> objects;
    for (const auto& o : reply->objects()) objects.push_back(convert::ProtoHbacTerminalObject2Entity(&o));
    op.Debug("do ListTerminalObjectByUserHbacFilter success, objects:" + std::to_string(objects.size()));
    return HbacListed<std::optional<entity::HbacTerminalObject>>{std::move(objects), reply->count()};
  }

  // Success means that the backend call returned no error; nothing in the reply is inspected
  // beyond logging it.
  Status RemoveHbacRule(const Context& ctx, const std::string& rule_id) override {
    OpLog op(ctx, "RemoveHbacRule");
    op.Debug("do RemoveHbacRule..., ruleId:" + rule_id + " ");
    tpb::RemoveHbacRuleRequest req;
    req.set_rule_id(rule_id);
    auto reply = Call(op, &Client::RemoveHbacRule, req, "RemoveHbacRule");
    if (!reply) return Fail(reply.error());
    op.Debug("do RemoveHbacRule success, ruleId:" + rule_id);
    return {};
  }

 private:
  // One backend call with its request and reply lines; a failure is already the program code.
  template <class Request, class Reply>
  Result<Reply> Call(const OpLog& op, Result<Reply> (Client::*rpc)(const Context&, const Request&) const,
                     const Request& req, std::string_view name, bool log_request = true) const {
    // Logged ahead of the client check, so the request still shows up in the debug log when there
    // is no client to send it.
    if (log_request) op.DebugMsg("invoke hbacRuleClient." + std::string(name) + ", req:", req);
    // A missing client gives the program's own code straight away, with no backend error to parse.
    if (!client_) return Fail(entity::ServerInternalError);
    // `rpc` is a pointer to a const member function of the client, and Request and Reply are
    // deduced from it. A request of the wrong type for the chosen RPC therefore fails to compile.
    auto reply = ((*client_).*rpc)(op.ctx, req);
    if (!reply) return Fail(ParseTerminalProtoErr(op.ctx, parser_, reply.error(), op.log));
    op.DebugMsg("invoke hbacRuleClient." + std::string(name) + " success, resp:", *reply);
    return reply;
  }

  // Absent sides are shown as empty text: a subject "u1" with no object gives "{subject:u1
  // object:}".
  static std::string PairText(const std::optional<entity::HbacSubject>& s, const std::optional<entity::HbacObject>& o) {
    return "{subject:" + (s ? s->Id : std::string()) + " object:" + (o ? o->Id : std::string()) + "}";
  }
  // The permission is printed as its number, so a dto with subject "u1", object "t1" and a
  // permission of value 1 reads "{subject:u1 object:t1} rule:1".
  static std::string RuleText(const entity::CreateHbacRuleDTO* dto) {
    if (!dto) return "null";
    return PairText(dto->Subject, dto->Object) + " rule:" + std::to_string(static_cast<int>(dto->AccessPermission));
  }
  // The overload for rules that came back from the backend: it adds the id and leaves out the
  // permission.
  static std::string RuleText(const std::optional<entity::HbacRule>& r) {
    if (!r) return "null";
    return "{id:" + r->Id + " " + PairText(r->Subject, r->Object) + "}";
  }

  // May be null. Call and BatchRemoveHbacRule both check it before use and answer with
  // ServerInternalError.
  std::shared_ptr<Client> client_;
  TerminalErrorParser parser_;
};

}  // namespace

// The client is not checked here, so construction succeeds with a null one and the error shows up
// at the first backend call. Ownership of the client is shared with the caller.
std::shared_ptr<HbacRuleService> NewHbacRuleService(
    std::shared_ptr<dependent_service::terminal::HbacRuleServiceClient> hbacRuleClient,
    const framework::rpc::ErrorParser<zel::svc::terminal::ErrorCode>& hbacRuleErrParser) {
  return std::make_shared<HbacRuleServiceImpl>(std::move(hbacRuleClient), hbacRuleErrParser);
}

}  // namespace velk::service
