/*
 * Maps network storage requests to DTOs and storage entities back to API records, including the
 * list of objects each storage is authorized for. Creation and update share
 * ApiAuthorizedObjects2Entitys for that list, and EntityNetworkStorage2Api does the reverse
 * mapping in its own loop. Order and duplicates in the list are kept.
 */
#include "cmd/velkserver/internal/convert/storage.h"

namespace velk::apiconvert {

std::vector<entity::AuthorizedObject> ApiAuthorizedObjects2Entitys(const std::vector<types::AuthorizedObject>& in) {
  std::vector<entity::AuthorizedObject> out;
  out.reserve(in.size());
  for (const auto& o : in) {
    // The type and the id together name an object, so they are copied as a pair. The type is cast
    // from the API number, and EntityNetworkStorage2Api casts it back.
    out.push_back(entity::AuthorizedObject{.ObjectType = static_cast<entity::ObjectType>(o.object_type),
                                           .ObjectId = o.object_id});
  }
  return out;
}

entity::CreateNetworkStorageDTO ApiCreateNetworkStorage2Entity(const types::CreateNetworkStorageRequest& in) {
  entity::CreateNetworkStorageDTO out;
  out.Name = in.name;
  out.Address = in.address;
  out.Protocol = in.protocol;
  out.MountMode = in.mount_mode;
  out.CreateByUserId = in.create_by_user_id;
  out.CreateByUserName = in.create_by_user_name;
  out.Objects = ApiAuthorizedObjects2Entitys(in.objects);
  return out;
}

entity::UpdateNetworkStorageDTO ApiUpdateNetworkStorage2Entity(const types::UpdateNetworkStorageRequest& in) {
  entity::UpdateNetworkStorageDTO out;
  out.Id = in.id;
  out.Name = in.name;
  out.Address = in.address;
  out.Protocol = in.protocol;
  out.MountMode = in.mount_mode;
  out.UpdateByUserId = in.update_by_user_id;
  out.UpdateByUserName = in.update_by_user_name;
  // The test must precede the dereference, since an update may leave "objects" out. In that case
  // ObjectArray stays as default-constructed.
  if (in.objects) out.ObjectArray = ApiAuthorizedObjects2Entitys(*in.objects);
  return out;
}

std::optional<types::NetworkStorage> EntityNetworkStorage2Api(const entity::NetworkStorage* in) {
  if (in == nullptr) return std::nullopt;
  types::NetworkStorage out;
  out.id = in->Id;
  out.name = in->Name;
  out.address = in->Address;
  out.protocol = in->Protocol;
  out.mount_mode = in->MountMode;
  out.create_by_user_id = in->CreateByUserId;
  out.create_by_user_name = in->CreateByUserName;
  // The time is formatted by the value itself, not through the EntityTime2LocalStringOfDateTime
  // helper the terminal converters use for most of their times.
  out.create_time = in->CreateTime.FormatDateTime();
  out.objects.reserve(in->Objects.size());
  for (const auto& o : in->Objects) {
    out.objects.push_back(
        types::AuthorizedObject{.object_type = static_cast<int64_t>(o.ObjectType), .object_id = o.ObjectId});
  }
  return out;
}

std::optional<entity::NetworkStorageFilter> ApiNetworkStorageFilter2Entity(const types::NetworkStorageFilter* in) {
  if (in == nullptr) return std::nullopt;
  return entity::NetworkStorageFilter{.NameFilterFuzzy = in->name_filter_fuzzy};
}

}  // namespace velk::apiconvert
