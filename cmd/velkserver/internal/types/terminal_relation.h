/*
 * Describes the messages that move terminals into and out of groups and organizations. A single
 * change names one terminal and is answered by an empty record. A batch names one target and many
 * terminals, and its answer has room for the items that were refused. The batch types are empty
 * structs over two request bases and one answer base, so the same JSON shape serves several routes
 * and the route alone tells adding from removing.
 */
#pragma once
// Records of the terminal relation routes ("/api/v2/terminal/relation"): terminals into and out of
// groups and organizations, one at a time or in batches.
#include <optional>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/shared.h"

namespace velk::types {

struct RemoveTerminalFromGroupRequest {
  std::string group_id;
  std::string terminal_id;
  static constexpr auto fields = rec::Fields(rec::Field("group_id", &RemoveTerminalFromGroupRequest::group_id),
                                             rec::Field("terminal_id", &RemoveTerminalFromGroupRequest::terminal_id));
};
struct RemoveTerminalFromGroupResponse : EmptyRecord {};

struct RemoveTerminalFromOrganizationRequest {
  std::string organization_id;
  std::string terminal_id;
  static constexpr auto fields =
      rec::Fields(rec::Field("organization_id", &RemoveTerminalFromOrganizationRequest::organization_id),
                  rec::Field("terminal_id", &RemoveTerminalFromOrganizationRequest::terminal_id));
};
struct RemoveTerminalFromOrganizationResponse : EmptyRecord {};

// Names only the new organization. The request does not say which one the terminal is leaving, so
// a handler that needs the old one has to look it up.
struct UpdateOrganizationOfTerminalRequest {
  std::string terminal_id;
  std::string organization_id;  // the terminal's new organization
  static constexpr auto fields =
      rec::Fields(rec::Field("terminal_id", &UpdateOrganizationOfTerminalRequest::terminal_id),
                  rec::Field("organization_id", &UpdateOrganizationOfTerminalRequest::organization_id));
};
struct UpdateOrganizationOfTerminalResponse : EmptyRecord {};

// One group for the whole list, so terminals for two groups take two requests. The list is a plain
// vector: nothing here rejects an empty one or removes repeated ids.
struct TerminalGroupRelationBatchRequest {
  std::string group_id;
  std::vector<std::string> terminal_ids;
  static constexpr auto fields =
      rec::Fields(rec::Field("group_id", &TerminalGroupRelationBatchRequest::group_id),
                  rec::Field("terminal_ids", &TerminalGroupRelationBatchRequest::terminal_ids));
};
// Adding and removing have identical members, so JSON meant for one binds to the other without an
// error. The distinct types keep the C++ code from passing one where the other is expected.
struct BatchAddTerminalToGroupRequest : TerminalGroupRelationBatchRequest {};
struct BatchRemoveTerminalFromGroupRequest : TerminalGroupRelationBatchRequest {};

// Same shape as the group batch but with another key for the target, so the two bases cannot share
// a table.
struct TerminalOrganizationRelationBatchRequest {
  std::string organization_id;
  std::vector<std::string> terminal_ids;
  static constexpr auto fields =
      rec::Fields(rec::Field("organization_id", &TerminalOrganizationRelationBatchRequest::organization_id),
                  rec::Field("terminal_ids", &TerminalOrganizationRelationBatchRequest::terminal_ids));
};
struct BatchAddTerminalToOrganizationRequest : TerminalOrganizationRelationBatchRequest {};
struct BatchRemoveTerminalFromOrganizationRequest : TerminalOrganizationRelationBatchRequest {};
// Here "organization_id" is the organization the terminals move to, as in the single update above.
struct BatchUpdateOrganizationOfTerminalRequest : TerminalOrganizationRelationBatchRequest {};

// The items the backend refused; null when none was.
struct TerminalRelationBatchResponse {
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &TerminalRelationBatchResponse::response));
};
struct BatchAddTerminalToGroupResponse : TerminalRelationBatchResponse {};
struct BatchRemoveTerminalFromGroupResponse : TerminalRelationBatchResponse {};
struct BatchAddTerminalToOrganizationResponse : TerminalRelationBatchResponse {};
struct BatchRemoveTerminalFromOrganizationResponse : TerminalRelationBatchResponse {};
struct BatchUpdateOrganizationOfTerminalResponse : TerminalRelationBatchResponse {};

}  // namespace velk::types
