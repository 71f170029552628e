#pragma once
// Binding a tree (boost::json::value, whatever the source format) into a record by its table.
//
// Present members are converted to their declared type and checked against their rules; absent
// ones take their default, their zero value when optional, or fail when required. A required
// nested record whose members may all be left out is itself bound, when absent, as an empty
// object. Keys the table does not declare are ignored. Binding stops at the first fault and
// reports it as a BindError: the key path and the kind of fault, never the value.
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <memory>

#include "framework/record/field.h"
#include "framework/utils/time.h"

// Only named here: the units that build or read trees include <boost/json/value.hpp> themselves.
namespace boost::json {
class array;
class object;
class value;
}  // namespace boost::json

namespace velk::framework::record {

struct BindOptions {
  // Keys found without regard to ASCII case (an exact match wins over another spelling).
  bool case_insensitive = false;
  // A text value may stand for a number or a boolean ("8080", "true"), as in YAML scalars and
  // query strings.
  bool text_scalars = false;
};

enum class Fault {
  kMissing,         // a required member is absent
  kMissingSection,  // a required nested record holding required members is absent
  kType,            // the value is not of the declared type (or its text does not parse as it)
  kOverflow,        // a number does not fit the declared width or sign
  kOption,          // not one of the allowed values
  kRange,           // outside the numeric bounds
};

struct BindError {
  Fault fault = Fault::kType;
  // Declared keys joined by dots, list positions as [i]: "dependent-service.krb5-grpc.name".
  std::string path;
  // kType/kOverflow: the expected type ("uint16", "duration", "object"); kOption: the allowed
  // values "[a b]"; kRange: the bounds as declared.
  std::string detail;

  // "field %q is not set", "%q is not set", "type mismatch for field %q, expected %s", ...
  std::string Text() const;
  bool operator==(const BindError&) const = default;
};

namespace detail {

struct Ctx {
  BindOptions opt;
  BindError err;
  bool from_text = false;  // binding a default text: texts stand for every scalar

  bool TextScalars() const { return opt.text_scalars || from_text; }
  bool Fail(Fault f, std::string detail) {
    err = BindError{f, std::string(), std::move(detail)};
    return false;
  }
  bool FailKey(std::string_view key);            // prepends "key." to the error path
  bool FailIndex(std::size_t index);             // prepends "[i]"
};

const boost::json::value* Find(const boost::json::object& o, std::string_view key, bool case_insensitive);

// The few tree operations the binding templates need, kept out of line so that the units that
// bind do not compile the whole tree type.
bool IsNull(const boost::json::value& v);
const boost::json::object* IfObject(const boost::json::value& v);
const boost::json::array* IfArray(const boost::json::value& v);
std::size_t Size(const boost::json::array& a);
const boost::json::value& At(const boost::json::array& a, std::size_t i);
std::size_t Size(const boost::json::object& o);
std::string_view KeyAt(const boost::json::object& o, std::size_t i);
const boost::json::value& ValueAt(const boost::json::object& o, std::size_t i);
const boost::json::object& EmptyObject();

// A text value, for binding a default text as if the input had held it.
class TextValue {
 public:
  explicit TextValue(std::string_view text);
  ~TextValue();
  TextValue(const TextValue&) = delete;
  TextValue& operator=(const TextValue&) = delete;
  const boost::json::value& get() const { return *v_; }

 private:
  std::unique_ptr<boost::json::value> v_;
};

bool BindString(const boost::json::value& v, std::string& out, Ctx& c);
bool BindBool(const boost::json::value& v, bool& out, Ctx& c);
bool BindSigned(const boost::json::value& v, int64_t lo, int64_t hi, std::string_view type, int64_t& out, Ctx& c);
bool BindUnsigned(const boost::json::value& v, uint64_t hi, std::string_view type, uint64_t& out, Ctx& c);
bool BindDouble(const boost::json::value& v, bool single, double& out, Ctx& c);
bool BindNanoseconds(const boost::json::value& v, int64_t& out, Ctx& c);
bool BindTime(const boost::json::value& v, utils::Time& out, Ctx& c);

// The decimal or literal text an option is compared with.
std::string OptionText(const std::string& v);
std::string OptionText(bool v);
std::string OptionText(int64_t v);
std::string OptionText(uint64_t v);
std::string OptionText(double v);
std::string OptionList(const std::string_view* options, std::size_t n);

template <class M>
constexpr std::string_view IntegerName() {
  constexpr bool s = std::is_signed_v<M>;
  switch (sizeof(M)) {
    case 1: return s ? "int8" : "uint8";
    case 2: return s ? "int16" : "uint16";
    case 4: return s ? "int32" : "uint32";
    default: return s ? "int64" : "uint64";
  }
}

template <class M>
bool BindValue(const boost::json::value& v, M& out, Ctx& c);

template <class T>
bool BindObject(const boost::json::object& o, T& out, Ctx& c);

template <class M>
bool BindDefault(std::string_view text, M& out, Ctx& c) {
  const TextValue text_value(text);
  const boost::json::value& v = text_value.get();
  bool saved = c.from_text;
  c.from_text = true;
  bool ok;
  if constexpr (IsVector<M>) {
    out.clear();
    typename M::value_type e{};
    ok = BindValue(v, e, c);
    if (ok) out.push_back(std::move(e));
  } else {
    ok = BindValue(v, out, c);
  }
  c.from_text = saved;
  return ok;
}

template <class F, class E>
bool CheckElement(const F& f, const E& e, Ctx& c) {
  if constexpr (F::kOptionCount > 0) {
    std::string text;
    if constexpr (std::is_same_v<E, std::string>) {
      text = OptionText(e);
    } else if constexpr (std::is_same_v<E, bool>) {
      text = OptionText(e);
    } else if constexpr (std::is_enum_v<E>) {
      text = OptionText(static_cast<int64_t>(e));
    } else if constexpr (std::is_floating_point_v<E>) {
      text = OptionText(static_cast<double>(e));
    } else if constexpr (std::is_signed_v<E>) {
      text = OptionText(static_cast<int64_t>(e));
    } else {
      text = OptionText(static_cast<uint64_t>(e));
    }
    bool found = false;
    for (std::string_view o : f.options) found = found || o == text;
    if (!found) return c.Fail(Fault::kOption, OptionList(f.options.data(), f.options.size()));
  }
  if constexpr (std::is_arithmetic_v<E> && !std::is_same_v<E, bool>) {
    if (f.range.set && !f.range.Contains(static_cast<long double>(e))) {
      return c.Fail(Fault::kRange, std::string(f.range.text));
    }
  }
  return true;
}

template <class F, class M>
bool CheckRules(const F& f, const M& m, Ctx& c) {
  if constexpr (IsOptional<M>) {
    return !m.has_value() || CheckRules(f, *m, c);
  } else if constexpr (IsVector<M>) {
    for (std::size_t i = 0; i < m.size(); ++i) {
      if (!CheckRules(f, static_cast<const typename M::value_type&>(m[i]), c)) return c.FailIndex(i);
    }
    return true;
  } else if constexpr (TextComparable<M>) {
    return CheckElement(f, m, c);
  } else {
    return true;
  }
}

template <class F>
constexpr bool HasChecks(const F& f) {
  return F::kOptionCount > 0 || f.range.set;
}

template <class T, class F>
bool BindField(const boost::json::object& o, T& owner, const F& f, Ctx& c) {
  using M = typename F::Member;
  M& m = owner.*(f.member);
  if (f.Has(kInline)) {
    if constexpr (Record<M>) {
      return BindObject(o, m, c);
    } else {
      return true;
    }
  }
  const boost::json::value* v = Find(o, f.key, c.opt.case_insensitive);
  if (v != nullptr && IsNull(*v)) v = nullptr;
  if (v == nullptr) {
    if (f.Has(kHasDefault)) {
      if constexpr (!Record<Element<M>> && !IsStringMap<M>) {
        if (!BindDefault(f.default_text, m, c)) return c.FailKey(f.key);
        if (HasChecks(f) && !CheckRules(f, m, c)) return c.FailKey(f.key);
      }
      return true;
    }
    if constexpr (IsOptional<M>) {
      if (f.Has(kRequired)) {
        c.Fail(Fault::kMissing, std::string());
        return c.FailKey(f.key);
      }
      m.reset();
      return true;
    } else {
      if (f.Has(kOptional)) {
        m = M{};
        return true;
      }
      if constexpr (Record<M>) {
        if constexpr (CanBeAbsent<M>()) {
          m = M{};
          if (!BindObject(EmptyObject(), m, c)) return c.FailKey(f.key);
          return true;
        } else {
          c.Fail(Fault::kMissingSection, std::string());
          return c.FailKey(f.key);
        }
      } else {
        c.Fail(Fault::kMissing, std::string());
        return c.FailKey(f.key);
      }
    }
  }
  if (!BindValue(*v, m, c)) return c.FailKey(f.key);
  if (HasChecks(f) && !CheckRules(f, m, c)) return c.FailKey(f.key);
  return true;
}

template <class T>
bool BindObject(const boost::json::object& o, T& out, Ctx& c) {
  return ApplyFields([&](const auto&... f) { return (BindField(o, out, f, c) && ...); }, FieldsOf<T>());
}

template <class M>
bool BindValue(const boost::json::value& v, M& out, Ctx& c) {
  if constexpr (std::is_same_v<M, boost::json::value>) {
    out = v;
    return true;
  } else if constexpr (std::is_same_v<M, std::string>) {
    return BindString(v, out, c);
  } else if constexpr (std::is_same_v<M, bool>) {
    return BindBool(v, out, c);
  } else if constexpr (std::is_enum_v<M>) {
    std::underlying_type_t<M> raw{};
    if (!BindValue(v, raw, c)) {
      if (c.err.fault == Fault::kType) c.err.detail = "integer";
      return false;
    }
    out = static_cast<M>(raw);
    return true;
  } else if constexpr (IsInteger<M> && std::is_signed_v<M>) {
    int64_t x = 0;
    if (!BindSigned(v, std::numeric_limits<M>::min(), std::numeric_limits<M>::max(), IntegerName<M>(), x, c)) {
      return false;
    }
    out = static_cast<M>(x);
    return true;
  } else if constexpr (IsInteger<M>) {
    uint64_t x = 0;
    if (!BindUnsigned(v, std::numeric_limits<M>::max(), IntegerName<M>(), x, c)) return false;
    out = static_cast<M>(x);
    return true;
  } else if constexpr (std::is_floating_point_v<M>) {
    double x = 0;
    if (!BindDouble(v, std::is_same_v<M, float>, x, c)) return false;
    out = static_cast<M>(x);
    return true;
  } else if constexpr (IsDuration<M>) {
    int64_t ns = 0;
    if (!BindNanoseconds(v, ns, c)) return false;
    out = std::chrono::duration_cast<M>(std::chrono::nanoseconds(ns));
    return true;
  } else if constexpr (std::is_same_v<M, utils::Time>) {
    return BindTime(v, out, c);
  } else if constexpr (IsOptional<M>) {
    if (IsNull(v)) {
      out.reset();
      return true;
    }
    if (!out.has_value()) out.emplace();
    return BindValue(v, *out, c);
  } else if constexpr (IsVector<M>) {
    const boost::json::array* a = IfArray(v);
    if (a == nullptr) return c.Fail(Fault::kType, "array");
    out.clear();
    const std::size_t n = Size(*a);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      typename M::value_type e{};
      const boost::json::value& ev = At(*a, i);
      if (!IsNull(ev) && !BindValue(ev, e, c)) return c.FailIndex(i);
      out.push_back(std::move(e));
    }
    return true;
  } else if constexpr (IsStringMap<M>) {
    const boost::json::object* o = IfObject(v);
    if (o == nullptr) return c.Fail(Fault::kType, "object");
    out.clear();
    for (std::size_t i = 0, n = Size(*o); i < n; ++i) {
      typename M::mapped_type e{};
      const std::string_view key = KeyAt(*o, i);
      const boost::json::value& ev = ValueAt(*o, i);
      if (!IsNull(ev) && !BindValue(ev, e, c)) return c.FailKey(key);
      out.insert_or_assign(std::string(key), std::move(e));
    }
    return true;
  } else if constexpr (Record<M>) {
    const boost::json::object* o = IfObject(v);
    if (o == nullptr) return c.Fail(Fault::kType, "object");
    return BindObject(*o, out, c);
  } else {
    static_assert(sizeof(M) == 0, "member type has no binding");
    return false;
  }
}

}  // namespace detail

// Binds `v` into `out`. A null or absent root is bound as an empty object.
template <Record T>
std::expected<void, BindError> BindInto(const boost::json::value& v, T& out, BindOptions opt = {}) {
  detail::Ctx c{opt, {}, false};
  const boost::json::object* o = detail::IsNull(v) ? &detail::EmptyObject() : detail::IfObject(v);
  if (o == nullptr) return std::unexpected(BindError{Fault::kType, std::string(), "object"});
  if (!detail::BindObject(*o, out, c)) return std::unexpected(std::move(c.err));
  return {};
}

template <Record T>
std::expected<T, BindError> Bind(const boost::json::value& v, BindOptions opt = {}) {
  T out{};
  if (auto r = BindInto(v, out, opt); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace velk::framework::record
