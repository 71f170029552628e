/*
 * Reads Kerberos password policies and user password states from backend messages into entities.
 * Both readers return nullopt for a null message and otherwise copy field by field, without
 * checking ranges.
 */
#include "pkg/convert/password.h"

#include "pkg/convert/time_format.h"

namespace velk::convert {

// Protobuf getters return the default for an unset field, so a limit the backend left out reads as
// 0 and a flag as false.
std::optional<entity::PasswordPolicy> ProtoPasswordPolicy2Entity(const zel::svc::krb5::PasswordPolicy* p) {
  if (p == nullptr) return std::nullopt;
  entity::PasswordPolicy e;
  e.Id = p->policy_id();
  e.Name = p->policy_name();
  e.MaximumPasswordExpiration = p->maximum_password_expiration();
  e.MinimumPasswordExpiration = p->minimum_password_expiration();
  e.MinimumPasswordLength = p->minimum_password_length();
  e.MinimumPasswordCharacterClassesNumber = p->minimum_password_character_classes_number();
  e.OldKeysKeptnumber = p->old_keys_kept_number();
  e.MaximunPasswordFailureBeforeLockout = p->maximum_password_failures_before_lockout();
  e.MaximumFailureCountResetIntervalSeconds = p->maximum_failure_count_reset_interval_seconds();
  e.PasswordLockoutSeconds = p->password_lockout_seconds();
  e.ForceContainsUppercase = p->force_contains_uppercase();
  e.ForceContainsLowerCase = p->force_contains_lowercase();
  e.ForceContainsSpecialCharacters = p->force_contains_special_characters();
  e.ForceContainsNumbers = p->force_contains_numbers();
  e.ForbiddenContainsUserName = p->forbidden_contains_username();
  e.OpenDictCheck = p->open_dict_check();
  e.ForbiddenPalindrome = p->forbidden_palindrome();
  e.ForbiddenSeqCharacters = p->forbidden_seq_characters();
  return e;
}

std::optional<entity::PasswordState> ProtoPasswordState2Entity(const zel::svc::krb5::UserPasswordState* s) {
  if (s == nullptr) return std::nullopt;
  entity::PasswordState e;
  e.ForceChangePasswordOnNextLogin = s->force_change_password_on_next_login();
  e.AllowChangePassword = s->allow_change_password();
  e.PasswordNeverExpired = s->password_never_expired();
  // An unset message field reads as a default timestamp of 0 seconds, so without the presence
  // check a missing expiry would look like a date in 1970. Null tells the formatter that there is
  // none.
  e.PasswordExpiredTime =
      ProtoTime2LocalTimeStringOfDateTime(s->has_password_expired_time() ? &s->password_expired_time() : nullptr);
  return e;
}

// Forwards to ProtoPasswordState2Entity, so a change there alters both readings.
std::optional<entity::PasswordState> ProtoUserPasswordState2Entity(const zel::svc::krb5::UserPasswordState* s) {
  return ProtoPasswordState2Entity(s);
}

}  // namespace velk::convert
