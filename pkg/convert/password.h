#pragma once
// Kerberos password policies and password states read back into entities.
#include <optional>

#include "api/torv/svc/krb5/krb5.pb.h"
#include "pkg/entity/terminal_user.h"

namespace velk::convert {

std::optional<entity::PasswordPolicy> ProtoPasswordPolicy2Entity(const zel::svc::krb5::PasswordPolicy* p);

// The expiry becomes a local date-time text; no timestamp gives "".
std::optional<entity::PasswordState> ProtoPasswordState2Entity(const zel::svc::krb5::UserPasswordState* s);
// The same reading, for the state a created user comes back with.
std::optional<entity::PasswordState> ProtoUserPasswordState2Entity(const zel::svc::krb5::UserPasswordState* s);

}  // namespace velk::convert
