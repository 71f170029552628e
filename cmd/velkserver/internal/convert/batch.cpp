/*
 * Turns error chains and batch outcomes into API records, where an empty optional means there is
 * nothing to report. EntityBatchError2API passes each collected error through
 * EntityError2ApiErrorMessage, so single and batched failures get their code and texts by the same
 * rules.
 */
#include "cmd/velkserver/internal/convert/batch.h"

#include "framework/errcode/error_code.h"
#include "pkg/entity/error_code.h"

namespace velk::apiconvert {

std::optional<types::ErrorMessage> EntityError2ApiErrorMessage(const Context& ctx, const Error& err) {
  if (!err) return std::nullopt;
  // Only the success code standing alone means "no failure"; inside a chain it is reported.
  if (const auto* self = err.As<ErrorCode>(); self != nullptr && *self == entity::Succeed && err.Unwrap().empty()) {
    return std::nullopt;
  }
  const ErrorCode code = AsOrDefault(err, entity::ServerInternalError);
  types::ErrorMessage out;
  out.code = code.Code();
  out.message = code.Text();
  out.friendly_message = code.Localized().LocalizedTextOfContext(ctx);
  return out;
}

std::optional<types::CommonBatchResponse> EntityBatchError2API(const Context& ctx, const entity::BatchResp* batch) {
  if (batch == nullptr || !batch->HasError()) return std::nullopt;
  types::CommonBatchResponse out;
  out.total = batch->Total();
  out.success = batch->Success();
  for (auto& [key, err] : batch->Errors()) {
    // An entry holding only the bare success code converts to nothing and is skipped, so the list
    // can be shorter than batch->Errors().
    if (auto msg = EntityError2ApiErrorMessage(ctx, err)) {
      out.errors.push_back(types::ErrorResponse{key, std::move(*msg)});
    }
  }
  return out;
}

}  // namespace velk::apiconvert
