#pragma once
// Backend batch outcomes turned into the domain's per-key batch result.
#include <memory>

#include "api/torv/svc/terminal/terminal.pb.h"
#include "api/torv/svc/terminal_user/terminaluser.pb.h"
#include "api/torv/svc/user/group.pb.h"
#include "pkg/entity/batch_resp.h"
#include "pkg/entity/error_map.h"

namespace velk::convert {

// Program code of one backend failure: a non-zero sub-code is looked up in `sub_table`; without a
// sub-code every failure is the server-internal code, whatever its main code says.
ErrorCode BatchFailureCode(const entity::ErrMap& sub_table, const zel::common::ErrorMessage& msg);

// One failure per key of `error_messages`; totals and successes of the backend are not read.
std::shared_ptr<entity::BatchResp> ProtoMapPbErrorMessage2MapError(const zel::svc::terminal::CommonBatchResponse* resp);

// Key of one failed terminal-user item: its user id, or "" when it names the user otherwise.
std::string TerminalUserFailItemKey(const zel::svc::terminal_user::BatchOperateTerminalUserFailItem& item);

// Any terminal-user batch response offering fail_items(): one failure per item, in order.
template <typename TerminalUserBatchResponse>
std::shared_ptr<entity::BatchResp> ProtoMapUserPbErrorMessage2MapError(const TerminalUserBatchResponse* resp) {
  if (resp == nullptr) return nullptr;
  auto out = entity::NewBatchResp();
  for (const auto& item : resp->fail_items()) {
    out->AddResult(TerminalUserFailItemKey(item), BatchFailureCode(entity::TerminalUserErrMap(), item.error_detail()));
  }
  return out;
}

// Any response offering groups(): each group name recorded as a success.
template <typename UserGroupsBatchResponse>
std::shared_ptr<entity::BatchResp> ProtoTransaUserGroupResp2BatchResp(const UserGroupsBatchResponse* resp) {
  if (resp == nullptr) return nullptr;
  auto out = entity::NewBatchResp();
  for (const auto& g : resp->groups()) out->AddResult(g.name(), Error{});
  return out;
}

}  // namespace velk::convert
