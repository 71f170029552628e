/*
 * Translates host access rules and their listing filters between entities and terminal service
 * messages. The request builders return null for a null DTO, and the readers return an empty
 * optional for a null message. Sub-messages are created only for the parts that are given, so
 * presence carries over in both directions. Enumerations pass through as plain numbers.
 */
#include "pkg/convert/hbac.h"

#include "pkg/convert/terminal.h"

namespace velk::convert {

namespace hpb = zel::svc::terminal;

namespace {

void FillUserGroupFilter(hpb::UserGroupIdFilterOption* out, const entity::UserGroupIdFilterOption& f) {
  // The cast maps by number, not by name: both enumerations must keep equal values for equal
  // modes, and a mismatch would compile without complaint.
  out->set_match_mode(static_cast<hpb::UserGroupIdFilterOption::UserGroupIdMatchMode>(f.MatchMode));
  out->set_user_group_id(f.UserGroupId);
}

// Works for any request and option pair with these same members; the group and organization
// listings below differ in their response options and fill theirs directly.
template <typename Request, typename Option>
void FillTerminalListing(Request& r, const Option& opt) {
  if (opt.UserGroupId) FillUserGroupFilter(r.mutable_user_group_id_filter(), *opt.UserGroupId);
  // Calling mutable_response_option() already marks the sub-message as present, so an explicit
  // false is sent as a given option. The setter's spelling is that of the generated code.
  if (opt.ResponseOption) r.mutable_response_option()->set_include_termianl(opt.ResponseOption->IncludeTerminal);
}

}  // namespace

std::unique_ptr<hpb::CreateHbacRuleRequest> EntityCreateHbacRule2Proto(const entity::CreateHbacRuleDTO* dto) {
  if (dto == nullptr) return nullptr;
  auto r = std::make_unique<hpb::CreateHbacRuleRequest>();
  // Only the id is sent for subject and object; the rule read back carries a type for each as
  // well.
  if (dto->Subject) r->mutable_subject()->set_id(dto->Subject->Id);
  if (dto->Object) r->mutable_object()->set_id(dto->Object->Id);
  r->set_rule(static_cast<hpb::AccessRule>(dto->AccessPermission));
  return r;
}

std::unique_ptr<hpb::GetHbacRuleRequest> EntityGetHbacRule2Proto(const entity::GetHbacRuleDTO* dto) {
  if (dto == nullptr) return nullptr;
  auto r = std::make_unique<hpb::GetHbacRuleRequest>();
  if (dto->Object) r->mutable_object()->set_id(dto->Object->Id);
  if (dto->Subject) r->mutable_subject()->set_id(dto->Subject->Id);
  return r;
}

std::unique_ptr<hpb::CreateHbacRuleOrganizationObjectRequest> EntityCreateHbacRuleOrganizationObject2Proto(
    const entity::CreateHbacRuleOrganizationObjectDTO* dto) {
  if (dto == nullptr) return nullptr;
  auto r = std::make_unique<hpb::CreateHbacRuleOrganizationObjectRequest>();
  r->set_organization_id(dto->OrganizationId);
  return r;
}

std::unique_ptr<hpb::ListTerminalObjectByUserHbacFilterRequest> EntityListTerminalByUserHbacFilter2Proto(
    const entity::ListTerminalByUserHbacFilterOption* opt) {
  if (opt == nullptr) return nullptr;
  auto r = std::make_unique<hpb::ListTerminalObjectByUserHbacFilterRequest>();
  // Filters by one user instead of a group, hence its own filter message and match mode
  // enumeration.
  if (opt->UserIdFilter) {
    auto* f = r->mutable_user_id_filter();
    f->set_match_mode(static_cast<hpb::UserIdFilterOption::UserIdMatchMode>(opt->UserIdFilter->MatchMode));
    f->set_user_id(opt->UserIdFilter->UserId);
  }
  if (opt->ResponseOption) r->mutable_response_option()->set_include_termianl(opt->ResponseOption->IncludeTerminal);
  return r;
}

std::unique_ptr<hpb::ListTerminalObjectByUserGroupHbacFilterRequest> EntityListTerminalByUserGroupHbacFilter2Proto(
    const entity::ListTerminalByUserGroupHbacFilterOption* opt) {
  if (opt == nullptr) return nullptr;
  auto r = std::make_unique<hpb::ListTerminalObjectByUserGroupHbacFilterRequest>();
  FillTerminalListing(*r, *opt);
  return r;
}

std::unique_ptr<hpb::ListTerminalGroupObjectByUserGroupHbacFilterRequest>
EntityListTerminalGroupObjectByUserGroupHbacFilter2Proto(const entity::ListTerminalGroupByUserGroupHbacFilterOption* opt) {
  if (opt == nullptr) return nullptr;
  auto r = std::make_unique<hpb::ListTerminalGroupObjectByUserGroupHbacFilterRequest>();
  if (opt->UserGroupId) FillUserGroupFilter(r->mutable_user_group_id_filter(), *opt->UserGroupId);
  if (opt->ResponseOption) {
    r->mutable_response_option()->set_include_termianl_group(opt->ResponseOption->IncludeTerminalGroup);
  }
  return r;
}

// This listing passes on the group filter alone and has no response option to fill.
std::unique_ptr<hpb::ListOrganizationObjectByUserGroupHbacFilterRequest>
EntityListOrganizationByUserGroupHbacFilterOption2Proto(const entity::ListOrganizationByUserGroupHbacFilterOption* opt) {
  if (opt == nullptr) return nullptr;
  auto r = std::make_unique<hpb::ListOrganizationObjectByUserGroupHbacFilterRequest>();
  if (opt->UserGroupId) FillUserGroupFilter(r->mutable_user_group_id_filter(), *opt->UserGroupId);
  return r;
}

std::optional<entity::HbacRule> ProtoHbacRule2Entity(const hpb::HbacRule* rule) {
  if (rule == nullptr) return std::nullopt;
  entity::HbacRule e;
  e.Id = rule->rule_id();
  // Without the presence test, object() would return protobuf's default instance, and the entity
  // would show an object with an empty id instead of none. The subject is handled the same way.
  if (rule->has_object()) {
    e.Object = entity::HbacObject{rule->object().id(), static_cast<entity::ObjectType>(rule->object().type())};
  }
  if (rule->has_subject()) {
    e.Subject = entity::HbacSubject{rule->subject().id(), static_cast<entity::ObjectType>(rule->subject().type())};
  }
  e.AccessPermission = static_cast<entity::AccessPermission>(rule->rule());
  return e;
}

std::optional<entity::HbacTerminalObject> ProtoHbacTerminalObject2Entity(const hpb::HbacTerminalObject* obj) {
  if (obj == nullptr) return std::nullopt;
  entity::HbacTerminalObject e;
  e.ObjectId = obj->object_id();
  e.ObjectName = obj->object_name();
  // An absent terminal is passed as null, not as the default instance, so that the converter can
  // tell it from an empty one. The pointer refers into obj and is needed only during the call.
  e.Terminal = ProtoTerminal2Entity(obj->has_terminal() ? &obj->terminal() : nullptr);
  return e;
}

std::optional<entity::HbacTerminalGroupObject> ProtoHbacTerminalGroupObject2Entity(
    const hpb::HbacTerminalGroupObject* obj) {
  if (obj == nullptr) return std::nullopt;
  entity::HbacTerminalGroupObject e;
  e.ObjectId = obj->object_id();
  e.ObjectName = obj->object_name();
  // Same presence rule as for the terminal above; the object's id and name are filled in either
  // way.
  e.TerminalGroup = ProtoTerminalGroup2Entity(obj->has_terminal_group() ? &obj->terminal_group() : nullptr);
  return e;
}

}  // namespace velk::convert
