/*
 * Carries a file approval from listing to decision: a client pages through Approval records,
 * narrowed by an optional filter, and passes an id from one of them back to accept or reject it.
 * The filter repeats properties of Approval as lists of wanted values. Accept and reject share one
 * shape and differ only by type.
 */
#pragma once
// Records of the file-transfer approval routes ("/api/v2/approval").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/shared.h"
#include "cmd/velkserver/internal/types/terminal.h"

namespace velk::types {

struct AcceptFileApprovalRequest {
  // The id of an Approval from the listing. No reason or deciding user is part of the request.
  std::string approval_id;
  static constexpr auto fields = rec::Fields(rec::Field("approval_id", &AcceptFileApprovalRequest::approval_id));
};
struct AcceptFileApprovalResponse : EmptyRecord {};

// Same body as an accept, so sending it to the wrong route is not caught by the fields table.
struct RejectFileApprovalRequest {
  std::string approval_id;
  static constexpr auto fields = rec::Fields(rec::Field("approval_id", &RejectFileApprovalRequest::approval_id));
};
struct RejectFileApprovalResponse : EmptyRecord {};

// An absent member does not filter.
struct FileApprovalFilter {
  // The list members cannot tell an absent key from an empty list; both arrive as an empty vector,
  // so an empty list does not filter either.
  std::vector<int64_t> approval_status_filter;
  std::vector<std::string> file_name_filter;
  std::vector<std::string> apply_user_filter;
  std::vector<int64_t> carrier_type_filter;
  std::vector<std::string> hostname_filter;
  std::vector<std::string> audit_user_fitler;
  std::optional<TimeFilterOption> time_filters;
  using S = FileApprovalFilter;
  static constexpr auto fields =
      rec::Fields(rec::Field("approval_status_filter", &S::approval_status_filter).Optional(),
                  rec::Field("file_name_filter", &S::file_name_filter).Optional(),
                  rec::Field("apply_user_filter", &S::apply_user_filter).Optional(),
                  rec::Field("carrier_type_filter", &S::carrier_type_filter).Optional(),
                  rec::Field("hostname_filter", &S::hostname_filter).Optional(),
                  rec::Field("audit_user_fitler", &S::audit_user_fitler).Optional(),
                  rec::Field("time_filters", &S::time_filters).Optional());
};

struct ListFileApprovalByFilterRequest {
  std::optional<FileApprovalFilter> filter;
  // Has no Optional: a listing must state its page even when the filter is left out.
  PagingConfig paging;
  static constexpr auto fields = rec::Fields(rec::Field("filter", &ListFileApprovalByFilterRequest::filter).Optional(),
                                             rec::Field("paging", &ListFileApprovalByFilterRequest::paging));
};

// Times are Unix seconds as text.
struct Approval {
  std::string id;
  std::string apply_message;
  std::string apply_time;
  std::string apply_user;
  // Convert such times to numbers before comparing them. As text "999999999" sorts after
  // "1700000000", although it is the earlier moment.
  std::string dead_time;
  std::string audit_time;
  int64_t carrier_type = 0;
  std::string file_name;
  std::string file_local_full_path;
  std::string file_download_url;
  std::string md5_code;
  int64_t ret_code = 0;
  std::string remarks;
  bool only_once = false;
  std::string hostname;
  std::string devsn;
  // Not limited by OneOf, as is true of carrier_type and ret_code, so the table accepts whatever
  // number is set.
  int64_t approval_status = 0;
  std::string comment;
  using S = Approval;
  // None of the keys is optional or omitted when empty, so a value not yet known is written as ""
  // or 0 and clients must allow for that.
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &S::id), rec::Field("apply_message", &S::apply_message),
                  rec::Field("apply_time", &S::apply_time), rec::Field("apply_user", &S::apply_user),
                  rec::Field("dead_time", &S::dead_time), rec::Field("audit_time", &S::audit_time),
                  rec::Field("carrier_type", &S::carrier_type), rec::Field("file_name", &S::file_name),
                  rec::Field("file_local_full_path", &S::file_local_full_path),
                  rec::Field("file_download_url", &S::file_download_url), rec::Field("md5_code", &S::md5_code),
                  rec::Field("ret_code", &S::ret_code), rec::Field("remarks", &S::remarks),
                  rec::Field("only_once", &S::only_once), rec::Field("hostname", &S::hostname),
                  rec::Field("devsn", &S::devsn), rec::Field("approval_status", &S::approval_status),
                  rec::Field("comment", &S::comment));
};

struct ListFileApprovalByFilterResponse {
  int64_t count = 0;
  int64_t total = 0;
  std::vector<Approval> approvals;
  // An empty approvals list is written as null because of Nullable; count and total are still
  // written.
  static constexpr auto fields =
      rec::Fields(rec::Field("count", &ListFileApprovalByFilterResponse::count),
                  rec::Field("total", &ListFileApprovalByFilterResponse::total),
                  rec::Field("approvals", &ListFileApprovalByFilterResponse::approvals).Nullable());
};

}  // namespace velk::types
