/*
 * Converts approval filters on the way in and approvals on the way out. Enum values cross as plain
 * integers in both directions: lists of them go through one template on the way in, and single
 * values are cast back on the way out. A null pointer gives no record, while the list conversions
 * take references and return as many elements as they receive.
 */
#include "cmd/velkserver/internal/convert/approval.h"

#include <string>

namespace velk::apiconvert {

namespace {

template <class E>
std::vector<E> Enums(const std::vector<int64_t>& in) {
  std::vector<E> out;
  out.reserve(in.size());
  // The number is kept without comparing it with the enum's named members: 2 becomes the enum
  // value 2, named or not.
  for (int64_t v : in) out.push_back(static_cast<E>(v));
  return out;
}

}  // namespace

std::vector<entity::ApprovalStatus> ApprovalStatuss2Entity(const std::vector<int64_t>& in) {
  return Enums<entity::ApprovalStatus>(in);
}

std::vector<entity::CarrierType> CarrierTypes2Entity(const std::vector<int64_t>& in) {
  return Enums<entity::CarrierType>(in);
}

std::optional<entity::ApprovalFilter> ProtoFileApprovalFilter2Entity(const types::FileApprovalFilter* in) {
  if (in == nullptr) return std::nullopt;
  entity::ApprovalFilter out;
  out.FileNameFilter = in->file_name_filter;
  out.ApplyUserFilter = in->apply_user_filter;
  out.ApprovalStatusFilter = ApprovalStatuss2Entity(in->approval_status_filter);
  out.DevTypeFilter = CarrierTypes2Entity(in->carrier_type_filter);
  out.HostnameFilter = in->hostname_filter;
  out.AuditUserFilter = in->audit_user_fitler;
  // Without a period the time condition stays unset; start and end are filled by position.
  if (in->time_filters) out.TimeFilter = entity::TimePeriodOption{in->time_filters->start, in->time_filters->end};
  return out;
}

std::optional<types::Approval> Entity2ProtoApproval(const entity::Approval* in) {
  if (in == nullptr) return std::nullopt;
  types::Approval out;
  out.id = in->ID;
  out.apply_message = in->ApplyMessage;
  // Whole seconds as decimal text: a time 90 s after the Unix epoch gives "90".
  out.apply_time = std::to_string(in->ApplyTime.Unix());
  out.apply_user = in->ApplyUser;
  out.dead_time = std::to_string(in->DeadTime.Unix());
  out.audit_time = std::to_string(in->AuditTime.Unix());
  out.carrier_type = static_cast<int64_t>(in->CarrierType);
  out.file_name = in->FileName;
  out.file_local_full_path = in->FileLocalFullPath;
  out.file_download_url = in->FileDownlodUrl;
  out.md5_code = in->Md5Code;
  out.ret_code = in->RetCode;
  out.remarks = in->Remarks;
  out.only_once = in->OnlyOnce;
  out.hostname = in->HostName;
  out.devsn = in->Devsn;
  out.approval_status = static_cast<int64_t>(in->ApprovalStatus);
  out.comment = in->Comment;
  return out;
}

std::vector<types::Approval> Entity2ProtoApprovals(const std::vector<entity::Approval>& in) {
  std::vector<types::Approval> out;
  out.reserve(in.size());
  // Dereferencing needs no check: the conversion returns nothing only for null, and the address of
  // an element is never null.
  for (const auto& a : in) out.push_back(*Entity2ProtoApproval(&a));
  return out;
}

}  // namespace velk::apiconvert
