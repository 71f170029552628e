/*
 * Converts API requests about paging, terminal groups, peripherals and runtime samples into entity
 * values, and entity results back into API records. Every converter takes a pointer and checks it
 * first: null gives nullopt where one record is expected and an empty vector for a batch, so
 * callers test the optional before reading it. The functions share no state and can be called in
 * any order. Batch converters run a per-element mapping over the request's list through Into, and
 * some of these mappings are the single-record converters themselves.
 */
#include "cmd/velkserver/internal/convert/terminal_ops.h"

#include <cstdint>
#include <string>

#include "cmd/velkserver/internal/convert/terminal.h"
#include "framework/utils/list.h"
#include "framework/utils/time.h"

namespace velk::apiconvert {

// Offset and limit are copied as sent, with no default and no bounds check: offset 40 and limit 20
// give {40, 20}. A null paging yields nullopt, which stays distinct from a sent window of 0 and 0.
std::optional<entity::Paging> ApiPagingConfig2Entity(const types::PagingConfig* p) {
  if (p == nullptr) return std::nullopt;
  // Designated initialisers must follow the member order of entity::Paging, so reordering that
  // struct stops this line from compiling.
  return entity::Paging{.Offset = p->offset, .Limit = p->limit};
}

std::optional<entity::Paging> ProtoPaging2Entity(const types::PagingConfig* p) { return ApiPagingConfig2Entity(p); }

std::optional<entity::TerminalGroupFilter> ApiGroupFilter2Entity(const types::TerminalGroupFilter* f) {
  if (f == nullptr) return std::nullopt;
  entity::TerminalGroupFilter out;
  out.NameFilterFuzzy = f->name_filter_fuzzy;
  return out;
}

std::optional<entity::CreateTermianlGroupDTO> ApiCreateTerminalGroup2Entity(
    const types::CreateTerminalGroupRequest* r) {
  if (r == nullptr) return std::nullopt;
  entity::CreateTermianlGroupDTO out;
  out.Name = r->name;
  out.Comment = r->comment;
  // The creator id is forced to 32 bits; ids up to 2147483647 keep their value.
  out.CreatedByUserId = static_cast<int32_t>(r->created_by_user_id);
  out.CreatedByUserName = r->created_by_user_name;
  return out;
}

std::vector<entity::CreateTermianlGroupDTO> ApiBatchCreateTerminalGroup2Entity(
    const types::BatchCreateTerminalGroupRequest* r) {
  // The result does not tell a null request from one without groups, so a caller that cares has to
  // check the pointer itself.
  if (r == nullptr) return {};
  // The batch element is a type of its own, so its fields are mapped here and not through
  // ApiCreateTerminalGroup2Entity. A field added to both requests needs a line in both places.
  return framework::utils::Into<entity::CreateTermianlGroupDTO>(r->groups, [](const types::BatchCreateTerminalGroup& g) {
    entity::CreateTermianlGroupDTO out;
    out.Name = g.name;
    out.Comment = g.comment;
    out.CreatedByUserId = static_cast<int32_t>(g.created_by_user_id);
    out.CreatedByUserName = g.created_by_user_name;
    out.Hostnames = g.hostnames;
    return out;
  });
}

std::optional<entity::UpdateTerminalGroupDTO> ApiUpdateTerminalGroup2Entity(
    const types::UpdateTerminalGroupRequest* r) {
  if (r == nullptr) return std::nullopt;
  return entity::UpdateTerminalGroupDTO{.Id = r->id, .Name = r->name, .Comment = r->comment};
}

std::vector<entity::TerminalPeripheral> ApiBatchCreatePeripheralEntity(
    const types::BatchCreateTerminalPeripheralsRequest* r) {
  if (r == nullptr) return {};
  // The element mapping is passed by name, so a change to ApiCreatePeripheralEntity also changes
  // batch creation.
  return framework::utils::Into<entity::TerminalPeripheral>(r->peripherals, ApiCreatePeripheralEntity);
}

std::optional<entity::TerminalPeripheralFilter> ApiPeripheralFilter2Entity(
    const types::ListTerminalPeripheralsByGroupIdRequest* r) {
  if (r == nullptr) return std::nullopt;
  entity::TerminalPeripheralFilter out;
  // The filter is built from exactly one id: group 7 gives {7}. An id of 0 is passed on like any
  // other and does not mean "no filter".
  out.GroupIdFilter = {r->group_id};
  return out;
}

std::optional<entity::TerminalPeripheralGroupFilter> ApiPeripheralGroupFilter2Entity(
    const types::ListTerminalPeripheralGroupsRequest* r) {
  if (r == nullptr) return std::nullopt;
  return entity::TerminalPeripheralGroupFilter{.GroupNameFilter = r->group_name};
}

std::optional<entity::TerminalPeripheralGroup> ApiPeripheralGroup2Entity(
    const types::CreateTerminalPeripheralGroupRequest* r) {
  if (r == nullptr) return std::nullopt;
  entity::TerminalPeripheralGroup out;
  out.Name = r->group_name;
  out.Comment = r->comment;
  // The clock is read during conversion, not when the group is stored, so converting the same
  // request twice can give two different times.
  out.CreateAt = framework::utils::Time::Now();
  return out;
}

std::optional<entity::TerminalPeripheralGroup> ApiUpdatePeripheralGroup2Entity(
    const types::UpdateTerminalPeripheralGroupRequest* r) {
  if (r == nullptr) return std::nullopt;
  // CreateAt is not assigned here, unlike in ApiPeripheralGroup2Entity. Code that receives this
  // record must not take that member for the group's creation time.
  entity::TerminalPeripheralGroup out;
  out.Id = r->id;
  out.Name = r->group_name;
  out.Comment = r->comment;
  return out;
}

std::optional<entity::TerminalPeripheralGroupRelations> ApiPeripheralGroupRelation2Entity(
    const types::PeripheralGroupRelationRequest* r) {
  if (r == nullptr) return std::nullopt;
  entity::TerminalPeripheralGroupRelations out;
  out.GroupId = r->group_id;
  out.PeripheralId = r->peripheral_id;
  return out;
}

std::vector<entity::TerminalPeripheralGroupRelations> ApiBatchCreatePeripheralGroupRelation2Entity(
    const types::BatchCreateTerminalPeripheralGroupRelationRequest* r) {
  if (r == nullptr) return {};
  return framework::utils::Into<entity::TerminalPeripheralGroupRelations>(
      r->relations, [](const types::CreateTerminalPeripheralGroupRelationRequest& rel) {
        // The address of a list element is never null, so the optional holds a value and can be
        // dereferenced without a test. This breaks if the single converter ever returns nullopt
        // for another reason.
        return *ApiPeripheralGroupRelation2Entity(&rel);
      });
}

std::optional<types::TerminalPeripheral> EntityPeripheral2Api(const entity::TerminalPeripheral* p) {
  if (p == nullptr) return std::nullopt;
  types::TerminalPeripheral out;
  out.id = p->Id;
  out.pid = p->PID;
  out.vid = p->VID;
  out.hostname = p->Hostname;
  out.register_code = p->RegisterCode;
  out.brand = p->Brand;
  out.manufacturer = p->Manufacturer;
  out.comment = p->Comment;
  return out;
}

std::optional<types::TerminalPeripheralGroup> EntityPeripheralGroup2Api(const entity::TerminalPeripheralGroup* g) {
  if (g == nullptr) return std::nullopt;
  // Only id and name go out; the comment and creation time that the entity also has are not passed
  // on.
  return types::TerminalPeripheralGroup{.id = g->Id, .name = g->Name};
}

std::optional<entity::TerminalHardwareRuntimeFilter> ApiTerminalHardwareRuntimeFilter2Entity(
    const types::ListTerminalHardwareRuntimeInfoRequest* r) {
  if (r == nullptr) return std::nullopt;
  entity::TerminalHardwareRuntimeFilter out;
  out.TerminalId = {r->terminal_id};
  // ApiTimeFilter2Entity takes a pointer, so the held window is passed by address, or null when
  // none was sent. The test has to come first because an empty time_filter must not be
  // dereferenced.
  out.TimeFilter = ApiTimeFilter2Entity(r->time_filter ? &*r->time_filter : nullptr);
  return out;
}

std::optional<entity::TerminalSoftwareRuntitmeFilter> ApiTerminalSoftwareRuntimeFilter2Entity(
    const types::ListTerminalProcessInfoRequest* r) {
  if (r == nullptr) return std::nullopt;
  // No time window is set here, unlike in the hardware filter; the terminal id is the one
  // condition.
  return entity::TerminalSoftwareRuntitmeFilter{.TerminalId = {r->terminal_id}};
}

std::optional<types::TerminalHardwareMeta> EntityMeta2Api(const entity::TerminalHardwareMeta* m) {
  if (m == nullptr) return std::nullopt;
  types::TerminalHardwareMeta out;
  out.hardware_cpu = m->HardwareCPU;
  // The entity member HardwareDist feeds hardware_disk; the other pairs differ only in letter case
  // and underscores.
  out.hardware_disk = m->HardwareDist;
  out.hardware_audio = m->HardwareAudio;
  out.hardware_network_card = m->HardwareNetworkCard;
  out.hardware_chassis = m->HardwareChassis;
  out.hardware_bios = m->HardwareBIOS;
  out.hardware_memory = m->HardwareMemory;
  out.hardware_screen = m->HardwareScreen;
  out.hardware_graphics = m->HardwareGraphics;
  return out;
}

std::optional<types::TerminalOnlineStatisticInfo> EntityTerminalOnline2Api(const entity::TerminalOnlineSampling* s) {
  if (s == nullptr) return std::nullopt;
  // The number is turned into text without separators or zone, so 20240131093000 becomes
  // "20240131093000".
  return types::TerminalOnlineStatisticInfo{
      .total = s->Total, .online = s->Online, .create_time = std::to_string(s->CreateTime)};
}

}  // namespace velk::apiconvert
