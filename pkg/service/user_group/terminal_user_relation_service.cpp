/*
 * Changes which groups and organization terminal users belong to, by calling the terminal-user
 * backend. A single change builds its request, calls the client from Stub() and turns a failed
 * reply into an error with ParseTerminalUserProtoErr. A batch change fills its request through
 * AddUsers and passes it to Batch with a pointer to the client method; Batch does the logging, the
 * error parsing and the conversion of the reply. The object keeps just a logger, the client and
 * the error parser, all set at construction, so the operations need no order among themselves.
 * Five of the organization operations answer with one fixed error.
 */
#include "pkg/service/user_group/terminal_user_relation_service.h"

#include <source_location>
#include <string_view>
#include <utility>

#include "api/torv/svc/terminal_user/terminaluser.pb.h"
#include "framework/logger/logger.h"
#include "pkg/convert/batch.h"
#include "pkg/convert/user.h"
#include "pkg/dependent_service/user/clients.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/convert_error/convert_error.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace tupb = zel::svc::terminal_user;
using Client = dependent_service::user::TerminalUserServiceClient;
using BatchResult = Result<std::shared_ptr<entity::BatchResp>>;

Error Unimplemented() { return Error::New("unimplemented"); }

// Works for any request with a repeated ids field. Ids are added in the order given, duplicates
// included; an empty list adds none, and the batch methods still send the request.
template <class Request>
void AddUsers(Request& req, const std::vector<std::string>& user_ids) {
  for (const auto& id : user_ids) *req.add_ids() = convert::EntityUser2UniqueIdProto(id);
}

// The client is shared, so it lives at least as long as this service; the parser is a member by
// value, not a reference to the factory's argument.
class TerminalUserRelationServiceImpl final : public TerminalUserRelationshipService {
 public:
  TerminalUserRelationServiceImpl(std::shared_ptr<Client> client, TerminalUserErrorParser parser)
      : log_(lg::Default().With({lg::String("service", "terminalUserRelationService")})),
        terminalUserClient_(std::move(client)),
        terminalUserErrParser_(parser) {}

  Status CreateRelationshipWithGroup(const Context& ctx, const std::string& group_id,
                                     const std::string& user_id) override {
    auto log = log_.With({lg::String("method", "CreateRelationshipWithGroup")});
    log.Debug("do service alloc user group...user:" + user_id + ",group:" + group_id);
    tupb::AllocateTerminalUserToGroupsRequest req;
    *req.mutable_id() = convert::EntityUser2UniqueIdProto(user_id);
    // The backend takes a list of groups per user; this operation fills it with exactly one.
    req.add_target_group_ids(group_id);
    // Only success or failure of the reply counts here, its message is not read. The failure goes
    // through the parser so that the caller gets a program code, unlike the batch calls.
    if (auto reply = Stub().AllocateTerminalUserToGroups(ctx, req); !reply)
      return Fail(ParseTerminalUserProtoErr(ctx, terminalUserErrParser_, reply.error(), log));
    log.Debug("do CreateRelationship WithGroup success");
    return {};
  }

  Status DeleteRelationshipWithGroup(const Context& ctx, const std::string& group_id,
                                     const std::string& user_id) override {
    auto log = log_.With({lg::String("method", "DeleteRelationshipWithGroup")});
    log.Debug("do service delete user group...user:" + user_id + ",group:" + group_id);
    tupb::DeallocateTerminalUserFromGroupsRequest req;
    *req.mutable_id() = convert::EntityUser2UniqueIdProto(user_id);
    req.add_target_group_ids(group_id);
    if (auto reply = Stub().DeallocateTerminalUserFromGroups(ctx, req); !reply)
      return Fail(ParseTerminalUserProtoErr(ctx, terminalUserErrParser_, reply.error(), log));
    log.Debug("do DeleteRelationship WithGroup success");
    return {};
  }

  BatchResult BatchCreateRelationshipWithGroup(const Context& ctx, const std::string& group_id,
                                               const std::vector<std::string>& user_ids) override {
    tupb::BatchAllocateTerminalUserToGroupsRequest req;
    AddUsers(req, user_ids);
    req.add_target_group_ids(group_id);
    // The two strings serve the log alone; the member pointer decides which call is made. Keep
    // them naming the same method, or the log will report a call that did not happen.
    return Batch(ctx, "BatchCreateRelationshipWithGroup", "BatchAllocateTerminalUserToGroups", req,
                 &Client::BatchAllocateTerminalUserToGroups);
  }

  BatchResult BatchCreateRelationshipWithOrganization(const Context& ctx, const std::string& organization_id,
                                                      const std::vector<std::string>& user_ids) override {
    tupb::BatchAllocateTerminalUserToOrganizationRequest req;
    AddUsers(req, user_ids);
    req.set_target_organization_id(organization_id);
    return Batch(ctx, "BatchCreateRelationshipWithOrganization", "BatchAllocateTerminalUserToOrganization", req,
                 &Client::BatchAllocateTerminalUserToOrganization);
  }

  BatchResult BatchDeleteRelationshipWithGroup(const Context& ctx, const std::string& group_id,
                                               const std::vector<std::string>& user_ids) override {
    tupb::BatchDeallocateTerminalUserFromGroupsRequest req;
    AddUsers(req, user_ids);
    req.add_target_group_ids(group_id);
    return Batch(ctx, "BatchDeleteRelationshipWithGroup", "BatchDeallocateTerminalUserFromGroups", req,
                 &Client::BatchDeallocateTerminalUserFromGroups);
  }

  BatchResult BatchDeleteRelationshipWithOrganization(const Context&, const std::string&,
                                                      const std::vector<std::string>&) override {
    return Fail(Unimplemented());
  }
  BatchResult BatchUpdateRelationshipWithOrganization(const Context&, const std::vector<std::string>&,
                                                      const std::string&) override {
    return Fail(Unimplemented());
  }
  Status DeleteRelationshipWithOrganization(const Context&, const std::string&, const std::string&) override {
    return Fail(Unimplemented());
  }
  Status UpdateRelationshipWithOrganization(const Context&, const std::string&, const std::string&) override {
    return Fail(Unimplemented());
  }
  Status ResetRelationshipWithOrganization(const Context&, const std::string&) override {
    return Fail(Unimplemented());
  }

 private:
  // A service built without a client answers as a client without a connection does.
  const Client& Stub() const {
    // Built once, on first use, and shared by all services without a client. Being static, it
    // outlives the call, so the returned reference stays valid.
    static const auto none = dependent_service::user::NewTerminalUserServiceClient(nullptr);
    return terminalUserClient_ ? *terminalUserClient_ : *none;
  }

  // Reply is deduced from the member pointer, so a new batch operation needs no template
  // arguments. The default for where is evaluated at the call site, which makes the error log
  // point at the calling batch method and not at this helper.
  template <class Request, class Reply>
  BatchResult Batch(const Context& ctx, std::string_view op, std::string_view rpc, const Request& req,
                    Result<Reply> (Client::*call)(const Context&, const Request&) const,
                    std::source_location where = std::source_location::current()) {
    auto log = log_.With({lg::String("method", std::string(op))});
    log.Debug("do " + std::string(op) + "...");
    const std::string invoke = "invoke terminalUserClient." + std::string(rpc);
    // The level is checked first because ShortDebugString prints the whole request, which is
    // wasted work for a large batch when debug logging is off.
    if (log.Enabled(lg::Level::Debug)) log.Debug(invoke + ", req:" + req.ShortDebugString());
    auto reply = (Stub().*call)(ctx, req);
    if (!reply) {
      // The raw error is logged before it is parsed, so the log keeps the backend's own text
      // beside the parsed code and messages.
      log.Error(invoke + " failed:" + reply.error().Text(), {lg::Caller(where)});
      auto parsed = terminalUserErrParser_.Parse(ctx, reply.error());
      log.Error(invoke + " failed, err:" + std::to_string(parsed.SubErrorCode()) + " msg:" + parsed.Text() +
                    " friendly_msg:" + parsed.LocalizedText(),
                {lg::Caller(where)});
      return Fail(parsed.Err());
    }
    if (log.Enabled(lg::Level::Debug)) log.Debug(invoke + " success, resp:" + reply->ShortDebugString());
    // The pointer refers to the local reply, which lives until the conversion has returned.
    return convert::ProtoMapUserPbErrorMessage2MapError(&*reply);
  }

  lg::Logger log_;
  std::shared_ptr<Client> terminalUserClient_;
  TerminalUserErrorParser terminalUserErrParser_;
};

}  // namespace

std::shared_ptr<TerminalUserRelationshipService> NewTerminalUserRelationService(
    std::shared_ptr<dependent_service::user::TerminalUserServiceClient> terminalUserClient,
    const framework::rpc::ErrorParser<zel::svc::terminal_user::ErrCode>& terminalUserErrParser) {
  return std::make_shared<TerminalUserRelationServiceImpl>(std::move(terminalUserClient), terminalUserErrParser);
}

}  // namespace velk::service
