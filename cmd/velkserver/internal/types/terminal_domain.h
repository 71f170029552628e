#pragma once
// Records of the domain-membership routes ("/api/v2/terminal": join and leave notifications, and
// the server's own order to leave the domain).
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/shared.h"

namespace velk::types {

// The terminal that joined or left the domain.
struct TerminalDevice {
  std::string id;
  std::string devsn;
  std::string sn;
  std::string hostname;
  std::string mac;
  std::string arch;
  std::string kernel;
  std::string osversion;
  std::string environment;
  std::string clientversion;
  std::string ipaddress;
  using S = TerminalDevice;
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &S::id), rec::Field("devsn", &S::devsn), rec::Field("sn", &S::sn).Optional(),
      rec::Field("hostname", &S::hostname), rec::Field("mac", &S::mac).Optional(),
      rec::Field("arch", &S::arch).Optional(), rec::Field("kernel", &S::kernel).Optional(),
      rec::Field("osversion", &S::osversion).Optional(),
      rec::Field("environment", &S::environment).Optional().OneOf("Server", "PC", "Cloud"),
      rec::Field("clientversion", &S::clientversion).Optional(), rec::Field("ipaddress", &S::ipaddress));
};

// The user who made the terminal join or leave.
struct NotifyUserInfo {
  std::string id;
  std::string account;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &NotifyUserInfo::id), rec::Field("account", &NotifyUserInfo::account));
};

// Where the notification came from, as the notifying party saw it (body members, not headers).
struct HttpRequestMeta {
  std::string x_real_ip;
  std::vector<std::string> x_forwarded_for;
  std::string user_agent;
  static constexpr auto fields = rec::Fields(rec::Field("x-real-ip", &HttpRequestMeta::x_real_ip),
                                             rec::Field("x-forwarded-for", &HttpRequestMeta::x_forwarded_for),
                                             rec::Field("user-agent", &HttpRequestMeta::user_agent));
};

struct NotifyDomainRequest {
  TerminalDevice device;
  NotifyUserInfo user;
  HttpRequestMeta from;
  static constexpr auto fields =
      rec::Fields(rec::Field("device", &NotifyDomainRequest::device), rec::Field("user", &NotifyDomainRequest::user),
                  rec::Field("from", &NotifyDomainRequest::from));
};
struct NotifyAddDomainRequest : NotifyDomainRequest {};
struct NotifyAddDomainResponse : EmptyRecord {};
struct NotifyExitDomainRequest : NotifyDomainRequest {};
struct NotifyExitDomainResponse : EmptyRecord {};

struct ExitDomainByServerRequest {
  std::vector<std::string> devsns;
  std::string expire_time;  // RFC 3339
  static constexpr auto fields = rec::Fields(rec::Field("devsns", &ExitDomainByServerRequest::devsns),
                                             rec::Field("expire_time", &ExitDomainByServerRequest::expire_time));
};
struct ExitDomainByServerResponse : EmptyRecord {};

}  // namespace velk::types
