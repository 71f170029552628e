#pragma once
// The code under which an API interface is kept as an authorization resource.
#include <string>
#include <string_view>

#include "framework/i18n/text_util.h"

namespace velk::dependent_service::authorization {

// The padded standard Base64 (RFC 4648, '+' and '/') of the whole name, never trimmed: equal
// names give equal codes, and the batch-create reply is keyed by it.
inline std::string ResourceCode(std::string_view api_interface_name) {
  return framework::i18n::Base64Encode(api_interface_name);
}

}  // namespace velk::dependent_service::authorization
