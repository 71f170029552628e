/*
 * Copies request records into the filters and DTOs of the services, testing only for a null
 * pointer, which gives no value. In filters and updates, a status left out is passed on unset, so
 * the receiver can tell "not given" from 0. Creating and updating an application share the expiry
 * conversion but differ in its use: a create always carries an expiry option, an update only when
 * the request has one.
 */
#include "cmd/velkserver/internal/convert/application_ops.h"

#include <cstdint>

namespace velk::apiconvert {

std::optional<entity::ApiInterfaceFilter> ApiApiInterfaceFilter2Entity(const types::ApiInterfaceFilter* filter) {
  if (filter == nullptr) return std::nullopt;
  entity::ApiInterfaceFilter out;
  out.NameFilterFuzzy = filter->name_filter_fuzzy;
  out.GroupIdFilter = filter->group_filter;
  return out;
}

std::optional<entity::ApiInterfaceResponseOption> ApiApiInterfaceResponseOption2Entity(
    const types::ApiInterfaceResponseOption* option) {
  if (option == nullptr) return std::nullopt;
  return entity::ApiInterfaceResponseOption{option->need_group_detail_info};
}

std::optional<entity::ApiInterfaceGroupFilter> ApiApiInterfaceGroupFilter2Entity(
    const types::ApiInterfaceGroupFilter* filter) {
  if (filter == nullptr) return std::nullopt;
  return entity::ApiInterfaceGroupFilter{filter->name_filter_fuzzy};
}

std::optional<entity::ApplicationFilter> ApiApplicationFilter2Entity(const types::ApplicationFilter* filter) {
  if (filter == nullptr) return std::nullopt;
  entity::ApplicationFilter out;
  out.NameFilterFuzzy = filter->name_filter_fuzzy;
  // Tests for a value, not for non-zero: a status of 0 is a condition of its own and must stay
  // distinct from a filter without a status.
  if (filter->authorization_status.has_value()) {
    out.AuthorizationStatus = static_cast<int32_t>(*filter->authorization_status);
  }
  return out;
}

std::optional<entity::CreateApiInterfaceDTO> ApiCreateApiInterface2Entity(const types::CreateApiInterfaceRequest* req) {
  if (req == nullptr) return std::nullopt;
  entity::CreateApiInterfaceDTO out;
  out.Name = req->name;
  out.ApiPath = req->api_path;
  out.ApiMethod = req->api_method;
  out.Comment = req->comment;
  out.GroupId = req->group_id;
  out.Editable = req->editable;
  out.CreateByUserId = req->create_by_user_id;
  out.CreateByUserName = req->create_by_user_name;
  return out;
}

std::optional<entity::CreateApiInterfaceGroupDTO> ApiCreateApiInterfaceGroup2Entity(
    const types::CreateApiInterfaceGroupRequest* req) {
  if (req == nullptr) return std::nullopt;
  entity::CreateApiInterfaceGroupDTO out;
  out.Name = req->name;
  out.Comment = req->comment;
  out.Editable = req->editable;
  out.CreateByUserId = req->create_by_user_id;
  out.CreateByUserName = req->create_by_user_name;
  return out;
}

std::optional<entity::ExpireOption> ApiExpireOption2Entity(const types::ExpireOption* option) {
  if (option == nullptr) return std::nullopt;
  // Filled by position, the flag first and the time second, so the member order of
  // `entity::ExpireOption` matters here.
  return entity::ExpireOption{option->never_expire, option->expire_time};
}

std::optional<entity::CreateApplicationDTO> ApiCreateApplication2Entity(const types::CreateApplicationRequest* req) {
  if (req == nullptr) return std::nullopt;
  entity::CreateApplicationDTO out;
  out.Name = req->name;
  out.Comment = req->comment;
  // The address of a member is never null, so the option is always set, even when its members hold
  // only their initial values.
  out.AuthorizationExpireOption = ApiExpireOption2Entity(&req->authorization_expire_option);
  out.CreateByUserId = req->create_by_user_id;
  out.CreateByUserName = req->create_by_user_name;
  out.AuthorizationStatus = 1;
  out.ApiInterfaceIds = req->api_interface_ids;
  return out;
}

std::optional<entity::UpdateApplicationDTO> ApiUpdateApplication2Entity(const types::UpdateApplicationRequest* req) {
  if (req == nullptr) return std::nullopt;
  entity::UpdateApplicationDTO out;
  out.Id = req->id;
  out.Name = req->name;
  out.Comment = req->comment;
  if (req->authorization_expire_option.has_value()) {
    // `&*` gives the address of the value inside the optional, as the conversion takes a pointer;
    // it is valid only under the check above.
    out.AuthorizationExpireOption = ApiExpireOption2Entity(&*req->authorization_expire_option);
  }
  if (req->authorization_status.has_value()) {
    out.AuthorizationStatus = static_cast<int32_t>(*req->authorization_status);
  }
  // Passed on as it came: replacing a left-out list with an empty one here would turn a mere
  // rename into the withdrawal of every grant.
  out.ApiInterfaceIds = req->api_interface_ids;
  out.UpdateByUserId = req->update_by_user_id;
  return out;
}

}  // namespace velk::apiconvert
