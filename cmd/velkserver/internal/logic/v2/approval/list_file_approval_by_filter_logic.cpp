/*
 * Answers one page of file approvals that match an optional filter. The approval service returns
 * the page paired with the total, and the entities are converted before the reply is filled in.
 */
#include "cmd/velkserver/internal/logic/v2/approval/list_file_approval_by_filter_logic.h"

#include "cmd/velkserver/internal/convert/approval.h"
#include "cmd/velkserver/internal/svc/storage_services.h"
#include "pkg/entity/error_code.h"
#include "pkg/service/storage/approval_management_service.h"

namespace velk::logic::approval {

// "count" is the page's size and "total" every match, as in every other list.
Answer<types::ListFileApprovalByFilterResponse> ListFileApprovalByFilterLogic::ListFileApprovalByFilter(
    const types::ListFileApprovalByFilterRequest& req) {
  auto log = MethodLogger("ListFileApprovalByFilter", req);
  log.Info("ListFileApprovalByFilter do ListFileApprovalByFilter...");
  auto* approvals = svcCtx.Storage->ApprovalManagementService.get();
  if (approvals == nullptr) return Fail(entity::ServerInternalError);
  // An absent filter reaches the converter as null, and offset and limit are passed on exactly as
  // the request gives them.
  auto listed = approvals->ListApprovalsByFilter(
      ctx, apiconvert::ProtoFileApprovalFilter2Entity(req.filter ? &*req.filter : nullptr),
      entity::Paging{.Offset = req.paging.offset, .Limit = req.paging.limit});
  if (!listed) {
    Error("[ListFileApprovalByFilter] do ApprovalManagementService.ListApprovalsByFilter failed, err:" +
          listed.error().Text());
    return Fail(listed.error());
  }
  types::ListFileApprovalByFilterResponse resp;
  resp.approvals = apiconvert::Entity2ProtoApprovals(listed->first);
  // Counted from the converted page, while the total is the second half of the service's pair: 25
  // matches with offset 20 and limit 10 would give count 5 and total 25.
  resp.count = static_cast<int64_t>(resp.approvals.size());
  resp.total = listed->second;
  log.Info("ListFileApprovalByFilter do ListFileApprovalByFilter success");
  return resp;
}

}  // namespace velk::logic::approval
