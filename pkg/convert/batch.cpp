/*
 * Turns backend batch failures into per-key results, translating each sub-code through the error
 * table of its domain.
 */
#include "pkg/convert/batch.h"

#include "pkg/entity/error_code.h"

namespace velk::convert {

namespace {
constexpr int32_t kMainServerInternal = 2;
}

ErrorCode BatchFailureCode(const entity::ErrMap& sub_table, const zel::common::ErrorMessage& msg) {
  return entity::TranslateRemoteError(sub_table, kMainServerInternal, msg.sub_code());
}

std::shared_ptr<entity::BatchResp> ProtoMapPbErrorMessage2MapError(const zel::svc::terminal::CommonBatchResponse* resp) {
  if (resp == nullptr) return nullptr;
  auto out = entity::NewBatchResp();
  // A protobuf map has no fixed iteration order, so failures are added in no particular order.
  for (const auto& [key, msg] : resp->error_messages()) {
    out->AddResult(key, BatchFailureCode(entity::TerminalErrMap(), msg));
  }
  return out;
}

// Items without a user id all share the empty key.
std::string TerminalUserFailItemKey(const zel::svc::terminal_user::BatchOperateTerminalUserFailItem& item) {
  if (item.has_id() && item.id().has_user_id()) return item.id().user_id();
  return "";
}

}  // namespace velk::convert
