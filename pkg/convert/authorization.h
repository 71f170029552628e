#pragma once
// API interfaces as authorization resources, and the global domain configuration update.
#include <memory>

#include "api/torv/svc/authorization/resource.pb.h"
#include "api/torv/svc/quill_server/quill_server.pb.h"
#include "pkg/entity/application.h"
#include "pkg/entity/policy_config.h"

namespace velk::convert {

// `code` is the padded standard Base64 of the name; `create_time` is the moment of the call.
std::unique_ptr<brel::svc::authorization::Resource> EntityCreateApiInterface2ProtoResource(
    const entity::CreateApiInterfaceDTO* dto);
// No request when neither the name, comment, method nor path is given: there is nothing to send.
std::unique_ptr<brel::svc::authorization::UpdateResourceRequest> EntityUpdateApiInterfaceDTO2Proto(
    const entity::UpdateApiInterfaceDTO* dto);

std::unique_ptr<zel::svc::quill::server::ModifyDomainConfigRequest> EntityUpdateGlobalDomainConfig2Proto(
    const entity::UpdateGlobalDomainConfigDTO* dto);

}  // namespace velk::convert
