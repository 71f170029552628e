/*
 * Binds three POST paths to domain logic methods, each wrapped by EnvelopePlain. Leaving a domain
 * has two entry points and joining has one.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/terminal/domain/v2_api_exit_domain_by_server_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/domain/v2_api_notify_add_domain_logic.h"
#include "cmd/velkserver/internal/logic/v2/terminal/domain/v2_api_notify_exit_domain_logic.h"

namespace velk::handler {

using namespace logic::terminal::domain;

// "/api/v2/terminal": domain membership of terminals.
void TerminalDomainRoutes(Group& g) {
  g.Post("/adddomain/notify", EnvelopePlain(&V2ApiNotifyAddDomainLogic::V2ApiNotifyAddDomain));
  // The last path segment separates this notification from the server-side exit below; the two
  // reach different logic classes.
  g.Post("/exitdomain/notify", EnvelopePlain(&V2ApiNotifyExitDomainLogic::V2ApiNotifyExitDomain));
  g.Post("/exitdomain/server", EnvelopePlain(&V2ApiExitDomainByServerLogic::V2ApiExitDomainByServer));
}

}  // namespace velk::handler
