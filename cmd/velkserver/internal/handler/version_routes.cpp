/*
 * Registers the version group's one route, a PUT on the terminal policy, wrapping the logic's
 * member function in Envelope.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/version/update_terminal_policy_version_logic.h"

namespace velk::handler {

using namespace logic::version;

// "/api/v2/version": terminal policy versions.
void VersionRoutes(Group& g) {
  g.Put("/terminal/policy", Envelope(&UpdateTerminalPolicyVersionLogic::UpdateTerminalPolicyVersion));
}

}  // namespace velk::handler
