/*
 * Carries terminal-group operations to the terminal backend as protobuf calls. A public method
 * logs its arguments, fills a request, gives it to Invoke with a pointer to the matching client
 * method, and converts the reply into entity types. Invoke is the only place that touches the
 * client, so the null check, the request and reply lines and the error translation sit there. An
 * error coming out of Invoke is already a program code and is only wrapped again for the method's
 * own result type.
 */
#include "pkg/service/group/terminal_group_service.h"

#include <google/protobuf/message.h>

#include <string_view>
#include <type_traits>

#include "api/torv/svc/terminal/terminal_group.pb.h"
#include "framework/logger/logger.h"
#include "framework/record/write.h"
#include "pkg/convert/batch.h"
#include "pkg/convert/terminal.h"
#include "pkg/convert/terminal_group.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/convert_error/convert_error.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace tpb = zel::svc::terminal;
using Client = dependent_service::terminal::TerminalGroupServiceClient;

// Values as the debug lines show them; only rendered when debug lines are written.
std::string Show(const char* text) { return text; }
std::string Show(const google::protobuf::Message& m) { return m.ShortDebugString(); }
// The constraint keeps protobuf messages out. For a concrete request type this template would be
// an exact match and win over the overload taking the Message base.
template <class T>
  requires(!std::is_base_of_v<google::protobuf::Message, T>)
std::string Show(const T& v) {
  return framework::record::ToLogJson(v);
}
// An absent filter prints as null, which keeps it apart in the log from a filter whose fields are
// empty.
std::string Show(const std::optional<entity::TerminalGroupFilter>& f) {
  if (!f) return "null";
  return "{\"name_filter_fuzzy\":" + framework::record::ToLogJson(f->NameFilterFuzzy) +
         ",\"id_filter\":" + framework::record::ToLogJson(f->IdFilter) + "}";
}
// Offset 20 with limit 10 prints as {"offset":20,"limit":10}; no paging prints as null.
std::string Show(const std::optional<entity::Paging>& p) {
  if (!p) return "null";
  return "{\"offset\":" + std::to_string(p->Offset) + ",\"limit\":" + std::to_string(p->Limit) + "}";
}

// Appends the values to the text from left to right, after the level test so that nothing is
// rendered in vain. A new Show overload for a std or entity type must be declared above this
// template, or the call inside will not find it.
template <class... Parts>
void Debug(const lg::Logger& log, std::string_view text, const Parts&... values) {
  if (!log.Enabled(lg::Level::Debug)) return;
  std::string line(text);
  ((line += Show(values)), ...);
  log.Debug(line);
}

std::vector<entity::TerminalGroup> Groups(const google::protobuf::RepeatedPtrField<tpb::TerminalGroup>& in) {
  std::vector<entity::TerminalGroup> out;
  out.reserve(in.size());
  // The converter's result is dereferenced untested, which relies on it giving a value for each
  // non-null pointer; the address of a list element is never null.
  for (const auto& g : in) out.push_back(*convert::ProtoTerminalGroup2Entity(&g));
  return out;
}

// Fits replies that have an optional group field. Reading an unset field would yield a default
// message with empty fields, so presence is tested first and a missing group reaches the converter
// as null.
template <class Reply>
std::optional<entity::TerminalGroup> Group(const Reply& reply) {
  return convert::ProtoTerminalGroup2Entity(reply.has_group() ? &reply.group() : nullptr);
}

class TermianlGroupServiceImpl final : public TerminalGroupService {
 public:
  TermianlGroupServiceImpl(std::shared_ptr<Client> client, TerminalErrorParser parser)
      : log_(lg::Default().With({lg::String("service", "termianlGroupService")})),
        terminalGroupClient_(std::move(client)),
        terminalErrParser_(parser) {}

  Result<std::shared_ptr<entity::BatchResp>> BatchCreateGroup(
      const Context& ctx, const std::vector<entity::CreateTermianlGroupDTO>& groups) override {
    auto log = Method("BatchCreateGroup");
    Debug(log, "do BatchCreateGroup..., dtos:", groups, " ");
    tpb::BatchCreateGroupRequest req;
    req.mutable_groups()->Reserve(static_cast<int>(groups.size()));
    for (const auto& dto : groups) *req.add_groups() = *convert::EntityCreateGroup2Proto(&dto);
    auto reply = Invoke(ctx, log, "BatchCreateGroup", req, &Client::BatchCreateGroup);
    if (!reply) return Fail(reply.error());
    // An error result means the call itself failed. Whatever the backend reports about the batch
    // travels inside the BatchResp, so callers need to look there too.
    return convert::ProtoMapPbErrorMessage2MapError(reply->has_response() ? &reply->response() : nullptr);
  }

  Result<std::shared_ptr<entity::BatchResp>> BatchDeleteGroup(const Context& ctx,
                                                              const std::vector<std::string>& ids) override {
    auto log = Method("BatchDeleteGroup");
    Debug(log, "do BatchDeleteGroup..., ids:", ids, " ");
    tpb::BatchDeleteGroupRequest req;
    // Ids are copied in order with duplicates kept, and an empty list is still sent.
    req.mutable_ids()->Add(ids.begin(), ids.end());
    auto reply = Invoke(ctx, log, "BatchDeleteGroup", req, &Client::BatchDeleteGroup);
    if (!reply) return Fail(reply.error());
    return convert::ProtoMapPbErrorMessage2MapError(reply->has_response() ? &reply->response() : nullptr);
  }

  Result<std::vector<entity::TerminalGroup>> BatchGetGroupById(const Context& ctx,
                                                               const std::vector<std::string>& ids) override {
    auto log = Method("BatchGetGroupById");
    Debug(log, "do BatchGetGroupById..., ids:", ids, " ");
    tpb::BatchGetGroupByIdRequest req;
    req.mutable_ids()->Add(ids.begin(), ids.end());
    auto reply = Invoke(ctx, log, "BatchGetGroupById", req, &Client::BatchGetGroupById);
    if (!reply) return Fail(reply.error());
    // Gives just the groups in the reply, with no check that each requested id was found.
    return Groups(reply->group());
  }

  Result<std::optional<entity::TerminalGroup>> CreateGroup(const Context& ctx,
                                                           const entity::CreateTermianlGroupDTO& dto) override {
    auto log = Method("CreateGroup");
    Debug(log, "do CreateGroup..., dto:", dto, " ");
    // The converted request is a temporary that lives until Invoke returns, so passing it by
    // reference is enough.
    auto reply = Invoke(ctx, log, "CreateGroup", *convert::EntityCreateGroup2Proto(&dto), &Client::CreateGroup);
    if (!reply) return Fail(reply.error());
    return Group(*reply);
  }

  Status DeleteGroup(const Context& ctx, const std::string& id) override {
    auto log = Method("DeleteGroup");
    Debug(log, "do DeleteGroup..., id:", id, " ");
    tpb::DeleteGroupRequest req;
    req.set_id(id);
    auto reply = Invoke(ctx, log, "DeleteGroup", req, &Client::DeleteGroup);
    if (!reply) return Fail(reply.error());
    return {};
  }

  Result<std::optional<entity::TerminalGroup>> GetGroupById(const Context& ctx, const std::string& id) override {
    auto log = Method("GetGroupById");
    Debug(log, "do GetGroupById..., id:", id, " ");
    tpb::GetGroupByIdRequest req;
    req.set_id(id);
    auto reply = Invoke(ctx, log, "GetGroupById", req, &Client::GetGroupById);
    if (!reply) return Fail(reply.error());
    return Group(*reply);
  }

  Result<std::optional<entity::TerminalGroup>> GetGroupByName(const Context& ctx, const std::string& name) override {
    auto log = Method("GetGroupByName");
    Debug(log, "do GetGroupByName..., name:", name, " ");
    tpb::GetGroupByNameRequest req;
    req.set_name(name);
    auto reply = Invoke(ctx, log, "GetGroupByName", req, &Client::GetGroupByName);
    if (!reply) return Fail(reply.error());
    return Group(*reply);
  }

  Result<std::pair<std::vector<entity::TerminalGroup>, int64_t>> ListGroupByFilter(
      const Context& ctx, const std::optional<entity::TerminalGroupFilter>& filter,
      const std::optional<entity::Paging>& paging) override {
    auto log = Method("ListGroupByFilter");
    Debug(log, "do ListGroupByFilter..., filter:", filter, " paging:", paging, " ");
    tpb::ListGroupByFilterRequest req;
    // set_allocated makes the request the owner of the raw pointer, so release() must give it up
    // or it would be deleted twice. Without paging or filter the field stays unset, which differs
    // from sending an empty one.
    if (paging) req.set_allocated_paging_config(convert::EntityPaging2Proto(&*paging).release());
    if (filter) req.set_allocated_filter_option(convert::EntityTerminalGroupFilter2Proto(&*filter).release());
    auto reply = Invoke(ctx, log, "ListGroupByFilter", req, &Client::ListGroupByFilter);
    if (!reply) return Fail(reply.error());
    // The total is the backend's figure, not the length of the list: a page of 10 groups may come
    // with a total of 35.
    return std::pair{Groups(reply->groups()), reply->total()};
  }

  Result<std::optional<entity::TerminalGroup>> UpdateGroup(const Context& ctx,
                                                           const entity::UpdateTerminalGroupDTO& dto) override {
    auto log = Method("UpdateGroup");
    Debug(log, "do UpdateGroup..., dto:", dto, " ");
    tpb::UpdateGroupRequest req;
    req.set_id(dto.Id);
    // mutable_name() and mutable_comment() mark the wrapper fields as present even for empty text.
    // Both values are therefore sent on every update, and a caller changing one must fill in the
    // other as well.
    req.mutable_name()->set_value(dto.Name);
    req.mutable_comment()->set_value(dto.Comment);
    auto reply = Invoke(ctx, log, "UpdateGroup", req, &Client::UpdateGroup);
    if (!reply) return Fail(reply.error());
    return Group(*reply);
  }

 private:
  // Adds the method tag to a copy that already carries the service tag; log_ itself stays as it
  // was.
  lg::Logger Method(std::string_view name) const { return log_.With({lg::String("method", std::string(name))}); }

  // One backend call with its debug lines; a failure becomes its program code.
  template <class Request, class Reply>
  Result<Reply> Invoke(const Context& ctx, const lg::Logger& log, std::string_view rpc, const Request& req,
                       Result<Reply> (Client::*call)(const Context&, const Request&) const) const {
    // Read once so that the messages are turned into text only when debug lines are wanted.
    const bool debug = log.Enabled(lg::Level::Debug);
    if (debug) log.Debug("invoke terminalGroupClient." + std::string(rpc) + ", req:" + Show(req));
    if (!terminalGroupClient_) {
      // A service built without its client answers like an unreachable backend.
      log.Error("invoke terminalGroupClient failed, the client is not built");
      return Fail(entity::ServerInternalError);
    }
    // shared_ptr has no ->* operator, hence get(). Request and Reply are deduced from the member
    // pointer, so a request that does not fit the client method fails to compile.
    auto reply = (terminalGroupClient_.get()->*call)(ctx, req);
    // The location recorded is this line for all operations; the logger's method tag tells which
    // one failed.
    if (!reply) return Fail(ParseTerminalProtoErr(ctx, terminalErrParser_, reply.error(), log));
    if (debug) log.Debug("invoke terminalGroupClient." + std::string(rpc) + " success, resp:" + Show(*reply));
    return reply;
  }

  lg::Logger log_;
  std::shared_ptr<Client> terminalGroupClient_;
  TerminalErrorParser terminalErrParser_;
};

}  // namespace

std::shared_ptr<TerminalGroupService> NewTerminalGroupService(std::shared_ptr<Client> terminalGroupClient,
                                                              const TerminalErrorParser& terminalErrParser) {
  // A null client is accepted, and the failure then shows on each call instead of at construction.
  return std::make_shared<TermianlGroupServiceImpl>(std::move(terminalGroupClient), terminalErrParser);
}

}  // namespace velk::service
