/*
 * Passes a change of one user's authentication configuration to the terminal user service. The
 * primary and the other configurations of the request go through ToEntity into one DTO, which a
 * single service call takes. A missing service or a failed call ends in Fail.
 */
#include "cmd/velkserver/internal/logic/v2/user/modif_user_authentication_configure_logic.h"

#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/terminal_user_management_service.h"

namespace velk::logic::user {
namespace {

// Sets only the source id and the addition config; anything else in the entity stays as its
// construction left it.
entity::AuthenticationConfigure ToEntity(const types::AuthenticationConfigure& c) {
  entity::AuthenticationConfigure out;
  out.Source.Id = c.sourceId;
  out.AdditionConfig = c.addition_config;
  return out;
}

}  // namespace

// Answers no record on success, so the envelope carries no data.
Answer<types::ModifyUserAuthenticationConfigureResponse>
ModifUserAuthenticationConfigureLogic::ModifUserAuthenticationConfigure(
    const types::ModifyUserAuthenticationConfigureRequest& req) {
  auto log = MethodLogger("ModifUserAuthenticationConfigure", req);
  log.Info("do ModifUserAuthenticationConfigure...");
  auto* users = TerminalUserService(svcCtx);
  if (users == nullptr) return Fail(entity::ServerInternalError);
  entity::ModifyUserAuthenticationConfigureRequest dto;
  dto.UserId = req.userId;
  // The primary is optional: without one in the request, dto.Primary stays unset by this code. The
  // others keep the order of the request.
  if (req.primary) dto.Primary = ToEntity(*req.primary);
  dto.Others.reserve(req.others.size());
  for (const auto& o : req.others) dto.Others.push_back(ToEntity(o));
  log.Info("invoke TerminalUserService.UpdateUserAuthenticationConfig");
  if (auto st = users->UpdateUserAuthenticationConfig(ctx, dto); !st) {
    log.Error("invoke TerminalUserService.UpdateUserAuthenticationConfig failed, err:" + st.error().Text());
    return Fail(st.error());
  }
  log.Info("invoke TerminalUserService.UpdateUserAuthenticationConfig success");
  return NoData;
}

}  // namespace velk::logic::user
