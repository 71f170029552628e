#pragma once
// Terminal-side entities to and from the terminal contract.
#include <memory>
#include <optional>

#include "api/torv/svc/terminal/instruction.pb.h"
#include "api/torv/svc/terminal/terminal.pb.h"
#include "api/torv/svc/terminal/terminal_group.pb.h"
#include "api/torv/svc/terminal/terminal_hbac.pb.h"
#include "pkg/entity/hbac.h"
#include "pkg/entity/instruction.h"
#include "pkg/entity/organization.h"
#include "pkg/entity/terminal.h"

namespace velk::convert {

namespace tpb = zel::svc::terminal;

std::unique_ptr<tpb::TimeFilterOption> EntityTimeFilter2Proto(const entity::TimePeriodOption* t);
// The id list is sent when present, even empty; no list means no id condition.
std::unique_ptr<tpb::TerminalOrganizationRelationFilterOption> EntityTerminalOrganizationRelationFilter2Proto(
    const entity::TerminalOrganizationRelationFilterOption* f);
std::unique_ptr<tpb::TerminalGroupRelationFilterOption> EntityTerminalGroupRelationFilter2Proto(
    const entity::TerminalGroupRelationFilterOption* f);
// Every given condition is sent: texts in their wrappers, single values as one-element lists, the
// time window and the organization and group relations. The group name text and "no
// organization" are applied by the terminal list itself, not by the backend.
std::unique_ptr<tpb::TerminalFilterOption> EntityTerminalFilter2Proto(const entity::TerminalFilter* f);
// Only the given settings are sent; `Mac`, `Environment` and `OnlineStatus` are not carried.
std::unique_ptr<tpb::UpdateTerminalRequest> EntitUpdateTerminaly2Proto(const entity::UpdateTerminalDTO* dto);

std::unique_ptr<tpb::UpdateTerminalExtendedInfoRequest> EntityUpdateTerminalExtendedInfo2Proto(
    const entity::UpdateTerminalExtendedInfoDTO* dto);
// Subjects and objects by id only; their types are not sent.
std::unique_ptr<tpb::HbacRuleFilter> EntityListHbacRulesByFilter2Proto(const entity::HbacRuleFilter* f);

std::optional<entity::Terminal> ProtoTerminal2Entity(const tpb::Terminal* t);
std::optional<entity::TerminalGroup> ProtoTerminalGroup2Entity(const tpb::TerminalGroup* g);
std::optional<entity::Instruction> ProtoInstruction2Entity(const tpb::Instruction* in);

}  // namespace velk::convert
