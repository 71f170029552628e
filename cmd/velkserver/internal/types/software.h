/*
 * Describes the JSON bodies of two paged lists: the software records of terminals, and statistics
 * over software under a chosen grouping. Both follow the same path: a request combines a filter
 * record with the shared paging, and the response returns two counters and a list of rows. Filter
 * and paging are held by value and required in both requests, so code that handles them can read
 * the members without first checking whether they are set.
 */
#pragma once
// Records of the software routes ("/api/v2/software").
#include <cstdint>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/shared.h"

namespace velk::types {

// Both keys must be present; a present key holds a text, so the members are plain texts once bound.
struct TerminalSoftwareRecordFitler {
  std::string devsn_filter;
  std::string app_name_filter;
  // Neither key is Optional(), so {"devsn_filter": "A1"} alone is incomplete; the client has to
  // send "app_name_filter" too, if only as an empty text.
  static constexpr auto fields =
      rec::Fields(rec::Field("devsn_filter", &TerminalSoftwareRecordFitler::devsn_filter),
                  rec::Field("app_name_filter", &TerminalSoftwareRecordFitler::app_name_filter));
};

struct ListTerminalSoftwareRecordByFilterRequest {
  TerminalSoftwareRecordFitler filter;
  PagingConfig paging;
  static constexpr auto fields = rec::Fields(rec::Field("filter", &ListTerminalSoftwareRecordByFilterRequest::filter),
                                             rec::Field("paging", &ListTerminalSoftwareRecordByFilterRequest::paging));
};

// One row of the record list. All its members are texts, including the version and the time, so
// comparing them directly gives text order: "10.0" sorts before "9.0".
struct TerminalSoftwareRecord {
  std::string id;
  std::string devsn;
  std::string app_name;
  std::string app_version;
  std::string app_package_name;
  std::string install_time;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &TerminalSoftwareRecord::id), rec::Field("devsn", &TerminalSoftwareRecord::devsn),
                  rec::Field("app_name", &TerminalSoftwareRecord::app_name),
                  rec::Field("app_version", &TerminalSoftwareRecord::app_version),
                  rec::Field("app_package_name", &TerminalSoftwareRecord::app_package_name),
                  rec::Field("install_time", &TerminalSoftwareRecord::install_time));
};

struct ListTerminalSoftwareRecordByFilterResponse {
  // `total` is written ahead of `count` here, the reverse of the organization and peripheral
  // lists.
  int64_t total = 0;
  int64_t count = 0;
  // Null when no record matches, because the key is Nullable(); a client has to accept that in
  // place of an empty list.
  std::vector<TerminalSoftwareRecord> records;
  static constexpr auto fields =
      rec::Fields(rec::Field("total", &ListTerminalSoftwareRecordByFilterResponse::total),
                  rec::Field("count", &ListTerminalSoftwareRecordByFilterResponse::count),
                  rec::Field("records", &ListTerminalSoftwareRecordByFilterResponse::records).Nullable());
};

struct SoftwareStatisticInfoFilter {
  // Required, so a zero in a bound request was sent by the client. The record sets no OneOf() on
  // it and lets other integers through as well.
  int64_t groupby_type = 0;
  static constexpr auto fields = rec::Fields(rec::Field("groupby_type", &SoftwareStatisticInfoFilter::groupby_type));
};

struct ListSoftwareStatisticInfoByFilterRequest {
  SoftwareStatisticInfoFilter filter;
  PagingConfig paging;
  static constexpr auto fields = rec::Fields(rec::Field("filter", &ListSoftwareStatisticInfoByFilterRequest::filter),
                                             rec::Field("paging", &ListSoftwareStatisticInfoByFilterRequest::paging));
};

// Has the descriptive members of TerminalSoftwareRecord, but a count in place of the id, as a row
// need not stand for a single record.
struct SoftwareStatisticInfo {
  std::string devsn;
  std::string app_name;
  std::string app_version;
  std::string app_package_name;
  std::string install_time;
  // Belongs to this one row. The response has a "count" of its own one level up, so keep the two
  // apart when reading the JSON.
  int64_t count = 0;
  // No key is OmitEmpty(): a text that is not filled for a row is written as "", not left out.
  static constexpr auto fields = rec::Fields(rec::Field("devsn", &SoftwareStatisticInfo::devsn),
                                             rec::Field("app_name", &SoftwareStatisticInfo::app_name),
                                             rec::Field("app_version", &SoftwareStatisticInfo::app_version),
                                             rec::Field("app_package_name", &SoftwareStatisticInfo::app_package_name),
                                             rec::Field("install_time", &SoftwareStatisticInfo::install_time),
                                             rec::Field("count", &SoftwareStatisticInfo::count));
};

struct ListSoftwareStatisticInfoByFilterResponse {
  int64_t total = 0;
  int64_t count = 0;
  // Same null rule as `records` above, under a different key.
  std::vector<SoftwareStatisticInfo> infos;
  static constexpr auto fields =
      rec::Fields(rec::Field("total", &ListSoftwareStatisticInfoByFilterResponse::total),
                  rec::Field("count", &ListSoftwareStatisticInfoByFilterResponse::count),
                  rec::Field("infos", &ListSoftwareStatisticInfoByFilterResponse::infos).Nullable());
};

}  // namespace velk::types
