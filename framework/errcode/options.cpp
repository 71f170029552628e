/*
 * Builds setters that each capture one value, and runs them in order on an options record.
 */
#include "framework/errcode/options.h"

namespace velk::framework::errcode {

Options& Options::Apply(const std::vector<Option>& opts) {
  // Calling an empty std::function would throw std::bad_function_call, so such options are
  // skipped.
  for (const auto& o : opts)
    if (o) o(*this);
  return *this;
}

Option WithLocalizedText(std::string text) {
  return [text = std::move(text)](Options& o) { o.localized_text = text; };
}

Option WithRawError(std::string text) {
  return [text = std::move(text)](Options& o) { o.raw_error = text; };
}

Option WithServerInternalErrorCode(int64_t code) {
  return [code](Options& o) { o.internal_code = code; };
}

}  // namespace velk::framework::errcode
