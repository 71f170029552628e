/*
 * Fills the envelope in two steps: ParseError stores the code, then ParseLocale looks up its
 * localized text.
 */
#include "pkg/entity/response.h"

#include "framework/errcode/error_code.h"
#include "pkg/entity/error_code.h"

namespace velk::entity {

CommonResponse& CommonResponse::ParseError(const Error& err) {
  ErrorCode code = err ? AsOrDefault(err, {entity::ServerInternalError}) : entity::Succeed;
  Code = code.Code();
  Message = code.Text();
  return *this;
}

CommonResponse& CommonResponse::ParseLocale(const Context& ctx, const std::vector<std::string>&) {
  // Reads the stored Code, so before ParseError it would describe the initial 0.
  FriendlyMessage = ErrorCode(Code).Localized().LocalizedTextOfContext(ctx);
  return *this;
}

}  // namespace velk::entity
