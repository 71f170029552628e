/*
 * Registers the routes that read and set configurations. Most paths carry a pair: a GET in the
 * EnvelopeNoReq shape, which binds nothing, and a POST in the Envelope shape, which binds the new
 * settings before the set operation runs. A POST that fails to bind is answered at once, so its
 * logic is never built. The agent, velk and multi paths have a POST only.
 */
#include "cmd/velkserver/internal/handler/routes.h"
#include "cmd/velkserver/internal/logic/v2/config/get_file_monitor_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/get_file_protect_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/get_flush_interval_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/get_global_domain_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/get_local_user_enable_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/get_multi_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/get_ntp_server_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/get_process_monitor_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/get_process_protect_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/get_remote_desktop_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/get_terminal_hardware_threshold_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/get_user_domain_permission_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/set_agent_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/set_file_monitor_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/set_file_protect_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/set_flush_interval_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/set_global_domain_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/set_local_user_enable_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/set_ntp_server_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/set_process_monitor_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/set_process_protect_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/set_remote_desktop_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/set_terminal_hardware_threshold_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/set_user_domain_permission_config_logic.h"
#include "cmd/velkserver/internal/logic/v2/config/setvelk_config_logic.h"

namespace velk::handler {

using namespace logic::config;

// "/api/v2/config": terminal policy configurations.
void ConfigRoutes(Group& g) {
  // Set only: this group registers no GET that would read the agent configuration back on the same
  // path.
  g.Post("/agent", Envelope(&SetAgentConfigLogic::SetAgentConfig));
  // EnvelopeNoReq checks at compile time that the operation takes no request record. Giving a
  // getter a parameter later breaks the build here until the shape is changed too. It forwards to
  // Envelope, so the logic still sees the caller's language.
  g.Get("/domain/global", EnvelopeNoReq(&GetGlobalDomainConfigLogic::GetGlobalDomainConfig));
  // A POST without a JSON body is not turned away for that alone: JSON members are then bound
  // against an empty object, and the record's field table decides whether that is a bind failure.
  g.Post("/domain/global", Envelope(&SetGlobalDomainConfigLogic::SetGlobalDomainConfig));
  g.Get("/domain/permission/user", EnvelopeNoReq(&GetUserDomainPermissionConfigLogic::GetUserDomainPermissionConfig));
  g.Post("/domain/permission/user", Envelope(&SetUserDomainPermissionConfigLogic::SetUserDomainPermissionConfig));
  g.Post("/file/monitor", Envelope(&SetFileMonitorConfigLogic::SetFileMonitorConfig));
  g.Get("/file/monitor", EnvelopeNoReq(&GetFileMonitorConfigLogic::GetFileMonitorConfig));
  g.Post("/file/protect", Envelope(&SetFileProtectConfigLogic::SetFileProtectConfig));
  g.Get("/file/protect", EnvelopeNoReq(&GetFileProtectConfigLogic::GetFileProtectConfig));
  g.Post("/flushinterval", Envelope(&SetFlushIntervalConfigLogic::SetFlushIntervalConfig));
  g.Get("/flushinterval", EnvelopeNoReq(&GetFlushIntervalConfigLogic::GetFlushIntervalConfig));
  // Like the agent route, this one has no GET beside it in the group.
  g.Post("/velk", Envelope(&SetvelkConfigLogic::SetvelkConfig));
  g.Post("/localuser", Envelope(&SetLocalUserEnableLogic::SetLocalUserEnable));
  g.Get("/localuser", EnvelopeNoReq(&GetLocalUserEnableLogic::GetLocalUserEnable));
  // A read registered as a POST, with Envelope instead of EnvelopeNoReq, so a request record
  // declared by the operation is bound first and a bad one is answered with the bad-parameter
  // envelope. The other getters here have no such failure.
  g.Post("/multi", Envelope(&GetMultiConfigLogic::GetMultiConfig));
  g.Post("/ntpserver", Envelope(&SetNTPServerConfigLogic::SetNTPServerConfig));
  g.Get("/ntpserver", EnvelopeNoReq(&GetNTPServerConfigLogic::GetNTPServerConfig));
  g.Post("/process/monitor", Envelope(&SetProcessMonitorConfigLogic::SetProcessMonitorConfig));
  g.Get("/process/monitor", EnvelopeNoReq(&GetProcessMonitorConfigLogic::GetProcessMonitorConfig));
  g.Post("/process/protect", Envelope(&SetProcessProtectConfigLogic::SetProcessProtectConfig));
  g.Get("/process/protect", EnvelopeNoReq(&GetProcessProtectConfigLogic::GetProcessProtectConfig));
  g.Post("/remotedesktop", Envelope(&SetRemoteDesktopConfigLogic::SetRemoteDesktopConfig));
  g.Get("/remotedesktop", EnvelopeNoReq(&GetRemoteDesktopConfigLogic::GetRemoteDesktopConfig));
  // With no record to parse, this handler never takes room from the server's budget for request
  // bodies; the POST below does while its record is bound and handled.
  g.Get("/threshold", EnvelopeNoReq(&GetTerminalHardwareThresholdLogic::GetTerminalHardwareThreshold));
  g.Post("/threshold", Envelope(&SetTerminalHardwareThresholdLogic::SetTerminalHardwareThreshold));
}

}  // namespace velk::handler
