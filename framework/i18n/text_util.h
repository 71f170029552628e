#pragma once
// String helpers of the localisation layer.
#include <string>
#include <string_view>

namespace velk::framework::i18n {

// "ServerInternalDatabaseOperatorFailed" -> "server internal database operator failed": each
// upper-case byte is lowered and, except at the start, preceded by a blank.
std::string CamelCase2Sentence(std::string_view s);

// Standard Base64 (RFC 4648 alphabet, "=" padding) of the bytes of `s`.
std::string Base64Encode(std::string_view s);

}  // namespace velk::framework::i18n
