/*
 * Turns an agent's heartbeat into terminal records and works out which members differ from those
 * on file. The heartbeat is first copied into a record, then that record is compared with the
 * stored one, giving an update and a changed flag. Compare also looks at members no heartbeat
 * fills, such as Hostname and Alias, so the copy should start from the stored record; from a blank
 * one those members would show up as changed to empty.
 */
#include "pkg/entity/terminal.h"

#include <charconv>
#include <cmath>

#include "pkg/entity/heartbeat.h"

namespace velk::entity {

std::string String(TerminalStatus s) { return std::to_string(static_cast<int32_t>(s)); }
std::string String(RegistryStatus s) { return std::to_string(static_cast<int32_t>(s)); }
std::string String(UserStatus s) { return s == UserStatus::Disabled ? "disabled" : "enabled"; }

namespace {

// Empty text counts as not digits, so callers that accept an empty part must test for it
// themselves. A sign fails too, which sends "-5" to the floating-point path, where it is refused
// as not positive.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The last second a date-time text (and a contract's timestamp) can hold: 9999-12-31T23:59:59Z.
constexpr int64_t kLastLoginSecond = 253402300799;

// The login time an agent reports as Unix seconds, fractions allowed. Plain decimals are read
// digit by digit so the fraction keeps its nanoseconds; other numeric forms ("1.7e9") go through
// a double. Anything that is not a positive number of seconds up to the end of year 9999 gives
// none.
std::optional<Time> LoginTimeFromToken(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view s = text;
  if (s.front() == '+') s.remove_prefix(1);
  auto dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
  // Either side of the dot may be missing but not both: "5." and ".5" pass, "." falls through and
  // fails to parse as a double.
  if ((whole.empty() || AllDigits(whole)) && (frac.empty() || AllDigits(frac)) && !(whole.empty() && frac.empty())) {
    int64_t sec = 0;
    if (!whole.empty()) {
      auto r = std::from_chars(whole.data(), whole.data() + whole.size(), sec);
      // A run of digits too long for int64_t stops here, before the year 9999 limit is tested.
      if (r.ec != std::errc()) return std::nullopt;
    }
    int64_t nsec = 0;
    // Pads or cuts the fraction to nine digits: "1700000000.5" gives 500000000 ns, and a tenth
    // digit is dropped.
    for (std::size_t i = 0; i < 9; ++i) nsec = nsec * 10 + (i < frac.size() ? frac[i] - '0' : 0);
    if ((sec == 0 && nsec == 0) || sec > kLastLoginSecond) return std::nullopt;
    return Time::FromUnix(sec, nsec);
  }
  // A double near 1.7e9 has steps of about 238 ns, too coarse for nanoseconds, hence the separate
  // path for plain decimals above.
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed, so "1.7e9x" is refused.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  // Written as !(v > 0) so that NaN is refused too. The upper bound also stops infinity and keeps
  // the cast to int64_t below within range.
  if (!(v > 0) || v >= static_cast<double>(kLastLoginSecond + 1)) return std::nullopt;
  double whole_sec = std::floor(v);
  return Time::FromUnix(static_cast<int64_t>(whole_sec), static_cast<int64_t>((v - whole_sec) * 1e9));
}

// Sets the update member and raises the flag when the newer value differs.
template <class V, class U>
void Differ(const V& newer, const V& stored, std::optional<U>& member, bool& changed) {
  // Leaves the flag as it is, so one flag can run through a chain of calls and stays raised once a
  // member differs.
  if (newer == stored) return;
  // A newer empty text still fills the member, so clearing a value differs from not touching it.
  // The cast turns enums into the update's integers.
  member = static_cast<U>(newer);
  changed = true;
}

}  // namespace

void Terminal::UpdateAttriByHeartbeatPacket(const HeartbeatPacket* packet) {
  // Without system information the registration part is skipped as well, so serial numbers and
  // registry status keep their values.
  if (packet == nullptr || !packet->SystemInfo) return;
  const ClientSystemInfo& sys = *packet->SystemInfo;
  CpuFramework = sys.CpuFramework;
  IP = sys.IP;
  Kernel = sys.KernelVersion;
  Environment = sys.VmType;
  Mac = sys.MacAddress;
  ClientVersion = sys.Milestone;
  LoginUser = sys.Username;
  PCModel = sys.PcModel;
  VELKVersion = sys.VelkVersion;
  // A token that yields no time leaves the earlier login time in place.
  if (auto login = LoginTimeFromToken(sys.LoginToken)) LastLoginTime = *login;
  const ClientRegisterInfo& reg = packet->RegisterInfo;
  SerialNo = reg.Serial;
  DevSn = reg.RegisterCode;
  RegistryStatus = static_cast<entity::RegistryStatus>(reg.IsActive);
}

// An update comes back even when nothing differs, so callers must test the flag and not only the
// optional. DevSn and SerialNo are not compared, and the update has no members for them.
std::pair<std::optional<UpdateTerminalDTO>, bool> Terminal::Compare(const Terminal* stored) const {
  if (stored == nullptr) return {std::nullopt, false};
  UpdateTerminalDTO u;
  u.Id = stored->Id;
  bool changed = false;
  Differ(Hostname, stored->Hostname, u.QuillFqdn, changed);
  Differ(Alias, stored->Alias, u.Alias, changed);
  Differ(IP, stored->IP, u.Ip, changed);
  Differ(Mac, stored->Mac, u.Mac, changed);
  Differ(Kernel, stored->Kernel, u.Kernel, changed);
  Differ(Environment, stored->Environment, u.Environment, changed);
  Differ(ClientVersion, stored->ClientVersion, u.ClientVersion, changed);
  // The same instant read in another zone counts as a change.
  if (LastLoginTime != stored->LastLoginTime || LastLoginTime.Offset() != stored->LastLoginTime.Offset()) {
    u.LastLoginTime = LastLoginTime;
    changed = true;
  }
  Differ(LoginUser, stored->LoginUser, u.LoginUser, changed);
  Differ(OperatingSystem, stored->OperatingSystem, u.OperatingSystem, changed);
  Differ(CpuFramework, stored->CpuFramework, u.Cpuframework, changed);
  Differ(PCModel, stored->PCModel, u.PcModel, changed);
  Differ(VELKVersion, stored->VELKVersion, u.VelkVersion, changed);
  Differ(AnsibleConfig, stored->AnsibleConfig, u.AnsibleConfig, changed);
  Differ(LoginUserName, stored->LoginUserName, u.LoginUserName, changed);
  Differ(RegistryStatus, stored->RegistryStatus, u.RegistryStatus, changed);
  return {std::move(u), changed};
}

// Needs only the packet, not its system information, as all four values come from the registration
// part.
void TerminalExtendedInfo::UpdateAttriByHeartbeatPacket(const HeartbeatPacket* packet) {
  if (packet == nullptr) return;
  const ClientRegisterInfo& reg = packet->RegisterInfo;
  DevSn = reg.RegisterCode;
  Model = reg.Model;
  Distro = reg.Distro;
  Update = reg.Update;
}

std::pair<std::optional<UpdateTerminalExtendedInfoDTO>, bool> TerminalExtendedInfo::Compare(
    const TerminalExtendedInfo* stored) const {
  if (stored == nullptr) return {std::nullopt, false};
  UpdateTerminalExtendedInfoDTO u;
  // The stored serial is the update's key; a differing DevSn in this record is not reported as a
  // change.
  u.Devsn = stored->DevSn;
  bool changed = false;
  Differ(Update, stored->Update, u.Update, changed);
  Differ(Distro, stored->Distro, u.Distro, changed);
  Differ(Model, stored->Model, u.Model, changed);
  Differ(TrustedSites, stored->TrustedSites, u.TrustedSites, changed);
  Differ(SoftwareUpdateTime, stored->SoftwareUpdateTime, u.SoftwareUpdateTime, changed);
  Differ(AgentJsonVersion, stored->AgentJsonVersion, u.AgentJsonVersion, changed);
  Differ(Allowvncauto, stored->Allowvncauto, u.Allowvncauto, changed);
  return {std::move(u), changed};
}

}  // namespace velk::entity
