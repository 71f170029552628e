#pragma once
// Turns the worker names that tasks ran on into worker indexes: workers are spawned in order
// and their names end in a growing base-36 suffix.
#include <algorithm>
#include <string>
#include <vector>

#include "framework/utils/text.h"

namespace velk::testing {

inline std::vector<int> WorkerIndexes(const std::vector<std::string>& names) {
  auto suffix = [](const std::string& s) { return *framework::utils::ParseBase36(s.substr(s.rfind('$') + 1)); };
  auto order = names;
  std::sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) { return suffix(a) < suffix(b); });
  order.erase(std::unique(order.begin(), order.end()), order.end());
  std::vector<int> out;
  for (const auto& n : names) out.push_back(static_cast<int>(std::find(order.begin(), order.end(), n) - order.begin()));
  return out;
}

}  // namespace velk::testing
