/*
 * Queues an instruction to leave the domain for each terminal named in a request. The request is
 * checked first, then serial numbers are resolved to terminal ids, and only after that are the
 * instructions touched. Older ones under the same custom keys are deleted before the new ones are
 * created in one batch. The lists of serial numbers, ids and keys run in parallel, so their order
 * must stay the same.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/domain/v2_api_exit_domain_by_server_logic.h"

#include <fmt/format.h>

#include <map>

#include "cmd/velkserver/internal/logic/v2/terminal/domain/common.h"
#include "cmd/velkserver/internal/svc/instruction_services.h"
#include "cmd/velkserver/internal/svc/terminal_services.h"
#include "framework/record/log.h"
#include "framework/record/write.h"
#include "framework/utils/time.h"
#include "pkg/entity/error_code.h"
#include "pkg/entity/object_version.h"
#include "pkg/entity/terminal.h"
#include "pkg/service/instruction/instruction_service.h"
#include "pkg/service/terminal/terminal_management_service.h"

namespace velk::logic::terminal::domain {

namespace {

using framework::utils::Time;

// Wraps BadRequestParameter, so the refusal carries the general code as well as the text that
// names the field.
Error Invalid(std::string_view what) { return Error::Wrap(what, entity::BadRequestParameter.Err()); }

// The exit message of one terminal: the expiry is written in the offset the request used.
std::string ExitMessage(const std::string& devsn, const Time& expire) {
  // The token ties the message to one serial number and one expiry, so each terminal needs its own
  // message.
  entity::TerminalExitDomainToken token;
  token.DevSn = devsn;
  token.ExpireTime = expire;
  return framework::record::ToJson(entity::NewDefaultTerminalExitDomainMessage(token));
}

}  // namespace

Answer<types::ExitDomainByServerResponse> V2ApiExitDomainByServerLogic::V2ApiExitDomainByServer(
    const types::ExitDomainByServerRequest& req) {
  auto log = With({framework::logger::String("method", "V2ApiExitDomainByServer"),
                   framework::record::LogAttr("request", req)});
  if (req.devsns.empty()) {
    log.Error("req.Devsns is nil");
    return Fail(Invalid("req.Devsns is invalid"));
  }
  if (req.expire_time.empty()) {
    log.Error("req.ExpireTime is invalid");
    return Fail(Invalid("req.ExpireTime is invalid"));
  }
  // The expiry is parsed once, and the same value goes into the message of every terminal in the
  // request.
  auto expire = Time::ParseRFC3339(req.expire_time);
  if (!expire) {
    auto parse_err = Error::New(fmt::format("parsing time \"{}\" as RFC 3339 failed", req.expire_time));
    log.Error("time.Parse req.ExpireTime failed, err:" + parse_err.Text());
    // Unlike Invalid, this keeps two causes, the bad request code and the parse error, and spells
    // out both in the text.
    return Fail(Error::WithCauses(fmt::format("req.ExpireTime is invalid: {}, oriErr:{}",
                                              entity::BadRequestParameter.Text(), parse_err.Text()),
                                  {entity::BadRequestParameter.Err(), parse_err}));
  }
  // Only a strictly earlier time is refused; an expiry equal to the current time passes.
  if (*expire < Time::Now()) {
    log.Error("req.ExpireTime is before now");
    return Fail(Invalid("req.ExpireTime is before now"));
  }
  // Both services are checked before either is used, so a context lacking one fails before any
  // instruction changes.
  if (!svcCtx.Terminal || !svcCtx.Terminal->TerminalManagementService || !svcCtx.Instructions ||
      !svcCtx.Instructions->InstructionService)
    return Fail(entity::ServerInternalError);
  auto& instructions = *svcCtx.Instructions->InstructionService;

  auto terminals = svcCtx.Terminal->TerminalManagementService->BatchGetTerminalByDevSn(ctx, req.devsns);
  if (!terminals) {
    log.Error("invoke TerminalManagementService.BatchGetTerminalByDevSn failed,err:" + terminals.error().Text());
    return Fail(terminals.error());
  }
  // The map from serial number to id lets the ids be collected in request order, whatever order
  // the service returns. If it returns B2 before A1 for a request of A1, B2, the ids still come
  // out as A1's, then B2's.
  std::map<std::string, std::string> id_of;
  for (const auto& t : *terminals) id_of[t.DevSn] = t.Id;
  std::vector<std::string> ids, keys;
  for (const auto& devsn : req.devsns) {
    auto it = id_of.find(devsn);
    // One unknown serial number refuses the whole request, and at this point no instruction has
    // been deleted or created.
    if (it == id_of.end()) {
      log.Error("terminal not exist,devsn:" + devsn);
      return Fail(entity::TerminalNotExist);
    }
    ids.push_back(it->second);
    keys.push_back(ExitDomainInstructionKey(devsn));
  }

  // Terminals without an earlier instruction are no obstacle: the code does not compare the number
  // of results with the number of keys.
  auto pending = instructions.BatchGetInstructionByCustomKey(ctx, keys, false);
  if (!pending) {
    log.Error("invoke InstructionPushService.ListInstructionByFilter failed" + std::string("err") +
              pending.error().Text());
    return Fail(pending.error());
  }
  std::vector<std::string> pending_ids;
  for (const auto& i : *pending) pending_ids.push_back(i.Id);
  // Deletion must precede creation, because the new instructions reuse these custom keys and a
  // later lookup by key should find the new one.
  if (auto st = instructions.BatchDeleteInstruction(ctx, pending_ids); !st) {
    log.Error("invoke InstructionPushService.BatchDeleteInstruction failed" + std::string("err") + st.error().Text());
    return Fail(st.error());
  }

  std::vector<entity::CreateInstructionDTO> dtos;
  // Index k means the same terminal in all three lists. For devsns A1, B2 with ids t1, t2, k = 1
  // gives ObjectId t2 and CustomKey "ExitDomianByServer:B2".
  for (std::size_t k = 0; k < req.devsns.size(); ++k) {
    entity::CreateInstructionDTO dto;
    dto.ObjectType = entity::ObjectType::Terminal;
    dto.ObjectId = ids[k];
    // The notify handlers rebuild this same key from the serial number to find and remove the
    // instruction.
    dto.CustomKey = keys[k];
    dto.Type = entity::InstructionType::Message;
    dto.Status = entity::InstructionStatus::ReadyToPush;
    dto.Content = ExitMessage(req.devsns[k], *expire);
    dtos.push_back(std::move(dto));
  }
  if (auto created = instructions.BatchCreateInstruction(ctx, dtos, nullptr); !created) {
    log.Error("invoke InstructionPushService.BatchCreateInstruction failed" + std::string("err") +
              created.error().Text());
    return Fail(created.error());
  }
  log.Debug("invoke InstructionPushService.BatchCreateInstruction success...");
  return types::ExitDomainByServerResponse{};
}

}  // namespace velk::logic::terminal::domain
