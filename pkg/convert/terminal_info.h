#pragma once
// Terminal management: batch updates, the attribute-list query and the extended information.
#include <memory>
#include <optional>
#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

#include "api/torv/svc/terminal/terminal.pb.h"
#include "pkg/entity/terminal.h"

namespace velk::convert {

// One update request per DTO, in input order, each as `EntitUpdateTerminaly2Proto` makes it.
google::protobuf::RepeatedPtrField<zel::svc::terminal::UpdateTerminalRequest> EntitysBatchUpdateTerminals2Protos(
    const std::vector<entity::UpdateTerminalDTO>& dtos);

// The attribute-list query option sent to the backend (named after the contract message it
// builds).
std::unique_ptr<zel::svc::terminal::QueryAttributeOption> ProtoQueryAttributeOption2Entity(
    const entity::QueryTerminalAttributeListOption* opt);

// `Update` stays empty: the contract record has no field of that name (its field 3 is the patch
// version); the custom content and the fields from 10 on are not read.
std::optional<entity::TerminalExtendedInfo> ProtoTerminalExtendedInfo2Entity(
    const zel::svc::terminal::TerminalExtendedInfo* info);

}  // namespace velk::convert
