/*
 * Creates a single Kerberos principal from the request and answers with a user put together in
 * memory. The request is converted twice: once into a record used for logging only, and once into
 * the DTO sent to the backend.
 */
#include "cmd/velkserver/internal/logic/v2/user/create_user_logic.h"

#include "cmd/velkserver/internal/convert/user_ops.h"
#include "cmd/velkserver/internal/logic/v2/user/terminal_user_support.h"
#include "framework/record/log.h"
#include "framework/record/write.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/terminal_user/kerberos_user_management_service.h"

namespace velk::logic::user {

// Only the Kerberos principal is made; no terminal-user record is written here.
Answer<types::CreateUserResponse> CreateUserLogic::CreateUser(const types::CreateUserRequest& req) {
  auto log = MethodLogger("CreateUser");
  if (auto user = apiconvert::ApiCreateUser2Entity(&req)) {
    user->Password.clear();  // the log shows the record without its password
    log.Debug("do CreateUser...", {framework::record::LogAttr("user", *user)});
  }
  auto* krb = KerberosService(svcCtx);
  if (krb == nullptr) return Fail(entity::ServerInternalError);

  // Built from the request and not from the logged record above, whose password has been cleared.
  entity::CreateKerberosUserDTO dto;
  dto.UserAccount = req.user_account;
  dto.Password = req.password;
  // State and policy are optional. When one is absent, its DTO field keeps the default and nothing
  // is converted.
  if (req.password_state) dto.PasswordState = apiconvert::ApiUpdatePasswordState2Entity(&*req.password_state);
  if (req.password_policy) dto.PasswordPolicy = apiconvert::ApiUpdatePasswordPolicy2Entity(&*req.password_policy);
  // An existing account must keep its password: creating it again is refused by the backend.
  dto.ResetOnPrincipalExists = false;

  log.Debug("invoke KerberosUserManagementService.CreateUser, userAccount:" + dto.UserAccount);
  auto created = krb->CreateUser(ctx, dto);
  if (!created) {
    log.Error("invoke KerberosUserManagementService.CreateUser failed, err:" + created.error().Text());
    return Fail(created.error());
  }
  log.Debug("invoke KerberosUserManagementService.CreateUser success, principalName:" + created->PrincipalName);

  // Account and display name are echoed from the request, status is set to 1 here, and only the
  // principal name comes from the backend. The remaining fields keep their defaults.
  types::TerminalUser user;
  user.user_account = req.user_account;
  user.display_name = req.display_name;
  user.status = 1;
  user.principal_name = created->PrincipalName;
  types::CreateUserResponse resp;
  resp.user = std::move(user);
  return resp;
}

}  // namespace velk::logic::user
