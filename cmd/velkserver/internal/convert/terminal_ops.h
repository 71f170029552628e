#pragma once
// Terminal-side API records <-> entities for the group, peripheral and runtime routes, and the
// paging that list requests of both halves of the API share.
#include <optional>
#include <vector>

#include "cmd/velkserver/internal/types/peripheral.h"
#include "cmd/velkserver/internal/types/shared.h"
#include "cmd/velkserver/internal/types/terminal.h"
#include "cmd/velkserver/internal/types/terminal_group.h"
#include "pkg/entity/organization.h"
#include "pkg/entity/paging.h"
#include "pkg/entity/peripheral.h"
#include "pkg/entity/runtime.h"

namespace velk::apiconvert {

// ---- paging ---------------------------------------------------------------------------------

// The two names are the same mapping; list endpoints that must send a zero window for a missing
// paging do so themselves.
std::optional<entity::Paging> ApiPagingConfig2Entity(const types::PagingConfig* p);
std::optional<entity::Paging> ProtoPaging2Entity(const types::PagingConfig* p);

// ---- terminal groups ------------------------------------------------------------------------

// The creator condition is accepted by the API but never carried.
std::optional<entity::TerminalGroupFilter> ApiGroupFilter2Entity(const types::TerminalGroupFilter* f);
// Not editable and without host names.
std::optional<entity::CreateTermianlGroupDTO> ApiCreateTerminalGroup2Entity(
    const types::CreateTerminalGroupRequest* r);
// One DTO per group, in request order, host names included.
std::vector<entity::CreateTermianlGroupDTO> ApiBatchCreateTerminalGroup2Entity(
    const types::BatchCreateTerminalGroupRequest* r);
std::optional<entity::UpdateTerminalGroupDTO> ApiUpdateTerminalGroup2Entity(
    const types::UpdateTerminalGroupRequest* r);

// ---- peripherals ----------------------------------------------------------------------------

// Every peripheral of the request through ApiCreatePeripheralEntity, in order.
std::vector<entity::TerminalPeripheral> ApiBatchCreatePeripheralEntity(
    const types::BatchCreateTerminalPeripheralsRequest* r);
// The members of the one requested group.
std::optional<entity::TerminalPeripheralFilter> ApiPeripheralFilter2Entity(
    const types::ListTerminalPeripheralsByGroupIdRequest* r);
// No names: every group.
std::optional<entity::TerminalPeripheralGroupFilter> ApiPeripheralGroupFilter2Entity(
    const types::ListTerminalPeripheralGroupsRequest* r);
// A new group stamped now; its id is left to the service.
std::optional<entity::TerminalPeripheralGroup> ApiPeripheralGroup2Entity(
    const types::CreateTerminalPeripheralGroupRequest* r);
std::optional<entity::TerminalPeripheralGroup> ApiUpdatePeripheralGroup2Entity(
    const types::UpdateTerminalPeripheralGroupRequest* r);
// Id and time are left to the service.
std::optional<entity::TerminalPeripheralGroupRelations> ApiPeripheralGroupRelation2Entity(
    const types::PeripheralGroupRelationRequest* r);
std::vector<entity::TerminalPeripheralGroupRelations> ApiBatchCreatePeripheralGroupRelation2Entity(
    const types::BatchCreateTerminalPeripheralGroupRelationRequest* r);

std::optional<types::TerminalPeripheral> EntityPeripheral2Api(const entity::TerminalPeripheral* p);
std::optional<types::TerminalPeripheralGroup> EntityPeripheralGroup2Api(const entity::TerminalPeripheralGroup* g);

// ---- runtime samples ------------------------------------------------------------------------

// The samples of the one requested terminal, within the time window when one was sent.
std::optional<entity::TerminalHardwareRuntimeFilter> ApiTerminalHardwareRuntimeFilter2Entity(
    const types::ListTerminalHardwareRuntimeInfoRequest* r);
std::optional<entity::TerminalSoftwareRuntitmeFilter> ApiTerminalSoftwareRuntimeFilter2Entity(
    const types::ListTerminalProcessInfoRequest* r);

// The terminal id is not part of the answer.
std::optional<types::TerminalHardwareMeta> EntityMeta2Api(const entity::TerminalHardwareMeta* m);
// The sample time stays the 14-digit stamp, written as its digits.
std::optional<types::TerminalOnlineStatisticInfo> EntityTerminalOnline2Api(const entity::TerminalOnlineSampling* s);

}  // namespace velk::apiconvert
