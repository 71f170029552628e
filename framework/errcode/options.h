#pragma once
// The options record a remote-invocation error is built from. Options apply in the order given,
// so a later option for the same field wins.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace velk::framework::errcode {

struct Options {
  std::string localized_text;  // empty when unset
  std::string raw_error;       // empty when unset
  int64_t internal_code = 0;   // 0 when unset

  Options& Apply(const std::vector<std::function<void(Options&)>>& opts);
};

using Option = std::function<void(Options&)>;

Option WithLocalizedText(std::string text);
Option WithRawError(std::string text);
Option WithServerInternalErrorCode(int64_t code);

}  // namespace velk::framework::errcode
