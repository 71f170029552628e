#pragma once
// A program code and a cause in one error, as "<code text><middle><cause text>", both kept in the
// chain so the code is found and the cause stays inspectable.
#include <string_view>

#include "framework/errcode/error_code.h"
#include "framework/errors/error.h"

namespace velk::infra::storage_detail {

inline Error CodeWrap(ErrorCode code, std::string_view middle, const Error& cause) {
  std::string text = code.Text();
  text += middle;
  text += cause.Text();
  return Error::WithCauses(std::move(text), {code.Err(), cause});
}

}  // namespace velk::infra::storage_detail
