/*
 * Declares the handler through which the server tells terminals to leave the domain, built with
 * the constructors inherited from LogicBase.
 */
#pragma once
#include "cmd/velkserver/internal/logic/logic.h"
#include "cmd/velkserver/internal/types/terminal_domain.h"

namespace velk::logic::terminal::domain {

class V2ApiExitDomainByServerLogic : public LogicBase {
 public:
  using LogicBase::LogicBase;
  Answer<types::ExitDomainByServerResponse> V2ApiExitDomainByServer(const types::ExitDomainByServerRequest& req);
};

}  // namespace velk::logic::terminal::domain
