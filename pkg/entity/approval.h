/*
 * Describes a transfer request in two forms and the filter for listing requests. CreateApprovalDTO
 * carries times as text and the device type as a bare number, while Approval holds Time values and
 * enums, so turning the first into the second means parsing the times and casting the number. The
 * decision fields, such as the status, the audit time and the approving user, exist only in
 * Approval.
 */
#pragma once
// Approvals of file transfers requested on terminals.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/record/field.h"
#include "framework/utils/time.h"
#include "pkg/entity/paging.h"

namespace velk::entity {

using framework::utils::Time;

// Stored as the approval's agree mark. Only a pending approval may change.
enum class ApprovalStatus : int32_t { Pending = 3, Rejected = 4, Accepted = 6 };

// The carrier or device type of a transfer, kept as the number given.
enum class CarrierType : int32_t {};

struct Approval {
  std::string ID;
  std::string ApplyMessage;
  Time ApplyTime;
  std::string ApplyUser;
  Time DeadTime;
  Time AuditTime;
  // The entity:: prefix is needed because the member has the same name as its type; the bare name
  // would change its meaning inside the class.
  entity::CarrierType CarrierType{};
  std::string FileName;
  std::string FileLocalFullPath;
  // The member's spelling differs from its external key, file_download_url.
  std::string FileDownlodUrl;
  std::string Md5Code;
  int32_t RetCode = 0;
  std::string Remarks;
  bool OnlyOnce = false;
  std::string HostName;
  std::string Devsn;
  // Starts as 0, which is none of the named statuses. A new record must be given Pending (3)
  // explicitly, or a test for a pending approval will not match it.
  entity::ApprovalStatus ApprovalStatus{};
  std::string Comment;
  std::string ApprovalUser;
  Time UpdateTime;

  using S = Approval;
  static constexpr auto fields =
      record::Fields(record::Field("id", &S::ID), record::Field("apply_message", &S::ApplyMessage),
                     record::Field("apply_time", &S::ApplyTime), record::Field("apply_user", &S::ApplyUser),
                     record::Field("dead_time", &S::DeadTime), record::Field("audit_time", &S::AuditTime),
                     record::Field("carrier_type", &S::CarrierType), record::Field("file_name", &S::FileName),
                     record::Field("file_local_full_path", &S::FileLocalFullPath),
                     record::Field("file_download_url", &S::FileDownlodUrl), record::Field("md5_code", &S::Md5Code),
                     record::Field("ret_code", &S::RetCode), record::Field("remarks", &S::Remarks),
                     record::Field("only_once", &S::OnlyOnce), record::Field("hostname", &S::HostName),
                     record::Field("devsn", &S::Devsn), record::Field("approval_status", &S::ApprovalStatus),
                     record::Field("comment", &S::Comment), record::Field("approval_user", &S::ApprovalUser),
                     record::Field("update_time", &S::UpdateTime));
};

// A request as a terminal reports it.
struct CreateApprovalDTO {
  std::string ApplyReason;
  std::string ApplyTime;
  std::string ApplyUser;
  std::string DeadTime;
  // The number behind CarrierType, which has the same int32_t base, so any value given here
  // converts without loss.
  int32_t DevType = 0;
  std::string FileName;
  std::string Devsn;
  std::string FilePath;
  // Goes under the key id, the same key that Approval uses for ID.
  std::string UUID;
  int32_t RetCode = 0;
  std::string Md5Code;
  std::string Remarks;
  bool OnlyOnce = false;
  std::string HostName;

  using S = CreateApprovalDTO;
  // The keys retCode and md5Code are in camel case here, while Approval uses ret_code and
  // md5_code, so output of one form does not fit the other.
  static constexpr auto fields =
      record::Fields(record::Field("apply_reason", &S::ApplyReason), record::Field("apply_time", &S::ApplyTime),
                     record::Field("apply_user", &S::ApplyUser), record::Field("dead_time", &S::DeadTime),
                     record::Field("devtype", &S::DevType), record::Field("file_name", &S::FileName),
                     record::Field("devsn", &S::Devsn), record::Field("file_path", &S::FilePath),
                     record::Field("id", &S::UUID), record::Field("retCode", &S::RetCode),
                     record::Field("md5Code", &S::Md5Code), record::Field("remarks", &S::Remarks),
                     record::Field("only_once", &S::OnlyOnce), record::Field("hostname", &S::HostName));
};

struct ApprovalFilter {
  std::vector<std::string> FileNameFilter;
  std::vector<std::string> ApplyUserFilter;
  // Takes several statuses at once: Rejected (4) with Accepted (6) describes the requests already
  // decided.
  std::vector<ApprovalStatus> ApprovalStatusFilter;
  std::vector<CarrierType> DevTypeFilter;
  // Unset means that no period was given, which the vectors here can express just by being empty.
  std::optional<TimePeriodOption> TimeFilter;
  std::vector<std::string> HostnameFilter;
  std::vector<std::string> AuditUserFilter;
};

}  // namespace velk::entity
