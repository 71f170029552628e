/*
 * Forwards changes of terminal-to-group and terminal-to-organization relations to the terminal
 * backend and turns its replies into program results. A synchronous operation builds one protobuf
 * request and hands it to Call, which invokes the client and translates a failure; Batch converts
 * the refused items where a reply carries them. Creating or updating an organization relation
 * first goes through IsExistOrganization, so an unknown organization stops it before the terminal
 * backend is asked. A reset takes another path: it is queued on a scheduler built in the
 * constructor and run later by ResetHandler, and the destructor closes that scheduler.
 */
#include "pkg/service/group/terminal_relation_service.h"

#include <any>
#include <utility>

#include "api/torv/svc/org/organization.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "api/torv/svc/terminal/terminal_relation.pb.h"
#include "framework/logger/logger.h"
#include "framework/tasking/tasking.h"
#include "pkg/convert/batch.h"
#include "pkg/dependent_service/org/client.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/convert_error/convert_error.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace tasking = framework::tasking;
namespace tpb = zel::svc::terminal;

using BatchResult = Result<std::shared_ptr<entity::BatchResp>>;
using ResetScheduler = tasking::Scheduler<std::any, std::any>;

// The lines of one operation, bound to the caller's context.
struct OpLog {
  Context ctx;
  lg::Logger log;

  OpLog(const Context& c, std::string_view method)
      : ctx(c),
        log(lg::Default().With(
            {lg::String("service", "terminalRelationService"), lg::String("method", std::string(method))})) {}
  bool DebugOn() const { return log.Enabled(lg::Level::Debug); }
  void Debug(std::string_view msg) const { log.Log(ctx, lg::Level::Debug, msg); }
  // The level is tested first because ShortDebugString renders the whole message, work that is
  // wasted when debug lines are off.
  void DebugMsg(std::string_view prefix, const google::protobuf::Message& m) const {
    if (DebugOn()) Debug(std::string(prefix) + m.ShortDebugString());
  }
};

// Shared guard of the batch operations. It looks at the size of the list, not at the ids in it:
// ("g1", {}) gives true, ("g1", {"t1"}) gives false.
bool Empty(const std::string& id, const std::vector<std::string>& ids) { return id.empty() || ids.empty(); }

// Reading an unset protobuf submessage yields a default instance, which looks like a result
// without errors; the has flag keeps that case apart by passing null to the converter instead.
std::shared_ptr<entity::BatchResp> Batch(bool has, const tpb::CommonBatchResponse& r) {
  return convert::ProtoMapPbErrorMessage2MapError(has ? &r : nullptr);
}

// Runs the resets handed to the scheduler. It holds the client, not the service, so a reset still
// queued while the service goes away touches nothing that is gone.
tasking::Handler<std::any, std::any> ResetHandler(
    std::shared_ptr<dependent_service::terminal::TerminalRelationServiceClient> client) {
  return [client](const std::any& request) -> Result<std::any> {
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a wrong
    // request becomes a failed reset. The match is exact: the sender must store this very message
    // type in the std::any.
    const auto* in = std::any_cast<tpb::ResetRelationshipWithOrganizationRequest>(&request);
    if (in == nullptr) return Fail("newSyncScheduler unexcepted request type " + tasking::TypeName(request.type()));
    // The scheduler is built even when the service was given no client, so the missing client
    // shows up here, when the reset runs, and not at construction.
    if (!client) return Fail(entity::ServerInternalError);
    tpb::ResetRelationshipWithOrganizationRequest req;
    req.set_organization_id(in->organization_id());
    // Not the request's context: the reset outlives the request that asked for it.
    auto reply = client->ResetRelationshipWithOrganization(Context::Background(), req);
    if (!reply) return Fail(reply.error());
    return std::any(std::move(*reply));
  };
}

// Members are set in the constructor and not reassigned afterwards; a request and its reply live
// on the stack of the method that handles them.
class TerminalRelationServiceImpl final : public TerminalRelationshipService {
 public:
  TerminalRelationServiceImpl(std::shared_ptr<dependent_service::terminal::TerminalRelationServiceClient> relation,
                              std::shared_ptr<dependent_service::org::OrganizationServiceClient> organization,
                              TerminalErrorParser terminal_parser, OrganizationErrorParser organization_parser,
                              std::shared_ptr<framework::pool::Pool> pool)
      : relation_(std::move(relation)),
        organization_(std::move(organization)),
        terminal_parser_(terminal_parser),
        organization_parser_(organization_parser),
        pool_(std::move(pool)) {
    // One scheduler for every reset of the service's life: five workers, no retry.
    tasking::Config cfg;
    // The handler gets relation_, not the parameter: relation was moved from in the initializer
    // list and is empty by now.
    auto built = tasking::NewScheduler<std::any, std::any>(&cfg, ResetHandler(relation_));
    if (built) {
      resets_ = std::move(*built);
    } else {
      // Failing to build the scheduler does not fail the construction. The error is kept for
      // ResetRelationshipWithOrganization to log, and the other operations do not need a
      // scheduler.
      resets_error_ = built.error();
    }
  }

  ~TerminalRelationServiceImpl() override {
    // resets_ is empty when the scheduler could not be built. The result of Close is dropped
    // because a destructor has no caller to hand it to.
    if (resets_) (void)resets_->Close();
  }

  // Sends one pair per terminal, all with the same group: group "g1" with terminals "t1" and "t2"
  // gives (t1, g1) and (t2, g1). The group's existence is not tested here, and a repeated terminal
  // id is sent twice.
  BatchResult BatchCreateRelationshipWithGroup(const Context& ctx, const std::string& group_id,
                                               const std::vector<std::string>& terminal_ids) override {
    OpLog op(ctx, "BatchCreateRelationshipWithGroup");
    op.Debug("do BatchCreateRelationshipWithGroup...");
    if (Empty(group_id, terminal_ids)) return Fail(entity::BadRequestParameter);
    tpb::BatchCreateRelationshipWithGroupRequest req;
    for (const auto& id : terminal_ids) {
      auto* one = req.add_requests();
      one->set_terminal_id(id);
      one->set_group_id(group_id);
    }
    auto reply = Call(op, &Client::BatchCreateRelationshipWithGroup, req);
    if (!reply) return Fail(reply.error());
    return Batch(reply->has_response(), reply->response());
  }

  BatchResult BatchCreateRelationshipWithOrganization(const Context& ctx, const std::string& organization_id,
                                                      const std::vector<std::string>& terminal_ids) override {
    OpLog op(ctx, "BatchCreateRelationshipWithOrganization");
    op.Debug("do BatchCreateRelationshipWithOrganization...");
    if (Empty(organization_id, terminal_ids)) return Fail(entity::BadRequestParameter);
    // Tested after the local check, so empty input costs no call, and before the request is built,
    // so nothing is attached when the organization is unknown or cannot be asked about.
    if (auto st = IsExistOrganization(ctx, organization_id); !st) return Fail(st.error());
    tpb::BatchCreateRelationshipWithOrganizationRequest req;
    for (const auto& id : terminal_ids) {
      auto* one = req.add_requests();
      one->set_terminal_id(id);
      one->set_organization_id(organization_id);
    }
    auto reply = Call(op, &Client::BatchCreateRelationshipWithOrganization, req);
    if (!reply) return Fail(reply.error());
    return entity::NewBatchResp();
  }

  BatchResult BatchDeleteRelationshipWithGroup(const Context& ctx, const std::string& group_id,
                                               const std::vector<std::string>& terminal_ids) override {
    OpLog op(ctx, "BatchDeleteRelationshipWithGroup");
    op.Debug("do BatchDeleteRelationshipWithGroup...");
    if (Empty(group_id, terminal_ids)) return Fail(entity::BadRequestParameter);
    tpb::BatchDeleteRelationshipWithGroupRequest req;
    req.set_group_id(group_id);
    // The ids sit in a wrapper message that comes into being with the first mutable access. Empty
    // has already ruled out an empty list, so the wrapper is present in every request sent from
    // here.
    for (const auto& id : terminal_ids) req.mutable_terminal_ids()->add_value(id);
    auto reply = Call(op, &Client::BatchDeleteRelationWithGroup, req);
    if (!reply) return Fail(reply.error());
    return Batch(reply->has_response(), reply->response());
  }

  BatchResult BatchDeleteRelationshipWithOrganization(const Context& ctx, const std::string& organization_id,
                                                      const std::vector<std::string>& terminal_ids) override {
    OpLog op(ctx, "BatchDeleteRelationshipWithOrganization");
    op.Debug("do BatchDeleteRelationshipWithOrganization...");
    if (Empty(organization_id, terminal_ids)) return Fail(entity::BadRequestParameter);
    tpb::BatchDeleteRelationshipWithOrganizationRequest req;
    for (const auto& id : terminal_ids) {
      auto* one = req.add_requests();
      one->set_terminal_id(id);
      one->set_organization_id(organization_id);
    }
    auto reply = Call(op, &Client::BatchDeleteRelationWithOrganization, req);
    if (!reply) return Fail(reply.error());
    return Batch(reply->has_response(), reply->response());
  }

  // The terminal list comes first here and the organization second, the reverse of the other batch
  // operations. The request has the same shape: a flat list of terminals and one organization for
  // all of them.
  BatchResult BatchUpdateRelationshipWithOrganization(const Context& ctx, const std::vector<std::string>& terminal_ids,
                                                      const std::string& organization_id) override {
    OpLog op(ctx, "BatchUpdateRelationshipWithOrganization");
    op.Debug("do BatchUpdateRelationshipWithOrganization...");
    if (Empty(organization_id, terminal_ids)) return Fail(entity::BadRequestParameter);
    if (auto st = IsExistOrganization(ctx, organization_id); !st) return Fail(st.error());
    tpb::BatchUpdateRelationshipWithOrganizationRequest req;
    for (const auto& id : terminal_ids) req.add_terminal_ids(id);
    req.set_organization_id(organization_id);
    auto reply = Call(op, &Client::BatchUpdateRelationWithOrganization, req);
    if (!reply) return Fail(reply.error());
    return Batch(reply->has_response(), reply->response());
  }

  Status DeleteRelationshipWithGroup(const Context& ctx, const std::string& group_id,
                                     const std::string& terminal_id) override {
    OpLog op(ctx, "DeleteRelationshipWithGroup");
    op.Debug("do DeleteRelationshipWithGroup...");
    tpb::DeleteRelationshipWithGroupRequest req;
    req.set_terminal_id(terminal_id);
    req.set_group_id(group_id);
    if (auto reply = Call(op, &Client::DeleteRelationWithGroup, req); !reply) return Fail(reply.error());
    return {};
  }

  Status DeleteRelationshipWithOrganization(const Context& ctx, const std::string& organization_id,
                                            const std::string& terminal_id) override {
    OpLog op(ctx, "DeleteRelationshipWithOrganization");
    op.Debug("do DeleteRelationshipWithOrganization...");
    tpb::DeleteRelationshipWithOrganizationRequest req;
    req.set_terminal_id(terminal_id);
    req.set_organization_id(organization_id);
    if (auto reply = Call(op, &Client::DeleteRelationWithOrganization, req); !reply) return Fail(reply.error());
    return {};
  }

  // Success means the request was handed to the scheduler, not that the backend has carried it
  // out. The id is neither tested for being empty nor looked up at the organization backend.
  Status ResetRelationshipWithOrganization(const Context& ctx, const std::string& organization_id) override {
    OpLog op(ctx, "ResetRelationshipWithOrganization");
    op.Debug("do ResetRelationshipWithOrganization...");
    tpb::ResetRelationshipWithOrganizationRequest req;
    req.set_organization_id(organization_id);
    // The kept build error goes to the log with its text, while the caller receives a general
    // server error. Every reset fails this way when the scheduler is missing, as it is not built
    // again.
    if (!resets_) {
      op.log.Log(ctx, lg::Level::Error, "create async tasking failed,err:" + resets_error_.Text(), {lg::Caller()});
      return Fail(Error::Wrap("create async tasking failed", entity::ServerInternalError));
    }
    // The std::any must hold exactly the type ResetHandler casts to; changing one side alone makes
    // each reset fail on its type. The background context keeps the queued work apart from the
    // caller's request.
    resets_->Send(Context::Background(), std::any(std::move(req)));
    return {};
  }

  // The terminal comes before the organization, the other way round than in
  // DeleteRelationshipWithOrganization. Both are strings, so the compiler accepts swapped
  // arguments.
  Status UpdateRelationshipWithOrganization(const Context& ctx, const std::string& terminal_id,
                                            const std::string& organization_id) override {
    OpLog op(ctx, "UpdateRelationshipWithOrganization");
    op.Debug("do UpdateRelationshipWithOrganization...");
    if (auto st = IsExistOrganization(ctx, organization_id); !st) return Fail(st.error());
    tpb::UpdateRelationshipWithOrganizationRequest req;
    req.set_terminal_id(terminal_id);
    req.set_organization_id(organization_id);
    if (auto reply = Call(op, &Client::UpdateRelationWithOrganization, req); !reply) return Fail(reply.error());
    return {};
  }

 private:
  using Client = dependent_service::terminal::TerminalRelationServiceClient;

  // One relation call: the translated failure, or the answer with a debug line.
  template <class Reply, class Request>
  Result<Reply> Call(const OpLog& op, Result<Reply> (Client::*rpc)(const Context&, const Request&) const,
                     const Request& req) const {
    // The null client is caught here once for all operations that go through Call. Request is
    // deduced from both the member pointer and the argument, so a request of the wrong type does
    // not compile.
    if (!relation_) return Fail(entity::ServerInternalError);
    auto reply = (relation_.get()->*rpc)(op.ctx, req);
    if (!reply) return Fail(ParseTerminalProtoErr(op.ctx, terminal_parser_, reply.error(), op.log));
    op.DebugMsg("invoke terminalRelationClient success, resp:", *reply);
    return reply;
  }

  // An answer means the organization exists; a failure is translated with the organization table.
  Status IsExistOrganization(const Context& ctx, const std::string& organization_id) const {
    // A log of its own: lines from this test carry the method isExistOrganization, not the name of
    // the operation that asked.
    OpLog op(ctx, "isExistOrganization");
    if (!organization_) return Fail(entity::ServerInternalError);
    zel::svc::org::GetOrganizationByIdRequest req;
    req.set_id(organization_id);
    auto reply = organization_->GetOrganizationById(ctx, req);
    if (!reply) return Fail(ParseOrganizationProtoErr(ctx, organization_parser_, reply.error(), op.log));
    return {};
  }

  std::shared_ptr<Client> relation_;
  std::shared_ptr<dependent_service::org::OrganizationServiceClient> organization_;
  TerminalErrorParser terminal_parser_;
  OrganizationErrorParser organization_parser_;
  std::shared_ptr<framework::pool::Pool> pool_;  // held, not used
  // Either this is set or resets_error_ says why it is not; the constructor fills one of the two.
  std::shared_ptr<ResetScheduler> resets_;
  Error resets_error_;
};

}  // namespace

// The implementation class is local to this file, so callers obtain it here. The result is
// non-null even when the scheduler failed to build; that shows only when a reset is asked for.
std::shared_ptr<TerminalRelationshipService> NewTerminalRelationService(
    std::shared_ptr<dependent_service::terminal::TerminalRelationServiceClient> terminalRelationClient,
    std::shared_ptr<dependent_service::org::OrganizationServiceClient> organizationClient,
    const framework::rpc::ErrorParser<zel::svc::terminal::ErrorCode>& terminalErrParser,
    const framework::rpc::ErrorParser<zel::svc::org::OrganizationSubErrorCode>& organizationErrParser,
    std::shared_ptr<framework::pool::Pool> coroutinePool) {
  return std::make_shared<TerminalRelationServiceImpl>(std::move(terminalRelationClient), std::move(organizationClient),
                                                       terminalErrParser, organizationErrParser,
                                                       std::move(coroutinePool));
}

}  // namespace velk::service
