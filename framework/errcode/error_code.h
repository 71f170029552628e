#pragma once
// Coded errors: a signed number that is itself an error value, with its texts looked up in one
// process-wide dictionary of message constructors.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "framework/errors/error.h"
#include "framework/i18n/localized_text.h"

namespace velk::framework::errcode {

class ErrorCode {
 public:
  constexpr ErrorCode() = default;
  constexpr ErrorCode(int64_t code) : code_(code) {}  // NOLINT: a code is its number

  constexpr int64_t Code() const { return code_; }
  constexpr bool operator==(const ErrorCode&) const = default;

  // The dictionary's text for the code; "ServerInternalErrorWithSubCode" with the number when
  // the code has no entry. Built anew on every call.
  i18n::LocalizedText Localized() const;
  // The English text, whatever the request language.
  std::string Text() const;

  // The code as an error value; Error::Is(code) finds it anywhere in a chain.
  Error Err() const { return Error::Of(*this); }
  operator Error() const { return Err(); }  // NOLINT: lets `return Fail(code)` read naturally

 private:
  int64_t code_ = 0;
};

// A message constructor: a new text on every call.
using Dictionary = std::function<i18n::LocalizedText()>;

// The framework's own codes.
inline constexpr ErrorCode Succeed{10000};
inline constexpr ErrorCode ServerInternalError{10001};
inline constexpr ErrorCode DatabaseOperationError{10002};
inline constexpr ErrorCode NoAccessPermissionError{10003};
inline constexpr ErrorCode UnimplementedMethodError{10004};
inline constexpr ErrorCode FileAccessError{10005};
inline constexpr ErrorCode FileWriteError{10006};

// (Re)creates the dictionary holding only the framework's codes 10000-10006.
void InitErrCodeDictionary();
// Binds a code to its constructor, replacing an earlier entry. Initialisation only.
void RegisterErrCodeDictionary(ErrorCode code, Dictionary constructor);

// The first ErrorCode met in the chain (the error itself, then what it wraps, depth first in
// wrapping order); else the first default; else ServerInternalError (10001).
ErrorCode AsOrDefault(const Error& err, std::initializer_list<ErrorCode> defaults = {});
inline ErrorCode AsOrDefault(const Error& err, ErrorCode fallback) { return AsOrDefault(err, {fallback}); }

}  // namespace velk::framework::errcode

namespace velk {
using framework::errcode::AsOrDefault;
using framework::errcode::ErrorCode;
}  // namespace velk
