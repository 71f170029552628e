/*
 * Builds the wrapper messages that let a request tell "not given" from "given as empty or zero".
 * Each converter returns null for an absent value, which SetWrapped relies on to skip the field.
 */
#include "pkg/convert/optional.h"

namespace velk::convert {

std::unique_ptr<zel::common::OptionalString> EntityOptionalString2Proto(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  auto w = std::make_unique<zel::common::OptionalString>();
  w->set_value(*v);
  return w;
}

std::unique_ptr<zel::common::OptionalNumber> EntityOptionalNumber2Proto(const std::optional<int64_t>& v) {
  if (!v) return nullptr;
  auto w = std::make_unique<zel::common::OptionalNumber>();
  w->set_number(*v);
  return w;
}

// Widens to 64 bits and reuses the number converter; the widening keeps the value and sign.
std::unique_ptr<zel::common::OptionalNumber> EntityOptionalInt2Proto(const std::optional<int32_t>& v) {
  if (!v) return nullptr;
  return EntityOptionalNumber2Proto(static_cast<int64_t>(*v));
}

std::unique_ptr<zel::common::OptionalBool> EntityOptionalBool2Proto(const std::optional<bool>& v) {
  if (!v) return nullptr;
  auto w = std::make_unique<zel::common::OptionalBool>();
  w->set_value(*v);
  return w;
}

// A given but empty list yields a wrapper with no values, which differs from the null of an absent
// list.
std::unique_ptr<zel::common::OptionalStringArray> EntityOptionalStringArray2Proto(
    const std::optional<std::vector<std::string>>& v) {
  if (!v) return nullptr;
  auto w = std::make_unique<zel::common::OptionalStringArray>();
  for (const auto& s : *v) w->add_value(s);
  return w;
}

}  // namespace velk::convert
