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

// Forwards the fuzzy texts, the time window and the organization and group relations; the other
// conditions have no single-value field in the contract.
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
