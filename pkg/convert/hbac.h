#pragma once
// HBAC rules, HBAC organization objects and the objects found through a user's or user group's
// rules, to and from the terminal contract.
#include <memory>
#include <optional>

#include "api/torv/svc/terminal/terminal_hbac.pb.h"
#include "pkg/entity/hbac.h"

namespace velk::convert {

// Subject and object go by id only; their types are not sent. A missing subject or object leaves
// that message absent.
std::unique_ptr<zel::svc::terminal::CreateHbacRuleRequest> EntityCreateHbacRule2Proto(
    const entity::CreateHbacRuleDTO* dto);
std::unique_ptr<zel::svc::terminal::GetHbacRuleRequest> EntityGetHbacRule2Proto(const entity::GetHbacRuleDTO* dto);
std::unique_ptr<zel::svc::terminal::CreateHbacRuleOrganizationObjectRequest>
EntityCreateHbacRuleOrganizationObject2Proto(const entity::CreateHbacRuleOrganizationObjectDTO* dto);

// The listing requests carry the filter and response option only; the caller adds the paging. A
// filter or response option missing from the option stays absent in the request.
std::unique_ptr<zel::svc::terminal::ListTerminalObjectByUserHbacFilterRequest>
EntityListTerminalByUserHbacFilter2Proto(const entity::ListTerminalByUserHbacFilterOption* opt);
std::unique_ptr<zel::svc::terminal::ListTerminalObjectByUserGroupHbacFilterRequest>
EntityListTerminalByUserGroupHbacFilter2Proto(const entity::ListTerminalByUserGroupHbacFilterOption* opt);
std::unique_ptr<zel::svc::terminal::ListTerminalGroupObjectByUserGroupHbacFilterRequest>
EntityListTerminalGroupObjectByUserGroupHbacFilter2Proto(const entity::ListTerminalGroupByUserGroupHbacFilterOption* opt);
// The contract has no response option here, so `IncludeOrganization` is not sent.
std::unique_ptr<zel::svc::terminal::ListOrganizationObjectByUserGroupHbacFilterRequest>
EntityListOrganizationByUserGroupHbacFilterOption2Proto(const entity::ListOrganizationByUserGroupHbacFilterOption* opt);

// `Id` comes from `rule_id`; a rule without subject or object gives that part absent.
std::optional<entity::HbacRule> ProtoHbacRule2Entity(const zel::svc::terminal::HbacRule* rule);
std::optional<entity::HbacTerminalObject> ProtoHbacTerminalObject2Entity(
    const zel::svc::terminal::HbacTerminalObject* obj);
std::optional<entity::HbacTerminalGroupObject> ProtoHbacTerminalGroupObject2Entity(
    const zel::svc::terminal::HbacTerminalGroupObject* obj);

}  // namespace velk::convert
