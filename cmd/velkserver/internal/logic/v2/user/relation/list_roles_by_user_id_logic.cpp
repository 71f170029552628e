/*
 * Reads one page of a user's roles from the authorization management service and answers them in
 * API form. The request's offset and limit pass through unchanged, and each role returned goes
 * through Role2Api together with its permissions. A missing service or a failed call ends in Fail
 * before a response is built.
 */
#include "cmd/velkserver/internal/logic/v2/user/relation/list_roles_by_user_id_logic.h"

#include "cmd/velkserver/internal/convert/user.h"
#include "cmd/velkserver/internal/svc/authorization_services.h"
#include "framework/record/write.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/authorization/authorization_management_service.h"

namespace velk::logic::user::relation {
namespace {

// Makes no further service call: the creator's name is taken as the role carries it, and the
// permissions keep their order.
types::Role Role2Api(const entity::Role& role) {
  types::Role out;
  out.id = role.Id;
  out.name = role.Name;
  out.comment = role.Comment;
  out.create_by_user_id = role.CreateByUserId;
  out.create_by_user_name = role.CreateByUserName;
  out.permissions.reserve(role.Permissions.size());
  // The result is dereferenced at once, so the converter must yield a value for every non-null
  // pointer; the address of a list element is never null.
  for (const auto& p : role.Permissions) out.permissions.push_back(*apiconvert::EntityRolePermission2Api(&p));
  return out;
}

}  // namespace

// "include_usergroup_roles" and "response_option" are not read: "usergroup_roles" is always null.
Answer<types::ListRolesByUserIdResponse> ListRolesByUserIdLogic::ListRolesByUserId(
    const types::ListRolesByUserIdRequest& req) {
  auto log = MethodLogger("ListRolesByUserId", req);
  auto* authorization = svcCtx.Authorization->AuthorizationManagementService.get();
  if (authorization == nullptr) return Fail(entity::ServerInternalError);

  const entity::Paging paging{.Offset = req.paging.offset, .Limit = req.paging.limit};
  log.Debug("invoke AuthorizationManagementService.ListRolesByUserId, userId:" + req.user_id);
  auto listed = authorization->ListRolesByUserId(ctx, req.user_id, paging);
  if (!listed) {
    log.Error("invoke AuthorizationManagementService.ListRolesByUserId failed,err:" + listed.error().Text());
    return Fail(listed.error());
  }
  // Binds by reference into listed, so the roles are read in place and not copied.
  auto& [roles, total] = *listed;
  types::ListRolesByUserIdResponse resp;
  resp.total = total;
  // The size of this page alone: if the service returns 10 roles and a total of 25, count is 10
  // and total is 25.
  resp.count = static_cast<int64_t>(roles.size());
  resp.roles.reserve(roles.size());
  for (const auto& r : roles) resp.roles.push_back(Role2Api(r));
  log.Debug("invoke AuthorizationManagementService.ListRolesByUserId success, roles:" +
            framework::record::ToLogJson(resp.roles));
  return resp;
}

}  // namespace velk::logic::user::relation
