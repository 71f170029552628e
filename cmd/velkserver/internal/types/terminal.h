/*
 * Describes the messages of the terminal routes as plain structs, each pairing its members with a
 * static table that ties a JSON key to a member pointer. The rec tables drive binding and writing,
 * so the key strings, not the C++ names, are the contract with clients. In requests a
 * std::optional member is also marked Optional(), so its key may be missing; in responses it is
 * not, so the key stays and an empty value is written as null. A table can name only members
 * declared above it, so a new member goes before "fields" and needs an entry there.
 */
#pragma once
// Records of the terminal routes ("/api/v2/terminal": listing, attributes, runtime samples).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/velkserver/internal/types/shared.h"

namespace velk::types {

// Each flag pairs with one list of the response. The flags are plain bools that start as false, so
// a left-out key and an explicit false look the same after binding: {"need_kernel": true} asks for
// the kernel list alone.
struct QueryTerminalAttributeListRequest {
  bool need_cpuframework = false;
  bool need_osversion = false;
  bool need_kernel = false;
  bool need_environment = false;
  bool need_clientversion = false;
  static constexpr auto fields =
      rec::Fields(rec::Field("need_cpuframework", &QueryTerminalAttributeListRequest::need_cpuframework).Optional(),
                  rec::Field("need_osversion", &QueryTerminalAttributeListRequest::need_osversion).Optional(),
                  rec::Field("need_kernel", &QueryTerminalAttributeListRequest::need_kernel).Optional(),
                  rec::Field("need_environment", &QueryTerminalAttributeListRequest::need_environment).Optional(),
                  rec::Field("need_clientversion", &QueryTerminalAttributeListRequest::need_clientversion).Optional());
};

// Every list is written as an array, [] when nothing was found.
struct QueryTerminalAttributeListResponse {
  // Nothing in the record ties entry 0 of one list to entry 0 of another, so the lists may differ
  // in length and must not be read as columns of one table.
  std::vector<std::string> cpuframework_list;
  std::vector<std::string> osversion_list;
  std::vector<std::string> kernel_list;
  std::vector<std::string> environment_list;
  std::vector<std::string> clientversion_list;
  static constexpr auto fields =
      rec::Fields(rec::Field("cpuframework_list", &QueryTerminalAttributeListResponse::cpuframework_list),
                  rec::Field("osversion_list", &QueryTerminalAttributeListResponse::osversion_list),
                  rec::Field("kernel_list", &QueryTerminalAttributeListResponse::kernel_list),
                  rec::Field("environment_list", &QueryTerminalAttributeListResponse::environment_list),
                  rec::Field("clientversion_list", &QueryTerminalAttributeListResponse::clientversion_list));
};

// A time range used by the terminal filter, the hardware samples and the online statistics. The
// bounds are unsigned, so a negative time cannot be held, and neither is marked Optional, so a
// one-sided range still has to send the other bound. "No limit" is expressed by leaving out the
// whole object, which is why its users hold it in a std::optional. Nothing here checks that
// "start" is not after "end".
struct TimeFilterOption {
  uint64_t start = 0;
  uint64_t end = 0;
  static constexpr auto fields =
      rec::Fields(rec::Field("start", &TimeFilterOption::start), rec::Field("end", &TimeFilterOption::end));
};

struct ListTerminalHardwareRuntimeInfoRequest {
  std::string terminal_id;
  // Unset means that no range was given, which differs from a range whose bounds are both 0. The
  // request has no paging, so this range is its only means of narrowing one terminal's samples.
  std::optional<TimeFilterOption> time_filter;
  static constexpr auto fields =
      rec::Fields(rec::Field("terminal_id", &ListTerminalHardwareRuntimeInfoRequest::terminal_id),
                  rec::Field("time_filter", &ListTerminalHardwareRuntimeInfoRequest::time_filter).Optional());
};

// One hardware sample as a chart point; usages are shares between 0 and 1.
struct TerminalHardwareRuntime {
  double cpu_usage = 0;
  double memory_usage = 0;
  double disk_usage = 0;
  // Text, while the bounds of TimeFilterOption are numbers, so a point's time cannot be sent back
  // as a bound without converting it.
  std::string time;
  static constexpr auto fields = rec::Fields(rec::Field("cpu_usage", &TerminalHardwareRuntime::cpu_usage),
                                             rec::Field("memory_usage", &TerminalHardwareRuntime::memory_usage),
                                             rec::Field("disk_usage", &TerminalHardwareRuntime::disk_usage),
                                             rec::Field("time", &TerminalHardwareRuntime::time));
};

// "infos" is written as [] when there are no samples.
struct ListTerminalHardwareRuntimeInfoResponse {
  // There is a count but no total, in contrast to the paged answers below; the request carries no
  // paging either.
  int64_t count = 0;
  std::vector<TerminalHardwareRuntime> infos;
  static constexpr auto fields = rec::Fields(rec::Field("count", &ListTerminalHardwareRuntimeInfoResponse::count),
                                             rec::Field("infos", &ListTerminalHardwareRuntimeInfoResponse::infos));
};

// An id list left out differs from [] (which asks for no organization at all).
struct TerminalOrganizationRelationFilter {
  // Not marked Optional, so a client that sends the filter object is expected to send a mode with
  // it. The default 0 is an ordinary number, so it cannot serve later as a sign that the mode was
  // missing.
  int64_t match_mode = 0;
  std::optional<std::vector<std::string>> organization_ids;
  // Unset, false and true are three states. Test has_value() and then read the value: an
  // optional<bool> used directly as a condition tests only presence, so a sent false would count
  // as true.
  std::optional<bool> need_none_organization;
  static constexpr auto fields = rec::Fields(
      rec::Field("match_mode", &TerminalOrganizationRelationFilter::match_mode),
      rec::Field("organization_ids", &TerminalOrganizationRelationFilter::organization_ids).Optional(),
      rec::Field("need_none_organization", &TerminalOrganizationRelationFilter::need_none_organization).Optional());
};

// The group counterpart of the organization filter, with a name search in place of the "none"
// flag. Ids and name may both be set in one request; the record gives neither of them precedence,
// so that is up to the code that reads it.
struct TerminalGroupRelationFilter {
  int64_t match_mode = 0;
  // The optional keeps a left-out list apart from a sent but empty one, as "organization_ids" does
  // above. A bare vector would hold both as empty and lose that difference.
  std::optional<std::vector<std::string>> group_ids;
  std::optional<std::string> group_name_fuzzy;
  static constexpr auto fields =
      rec::Fields(rec::Field("match_mode", &TerminalGroupRelationFilter::match_mode),
                  rec::Field("group_ids", &TerminalGroupRelationFilter::group_ids).Optional(),
                  rec::Field("group_name_fuzzy", &TerminalGroupRelationFilter::group_name_fuzzy).Optional());
};

// Every member may be left out (or null); an unset member does not filter.
struct TerminalFilter {
  // An empty string is a set value: {"ip_filter": ""} arrives with has_value() true, while {}
  // leaves the member unset. Code that turns the filter into a query has to test presence, not
  // emptiness.
  std::optional<std::string> id_filter;
  std::optional<std::string> devsn_filter;
  std::optional<std::string> hostname_filter;
  std::optional<std::string> ip_filter;
  std::optional<std::string> mac_filter;
  std::optional<std::string> cpu_framework_filter;
  std::optional<std::string> pc_model_filter_fuzzy;
  std::optional<std::string> operating_system_filter;
  std::optional<std::string> kernel_filter;
  std::optional<std::string> environment_filter;
  std::optional<std::string> client_version_filter;
  // The numeric filters are optional because 0 can be sent as a value. With a plain int64_t,
  // {"terminal_status_filter": 0} and a missing key would both read as 0.
  std::optional<int64_t> terminal_status_filter;
  std::optional<int64_t> local_user_status_filter;
  std::optional<std::string> login_user_account_filter;
  std::optional<std::string> login_user_name_filter;
  std::optional<int64_t> online_status_filter;
  std::optional<int64_t> registry_status_filter;
  // These three are objects with tables of their own, and a present object does not imply present
  // members: {"group_filter": {"match_mode": 0}} gives a set filter whose "group_ids" and
  // "group_name_fuzzy" are both unset, so each level needs its own check.
  std::optional<TimeFilterOption> time_filter;
  std::optional<TerminalOrganizationRelationFilter> organization_filter;
  std::optional<TerminalGroupRelationFilter> group_filter;
  std::optional<int64_t> strategy_type_filter;
  std::optional<int64_t> attribute_filter;
  std::optional<std::string> comment_filter;
  using S = TerminalFilter;
  // A new filter needs a member above and an entry here. A member without an entry still compiles,
  // but no key is tied to it, so it would stay unset whatever the client sends.
  static constexpr auto fields = rec::Fields(
      rec::Field("id_filter", &S::id_filter).Optional(), rec::Field("devsn_filter", &S::devsn_filter).Optional(),
      rec::Field("hostname_filter", &S::hostname_filter).Optional(), rec::Field("ip_filter", &S::ip_filter).Optional(),
      rec::Field("mac_filter", &S::mac_filter).Optional(),
      rec::Field("cpu_framework_filter", &S::cpu_framework_filter).Optional(),
      rec::Field("pc_model_filter_fuzzy", &S::pc_model_filter_fuzzy).Optional(),
      rec::Field("operating_system_filter", &S::operating_system_filter).Optional(),
      rec::Field("kernel_filter", &S::kernel_filter).Optional(),
      rec::Field("environment_filter", &S::environment_filter).Optional(),
      rec::Field("client_version_filter", &S::client_version_filter).Optional(),
      rec::Field("terminal_status_filter", &S::terminal_status_filter).Optional(),
      rec::Field("local_user_status_filter", &S::local_user_status_filter).Optional(),
      rec::Field("login_user_account_filter", &S::login_user_account_filter).Optional(),
      rec::Field("login_user_name_filter", &S::login_user_name_filter).Optional(),
      rec::Field("online_status_filter", &S::online_status_filter).Optional(),
      rec::Field("registry_status_filter", &S::registry_status_filter).Optional(),
      rec::Field("time_filter", &S::time_filter).Optional(),
      rec::Field("organization_filter", &S::organization_filter).Optional(),
      rec::Field("group_filter", &S::group_filter).Optional(),
      rec::Field("strategy_type_filter", &S::strategy_type_filter).Optional(),
      rec::Field("attribute_filter", &S::attribute_filter).Optional(),
      rec::Field("comment_filter", &S::comment_filter).Optional());
};

// Paging sits beside the filter, not inside it, so an unfiltered page is asked for with paging
// alone. A missing filter and a filter object with no member set both mean no restriction, and a
// handler has to accept either.
struct ListTerminalInfoByFilterRequest {
  PagingConfig paging;
  std::optional<TerminalFilter> filter;
  static constexpr auto fields = rec::Fields(rec::Field("paging", &ListTerminalInfoByFilterRequest::paging),
                                             rec::Field("filter", &ListTerminalInfoByFilterRequest::filter).Optional());
};

// A part that was not found is written as null.
struct TerminalInfo {
  // The parts are independent of each other: a terminal whose group was not found still has its
  // entry, with "group" as null. Check each part before reading it.
  std::optional<Terminal> terminal;
  std::optional<Organization> organization;
  std::optional<TerminalGroup> group;
  static constexpr auto fields =
      rec::Fields(rec::Field("terminal", &TerminalInfo::terminal),
                  rec::Field("organization", &TerminalInfo::organization), rec::Field("group", &TerminalInfo::group));
};

// An empty page is written as "terminal_infos": [].
struct ListTerminalInfoByFilterResponse {
  // Neither counter is derived from the list. The code that fills the record has to set both, or
  // they are written as 0 even beside a filled "terminal_infos".
  int64_t count = 0;
  int64_t total = 0;
  std::vector<TerminalInfo> terminal_infos;
  static constexpr auto fields =
      rec::Fields(rec::Field("count", &ListTerminalInfoByFilterResponse::count),
                  rec::Field("total", &ListTerminalInfoByFilterResponse::total),
                  rec::Field("terminal_infos", &ListTerminalInfoByFilterResponse::terminal_infos));
};

// One search text takes the place of the filter object. The mixed case of its key is part of the
// contract, so the string in the table has to keep it letter for letter even if the member were
// renamed.
struct ListTerminalInfoByMultiInOneConditionRequest {
  PagingConfig paging;
  std::string multiInOne_condition_fuzzy;
  static constexpr auto fields =
      rec::Fields(rec::Field("paging", &ListTerminalInfoByMultiInOneConditionRequest::paging),
                  rec::Field("multiInOne_condition_fuzzy",
                             &ListTerminalInfoByMultiInOneConditionRequest::multiInOne_condition_fuzzy));
};

// Adds no members and inherits the base's "fields". The member pointers in that table belong to
// the base but apply to a derived object too, so both answers have the same JSON while remaining
// distinct C++ types. A member added here would not be in the inherited table; it would need a new
// "fields" in this struct that lists the base's entries as well. The same holds for the other
// empty derived records of these routes.
struct ListTerminalInfoByMultiInOneConditionResponse : ListTerminalInfoByFilterResponse {};

struct ListTerminalProcessInfoRequest {
  std::string terminal_id;
  PagingConfig paging;
  static constexpr auto fields = rec::Fields(rec::Field("terminal_id", &ListTerminalProcessInfoRequest::terminal_id),
                                             rec::Field("paging", &ListTerminalProcessInfoRequest::paging));
};

// One process on the terminal.
struct ProcessInformation {
  // A list even though the entry stands for one process, so code must not assume exactly one pid;
  // it can also be empty. The entry is marked Nullable(), unlike "infos" in the answer that holds
  // these records.
  std::vector<int64_t> pid;
  std::string name;
  std::string display_name;
  std::string runtime;
  std::string created;
  // A float has 24 significant bits, so whole kilobytes are exact only up to 16,777,216, which is
  // 16 GiB. Above that, values are rounded: 16,777,217 is stored as 16,777,216. Do not expect sums
  // or comparisons of large values to be exact to the kilobyte.
  float memory_used_kilobyte = 0;
  float memory_used_percent = 0;
  float cpu_percentage = 0;
  float core_percentage = 0;
  static constexpr auto fields = rec::Fields(
      rec::Field("pid", &ProcessInformation::pid).Nullable(), rec::Field("name", &ProcessInformation::name),
      rec::Field("display_name", &ProcessInformation::display_name),
      rec::Field("runtime", &ProcessInformation::runtime), rec::Field("created", &ProcessInformation::created),
      rec::Field("memory_used_kilobyte", &ProcessInformation::memory_used_kilobyte),
      rec::Field("memory_used_percent", &ProcessInformation::memory_used_percent),
      rec::Field("cpu_percentage", &ProcessInformation::cpu_percentage),
      rec::Field("core_percentage", &ProcessInformation::core_percentage));
};

// "infos" is written as [] when there are no processes.
struct ListTerminalProcessInfoResponse {
  int64_t count = 0;
  int64_t total = 0;
  std::vector<ProcessInformation> infos;
  static constexpr auto fields = rec::Fields(rec::Field("count", &ListTerminalProcessInfoResponse::count),
                                             rec::Field("total", &ListTerminalProcessInfoResponse::total),
                                             rec::Field("infos", &ListTerminalProcessInfoResponse::infos));
};

struct GetTerminalHardwareMetaInfoRequest {
  std::string terminal_id;
  static constexpr auto fields =
      rec::Fields(rec::Field("terminal_id", &GetTerminalHardwareMetaInfoRequest::terminal_id));
};

// The terminal's static hardware description.
struct TerminalHardwareMeta {
  // Each part is an opaque string to this record; the table sets no format for its content. A part
  // that the filling code does not set goes out as an empty string, not as null.
  std::string hardware_cpu;
  std::string hardware_disk;
  std::string hardware_audio;
  std::string hardware_network_card;
  std::string hardware_chassis;
  std::string hardware_bios;
  std::string hardware_memory;
  std::string hardware_screen;
  std::string hardware_graphics;
  using S = TerminalHardwareMeta;
  static constexpr auto fields = rec::Fields(
      rec::Field("hardware_cpu", &S::hardware_cpu), rec::Field("hardware_disk", &S::hardware_disk),
      rec::Field("hardware_audio", &S::hardware_audio), rec::Field("hardware_network_card", &S::hardware_network_card),
      rec::Field("hardware_chassis", &S::hardware_chassis), rec::Field("hardware_bios", &S::hardware_bios),
      rec::Field("hardware_memory", &S::hardware_memory), rec::Field("hardware_screen", &S::hardware_screen),
      rec::Field("hardware_graphics", &S::hardware_graphics));
};

struct GetTerminalHardwareMetaInfoResponse {
  // Null means that there is no description at all, which differs from a description whose strings
  // are all empty. A reader has to check it before going into the parts.
  std::optional<TerminalHardwareMeta> meta;
  static constexpr auto fields = rec::Fields(rec::Field("meta", &GetTerminalHardwareMetaInfoResponse::meta));
};

// The time range is bound from the key "filter" here, not "time_filter" as in the other requests
// that carry one. It may be left out, while paging is not marked Optional.
struct ListTerminalOnlineStatisticInfoRequest {
  std::optional<TimeFilterOption> filter;
  PagingConfig paging;
  static constexpr auto fields =
      rec::Fields(rec::Field("filter", &ListTerminalOnlineStatisticInfoRequest::filter).Optional(),
                  rec::Field("paging", &ListTerminalOnlineStatisticInfoRequest::paging));
};

// One count of online terminals; "create_time" is the sample's 14-digit stamp as digits.
struct TerminalOnlineStatisticInfo {
  // Belongs to this one sample and goes with "online"; it is not the "total" of the enclosing
  // answer.
  int64_t total = 0;
  int64_t online = 0;
  // Fourteen digits do not fit a 32-bit integer, so parse it into 64 bits if a number is needed.
  // As the width is fixed, comparing two stamps as text gives the same order as comparing them as
  // numbers.
  std::string create_time;
  static constexpr auto fields = rec::Fields(rec::Field("total", &TerminalOnlineStatisticInfo::total),
                                             rec::Field("online", &TerminalOnlineStatisticInfo::online),
                                             rec::Field("create_time", &TerminalOnlineStatisticInfo::create_time));
};

// "datas" is written as [] when there are no samples.
struct ListTerminalOnlineStatisticInfoResponse {
  // These two describe the list of samples, while each sample in "datas" has a "total" of its own.
  // Mixing up the two levels compiles without complaint, as both are int64_t.
  int64_t count = 0;
  int64_t total = 0;
  std::vector<TerminalOnlineStatisticInfo> datas;
  static constexpr auto fields = rec::Fields(rec::Field("count", &ListTerminalOnlineStatisticInfoResponse::count),
                                             rec::Field("total", &ListTerminalOnlineStatisticInfoResponse::total),
                                             rec::Field("datas", &ListTerminalOnlineStatisticInfoResponse::datas));
};

// A partial change of one terminal; a member left out is not changed.
struct UpdateTerminalRequest {
  // The one member without Optional(): it selects the terminal, and the members after it are the
  // changes.
  std::string id;
  // Presence decides, not the value. {"id": "7", "attribute": 0} asks to set the attribute to 0
  // and to keep the rest, and {"id": "7", "comment": ""} asks for an empty comment. Plain members
  // with defaults would turn every left-out key into such a change.
  std::optional<int64_t> terminal_status;
  std::optional<int64_t> local_user_status;
  std::optional<int64_t> strategy_type;
  std::optional<int64_t> attribute;
  std::optional<std::string> comment;
  using S = UpdateTerminalRequest;
  static constexpr auto fields =
      rec::Fields(rec::Field("id", &S::id), rec::Field("terminal_status", &S::terminal_status).Optional(),
                  rec::Field("local_user_status", &S::local_user_status).Optional(),
                  rec::Field("strategy_type", &S::strategy_type).Optional(),
                  rec::Field("attribute", &S::attribute).Optional(), rec::Field("comment", &S::comment).Optional());
};

// The terminal can be null, so a reader has to allow for an answer without one.
struct UpdateTerminalResponse {
  std::optional<Terminal> terminal;
  static constexpr auto fields = rec::Fields(rec::Field("terminal", &UpdateTerminalResponse::terminal));
};

// Each item carries its own id and its own set of changes, so one call can change different
// members of different terminals. The batch requests for users instead apply one value to a list
// of ids.
struct BatchUpdateTerminalRequest {
  std::vector<UpdateTerminalRequest> request;
  static constexpr auto fields = rec::Fields(rec::Field("request", &BatchUpdateTerminalRequest::request));
};

// The outcome is optional, so "response" can be null; read its content only after checking for
// that.
struct BatchUpdateTerminalResponse {
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &BatchUpdateTerminalResponse::response));
};

struct BatchDeleteTerminalRequest {
  std::vector<std::string> terminal_ids;
  static constexpr auto fields = rec::Fields(rec::Field("terminal_ids", &BatchDeleteTerminalRequest::terminal_ids));
};

// "response" is null when every terminal was deleted.
struct BatchDeleteTerminalResponse {
  std::optional<CommonBatchResponse> response;
  static constexpr auto fields = rec::Fields(rec::Field("response", &BatchDeleteTerminalResponse::response));
};

struct DeleteTerminalRequest {
  std::string terminal_id;
  static constexpr auto fields = rec::Fields(rec::Field("terminal_id", &DeleteTerminalRequest::terminal_id));
};

// Its table is empty, so the answer carries no members, and success or failure has to be told by
// other means than this record.
struct DeleteTerminalResponse {
  static constexpr auto fields = rec::Fields();
};

}  // namespace velk::types
