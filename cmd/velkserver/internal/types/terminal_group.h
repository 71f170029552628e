/*
 * Describes the messages for creating, renaming, deleting, listing and name-checking terminal
 * groups. Routes whose answers have the same shape derive from a common record and inherit its key
 * table, so a change to that base changes the JSON of each of them. Single creations and updates
 * answer with the group, batches with an outcome that is null when nothing failed.
 */
#pragma once
// Records of the terminal group routes ("/api/v2/terminal/group").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/shared.h"

namespace velk::types {

// The creator is named by the request itself, by id and by name, and neither is marked Optional.
// Only the comment may be left out; it then stays an empty string.
struct CreateTerminalGroupRequest {
  std::string name;
  std::string comment;
  int64_t created_by_user_id = 0;
  std::string created_by_user_name;
  using S = CreateTerminalGroupRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("name", &S::name), rec::Field("comment", &S::comment).Optional(),
                  rec::Field("created_by_user_id", &S::created_by_user_id),
                  rec::Field("created_by_user_name", &S::created_by_user_name));
};

// The answer of a creation or a rename.
struct TerminalGroupResponse {
  // Null when there is no group to return, so check it before use. Creation and update share this
  // table through the two derived types below.
  std::optional<TerminalGroup> group;
  static constexpr auto fields = rec::Fields(rec::Field("group", &TerminalGroupResponse::group));
};
struct CreateTerminalGroupResponse : TerminalGroupResponse {};
struct UpdateTerminalGroupResponse : TerminalGroupResponse {};

// One group of a batch creation, with the host names of terminals handed on with it.
struct BatchCreateTerminalGroup {
  std::string name;
  std::string comment;
  int64_t created_by_user_id = 0;
  std::string created_by_user_name;
  // May be left out, and a missing list then looks the same as an empty one. The names belong to
  // this group alone, since each item of the batch has its own list.
  std::vector<std::string> hostnames;
  using S = BatchCreateTerminalGroup;
  static constexpr auto fields =
      rec::Fields(rec::Field("name", &S::name), rec::Field("comment", &S::comment).Optional(),
                  rec::Field("created_by_user_id", &S::created_by_user_id),
                  rec::Field("created_by_user_name", &S::created_by_user_name),
                  rec::Field("hostnames", &S::hostnames).Optional());
};

struct BatchCreateTerminalGroupRequest {
  std::vector<BatchCreateTerminalGroup> groups;
  static constexpr auto fields = rec::Fields(rec::Field("groups", &BatchCreateTerminalGroupRequest::groups));
};

// The outcome of a batch; null when no item failed.
struct TerminalGroupBatchResponse {
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &TerminalGroupBatchResponse::response));
};
struct BatchCreateTerminalGroupResponse : TerminalGroupBatchResponse {};
struct BatchDeleteTerminalGroupResponse : TerminalGroupBatchResponse {};

struct BatchDeleteTerminalGroupRequest {
  std::vector<std::string> ids;
  static constexpr auto fields = rec::Fields(rec::Field("ids", &BatchDeleteTerminalGroupRequest::ids));
};

struct DeleteTerminalGroupRequest : IdRequest {};
struct DeleteTerminalGroupResponse : EmptyRecord {};

// The comment is a plain string, so a left-out comment and an empty one arrive alike, unlike in
// UpdateTerminalRequest, where std::optional keeps them apart.
struct UpdateTerminalGroupRequest {
  std::string id;
  std::string name;
  std::string comment;
  static constexpr auto fields = rec::Fields(rec::Field("id", &UpdateTerminalGroupRequest::id),
                                             rec::Field("name", &UpdateTerminalGroupRequest::name),
                                             rec::Field("comment", &UpdateTerminalGroupRequest::comment).Optional());
};

// An unset member does not filter.
struct TerminalGroupFilter {
  std::optional<std::string> name_filter_fuzzy;
  // The key is "create_by_user_id", while the creation requests use "created_by_user_id"; the two
  // are not interchangeable. Being optional, it keeps a sent 0 apart from no filter.
  std::optional<int64_t> create_by_user_id;
  static constexpr auto fields =
      rec::Fields(rec::Field("name_filter_fuzzy", &TerminalGroupFilter::name_filter_fuzzy).Optional(),
                  rec::Field("create_by_user_id", &TerminalGroupFilter::create_by_user_id).Optional());
};

struct ListTerminalGroupByFilterRequest {
  PagingConfig paging;
  std::optional<TerminalGroupFilter> filter;
  static constexpr auto fields =
      rec::Fields(rec::Field("paging", &ListTerminalGroupByFilterRequest::paging),
                  rec::Field("filter", &ListTerminalGroupByFilterRequest::filter).Optional());
};

struct ListTerminalGroupByFilterResponse {
  int64_t count = 0;
  int64_t total = 0;
  // Marked Nullable(), in contrast to the terminal lists that are promised as [], so a client
  // should be ready for null here.
  std::vector<TerminalGroup> groups;
  static constexpr auto fields =
      rec::Fields(rec::Field("count", &ListTerminalGroupByFilterResponse::count),
                  rec::Field("total", &ListTerminalGroupByFilterResponse::total),
                  rec::Field("groups", &ListTerminalGroupByFilterResponse::groups).Nullable());
};

// A left-out "group_id" stays an empty string, so the handler cannot tell it from one that was
// sent empty.
struct ValidateTerminalGroupNameRequest {
  std::string name;
  std::string group_id;
  static constexpr auto fields =
      rec::Fields(rec::Field("name", &ValidateTerminalGroupNameRequest::name),
                  rec::Field("group_id", &ValidateTerminalGroupNameRequest::group_id).Optional());
};

struct ValidateTerminalGroupNameResponse {
  // Starts as false, so an answer that nobody fills in reports the name as not valid; the handler
  // has to set true explicitly.
  bool validity = false;
  static constexpr auto fields = rec::Fields(rec::Field("validity", &ValidateTerminalGroupNameResponse::validity));
};

}  // namespace velk::types
