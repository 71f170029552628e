#pragma once
#include "cmd/velkserver/internal/svc/service_context.h"
#include "framework/errors/error.h"
#include "pkg/service/group/terminal_relation_service.h"

namespace velk::logic::terminal::relation {

// The relation service of the context; a context built without one answers 300000.
Result<service::TerminalRelationshipService*> RelationService(const svc::ServiceContext& svcCtx);

}  // namespace velk::logic::terminal::relation
