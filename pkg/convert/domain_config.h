#pragma once
// Domain-wide settings held by the identity server.
#include <memory>
#include <optional>

#include "api/torv/svc/quill_server/quill_server.pb.h"
#include "pkg/entity/policy_config.h"

namespace velk::convert {

// Only the given settings are sent; the identity server keeps the others.
std::unique_ptr<zel::svc::quill::server::ModifyUserDomainControlPermissionConfigRequest>
EntityUpdateUserDomainPermissionConfig2Proto(const entity::UpdateUserDomainPermissionConfigDTO* dto);

std::optional<entity::UserDomainPermissionConfig> ProtoUserDomainControlPermissionConfig2Entity(
    const zel::svc::quill::server::UserDomainControlPermissionConfig* cfg);

// Fields 1 to 8; the AD settings (9 to 12) are not read.
std::optional<entity::GlobalDomainConfig> ProtoGlobalDomainConfig2Entity(
    const zel::svc::quill::server::DomainConfig* cfg);

}  // namespace velk::convert
