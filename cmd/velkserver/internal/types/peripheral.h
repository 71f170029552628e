/*
 * Describes the JSON bodies for peripherals, for the groups that collect them, and for the
 * memberships that link the two by a pair of ids. Peripherals and memberships can be handled
 * singly or in batches, and a batch request is a list of the same records the single request uses,
 * so the same required keys apply to each element. Where routes share a shape, it sits in one base
 * struct and each route derives its own named type, inheriting the `fields` list. A change to such
 * a base therefore changes the JSON of every route derived from it.
 */
#pragma once
// Records of the peripheral catalogue routes ("/api/v2/terminal/peripheral").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/shared.h"

namespace velk::types {

// Serves both as the body of a single create and as the element of a batch, so a key made required
// here becomes required in both.
struct CreateTerminalPeripheralRequest {
  std::string pid;
  std::string vid;
  // Optional but a plain text, as are `manufacturer` and `comment`: an absent key and an empty
  // text both arrive as "".
  std::string register_code;
  std::string brand;
  std::string manufacturer;
  std::string comment;
  using S = CreateTerminalPeripheralRequest;
  // The alias S only shortens the member pointers. It has to stand above this list, because a
  // static member's initializer sees just what was declared before it.
  static constexpr auto fields = rec::Fields(
      rec::Field("pid", &S::pid), rec::Field("vid", &S::vid), rec::Field("register_code", &S::register_code).Optional(),
      rec::Field("brand", &S::brand), rec::Field("manufacturer", &S::manufacturer).Optional(),
      rec::Field("comment", &S::comment).Optional());
};

// The answer side of a peripheral. It has `id` and `hostname` on top of what a create request
// carries, so neither can be taken from that request.
struct TerminalPeripheral {
  std::string id;
  std::string pid;
  std::string vid;
  std::string hostname;
  std::string register_code;
  std::string brand;
  std::string manufacturer;
  std::string comment;
  using S = TerminalPeripheral;
  // No key is optional or left out, so a member without a value still appears in the answer as an
  // empty text.
  static constexpr auto fields = rec::Fields(
      rec::Field("id", &S::id), rec::Field("pid", &S::pid), rec::Field("vid", &S::vid),
      rec::Field("hostname", &S::hostname), rec::Field("register_code", &S::register_code),
      rec::Field("brand", &S::brand), rec::Field("manufacturer", &S::manufacturer), rec::Field("comment", &S::comment));
};

struct CreateTerminalPeripheralResponse {
  // Unset is written as "peripheral": null.
  std::optional<TerminalPeripheral> peripheral;
  static constexpr auto fields = rec::Fields(rec::Field("peripheral", &CreateTerminalPeripheralResponse::peripheral));
};

struct BatchCreateTerminalPeripheralsRequest {
  std::vector<CreateTerminalPeripheralRequest> peripherals;
  static constexpr auto fields =
      rec::Fields(rec::Field("peripherals", &BatchCreateTerminalPeripheralsRequest::peripherals));
};

struct BatchCreateTerminalPeripheralsResponse {
  // The same shape as PeripheralBatchResponse further down, but declared separately, so a change
  // to one does not reach the other.
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &BatchCreateTerminalPeripheralsResponse::response));
};

// Lists answer "peripherals": [] when the page is empty, never null.
struct ListTerminalPeripheralsRequest {
  // Held by value and required: a list request without "paging" is incomplete, even if the caller
  // has no limit in mind.
  PagingConfig paging;
  static constexpr auto fields = rec::Fields(rec::Field("paging", &ListTerminalPeripheralsRequest::paging));
};

struct ListTerminalPeripheralsByGroupIdRequest {
  // Narrows the list to one group. The answer has the same shape as the list without a group.
  std::string group_id;
  PagingConfig paging;
  static constexpr auto fields =
      rec::Fields(rec::Field("group_id", &ListTerminalPeripheralsByGroupIdRequest::group_id),
                  rec::Field("paging", &ListTerminalPeripheralsByGroupIdRequest::paging));
};

// Shared by both peripheral lists.
struct PeripheralListResponse {
  int64_t count = 0;
  int64_t total = 0;
  std::vector<TerminalPeripheral> peripherals;
  // "peripherals" is not marked Nullable(), in contrast to the general convention for response
  // lists. That is what makes an empty page come out as [], and adding the mark would change it to
  // null for both routes.
  static constexpr auto fields = rec::Fields(rec::Field("count", &PeripheralListResponse::count),
                                             rec::Field("total", &PeripheralListResponse::total),
                                             rec::Field("peripherals", &PeripheralListResponse::peripherals));
};
// Adds nothing to the base; the separate type gives the route a response of its own name while the
// JSON stays the same.
struct ListTerminalPeripheralsResponse : PeripheralListResponse {};
struct ListTerminalPeripheralsByGroupIdResponse : PeripheralListResponse {};

// ---- peripheral groups --------------------------------------------------------------------------

struct TerminalPeripheralGroup {
  // Requests call this "id" on update but "group_id" on delete and in memberships.
  std::string id;
  // Sent as "group_name" on create and update but answered as "name". The `comment` accepted by
  // those requests has no member here, so the answer does not return it.
  std::string name;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &TerminalPeripheralGroup::id), rec::Field("name", &TerminalPeripheralGroup::name));
};

struct CreateTerminalPeripheralGroupRequest {
  std::string group_name;
  std::string comment;
  static constexpr auto fields =
      rec::Fields(rec::Field("group_name", &CreateTerminalPeripheralGroupRequest::group_name),
                  rec::Field("comment", &CreateTerminalPeripheralGroupRequest::comment).Optional());
};

struct UpdateTerminalPeripheralGroupRequest {
  std::string id;
  std::string group_name;
  // An absent comment arrives as an empty text, so from this record alone it cannot be told from a
  // comment sent empty. UpdateOrganizationRequest uses std::optional where that difference
  // matters.
  std::string comment;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &UpdateTerminalPeripheralGroupRequest::id),
                  rec::Field("group_name", &UpdateTerminalPeripheralGroupRequest::group_name),
                  rec::Field("comment", &UpdateTerminalPeripheralGroupRequest::comment).Optional());
};

struct PeripheralGroupResponse {
  // Unset is written as "group": null, for create and update alike.
  std::optional<TerminalPeripheralGroup> group;
  static constexpr auto fields = rec::Fields(rec::Field("group", &PeripheralGroupResponse::group));
};
struct CreateTerminalPeripheralGroupResponse : PeripheralGroupResponse {};
struct UpdateTerminalPeripheralGroupResponse : PeripheralGroupResponse {};

struct DeleteTerminalPeripheralGroupRequest {
  std::string group_id;
  static constexpr auto fields =
      rec::Fields(rec::Field("group_id", &DeleteTerminalPeripheralGroupRequest::group_id));
};
// Deleting a group answers {}, with no copy of what was removed.
struct DeleteTerminalPeripheralGroupResponse : EmptyRecord {};

// Without "group_name" every group is listed.
struct ListTerminalPeripheralGroupsRequest {
  // A list in spite of its singular name, so one request can ask for several groups, as in
  // "group_name": ["A", "B"].
  std::vector<std::string> group_name;
  PagingConfig paging;
  static constexpr auto fields =
      rec::Fields(rec::Field("group_name", &ListTerminalPeripheralGroupsRequest::group_name).Optional(),
                  rec::Field("paging", &ListTerminalPeripheralGroupsRequest::paging));
};

// The groups are listed under "peripherals".
struct ListTerminalPeripheralGroupsResponse {
  // Repeats the layout of PeripheralListResponse with another element type. The JSON keys are
  // identical, so a client can only tell the two lists apart by the route it called.
  int64_t count = 0;
  int64_t total = 0;
  std::vector<TerminalPeripheralGroup> peripherals;
  // Without Nullable() an empty page is written as "peripherals": [].
  static constexpr auto fields =
      rec::Fields(rec::Field("count", &ListTerminalPeripheralGroupsResponse::count),
                  rec::Field("total", &ListTerminalPeripheralGroupsResponse::total),
                  rec::Field("peripherals", &ListTerminalPeripheralGroupsResponse::peripherals));
};

// ---- memberships of peripherals in groups -------------------------------------------------------

struct PeripheralGroupRelationRequest {
  // A membership is named by the pair of ids on delete as well as on create; the `id` that create
  // answers with is not needed to remove it.
  std::string peripheral_id;
  std::string group_id;
  static constexpr auto fields = rec::Fields(rec::Field("peripheral_id", &PeripheralGroupRelationRequest::peripheral_id),
                                             rec::Field("group_id", &PeripheralGroupRelationRequest::group_id));
};
struct CreateTerminalPeripheralGroupRelationRequest : PeripheralGroupRelationRequest {};
struct DeleteTerminalPeripheralGroupRelationRequest : PeripheralGroupRelationRequest {};

struct CreateTerminalPeripheralGroupRelationResponse {
  // The id of the membership itself, not of the peripheral or the group, which follow in their own
  // members.
  std::string id;
  std::string peripheral_id;
  std::string group_id;
  using S = CreateTerminalPeripheralGroupRelationResponse;
  static constexpr auto fields = rec::Fields(rec::Field("id", &S::id), rec::Field("peripheral_id", &S::peripheral_id),
                                             rec::Field("group_id", &S::group_id));
};

// Echoes the pair from the request and, unlike the create answer, has no id of the membership.
struct DeleteTerminalPeripheralGroupRelationResponse {
  std::string peripheral_id;
  std::string group_id;
  static constexpr auto fields =
      rec::Fields(rec::Field("peripheral_id", &DeleteTerminalPeripheralGroupRelationResponse::peripheral_id),
                  rec::Field("group_id", &DeleteTerminalPeripheralGroupRelationResponse::group_id));
};

struct BatchCreateTerminalPeripheralGroupRelationRequest {
  // The elements are of the derived request type and are bound through the `fields` list it
  // inherits, so both ids are required in each one.
  std::vector<CreateTerminalPeripheralGroupRelationRequest> relations;
  static constexpr auto fields =
      rec::Fields(rec::Field("relations", &BatchCreateTerminalPeripheralGroupRelationRequest::relations));
};

struct BatchDeleteTerminalPeripheralGroupRelationRequest {
  std::vector<DeleteTerminalPeripheralGroupRelationRequest> relations;
  static constexpr auto fields =
      rec::Fields(rec::Field("relations", &BatchDeleteTerminalPeripheralGroupRelationRequest::relations));
};

// The outcome of a batch; null when no item failed.
struct PeripheralBatchResponse {
  // The std::optional is what allows the null. A plain CommonBatchResponse would always be written
  // as an object with its counters.
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &PeripheralBatchResponse::response));
};
struct BatchCreateTerminalPeripheralGroupRelationResponse : PeripheralBatchResponse {};
struct BatchDeleteTerminalPeripheralGroupRelationResponse : PeripheralBatchResponse {};

}  // namespace velk::types
