/*
 * Describes the JSON bodies for creating, deleting, reading, listing, name checking and updating
 * organizations. Create, read, list and update answer with the shared `Organization` record, while
 * batch create answers with a CommonBatchResponse, delete with an empty record and the name check
 * with a single flag. The records hold data only: the `fields` list beside the members ties each
 * one to its JSON key, so a new member also needs an entry there before it is read or written.
 */
#pragma once
// Records of the organization tree ("/api/v2/organization"). The parent is keyed "pid" on create
// (as in `Organization`) but "parent_id" on update and on the name check.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/shared.h"

namespace velk::types {

// An entry of a batch gives its parent by name, where the single create gives it under "pid". All
// four keys are required in every entry.
struct BatchCreateOrganization {
  std::string name;
  std::string parent_name;
  // Text in both create requests but an int64_t in `Organization`. Convert explicitly between the
  // two: assigning the integer to a std::string compiles, yet stores it as a single char.
  std::string create_by_user_id;
  std::string created_by_user_name;
  static constexpr auto fields =
      rec::Fields(rec::Field("name", &BatchCreateOrganization::name),
                  rec::Field("parent_name", &BatchCreateOrganization::parent_name),
                  rec::Field("create_by_user_id", &BatchCreateOrganization::create_by_user_id),
                  rec::Field("created_by_user_name", &BatchCreateOrganization::created_by_user_name));
};

struct BatchCreateOrganizationRequest {
  std::vector<BatchCreateOrganization> organizations;
  static constexpr auto fields =
      rec::Fields(rec::Field("organizations", &BatchCreateOrganizationRequest::organizations));
};
struct BatchCreateOrganizationResponse {
  // An unset outcome is written as "response": null, since the key is not declared OmitEmpty().
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &BatchCreateOrganizationResponse::response));
};

struct CreateOrganizationRequest {
  std::string pid;
  std::string name;
  std::string create_by_user_id;
  std::string created_by_user_name;
  static constexpr auto fields =
      rec::Fields(rec::Field("pid", &CreateOrganizationRequest::pid), rec::Field("name", &CreateOrganizationRequest::name),
                  rec::Field("create_by_user_id", &CreateOrganizationRequest::create_by_user_id),
                  rec::Field("created_by_user_name", &CreateOrganizationRequest::created_by_user_name));
};
struct CreateOrganizationResponse {
  std::optional<Organization> organization;
  static constexpr auto fields = rec::Fields(rec::Field("organization", &CreateOrganizationResponse::organization));
};

// Inherits both the required "id" and the `fields` list. A member added here would stay unbound
// until the type declares a list of its own, which then hides the inherited one and must name "id"
// again.
struct DeleteOrganizationRequest : IdRequest {};
struct DeleteOrganizationResponse : EmptyRecord {};

struct GetOrganizationByIdRequest : IdRequest {};
struct GetOrganizationByIdResponse {
  std::optional<Organization> organization;
  static constexpr auto fields = rec::Fields(rec::Field("organization", &GetOrganizationByIdResponse::organization));
};

// The lists are plain vectors, so an absent key and an empty list look the same after binding.
struct OrganizationFilter {
  std::vector<std::string> parent_id_filter;
  std::vector<std::string> name_filter;
  static constexpr auto fields =
      rec::Fields(rec::Field("parent_id_filter", &OrganizationFilter::parent_id_filter).Optional(),
                  rec::Field("name_filter", &OrganizationFilter::name_filter).Optional());
};

struct ListOrganizationByFilterRequest {
  // Optional here, unlike in the peripheral, software and storage lists, so check that it is set
  // before reading an offset or limit from it.
  std::optional<PagingConfig> paging;
  std::optional<OrganizationFilter> filter;
  static constexpr auto fields =
      rec::Fields(rec::Field("paging", &ListOrganizationByFilterRequest::paging).Optional(),
                  rec::Field("filter", &ListOrganizationByFilterRequest::filter).Optional());
};
struct ListOrganizationByFilterResponse {
  int64_t count = 0;
  int64_t total = 0;
  std::vector<Organization> organizations;
  static constexpr auto fields =
      rec::Fields(rec::Field("count", &ListOrganizationByFilterResponse::count),
                  rec::Field("total", &ListOrganizationByFilterResponse::total),
                  rec::Field("organizations", &ListOrganizationByFilterResponse::organizations).Nullable());
};

struct ValidateOrganizationNameRequest {
  std::string parent_id;
  // Unset when the key is absent, which stays distinct from an id sent as an empty text.
  std::optional<std::string> organization_id;
  std::string name;
  static constexpr auto fields =
      rec::Fields(rec::Field("parent_id", &ValidateOrganizationNameRequest::parent_id),
                  rec::Field("organization_id", &ValidateOrganizationNameRequest::organization_id).Optional(),
                  rec::Field("name", &ValidateOrganizationNameRequest::name));
};
struct ValidateOrganizationNameResponse {
  // Starts as false, so a response nobody filled in reports the name as not valid.
  bool validity = false;
  static constexpr auto fields = rec::Fields(rec::Field("validity", &ValidateOrganizationNameResponse::validity));
};

// The optional members keep "not sent" apart from "sent empty". For example {"id": "7", "name":
// "Lab", "display_order": 3} sets `name` and leaves `full_name` and `parent_id` unset.
struct UpdateOrganizationRequest {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> full_name;
  std::optional<std::string> parent_id;
  // Required and not a std::optional, so an update has no way to leave the order out; a client
  // changing only the name must send the order as well.
  int64_t display_order = 0;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &UpdateOrganizationRequest::id),
                  rec::Field("name", &UpdateOrganizationRequest::name).Optional(),
                  rec::Field("full_name", &UpdateOrganizationRequest::full_name).Optional(),
                  rec::Field("parent_id", &UpdateOrganizationRequest::parent_id).Optional(),
                  rec::Field("display_order", &UpdateOrganizationRequest::display_order));
};
struct UpdateOrganizationResponse {
  std::optional<Organization> organization;
  static constexpr auto fields = rec::Fields(rec::Field("organization", &UpdateOrganizationResponse::organization));
};

}  // namespace velk::types
