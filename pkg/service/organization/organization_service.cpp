/*
 * Carries out organization operations against the organization backend and keeps the HBAC objects
 * and terminal relations in step with them. Each public method builds a protobuf request, sends it
 * through the client, turns a failed call into a program code with the organization error parser,
 * and converts the reply into entities. Creation calls the backend first, because the HBAC object
 * needs the id that the backend assigns, and a failed HBAC step then removes what was just
 * created. Deletion also starts at the backend, but its later steps are clean-ups that are not
 * undone. The object keeps only its shared collaborators, no results between calls.
 */
#include "pkg/service/organization/organization_service.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "api/torv/svc/org/organization.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "framework/context/own_deadline.h"
#include "framework/idgen/idgen.h"
#include "framework/logger/logger.h"
#include "framework/record/log.h"
#include "framework/rpc/remote_invoke_error.h"
#include "pkg/convert/batch.h"
#include "pkg/convert/identity.h"
#include "pkg/convert/organization.h"
#include "pkg/dependent_service/org/client.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/entity/hbac.h"
#include "pkg/service/convert_error/convert_error.h"
#include "pkg/service/group/terminal_relation_service.h"
#include "pkg/service/organization/hbac_rule_service.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace opb = zel::svc::org;
using Client = dependent_service::org::OrganizationServiceClient;

// How long taking back an organization whose HBAC object could not be made may run, on a deadline
// of its own: the HBAC call may have failed by running out the request's time.
constexpr std::chrono::seconds kRollbackTimeout{30};

// The lines of one operation, bound to the caller's context.
struct OpLog {
  // Held by value, so the log lines do not depend on how long the caller's reference lives.
  Context ctx;
  lg::Logger log;

  // The method attribute is put in front of the extra ones, so it leads the attributes bound here.
  // The logger is assigned in the body because the list must be complete before With takes it.
  OpLog(const Context& c, std::string_view method, std::vector<lg::Attr> extra = {}) : ctx(c) {
    extra.insert(extra.begin(), lg::String("method", std::string(method)));
    log = lg::Default().With(std::move(extra));
  }
  // Lets a method skip building a costly text, such as the JSON of a whole DTO list, when debug
  // lines are off.
  bool DebugOn() const { return log.Enabled(lg::Level::Debug); }
  void Debug(std::string_view msg) const { log.Log(ctx, lg::Level::Debug, msg); }
  void Error(std::string_view msg) const { log.Log(ctx, lg::Level::Error, msg); }
  // The level is checked before ShortDebugString runs, so a large reply is not rendered to text
  // only to be dropped.
  void DebugMsg(std::string_view prefix, const google::protobuf::Message& m) const {
    if (DebugOn()) Debug(std::string(prefix) + m.ShortDebugString());
  }
};

// The members are set in the constructor and not reassigned afterwards. Each pointer may be null,
// and the method that needs it then answers with a code instead of following it.
class OrganizationServiceImpl final : public OrganizationService {
 public:
  OrganizationServiceImpl(std::shared_ptr<Client> client, OrganizationErrorParser parser,
                          std::shared_ptr<framework::idgen::IDGenerator> ids, std::shared_ptr<HbacRuleService> hbac,
                          std::shared_ptr<TerminalRelationshipService> relations)
      : organizationClient_(std::move(client)),
        organizationErrParser_(parser),
        idGenerator_(std::move(ids)),
        hbacRuleService_(std::move(hbac)),
        terminalRelationService_(std::move(relations)) {}

  // Makes all organizations in one backend call and all their HBAC objects in a second one.
  // Refusals that the backend lists in error_messages come back inside the BatchResp of a
  // successful result, while a failed HBAC call fails the whole batch and undoes it.
  Result<std::shared_ptr<entity::BatchResp>> BatchCreateOrganization(
      const Context& ctx, std::vector<entity::CreateOrganizationDTO>& dtos) override {
    OpLog op(ctx, "BatchCreateOrganization");
    if (op.DebugOn()) op.Debug("[BatchCreateOrganization] BatchCreateOrganization, dto:" + framework::record::ToLogJson(dtos));
    // NewCode fails only without a generator, so a failure comes at the first DTO, before any DTO
    // has been changed or anything sent. An empty list skips the loop, and the request goes out
    // without organizations.
    for (auto& dto : dtos) {
      auto code = NewCode();
      if (!code) return Fail(code.error());
      dto.Code = std::move(*code);
    }
    op.Debug("[BatchCreateOrganization] do BatchCreateOrganization...");
    // Must follow the loop, as the request is filled from the DTOs and has to carry their new
    // codes.
    auto req = convert::EntityCreateOrganizations2Proto(dtos);
    op.DebugMsg("[BatchCreateOrganization] invoke OrganizationClient.BatchCreateOrganization, orgs:", req);
    if (!organizationClient_) return Fail(entity::ServerInternalError);
    auto reply = organizationClient_->BatchCreateOrganization(ctx, req);
    if (!reply) return Fail(ParseOrganizationProtoErr(ctx, organizationErrParser_, reply.error(), op.log));

    // The ids are taken from the reply, not from the DTOs, so only organizations the backend
    // returned get an HBAC object. If three were sent and two came back, two ids go to the HBAC
    // call, and the same two are removed on a rollback.
    entity::BatchCreateHbacRuleOrganizationObjectDTO objects;
    for (const auto& org : reply->organizations()) objects.OrganizationIds.push_back(org.id());
    if (auto st = Hbac()->BatchCreateHbacRuleOrganizationObject(ctx, objects); !st) {
      op.Error("invoke hbacRuleService.BatchCreateHbacRuleOrganizationObject failed, err:" + st.error().Text());
      op.Debug("invoke hbacRuleService.BatchCreateHbacRuleOrganizationObject failed, rollback BatchCreateOrganization...");
      opb::BatchRemoveOrganizationRequest undo;
      for (const auto& id : objects.OrganizationIds) undo.add_organization_ids(id);
      const framework::context::OwnDeadline rollback(ctx, kRollbackTimeout);
      // A failed removal affects only the log; the caller gets the HBAC failure in either case,
      // since that is what ended the operation.
      if (auto undone = organizationClient_->BatchRemoveOrganization(*rollback, undo); !undone) {
        // Parsed directly here because the log line needs the sub code and both texts, not just a
        // program code to return.
        auto parsed = organizationErrParser_.Parse(ctx, undone.error());
        op.Error("rollback BatchCreateOrganization failed, err:" + std::to_string(parsed.SubErrorCode()) +
                 " msg:" + parsed.Text() + " friendly_msg:" + parsed.LocalizedText());
      }
      return Fail(st.error());
    }
    op.Debug("invoke hbacRuleService.BatchCreateHbacRuleOrganizationObject success");

    // The organization reply is repacked into the terminal backend's batch response because the
    // converter to BatchResp takes that type. Total, success count and messages are carried over
    // unchanged.
    zel::svc::terminal::CommonBatchResponse res;
    res.set_total(reply->total());
    res.set_success(reply->success());
    res.mutable_error_messages()->insert(reply->error_messages().begin(), reply->error_messages().end());
    op.DebugMsg("[BatchCreateOrganization] invoke OrganizationClient.BatchCreateOrganization success, res:", res);
    return convert::ProtoMapPbErrorMessage2MapError(&res);
  }

  // The reply is a map keyed by id, so an id given twice still yields one organization. A caller
  // that has to pair results with its ids must match them by id, not by position.
  Result<std::vector<entity::Organization>> BatchGetOrganizationByOrganizationIds(
      const Context& ctx, const std::vector<std::string>& ids) override {
    OpLog op(ctx, "BatchGetOrganizationByOrganizationIds");
    opb::BatchGetOrganizationByOrganizationIdsRequest req;
    for (const auto& id : ids) req.add_organization_ids(id);
    op.DebugMsg("[BatchGetOrganizationByOrganizationIds] do BatchGetOrganizationByOrganizationIds, ids:", req);
    op.DebugMsg("[BatchGetOrganizationByOrganizationIds] invoke OrganizationClient.BatchGetOrganizationByOrganizationIds, req:",
                req);
    if (!organizationClient_) return Fail(entity::ServerInternalError);
    auto reply = organizationClient_->BatchGetOrganizationByOrganizationIds(ctx, req);
    if (!reply) return Fail(ParseOrganizationProtoErr(ctx, organizationErrParser_, reply.error(), op.log));
    op.DebugMsg(
        "[BatchGetOrganizationByOrganizationIds] invoke OrganizationClient.BatchGetOrganizationByOrganizationIds "
        "success, resp:",
        *reply);
    std::vector<entity::Organization> out;
    out.reserve(reply->organizations_size());
    for (const auto& [id, org] : reply->organizations()) {
      // An entry for which the converter gives no value is skipped, so the list may end up shorter
      // than the space reserved for it.
      if (auto e = convert::ProtoOrganization2Entity(&org)) out.push_back(std::move(*e));
    }
    return out;
  }

  Result<entity::Organization> CreateOrganization(const Context& ctx,
                                                  const entity::CreateOrganizationDTO& dto) override {
    OpLog op(ctx, "CreateOrganization", {framework::record::LogAttr("dto", dto)});
    op.Debug("[CreateOrganization] do CreateOrganization...");
    auto code = NewCode();
    if (!code) return Fail(code.error());
    // The code goes into a copy, so unlike in the batch method the caller's DTO stays untouched.
    entity::CreateOrganizationDTO sent = dto;
    sent.Code = std::move(*code);
    auto req = convert::EntityCreateOrganization2Proto(&sent);
    // Nothing has been created up to here, so a missing client or request can simply fail without
    // a rollback.
    if (!organizationClient_ || !req) return Fail(entity::ServerInternalError);
    auto reply = organizationClient_->CreateOrganization(ctx, *req);
    if (!reply) return Fail(ParseOrganizationProtoErr(ctx, organizationErrParser_, reply.error(), op.log));
    op.DebugMsg("[CreateOrganization] invoke OrganizationClient.CreateOrganization success, resp:", *reply);
    // Without the new id there is nothing to attach an HBAC object to, nor to remove again.
    if (!reply->has_organization() || reply->organization().id().empty()) {
      op.Error("[CreateOrganization] invoke OrganizationClient.CreateOrganization answered no organization");
      return Fail(entity::ServerInternalError);
    }
    // Refers into the reply, which lives until the method ends. Both the HBAC object and the
    // rollback request use this id.
    const std::string& id = reply->organization().id();

    entity::CreateHbacRuleOrganizationObjectDTO object{id};
    if (auto st = Hbac()->CreateHbacRuleOrganizationObject(ctx, &object); !st) {
      op.Error("invoke hbacRuleService.CreateHbacRuleOrganizationObject failed, err:" + st.error().Text());
      op.Debug("invoke hbacRuleService.CreateHbacRuleOrganizationObject failed, rollback create organization");
      opb::RemoveOrganizationRequest undo;
      undo.set_organization_id(id);
      const framework::context::OwnDeadline rollback(ctx, kRollbackTimeout);
      // The parser is given the operation's log and its code is dropped, because the caller gets
      // the HBAC failure that started the rollback.
      if (auto undone = organizationClient_->RemoveOrganization(*rollback, undo); !undone) {
        (void)ParseOrganizationProtoErr(ctx, organizationErrParser_, undone.error(), op.log);
      }
      return Fail(st.error());
    }
    op.Debug("invoke hbacRuleService.CreateHbacRuleOrganizationObject success");
    auto created = convert::ProtoOrganization2Entity(&reply->organization());
    if (!created) return Fail(entity::ServerInternalError);
    return std::move(*created);
  }

  // Only the first step can end the method early. Once the backend has removed the organization
  // nothing is restored, and the two remaining steps run one after the other whatever the first of
  // them answers.
  Status DeleteOrganization(const Context& ctx, const std::string& id) override {
    OpLog op(ctx, "DeleteOrganization", {lg::String("id", id)});
    // The organization first: a removal the backend refuses must leave its HBAC object and its
    // terminals' relations as they are.
    op.Debug("[DeleteOrganization] do DeleteOrganization...");
    if (!organizationClient_) return Fail(entity::ServerInternalError);
    opb::RemoveOrganizationRequest req;
    req.set_organization_id(id);
    if (auto reply = organizationClient_->RemoveOrganization(ctx, req); !reply) {
      return Fail(ParseOrganizationProtoErr(ctx, organizationErrParser_, reply.error(), op.log));
    }
    op.Debug("[DeleteOrganization] invoke OrganizationClient.DeleteOrganization success");

    // Both clean-ups are tried even when the other fails; the first failure is reported.
    Status out;
    if (auto st = Hbac()->DeleteHbacRuleOrganizationObject(ctx, entity::DeleteHbacRuleOrganizationObjectDTO{id}); !st) {
      op.Error("invoke hbacRuleService.DeleteHbacRuleOrganizationObject failed, err:" + st.error().Text());
      out = Fail(st.error());
    } else {
      op.Debug("invoke hbacRuleService.DeleteHbacRuleOrganizationObject success");
    }

    op.Debug("[DeleteOrganization] do ResetRelationshipWithOrganization...");
    // A missing relation service counts as a failed reset, so it is reported instead of passed
    // over. The Status wrapper gives both branches of the conditional the same type.
    Status reset = terminalRelationService_ ? terminalRelationService_->ResetRelationshipWithOrganization(ctx, id)
                                            : Status(Fail(entity::ServerInternalError));
    if (!reset) {
      auto code = ParseOrganizationProtoErr(ctx, organizationErrParser_, reset.error(), op.log);
      // Set only while no failure is recorded. If the HBAC step failed with A and the reset fails
      // with B, the caller gets A.
      if (out) out = Fail(code);
    } else {
      op.Debug("invoke terminalRelationService.ResetRelationshipWithOrganization success");
    }
    return out;
  }

  Result<std::optional<entity::Organization>> GetOrganizationById(const Context& ctx, const std::string& id) override {
    OpLog op(ctx, "GetOrganizationById", {lg::String("id", id)});
    op.Debug("[GetOrganizationById] do GetOrganizationById...");
    if (!organizationClient_) return Fail(entity::ServerInternalError);
    opb::GetOrganizationByIdRequest req;
    req.set_id(id);
    auto reply = organizationClient_->GetOrganizationById(ctx, req);
    if (!reply) return Fail(ParseOrganizationProtoErr(ctx, organizationErrParser_, reply.error(), op.log));
    op.DebugMsg("[GetOrganizationById] invoke OrganizationClient.GetOrganizationById success, resp:", *reply);
    // The has_ check matters: reading an unset message field in protobuf gives a default instance
    // with empty fields, which would look like a real organization. The null pointer keeps the two
    // cases apart.
    return convert::ProtoOrganization2Entity(reply->has_organization() ? &reply->organization() : nullptr);
  }

  Result<std::pair<std::vector<entity::Organization>, int64_t>> ListOrganizationByFilter(
      const Context& ctx, const entity::OrganizationFilter* filter, const entity::Paging* paging) override {
    OpLog op(ctx, "ListOrganizationByFilter");
    opb::OrganizationByMultiFilterRequest req;
    // Taking the mutable filter puts it into the request even when the caller gave none; it then
    // holds no names and no parent ids.
    auto* f = req.mutable_filter();
    if (filter) {
      for (const auto& n : filter->Name) f->add_name(n);
      for (const auto& p : filter->ParentIdFilter) f->add_pid(p);
    }
    auto* pg = req.mutable_paging_config();
    // Absent paging is sent as offset 0 and limit 0, not left out of the request.
    pg->set_offset(paging ? paging->Offset : 0);
    pg->set_limit(paging ? paging->Limit : 0);
    // Guarded by hand because two messages are rendered into one line, which DebugMsg cannot do.
    if (op.DebugOn()) {
      op.Debug("[ListOrganizationByFilter] do ListOrganizationByFilter, filter:" + f->ShortDebugString() +
               ", paging:" + pg->ShortDebugString());
    }
    if (!organizationClient_) return Fail(entity::ServerInternalError);
    auto reply = organizationClient_->OrganizationByMultiFilter(ctx, req);
    if (!reply) return Fail(ParseOrganizationProtoErr(ctx, organizationErrParser_, reply.error(), op.log));
    op.DebugMsg("[ListOrganizationByFilter] invoke OrganizationClient.ListOrganizationByFilter success, resp:", *reply);
    std::vector<entity::Organization> out;
    out.reserve(reply->organizations_size());
    for (const auto& org : reply->organizations()) {
      if (auto e = convert::ProtoOrganization2Entity(&org)) out.push_back(std::move(*e));
    }
    // The total is the backend's figure. It is not derived from the list, which covers only the
    // rows in this reply that could be converted.
    return std::pair(std::move(out), reply->total());
  }

  Status UpdateOrganization(const Context& ctx, const entity::UpdateOrganizationDTO& dto) override {
    OpLog op(ctx, "UpdateOrganization", {framework::record::LogAttr("dto", dto)});
    op.Debug("[UpdateOrganization] do UpdateOrganization...");
    if (!organizationClient_) return Fail(entity::ServerInternalError);
    opb::UpdateOrganizationRequest req;
    req.set_organization_id(dto.Id);
    // Name and display order are wrapper messages, and setting a value through them marks them as
    // present. An empty name or a display order of 0 is therefore sent as a value, not treated as
    // unset.
    req.mutable_name()->set_value(dto.Name);
    req.mutable_display_order()->set_number(dto.DisplayOrder);
    auto reply = organizationClient_->UpdateOrganization(ctx, req);
    if (!reply) return Fail(ParseOrganizationProtoErr(ctx, organizationErrParser_, reply.error(), op.log));
    op.DebugMsg("[UpdateOrganization] invoke OrganizationClient.UpdateOrganization success, updateOrg: ", *reply);
    // The update's reply tells the current parent, so no extra read is needed. With pid "a" stored
    // and ParentId "a" nothing moves; with ParentId "b" the second call follows. An empty ParentId
    // differs from "a" as well and is sent as an empty pid.
    if (reply->organization().pid() != dto.ParentId) {
      op.Debug("[UpdateOrganization] do MoveOrganization...");
      opb::MoveOrganizationRequest move;
      move.set_organization_id(dto.Id);
      move.set_pid(dto.ParentId);
      auto moved = organizationClient_->MoveOrganization(ctx, move);
      // By now the update has been accepted, so name and display order stay changed when the move
      // fails. Repeating the call compares the parents again and retries the move if they still
      // differ.
      if (!moved) return Fail(ParseOrganizationProtoErr(ctx, organizationErrParser_, moved.error(), op.log));
      op.DebugMsg("[MoveOrganization] invoke OrganizationClient.MoveOrganization success, moveOrg: ", *moved);
    }
    op.Debug("[UpdateOrganization] do UpdateOrganization success");
    return {};
  }

 private:
  // The code of a new organization: a fresh id in base 36. Not its id, which the backend assigns.
  Result<std::string> NewCode() const {
    if (!idGenerator_) return Fail(entity::ServerInternalError);
    return idGenerator_->NextID().String();
  }

  // The result is never null, so callers use it unchecked. It is a borrowed pointer, owned either
  // by the member or by the function's static fallback, which is built once, on the first call,
  // even when a service is set.
  HbacRuleService* Hbac() const {
    // A context built without HBAC service still answers with a code instead of crashing.
    static const std::shared_ptr<HbacRuleService> none = NewHbacRuleService(nullptr, TerminalErrorParser());
    return hbacRuleService_ ? hbacRuleService_.get() : none.get();
  }

  std::shared_ptr<Client> organizationClient_;
  OrganizationErrorParser organizationErrParser_;
  // Without it NewCode fails, so neither create method gets as far as sending an organization.
  std::shared_ptr<framework::idgen::IDGenerator> idGenerator_;
  // May be null, so it has to be reached through Hbac() and not directly.
  std::shared_ptr<HbacRuleService> hbacRuleService_;
  // Used by DeleteOrganization only, for the reset that follows the removal.
  std::shared_ptr<TerminalRelationshipService> terminalRelationService_;
};

}  // namespace

// Construction succeeds with null pointers too; what is missing shows only when an operation that
// needs it is called.
std::shared_ptr<OrganizationService> NewOrganizationService(
    std::shared_ptr<dependent_service::org::OrganizationServiceClient> organizationClient,
    const framework::rpc::ErrorParser<zel::svc::org::OrganizationSubErrorCode>& organizationErrParser,
    std::shared_ptr<framework::idgen::IDGenerator> idGenerator, std::shared_ptr<HbacRuleService> hbacRuleService,
    std::shared_ptr<TerminalRelationshipService> terminalRelationService) {
  return std::make_shared<OrganizationServiceImpl>(std::move(organizationClient), organizationErrParser,
                                                   std::move(idGenerator), std::move(hbacRuleService),
                                                   std::move(terminalRelationService));
}

}  // namespace velk::service
