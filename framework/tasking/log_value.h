/*
 * Chooses at compile time how a value becomes a logger::Value, trying the cases in a fixed order
 * that ends with an empty group. Pointers are followed recursively, so a shared pointer to a
 * record shows as that record, and a null one gives a default Value.
 */
#pragma once
// How a request or response of any type shows in a log record: values that render themselves
// do so, scalars and texts are written as such, and a record without a log form is {}.
#include <any>
#include <chrono>
#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/errors/error.h"
#include "framework/logger/logger.h"

namespace velk::framework::tasking {

// The specializations match exact types only, so T must come without const or reference, as
// ToLogValue deduces it.
template <class T>
struct IsSmartPointer : std::false_type {};
template <class T>
struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {};
template <class T, class D>
struct IsSmartPointer<std::unique_ptr<T, D>> : std::true_type {};

template <class T>
struct IsDuration : std::false_type {};
template <class Rep, class Period>
struct IsDuration<std::chrono::duration<Rep, Period>> : std::true_type {};

template <class T>
logger::Value ToLogValue(const T& v) {
  // Tested first, so a type's own form wins over a conversion to text it may also have.
  if constexpr (requires { { v.LogValue() } -> std::convertible_to<logger::Value>; }) {
    return v.LogValue();
  } else if constexpr (IsSmartPointer<T>::value || std::is_pointer_v<T>) {
    return v ? ToLogValue(*v) : logger::Value();
  } else if constexpr (std::is_same_v<T, bool>) {
    // Must precede the integral cases: bool is an unsigned integral type and would otherwise be
    // logged as a number.
    return logger::Value::Bool(v);
  } else if constexpr (std::is_enum_v<T>) {
    return logger::Value::Int(static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return logger::Value::Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    return logger::Value::Uint(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    return logger::Value::Float(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return logger::Value::Str(std::string(std::string_view(v)));
  } else if constexpr (std::is_same_v<T, errors::Error>) {
    return logger::Value::Str(v.Text());
  } else if constexpr (IsDuration<T>::value) {
    return logger::Value::Dur(std::chrono::duration_cast<std::chrono::nanoseconds>(v));
  } else {
    return logger::Value::Group({});
  }
}

}  // namespace velk::framework::tasking
