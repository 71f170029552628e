/*
 * Turns application entities into the records the API writes, copying member by member. A null
 * pointer gives no record, so a caller can pass on a pointer without testing it first.
 * Applications and groups send their interface lists through one helper, which calls the
 * single-interface conversion for each element, so a member added to `types::ApiInterface` needs
 * filling in one place only.
 */
#include "cmd/velkserver/internal/convert/application.h"

#include <vector>

namespace velk::apiconvert {

namespace {

types::ApiInterfaceList ApiInterfaces2Api(const std::vector<entity::ApiInterface>& in) {
  types::ApiInterfaceList out;
  out.reserve(in.size());
  // The address of an element is never null, so each entry holds a value; order and duplicates are
  // kept.
  for (const auto& api : in) out.push_back(EntityApiInterface2Api(&api));
  return out;
}

}  // namespace

std::optional<types::ApiInterface> EntityApiInterface2Api(const entity::ApiInterface* api) {
  if (api == nullptr) return std::nullopt;
  types::ApiInterface out;
  out.id = api->Id;
  out.name = api->Name;
  out.api_path = api->ApiPath;
  out.api_method = api->ApiMethod;
  out.comment = api->Comment;
  out.group_id = api->GroupId;
  out.editable = api->Editable;
  out.create_by_user_id = api->CreateByUserId;
  out.create_by_user_name = api->CreateByUserName;
  out.create_time = api->CreateTime;
  out.update_time = api->UpdateTime;
  return out;
}

std::optional<types::Application> EntityApplication2Api(const entity::Application* app) {
  if (app == nullptr) return std::nullopt;
  types::Application out;
  out.id = app->Id;
  out.name = app->Name;
  out.comment = app->Comment;
  // Without an expiry option the member keeps its initial state. The braces fill by position, so a
  // reorder of `types::ExpireOption` has to be followed here.
  if (app->AuthorizationExpireOption.has_value()) {
    out.authorization_expire_option =
        types::ExpireOption{app->AuthorizationExpireOption->NeverExpire, app->AuthorizationExpireOption->ExpireTime};
  }
  out.authorization_status = app->AuthorizationStatus;
  out.api_interfaces = ApiInterfaces2Api(app->ApiInterfaces);
  out.create_by_user_id = app->CreateByUserId;
  out.create_by_user_name = app->CreateByUserName;
  out.create_time = app->CreateTime;
  return out;
}

std::optional<types::ApiInterfaceGroup> EntityApiInterfaceGroup2Api(const entity::ApiInterfaceGroup* group) {
  if (group == nullptr) return std::nullopt;
  types::ApiInterfaceGroup out;
  out.id = group->Id;
  out.name = group->Name;
  out.comment = group->Comment;
  out.editable = group->Editable;
  out.create_by_user_id = group->CreateByUserId;
  out.create_by_user_name = group->CreateByUserName;
  out.create_time = group->CreateTime;
  out.update_time = group->UpdateTime;
  out.api_interfaces = ApiInterfaces2Api(group->ApiInterfaces);
  // A group that arrives with a count of 7 and no interfaces loaded still reports 7.
  out.api_interface_count = group->ApiInterfaceCount;
  return out;
}

}  // namespace velk::apiconvert
