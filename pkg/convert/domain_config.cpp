/*
 * Converts domain settings between entities and identity server messages: one function builds the
 * permission update, the other two read stored configurations. Null input gives a null request or
 * an empty optional.
 */
#include "pkg/convert/domain_config.h"

#include "pkg/convert/optional.h"

namespace velk::convert {

namespace qpb = zel::svc::quill::server;

std::unique_ptr<qpb::ModifyUserDomainControlPermissionConfigRequest> EntityUpdateUserDomainPermissionConfig2Proto(
    const entity::UpdateUserDomainPermissionConfigDTO* dto) {
  if (dto == nullptr) return nullptr;
  auto out = std::make_unique<qpb::ModifyUserDomainControlPermissionConfigRequest>();
  auto& r = *out;
  // The wrapper message keeps "not given" apart from false or 0, which a plain field could not do.
  // The setter passes ownership of it to the request.
  SetWrapped([&](auto* w) { r.set_allocated_join_domain_permission_global_allowed(w); },
             EntityOptionalBool2Proto(dto->JoinDomainPermission));
  SetWrapped([&](auto* w) { r.set_allocated_exit_domain_permission_global_allowed(w); },
             EntityOptionalBool2Proto(dto->ExitDomainPermission));
  SetWrapped([&](auto* w) { r.set_allocated_join_domain_number_times_limit(w); },
             EntityOptionalNumber2Proto(dto->JoinDomainTimes));
  SetWrapped([&](auto* w) { r.set_allocated_exit_domain_number_times_limit(w); },
             EntityOptionalNumber2Proto(dto->ExitDomainTimes));
  return out;
}

// Every field is copied without a presence test. Protobuf getters return the default for an unset
// field, so the entity cannot show whether the server left a setting out.
std::optional<entity::UserDomainPermissionConfig> ProtoUserDomainControlPermissionConfig2Entity(
    const qpb::UserDomainControlPermissionConfig* cfg) {
  if (cfg == nullptr) return std::nullopt;
  entity::UserDomainPermissionConfig e;
  e.JoinDomainPermission = cfg->join_domain_permission_global_allowed();
  e.JoinDomainTimes = cfg->join_domain_number_times_limit();
  e.ExitDomainPermission = cfg->exit_domain_permission_global_allowed();
  e.ExitDomainTimes = cfg->exit_domain_number_times_limit();
  return e;
}

// Counterpart of EntityUpdateGlobalDomainConfig2Proto: a setting added to one usually needs the
// same pairing in the other, or a saved value will not read back.
std::optional<entity::GlobalDomainConfig> ProtoGlobalDomainConfig2Entity(const qpb::DomainConfig* cfg) {
  if (cfg == nullptr) return std::nullopt;
  entity::GlobalDomainConfig e;
  e.Abbr = cfg->abbr();
  e.OfflineLoginValidityHours = cfg->offline_login_validity_hours();
  e.AutoJoinDomainAccount = cfg->auto_join_domain_account();
  e.ExitDomainTokenValidityDays = cfg->exit_domain_token_validity_days();
  e.AddHbacToTerminalUserGroup = cfg->add_terminal_access_rule_for_join_domain_account_groups();
  e.AllowRepeatJoinDomain = cfg->duplicate_join_domain_allowed();
  e.SaveUserLoginInfo = cfg->save_user_login_info();
  e.UseClientIp = cfg->use_client_ip();
  return e;
}

}  // namespace velk::convert
