#pragma once
// Terminal-side API records <-> entities: terminal filters, terminals with their groups and
// organizations, runtime samples, instructions, attribute lists and peripherals.
#include <optional>
#include <vector>

#include "cmd/velkserver/internal/types/instruction.h"
#include "cmd/velkserver/internal/types/peripheral.h"
#include "cmd/velkserver/internal/types/shared.h"
#include "cmd/velkserver/internal/types/terminal.h"
#include "pkg/entity/instruction.h"
#include "pkg/entity/organization.h"
#include "pkg/entity/peripheral.h"
#include "pkg/entity/runtime.h"
#include "pkg/entity/terminal.h"

namespace velk::apiconvert {

// ---- request direction ----------------------------------------------------------------------

// Carries presence member by member. The strategy-type, attribute and comment conditions are
// accepted by the API but never carried.
std::optional<entity::TerminalFilter> ApiTerminalFilter2Entity(const types::TerminalFilter* f);
std::optional<entity::TimePeriodOption> ApiTimeFilter2Entity(const types::TimeFilterOption* f);
std::optional<entity::TerminalOrganizationRelationFilterOption> ApiTerminalOrganizationRelationFilter2Entity(
    const types::TerminalOrganizationRelationFilter* f);
std::optional<entity::TerminalGroupRelationFilterOption> ApiTerminalGroupRelationFilter2Entity(
    const types::TerminalGroupRelationFilter* f);

// A peripheral created through the API, stamped now; its id is left to the store.
entity::TerminalPeripheral ApiCreatePeripheralEntity(const types::CreateTerminalPeripheralRequest& r);

// ---- response direction ---------------------------------------------------------------------

std::optional<types::Terminal> EntityTerminal2Api(const entity::Terminal* t);
std::optional<types::TerminalGroup> EntityTerminalGroup2Api(const entity::TerminalGroup* g);
// Times print in the zone they carry (UTC as the organization backend sends them).
std::optional<types::Organization> EntityOrganization2Api(const entity::Organization* o);

// A usage whose part is missing, or whose total is zero, is answered as 0 so that every point
// stays a finite JSON number.
types::TerminalHardwareRuntime EntityTerminalHardRuntime2Api(const entity::TerminalHardwareRuntime& r);
// The sample's processes in order; none without process information.
std::vector<types::ProcessInformation> EntityTerminalProcessInfo2Api(const entity::TerminalSoftwareRuntime& r);

std::optional<types::Instruction> EntityInstruction2Api(const entity::Instruction* i);
// Every list is present, empty when the entity has none.
std::optional<types::QueryTerminalAttributeListResponse> EntityTerminalAttribute2Api(
    const entity::TerminalAttributeList* l);

}  // namespace velk::apiconvert
