#pragma once
// Kerberos password settings, organizations and applications to and from their contracts.
#include <memory>
#include <optional>

#include "api/torv/svc/application/application.pb.h"
#include "api/torv/svc/krb5/krb5.pb.h"
#include "api/torv/svc/org/organization.pb.h"
#include "pkg/entity/application.h"
#include "pkg/entity/organization.h"
#include "pkg/entity/terminal_user.h"

namespace velk::convert {

std::unique_ptr<zel::svc::krb5::ModifyPasswordPolicy> EntityUpdatePasswordPolicy2Proto(
    const entity::UpdatePasswordPolicyDTO* dto);
// A full policy: limits keep their low 32 bits, settings not given stay 0 or false.
std::unique_ptr<zel::svc::krb5::PasswordPolicy> EntityPasswordPolicy2Proto(const entity::UpdatePasswordPolicyDTO* dto);
// The expiration member is chosen by PasswordNeverExpired alone.
std::unique_ptr<zel::svc::krb5::ModifyUserPasswordState> EntityUpdatePasswordState2Proto(
    const entity::UpdateUserPasswordStateOption* opt);
std::unique_ptr<zel::svc::krb5::UserPasswordState> EntityPasswordState2Proto(
    const entity::UpdateUserPasswordStateOption* opt);

// Organization times stay in UTC; an absent time is the Unix epoch, not the zero time.
std::optional<entity::Organization> ProtoOrganization2Entity(const zel::svc::org::Organization* o);

std::unique_ptr<zel::svc::application::CreateApplicationRequest> EntityCreateApplication2Proto(
    const entity::CreateApplicationDTO* dto);

}  // namespace velk::convert
