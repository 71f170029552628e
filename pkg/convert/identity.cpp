/*
 * Converts Kerberos password settings and new applications into backend messages, and an
 * organization message into its entity. Password input has two shapes: the two Update functions
 * send just the settings that were given, while the other two build a full message in which a
 * missing flag becomes false. Null input gives a null pointer or nullopt, so callers must check
 * the result before using it. The functions share no state, and the caller owns each returned
 * message.
 */
#include "pkg/convert/identity.h"

#include <string>

#include "pkg/convert/optional.h"
#include "pkg/convert/time_format.h"

namespace velk::convert {

namespace {

// The contract holds limits in 32 bits; larger values keep their low 32 bits.
uint32_t Low32(const std::optional<int64_t>& v) { return v ? static_cast<uint32_t>(*v) : 0; }

// Null stands for an absent timestamp and gives second 0, so the entity can't show whether the
// time was absent or really was 1970-01-01 00:00:00 UTC. Seconds and nanoseconds are both carried
// over.
Time UtcOrEpoch(const google::protobuf::Timestamp* ts) {
  if (ts == nullptr) return Time::FromUnix(0, 0).UTC();
  return Time::FromUnix(ts->seconds(), ts->nanos()).UTC();
}

}  // namespace

// Builds a partial change: each setting goes through a wrapper converter that returns null when
// the value is absent, and SetWrapped then leaves the field alone. Low32 is not applied here,
// unlike in EntityPasswordPolicy2Proto.
std::unique_ptr<zel::svc::krb5::ModifyPasswordPolicy> EntityUpdatePasswordPolicy2Proto(
    const entity::UpdatePasswordPolicyDTO* d) {
  if (d == nullptr) return nullptr;
  auto out = std::make_unique<zel::svc::krb5::ModifyPasswordPolicy>();
  auto& r = *out;
  // SetWrapped releases the wrapper into the set_allocated call, which makes the message its
  // owner; the lambda must not keep or delete the pointer.
  SetWrapped([&](auto* w) { r.set_allocated_maximum_password_expiration(w); }, EntityOptionalNumber2Proto(d->MaximumPasswordExpiration));
  SetWrapped([&](auto* w) { r.set_allocated_minimum_password_expiration(w); }, EntityOptionalNumber2Proto(d->MinimumPasswordExpiration));
  SetWrapped([&](auto* w) { r.set_allocated_minimum_password_length(w); }, EntityOptionalNumber2Proto(d->MinimumPasswordLength));
  SetWrapped([&](auto* w) { r.set_allocated_minimum_password_character_classes_number(w); },
             EntityOptionalNumber2Proto(d->MinimumPasswordCharacterClassesNumber));
  SetWrapped([&](auto* w) { r.set_allocated_old_keys_kept_number(w); }, EntityOptionalNumber2Proto(d->OldKeysKeptnumber));
  SetWrapped([&](auto* w) { r.set_allocated_maximum_password_failures_before_lockout(w); },
             EntityOptionalNumber2Proto(d->MaximunPasswordFailureBeforeLockout));
  SetWrapped([&](auto* w) { r.set_allocated_maximum_failure_count_reset_interval_seconds(w); },
             EntityOptionalNumber2Proto(d->MaximumFailureCountResetIntervalSeconds));
  SetWrapped([&](auto* w) { r.set_allocated_password_lockout_seconds(w); }, EntityOptionalNumber2Proto(d->PasswordLockoutSeconds));
  // A flag given as false is still sent, as a wrapper holding false, so a rule can be switched
  // off; an absent flag sends no wrapper.
  SetWrapped([&](auto* w) { r.set_allocated_force_contains_uppercase(w); }, EntityOptionalBool2Proto(d->ForceContainsUppercase));
  SetWrapped([&](auto* w) { r.set_allocated_force_contains_lowercase(w); }, EntityOptionalBool2Proto(d->ForceContainsLowerCase));
  SetWrapped([&](auto* w) { r.set_allocated_force_contains_special_characters(w); },
             EntityOptionalBool2Proto(d->ForceContainsSpecialCharacters));
  SetWrapped([&](auto* w) { r.set_allocated_force_contains_numbers(w); }, EntityOptionalBool2Proto(d->ForceContainsNumbers));
  SetWrapped([&](auto* w) { r.set_allocated_forbidden_contains_username(w); }, EntityOptionalBool2Proto(d->ForbiddenContainsUserName));
  SetWrapped([&](auto* w) { r.set_allocated_open_dict_check(w); }, EntityOptionalBool2Proto(d->OpenDictCheck));
  SetWrapped([&](auto* w) { r.set_allocated_forbidden_palindrome(w); }, EntityOptionalBool2Proto(d->ForbiddenPalindrome));
  SetWrapped([&](auto* w) { r.set_allocated_forbidden_seq_characters(w); }, EntityOptionalBool2Proto(d->ForbiddenSeqCharacters));
  return out;
}

// Builds the complete policy from the same DTO. The fields are plain numbers and flags, so a limit
// that was not given looks the same as one given as 0.
std::unique_ptr<zel::svc::krb5::PasswordPolicy> EntityPasswordPolicy2Proto(const entity::UpdatePasswordPolicyDTO* d) {
  if (d == nullptr) return nullptr;
  auto r = std::make_unique<zel::svc::krb5::PasswordPolicy>();
  // Low32 wraps rather than clamps: 90 stays 90, 4294967297 becomes 1, and -1 becomes 4294967295.
  r->set_maximum_password_expiration(Low32(d->MaximumPasswordExpiration));
  r->set_minimum_password_expiration(Low32(d->MinimumPasswordExpiration));
  r->set_minimum_password_length(Low32(d->MinimumPasswordLength));
  r->set_minimum_password_character_classes_number(Low32(d->MinimumPasswordCharacterClassesNumber));
  r->set_old_keys_kept_number(Low32(d->OldKeysKeptnumber));
  r->set_maximum_password_failures_before_lockout(Low32(d->MaximunPasswordFailureBeforeLockout));
  r->set_maximum_failure_count_reset_interval_seconds(Low32(d->MaximumFailureCountResetIntervalSeconds));
  r->set_password_lockout_seconds(Low32(d->PasswordLockoutSeconds));
  r->set_force_contains_uppercase(d->ForceContainsUppercase.value_or(false));
  r->set_force_contains_lowercase(d->ForceContainsLowerCase.value_or(false));
  r->set_force_contains_special_characters(d->ForceContainsSpecialCharacters.value_or(false));
  r->set_force_contains_numbers(d->ForceContainsNumbers.value_or(false));
  r->set_forbidden_contains_username(d->ForbiddenContainsUserName.value_or(false));
  r->set_open_dict_check(d->OpenDictCheck.value_or(false));
  r->set_forbidden_palindrome(d->ForbiddenPalindrome.value_or(false));
  r->set_forbidden_seq_characters(d->ForbiddenSeqCharacters.value_or(false));
  return r;
}

// Builds a partial change of a user's state. The two flags are sent when given, and the expiry
// part follows the cases below.
std::unique_ptr<zel::svc::krb5::ModifyUserPasswordState> EntityUpdatePasswordState2Proto(
    const entity::UpdateUserPasswordStateOption* o) {
  if (o == nullptr) return nullptr;
  auto r = std::make_unique<zel::svc::krb5::ModifyUserPasswordState>();
  SetWrapped([&](auto* w) { r->set_allocated_force_change_password_on_next_login(w); },
             EntityOptionalBool2Proto(o->ForceChangePasswordOnNextLogin));
  SetWrapped([&](auto* w) { r->set_allocated_allow_change_password(w); }, EntityOptionalBool2Proto(o->AllowChangePassword));
  // With the flag true, just the flag is sent and a given time is ignored. With it false, the flag
  // itself is not sent, just the time if there is one. With the flag absent, nothing about expiry
  // is sent, even when a time was given.
  if (o->PasswordNeverExpired) {
    if (*o->PasswordNeverExpired) {
      r->mutable_password_never_expired()->set_value(true);
    } else if (o->PasswordExpiredTime) {
      // The mutable accessor makes the field present, so it is called after the text has
      // converted; text that gives no timestamp leaves the field absent.
      if (auto ts = DateTimeString2ProtoTime(*o->PasswordExpiredTime)) *r->mutable_password_expired_time() = *ts;
    }
  }
  return r;
}

// Builds the complete state: flags that were not given are written as false, so
// AllowChangePassword left out reads as not allowed.
std::unique_ptr<zel::svc::krb5::UserPasswordState> EntityPasswordState2Proto(
    const entity::UpdateUserPasswordStateOption* o) {
  if (o == nullptr) return nullptr;
  auto r = std::make_unique<zel::svc::krb5::UserPasswordState>();
  r->set_force_change_password_on_next_login(o->ForceChangePasswordOnNextLogin.value_or(false));
  r->set_allow_change_password(o->AllowChangePassword.value_or(false));
  r->set_password_never_expired(o->PasswordNeverExpired.value_or(false));
  // Here the time does not depend on PasswordNeverExpired, unlike in
  // EntityUpdatePasswordState2Proto: it is written whenever it is given and converts.
  if (o->PasswordExpiredTime) {
    if (auto ts = DateTimeString2ProtoTime(*o->PasswordExpiredTime)) *r->mutable_password_expired_time() = *ts;
  }
  return r;
}

std::optional<entity::Organization> ProtoOrganization2Entity(const zel::svc::org::Organization* o) {
  if (o == nullptr) return std::nullopt;
  entity::Organization e;
  e.Id = o->id();
  e.Name = o->name();
  e.ParentId = o->pid();
  e.FullName = o->full_name();
  e.Level = static_cast<int32_t>(o->level());
  // Copies the path ids in the order of the message, replacing whatever the list held.
  e.FullPathIds.assign(o->organization_path().begin(), o->organization_path().end());
  e.DisplayOrder = static_cast<int32_t>(o->display_order());
  e.CreateByUserName = o->create_by();
  // The presence check picks between the real timestamp and null, which UtcOrEpoch turns into the
  // epoch.
  e.CreateAt = UtcOrEpoch(o->has_create_time() ? &o->create_time() : nullptr);
  e.UpdateAt = UtcOrEpoch(o->has_update_time() ? &o->update_time() : nullptr);
  return e;
}

std::unique_ptr<zel::svc::application::CreateApplicationRequest> EntityCreateApplication2Proto(
    const entity::CreateApplicationDTO* dto) {
  if (dto == nullptr) return nullptr;
  auto r = std::make_unique<zel::svc::application::CreateApplicationRequest>();
  r->set_name(dto->Name);
  r->set_description(dto->Comment);
  // The DTO's Name fills both the name and the display name.
  r->set_display_name(dto->Name);
  // The creator travels as decimal text, so user id 42 is sent as "42".
  r->set_create_by(std::to_string(dto->CreateByUserId));
  return r;
}

}  // namespace velk::convert
