/*
 * Looks up the relation service for the relation handlers, testing the group area before its
 * member, and returns a pointer the context still owns.
 */
#include "cmd/velkserver/internal/logic/v2/terminal/relation/relation_service.h"

#include "cmd/velkserver/internal/svc/group_services.h"
#include "pkg/entity/error_code.h"

namespace velk::logic::terminal::relation {

Result<service::TerminalRelationshipService*> RelationService(const svc::ServiceContext& svcCtx) {
  if (!svcCtx.Groups || !svcCtx.Groups->TerminalRelationshipService) return Fail(entity::ServerInternalError);
  return svcCtx.Groups->TerminalRelationshipService.get();
}

}  // namespace velk::logic::terminal::relation
