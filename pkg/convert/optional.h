#pragma once
// Presence wrappers: an absent entity value leaves the contract field absent, a given one (even
// empty or zero) is sent inside its wrapper.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/torv/common/filter.pb.h"

namespace velk::convert {

std::unique_ptr<zel::common::OptionalString> EntityOptionalString2Proto(const std::optional<std::string>& v);
std::unique_ptr<zel::common::OptionalNumber> EntityOptionalNumber2Proto(const std::optional<int64_t>& v);
std::unique_ptr<zel::common::OptionalNumber> EntityOptionalInt2Proto(const std::optional<int32_t>& v);
std::unique_ptr<zel::common::OptionalBool> EntityOptionalBool2Proto(const std::optional<bool>& v);
std::unique_ptr<zel::common::OptionalStringArray> EntityOptionalStringArray2Proto(
    const std::optional<std::vector<std::string>>& v);

// Hands a wrapper (or nothing) to a message's set_allocated_<field>.
template <typename Setter, typename Wrapper>
void SetWrapped(Setter&& set_allocated, std::unique_ptr<Wrapper> w) {
  if (w) set_allocated(w.release());
}

}  // namespace velk::convert
