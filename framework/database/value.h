#pragma once
// Values bound to "?" placeholders and read from result columns, and the destinations a row is
// scanned into.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "framework/errors/error.h"
#include "framework/utils/time.h"

namespace velk::framework::database {

using utils::Time;

// One dynamically typed SQL value. Date-times travel as Time and are written and read in the
// local zone. Text and binary data share the string alternative.
class Value {
 public:
  enum class Kind { Null, Int, Uint, Double, Bool, String, Time };

  Value() = default;  // NULL
  Value(std::nullptr_t) {}
  Value(bool v) : v_(v) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool> &&
             !std::is_same_v<T, char>)
  Value(T v) : v_(static_cast<int64_t>(v)) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  Value(T v) : v_(static_cast<uint64_t>(v)) {}
  template <class E>
    requires std::is_enum_v<E>
  Value(E e) : Value(static_cast<std::underlying_type_t<E>>(e)) {}
  Value(double v) : v_(v) {}
  Value(float v) : v_(static_cast<double>(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(Time t) : v_(t) {}
  template <class T>
  Value(const std::optional<T>& o) : Value(o ? Value(*o) : Value()) {}
  // A reference is bound as the value it refers to; an absent one as NULL.
  template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char>)
  Value(const T* p) : Value(p ? Value(*p) : Value()) {}

  // Makes this a string value, reusing the storage of a string it already holds: a cursor
  // decodes every row into the same values.
  void SetString(std::string_view text) {
    if (auto* held = std::get_if<std::string>(&v_)) {
      held->assign(text.data(), text.size());
    } else {
      v_.emplace<std::string>(text);
    }
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::Null; }
  int64_t AsInt() const { return std::get<int64_t>(v_); }
  uint64_t AsUint() const { return std::get<uint64_t>(v_); }
  double AsDouble() const { return std::get<double>(v_); }
  bool AsBool() const { return std::get<bool>(v_); }
  const std::string& AsString() const { return std::get<std::string>(v_); }
  const Time& AsTime() const { return std::get<Time>(v_); }

  // Go-like type name of the held value ("int64", "string", "time.Time", "<nil>").
  std::string_view TypeName() const;
  // Short text for error messages.
  std::string DebugText() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, int64_t, uint64_t, double, bool, std::string, Time> v_;
};

using Args = std::vector<Value>;

namespace detail {
// Conversions a destination applies to a column value; `type` names the destination in errors.
Status AssignString(const Value& v, std::string& out);
Status AssignSigned(const Value& v, int64_t& out, int bits, std::string_view type);
Status AssignUnsigned(const Value& v, uint64_t& out, int bits, std::string_view type);
Status AssignDouble(const Value& v, double& out, std::string_view type);
Status AssignBool(const Value& v, bool& out);
Status AssignTime(const Value& v, Time& out);
Error NullTo(std::string_view type);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using type = T;
};

template <class T>
constexpr std::string_view IntTypeName() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "int8";
    else if constexpr (sizeof(T) == 2) return "int16";
    else if constexpr (sizeof(T) == 4) return "int32";
    else return "int64";
  } else {
    if constexpr (sizeof(T) == 1) return "uint8";
    else if constexpr (sizeof(T) == 2) return "uint16";
    else if constexpr (sizeof(T) == 4) return "uint32";
    else return "uint64";
  }
}

template <class T>
concept Plain = std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, Time> ||
                std::is_floating_point_v<T> || std::is_integral_v<T> || std::is_enum_v<T> ||
                std::is_same_v<T, Value>;

// Converts a non-NULL value (or any value, for Value itself) into T.
template <Plain T>
Status AssignPlain(const Value& v, T& out) {
  if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return AssignString(v, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return AssignBool(v, out);
  } else if constexpr (std::is_same_v<T, Time>) {
    return AssignTime(v, out);
  } else if constexpr (std::is_floating_point_v<T>) {
    double d = 0;
    auto s = AssignDouble(v, d, sizeof(T) == 4 ? "float32" : "float64");
    if (s) out = static_cast<T>(d);
    return s;
  } else if constexpr (std::is_enum_v<T>) {
    std::underlying_type_t<T> u{};
    auto s = AssignPlain(v, u);
    if (s) out = static_cast<T>(u);
    return s;
  } else if constexpr (std::is_signed_v<T>) {
    int64_t i = 0;
    auto s = AssignSigned(v, i, sizeof(T) * 8, IntTypeName<T>());
    if (s) out = static_cast<T>(i);
    return s;
  } else {
    uint64_t u = 0;
    auto s = AssignUnsigned(v, u, sizeof(T) * 8, IntTypeName<T>());
    if (s) out = static_cast<T>(u);
    return s;
  }
}

template <class T>
constexpr std::string_view PlainTypeName() {
  if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, Time>) return "time.Time";
  else if constexpr (std::is_floating_point_v<T>) return sizeof(T) == 4 ? "float32" : "float64";
  else if constexpr (std::is_enum_v<T>) return IntTypeName<std::underlying_type_t<T>>();
  else if constexpr (std::is_integral_v<T>) return IntTypeName<T>();
  else return "interface {}";
}

template <class T>
Status AssignTo(void* p, const Value& v) {
  T& out = *static_cast<T*>(p);
  if constexpr (IsOptional<T>::value) {
    if (v.IsNull()) {
      out.reset();
      return {};
    }
    typename IsOptional<T>::type inner{};
    auto s = AssignPlain(v, inner);
    if (s) out = std::move(inner);
    return s;
  } else {
    if (v.IsNull() && !std::is_same_v<T, Value>) return Fail(NullTo(PlainTypeName<T>()));
    return AssignPlain(v, out);
  }
}
}  // namespace detail

template <class T>
concept Scannable = detail::Plain<T> || (detail::IsOptional<T>::value && detail::Plain<typename detail::IsOptional<T>::type>);

// Where one column of a row goes. A NULL column needs a std::optional destination (or Value);
// any other destination refuses it, as the nullable holders of the SQL client do.
class Dest {
 public:
  template <Scannable T>
  Dest(T* p) : p_(p), assign_(&detail::AssignTo<T>) {}

  Status Assign(const Value& v) const { return assign_(p_, v); }

 private:
  void* p_;
  Status (*assign_)(void*, const Value&);
};

// A destination addressed by column name.
struct NamedDest {
  std::string_view column;
  Dest dest;
};

}  // namespace velk::framework::database
