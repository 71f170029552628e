/*
 * Keeps a repository mirror of instructions in step with the terminal backend. Creations,
 * deletions and status changes go to the backend first and reach the repository only after it has
 * answered successfully, so a failed call leaves the mirror as it was. Reads work the other way
 * round: the repository decides which records exist, and the backend is asked only when the
 * content is wanted. Two things stay in the repository alone: the update made by
 * BatchUpdateInstructionExecute, and the push records by which FilterInstructionByPushRecord
 * withholds instructions already recorded for a target.
 */
#include "pkg/service/instruction/instruction_service.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <utility>

#include "api/torv/svc/terminal/instruction.pb.h"
#include "framework/logger/logger.h"
#include "framework/record/log.h"
#include "framework/record/write.h"
#include "pkg/convert/batch.h"
#include "pkg/convert/instruction.h"
#include "pkg/convert/terminal.h"
#include "pkg/dependent_service/terminal/clients.h"
#include "pkg/entity/error_code.h"
#include "pkg/repository/instruction/instruction_repository.h"
#include "pkg/service/convert_error/convert_error.h"

namespace velk::service {
namespace {

namespace lg = framework::logger;
namespace rec = framework::record;
namespace tpb = zel::svc::terminal;
using entity::Instruction;

std::string ListText(const std::vector<std::string>& v) { return rec::ToJson(v); }

// The lines of one operation, bound to the request's context.
struct OpLog {
  Context ctx;
  lg::Logger log;

  OpLog(const Context& c, std::string_view method, std::vector<lg::Attr> more = {}) : ctx(c) {
    std::vector<lg::Attr> attrs{lg::String("method", std::string(method))};
    for (auto& a : more) attrs.push_back(std::move(a));
    log = lg::Default().With(std::move(attrs));
  }
  void Debug(std::string_view msg) const { log.Log(ctx, lg::Level::Debug, msg); }
  void Error(std::string_view msg) const { log.Log(ctx, lg::Level::Error, msg, {lg::Caller()}); }
};

// Each record whose id the backend answered takes the backend's content.
template <class Reply>
void TakeContent(std::vector<Instruction>& records, const Reply& reply) {
  // Matching goes by id, not by position, so the reply may be shorter than the records or ordered
  // differently. With records a and b and a reply holding only b, a keeps the content it had.
  // Reply entries without a matching record are ignored.
  std::map<std::string, std::string> content;
  for (const auto& i : reply.instructions()) content[i.id()] = i.instruction_content();
  for (auto& r : records) {
    if (auto it = content.find(r.Id); it != content.end()) r.Content = it->second;
  }
}

// Holds no state of its own between calls; what lasts is in the backend and the repository.
// Failures of the two sides are treated differently: client errors go through
// ParseTerminalProtoErr, repository errors are logged here and returned as they are.
class InstructionServiceImpl final : public InstructionService {
  using Client = dependent_service::terminal::InstructionServiceClient;

 public:
  InstructionServiceImpl(std::shared_ptr<Client> client, std::shared_ptr<repository::InstructionRepository> repo)
      : client_(std::move(client)), repo_(std::move(repo)) {}

  // Stores and returns the instructions of the backend's reply, not the dtos that were asked for.
  // Items the backend refused are told through Batch.
  Result<BatchCreateInstructionResult> BatchCreateInstruction(
      const Context& ctx, const std::vector<entity::CreateInstructionDTO>& dtos,
      const entity::BatchCreateInstructionResponseOption* option) override {
    OpLog op(ctx, "BatchCreateInstruction");
    op.Debug("do BatchCreateInstruction...");
    tpb::BatchCreateInstructionRequest req;
    *req.mutable_instructions() = convert::EntitysCreateInstruction2Protos(dtos);
    // A null option leaves response_option unset in the request, which differs from sending it
    // with need_content false.
    if (option != nullptr) req.mutable_response_option()->set_need_content(option->NeedContent);
    auto reply = client_->BatchCreateInstruction(ctx, req);
    if (!reply) return Fail(ParseTerminalProtoErr(ctx, parser_, reply.error(), op.log));
    op.Debug("invoke instructionClient.BatchCreateInstruction success");
    BatchCreateInstructionResult out;
    for (const auto& pb : reply->instructions()) {
      auto i = convert::ProtoInstruction2Entity(&pb);
      if (!i) continue;
      // Runs once per instruction and stops at the first failure without undoing anything: if the
      // second of three fails, the first stays mirrored, the third is not tried, and the backend
      // is not asked to take any of them back.
      if (auto st = repo_->Create(ctx, *i); !st) {
        op.Error("invoke instructionRepository.Create failed, instruction:" + rec::ToLogJson(*i));
        return Fail(st.error());
      }
      // *i is moved away here, so this has to follow Create and the log line, which still read it.
      out.Instructions.push_back(std::move(*i));
    }
    out.Batch = convert::ProtoMapPbErrorMessage2MapError(reply->has_response() ? &reply->response() : nullptr);
    return out;
  }

  Status BatchDeleteInstruction(const Context& ctx, const std::vector<std::string>& ids) override {
    OpLog op(ctx, "BatchDeleteInstruction");
    op.Debug("do BatchDeleteInstruction...ids:" + ListText(ids));
    tpb::BatchDeleteInstructionRequest req;
    for (const auto& id : ids) req.add_instruction_ids(id);
    if (auto reply = client_->BatchDeleteInstruction(ctx, req); !reply)
      return Fail(ParseTerminalProtoErr(ctx, parser_, reply.error(), op.log));
    op.Debug("invoke instructionClient.BatchDeleteInstruction success");
    // By now the backend has accepted the deletion, so a failure here can leave rows in the
    // mirror; the caller gets the repository's error although the remote part is done.
    if (auto st = repo_->BatchDeleteById(ctx, ids); !st) {
      op.Error("invoke instructionRepository.BatchDeleteById failed, err:" + st.error().Text());
      return st;
    }
    return {};
  }

  // Outer ids are passed as they are to both sides; no lookup turns them into instruction ids
  // first, so each side finds its own entries by outer id.
  Status BatchDeleteInstructionByOuterId(const Context& ctx, const std::vector<std::string>& outer_ids) override {
    OpLog op(ctx, "BatchDeleteInstructionByOuterId");
    op.Debug("do BatchDeleteInstructionByOuterId...outerIds:" + ListText(outer_ids));
    tpb::BatchDeleteInstructionByOuterIdRequest req;
    for (const auto& id : outer_ids) req.add_outer_ids(id);
    if (auto reply = client_->BatchDeleteInstructionByOuterId(ctx, req); !reply)
      return Fail(ParseTerminalProtoErr(ctx, parser_, reply.error(), op.log));
    if (auto st = repo_->BatchDeleteByOuterId(ctx, outer_ids); !st) {
      op.Error("invoke instructionRepository.BatchDeleteByOuterId failed,err:" + st.error().Text());
      return st;
    }
    return {};
  }

  // The repository alone determines which records are in the result. With need_content a backend
  // failure fails the whole call, and the records already found are not returned.
  Result<std::vector<Instruction>> BatchGetInstructionByCustomKey(const Context& ctx,
                                                                  const std::vector<std::string>& keys,
                                                                  bool need_content) override {
    OpLog op(ctx, "BatchGetInstructionByCustomKey", {lg::Bool("needContent", need_content)});
    auto found = repo_->BatchGetByCustomKey(ctx, keys);
    if (!found) {
      op.Error("invoke instructionRepository.BatchGetByCustomKey failed, err:" + found.error().Text());
      return found;
    }
    if (!need_content) return found;
    tpb::BatchGetInstructionByCustomKeyRequest req;
    for (const auto& k : keys) req.add_custom_keys(k);
    req.set_need_content(true);
    auto reply = client_->BatchGetInstructionByCustomKey(ctx, req);
    if (!reply) return Fail(ParseTerminalProtoErr(ctx, parser_, reply.error(), op.log));
    // Records were looked up by custom key but are matched by instruction id here, so content
    // arrives only for reply entries whose id equals the mirrored one.
    TakeContent(*found, *reply);
    return found;
  }

  // Besides direct calls, this is the second step of ListInstructionByFilter and
  // ListObjectInstruction, which pass the ids they selected. Its log lines carry the method name
  // GetInstructionById, the same as those of the single lookup.
  Result<std::vector<Instruction>> BatchGetInstructionById(const Context& ctx, const std::vector<std::string>& ids,
                                                           bool need_content) override {
    OpLog op(ctx, "GetInstructionById", {lg::Bool("needContent", need_content)});
    auto found = repo_->BatchGetById(ctx, ids);
    if (!found) {
      op.Error("invoke instructionRepository.BatchGetById failed, err:" + found.error().Text());
      return found;
    }
    if (!need_content) return found;
    tpb::BatchGetInstructionByIdRequest req;
    // All requested ids are sent, including those the repository did not find; TakeContent drops
    // answers that have no record.
    for (const auto& id : ids) req.add_ids(id);
    req.set_need_content(true);
    auto reply = client_->BatchGetInstructionById(ctx, req);
    if (!reply) return Fail(ParseTerminalProtoErr(ctx, parser_, reply.error(), op.log));
    TakeContent(*found, *reply);
    return found;
  }

  Result<std::vector<Instruction>> BatchGetInstructionByOuterId(const Context& ctx,
                                                                const std::vector<std::string>& outer_ids,
                                                                bool need_content) override {
    OpLog op(ctx, "BatchGetInstructionByOuterId", {lg::Bool("needContent", need_content)});
    auto found = repo_->BatchGetByOuterId(ctx, outer_ids);
    if (!found) {
      op.Error("invoke instructionRepository.BatchGetByOuterId failed, err:" + found.error().Text());
      return found;
    }
    // Without content the answer comes from the repository alone, so this path does not depend on
    // the backend being reachable.
    if (!need_content) return found;
    tpb::BatchGetInstructionByOuterIdRequest req;
    for (const auto& id : outer_ids) req.add_outer_ids(id);
    req.set_need_content(true);
    auto reply = client_->BatchGetInstructionByOuterId(ctx, req);
    if (!reply) return Fail(ParseTerminalProtoErr(ctx, parser_, reply.error(), op.log));
    TakeContent(*found, *reply);
    return found;
  }

  // Touches only the repository; the backend is not told, so there is no reply to translate and no
  // order to keep.
  Status BatchUpdateInstructionExecute(const Context& ctx, const entity::BatchUpdateInstructionExecuteDTO& dto) override {
    OpLog op(ctx, "BatchUpdateInstructionExecute");
    if (auto st = repo_->BatchUpdateInstructionExecute(ctx, dto); !st) {
      op.Error("invoke instructionRepository.BatchUpdateInstructionExecute failed, err:" + st.error().Text());
      return st;
    }
    return {};
  }

  Result<std::shared_ptr<entity::BatchResp>> BatchUpdateInstructionStatus(
      const Context& ctx, const std::vector<entity::UpdateInstructionStatusDTO>& dtos) override {
    OpLog op(ctx, "BatchUpdateInstructionStatus");
    op.Debug("do BatchUpdateInstructionStatus...");
    tpb::BatchUpdateInstructionStatusRequest req;
    *req.mutable_request() = convert::EntitysBatchUpdateInstructionStatus2Protos(dtos);
    auto reply = client_->BatchUpdateInstructionStatus(ctx, req);
    if (!reply) return Fail(ParseTerminalProtoErr(ctx, parser_, reply.error(), op.log));
    op.Debug("invoke instructionClient.BatchUpdateInstructionStatus success");
    // An item the backend refused keeps its mirrored status: the mirror must not claim a status
    // the backend never took.
    std::set<std::string> refused;
    if (reply->has_response()) {
      // The keys of error_messages are taken as instruction ids, since they are compared with
      // dto.InstructionId below. A reply without a response leaves the set empty, and every dto is
      // then due for mirroring.
      for (const auto& [key, _] : reply->response().error_messages()) refused.insert(key);
    }
    // With dtos for a, b and c and an error for b, the repository is updated for a and c. The
    // first repository failure ends the loop, leaving later items unmirrored and the batch result
    // unreturned.
    for (const auto& dto : dtos) {
      if (refused.contains(dto.InstructionId)) continue;
      if (auto st = repo_->UpdateStatus(ctx, dto); !st) {
        op.Error("invoke instructionRepository.UpdateStatus failed, err:" + st.error().Text());
        return Fail(st.error());
      }
    }
    return convert::ProtoMapPbErrorMessage2MapError(reply->has_response() ? &reply->response() : nullptr);
  }

  // Returns what the backend created, as converted from its reply, not what the caller passed in;
  // the repository is given that same object to store.
  Result<Instruction> CreateInstruction(const Context& ctx, const entity::CreateInstructionDTO& dto) override {
    OpLog op(ctx, "CreateInstruction");
    op.Debug("do CreateInstruction...dto:" + rec::ToLogJson(dto));
    // Logged only: the backend's answer decides.
    if (auto v = dto.Valid(); !v) op.Error("dto invalid, dto:" + rec::ToLogJson(dto) + " err:" + v.error().Text());
    auto req = convert::EntityCreateInstruction2Proto(&dto);
    auto reply = client_->CreateInstruction(ctx, *req);
    if (!reply) return Fail(ParseTerminalProtoErr(ctx, parser_, reply.error(), op.log));
    op.Debug("invoke instructionClient.CreateInstruction success");
    // An accepted request whose answer holds no instruction has nothing to mirror.
    if (!reply->has_instruction()) return Fail(entity::ServerInternalError);
    auto i = convert::ProtoInstruction2Entity(&reply->instruction());
    // BatchCreateInstruction skips an instruction that converts to nothing; here it would be the
    // sole result, so the call fails instead.
    if (!i) return Fail(entity::ServerInternalError);
    if (auto st = repo_->Create(ctx, *i); !st) {
      op.Error("invoke instructionRepository.Create failed, err:" + st.error().Text());
      return Fail(st.error());
    }
    op.Debug("invoke instructionRepository.Create success...");
    return *i;
  }

  Status DeleteInstruction(const Context& ctx, const std::string& id) override {
    OpLog op(ctx, "DeleteInstruction", {lg::String("instructionId", id)});
    tpb::DeleteInstructionRequest req;
    req.set_instruction_id(id);
    if (auto reply = client_->DeleteInstruction(ctx, req); !reply)
      return Fail(ParseTerminalProtoErr(ctx, parser_, reply.error(), op.log));
    // The row goes only after the backend has accepted the deletion; the other order could leave
    // an instruction in the backend that reads here no longer find.
    if (auto st = repo_->DeleteById(ctx, id); !st) {
      op.Error("invoke instructionRepository.DeleteById failed, err:" + st.error().Text());
      return st;
    }
    return {};
  }

  Status DeleteInstructionByOuterId(const Context& ctx, const std::string& outer_id) override {
    OpLog op(ctx, "DeleteInstructionByOuterId", {lg::String("outerId", outer_id)});
    tpb::DeleteInstructionByOuterIdRequest req;
    req.set_outer_id(outer_id);
    if (auto reply = client_->DeleteInstructionByOuterId(ctx, req); !reply)
      return Fail(ParseTerminalProtoErr(ctx, parser_, reply.error(), op.log));
    if (auto st = repo_->DeleteByOuterId(ctx, outer_id); !st) {
      op.Error("invoke instructionRepository.DeleteByOuterId failed, err:" + st.error().Text());
      return st;
    }
    return {};
  }

  // A test and a mark at once: it returns the instructions that have no push record for target yet
  // and stores records for exactly those.
  Result<std::vector<Instruction>> FilterInstructionByPushRecord(const Context& ctx,
                                                                 const std::vector<Instruction>& instructions,
                                                                 const std::string& target) override {
    OpLog op(ctx, "FilterInstructionByPushRecord");
    std::vector<entity::InstructionPushRecord> records;
    std::vector<std::string> ids;
    std::map<std::string, const Instruction*> by_id;
    for (const auto& i : instructions) {
      entity::InstructionPushRecord r;
      r.InstructionId = i.Id;
      r.TargetObjectId = target;
      r.InstructionStatus = i.Status;
      // GenerateId takes no arguments and works on the record itself, so it is called once the
      // other three fields are filled. The id decides below whether a push counts as already
      // recorded.
      r.Id = r.GenerateId();
      ids.push_back(r.Id);
      records.push_back(std::move(r));
      // Points into the caller's vector, which is not changed during the call, so an instruction
      // is copied only when it is returned.
      by_id[i.Id] = &i;
    }
    auto stored = repo_->BatchGetInstructionPushRecord(ctx, ids);
    if (!stored) {
      op.Error(fmt::format("invoke instructionRepository.BatchGetInstructionPushRecord failed,recordIds:{}, err:{}",
                           ListText(ids), stored.error().Text()));
      return Fail(stored.error());
    }
    std::set<std::string> pushed;
    for (const auto& r : *stored) pushed.insert(r.Id);
    std::vector<entity::InstructionPushRecord> missing;
    std::vector<Instruction> out;
    // Keeps the input order. With a, b and c given and a record stored for b, out becomes a and c,
    // and missing holds the two records for them.
    for (auto& r : records) {
      if (pushed.contains(r.Id)) continue;
      // Has to come before the move below, since it reads r.InstructionId.
      out.push_back(*by_id[r.InstructionId]);
      missing.push_back(std::move(r));
    }
    // The records are written before the instructions are handed out: if this fails, the caller
    // gets none of them. After success they count as pushed, whatever the caller does with them
    // next.
    if (auto st = repo_->BatchCreateInstructionPushRecord(ctx, missing); !st) {
      op.Error("invoke instructionRepository.BatchCreateInstructionPushRecord failed, err:" + st.error().Text());
      return Fail(st.error());
    }
    return out;
  }

  Result<Instruction> GetInstructionByCustomKey(const Context& ctx, const std::string& key,
                                                bool need_content) override {
    OpLog op(ctx, "GetInstructionByCustomKey", {lg::String("customKey", key), lg::Bool("needContent", need_content)});
    auto found = repo_->GetByCustomKey(ctx, key);
    if (!found) {
      op.Error("invoke instructionRepository.GetByCustomKey failed, err:" + found.error().Text());
      return found;
    }
    if (!need_content) return found;
    tpb::GetInstructionByCustomKeyRequest req;
    req.set_custom_key(key);
    req.set_need_content(true);
    auto reply = client_->GetInstructionByCustomKey(ctx, req);
    if (!reply) return Fail(ParseTerminalProtoErr(ctx, parser_, reply.error(), op.log));
    // Only Content is taken from the backend; the other fields stay as mirrored. An answer without
    // an instruction leaves the repository's Content in place.
    if (reply->has_instruction()) found->Content = reply->instruction().instruction_content();
    return found;
  }

  Result<Instruction> GetInstructionById(const Context& ctx, const std::string& id, bool need_content) override {
    OpLog op(ctx, "GetInstructionById", {lg::String("id", id), lg::Bool("needContent", need_content)});
    auto found = repo_->GetById(ctx, id);
    if (!found) {
      op.Error("invoke instructionRepository.GetById failed, err:" + found.error().Text());
      return found;
    }
    if (!need_content) return found;
    tpb::GetInstructionByIdRequest req;
    req.set_id(id);
    req.set_need_content(true);
    auto reply = client_->GetInstructionById(ctx, req);
    if (!reply) return Fail(ParseTerminalProtoErr(ctx, parser_, reply.error(), op.log));
    if (reply->has_instruction()) found->Content = reply->instruction().instruction_content();
    return found;
  }

  Result<Instruction> GetInstructionByOuterId(const Context& ctx, const std::string& outer_id,
                                              bool need_content) override {
    OpLog op(ctx, "GetInstructionByOuterId", {lg::String("outerId", outer_id), lg::Bool("needContent", need_content)});
    auto found = repo_->GetByOuterId(ctx, outer_id);
    if (!found) {
      op.Error("invoke instructionRepository.GetByOuterId failed, err:" + found.error().Text());
      return found;
    }
    if (!need_content) return found;
    tpb::GetInstructionByOuterIdRequest req;
    req.set_outer_id(outer_id);
    req.set_need_content(true);
    auto reply = client_->GetInstructionByOuterId(ctx, req);
    if (!reply) return Fail(ParseTerminalProtoErr(ctx, parser_, reply.error(), op.log));
    if (reply->has_instruction()) found->Content = reply->instruction().instruction_content();
    return found;
  }

  // Selects in one step and loads in a second: the listed rows serve only for their ids, and the
  // result, its order included, is that of BatchGetInstructionById.
  Result<std::vector<Instruction>> ListInstructionByFilter(const Context& ctx,
                                                           const entity::InstructionFilter& filter) override {
    OpLog op(ctx, "ListInstructionByFilter");
    auto listed = repo_->ListInstructionByFilter(ctx, filter);
    if (!listed) {
      op.Error("invoke instructionRepository.ListInstructionByFilter failed, err:" + listed.error().Text());
      return listed;
    }
    std::vector<std::string> ids;
    for (const auto& i : *listed) ids.push_back(i.Id);
    return BatchGetInstructionById(ctx, ids, filter.NeedContent);
  }

  // The records are assembled from the instruction rows and not read from the stored push records,
  // so TargetObjectId is the instruction's own ObjectId, and no Id is generated.
  Result<std::pair<std::vector<entity::InstructionPushRecord>, int64_t>> ListInstructionPushRecordByInstructionId(
      const Context& ctx, const std::string& instruction_id, const entity::Paging&) override {
    OpLog op(ctx, "ListInstructionPushRecordByInstructionId", {lg::String("instructionId", instruction_id)});
    entity::InstructionFilter filter;
    filter.IdFilter = {instruction_id};
    auto listed = repo_->ListInstructionByFilter(ctx, filter);
    if (!listed) {
      op.Error("invoke instructionRepository.ListInstructionByFilter failed, err:" + listed.error().Text());
      return Fail(listed.error());
    }
    std::vector<entity::InstructionPushRecord> out;
    for (const auto& i : *listed) {
      entity::InstructionPushRecord r;
      r.InstructionId = i.Id;
      r.TargetObjectId = i.ObjectId;
      r.InstructionStatus = i.Status;
      out.push_back(std::move(r));
    }
    auto total = static_cast<int64_t>(out.size());
    return std::make_pair(std::move(out), total);
  }

  // The repository picks the ids for the object and BatchGetInstructionById loads the records. The
  // log lines written here carry the method name ListObjectReadyPushedInstruction.
  Result<std::vector<Instruction>> ListObjectInstruction(const Context& ctx, const std::string& object_id,
                                                         const entity::ObjectInstructionFilter* filter) override {
    OpLog op(ctx, "ListObjectReadyPushedInstruction", {lg::String("objectId", object_id)});
    auto ids = repo_->ListInstructionIdByObjectId(ctx, object_id, filter);
    if (!ids) {
      op.Error("invoke instructionRepository.ListReadyPushInstructionByObjectId failed, err:" + ids.error().Text());
      return Fail(ids.error());
    }
    // filter may be null; the repository has then received it as null, and no content is
    // requested. The null test has to stand before the access to NeedContent.
    return BatchGetInstructionById(ctx, *ids, filter != nullptr && filter->NeedContent);
  }

  Status UpdateInstructionStatus(const Context& ctx, const entity::UpdateInstructionStatusDTO& dto) override {
    OpLog op(ctx, "UpdateInstructionStatus");
    op.Debug("do UpdateInstructionStatus...dto:" + rec::ToLogJson(dto));
    tpb::UpdateInstructionStatusRequest req;
    req.set_instruction_id(dto.InstructionId);
    // A plain numeric cast, so the entity's status values must stay equal to those of the protobuf
    // enum; a value changed on one side alone would send a different status.
    req.set_instruction_status(static_cast<tpb::InstructionStatus>(dto.InstructionStatus));
    req.set_instruction_result(dto.InstructionResult);
    if (auto reply = client_->UpdateInstructionStatus(ctx, req); !reply)
      return Fail(ParseTerminalProtoErr(ctx, parser_, reply.error(), op.log));
    op.Debug("invoke instructionClient.UpdateInstructionStatus success");
    if (auto st = repo_->UpdateStatus(ctx, dto); !st) {
      op.Error("invoke instructionRepository.UpdateStatus failed, err:" + st.error().Text());
      return st;
    }
    return {};
  }

 private:
  std::shared_ptr<Client> client_;
  TerminalErrorParser parser_;
  std::shared_ptr<repository::InstructionRepository> repo_;
};

}  // namespace

// Both pointers have to be set, as the methods use them without a test. The service shares
// ownership, so client and repository live at least as long as it does.
std::shared_ptr<InstructionService> NewInstructionService(
    std::shared_ptr<dependent_service::terminal::InstructionServiceClient> client,
    std::shared_ptr<repository::InstructionRepository> repo) {
  return std::make_shared<InstructionServiceImpl>(std::move(client), std::move(repo));
}

}  // namespace velk::service
