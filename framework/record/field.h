#pragma once
// Declarative field tables: a record names each member once, with its key and its rules, and the
// same table drives binding (JSON, YAML, TOML, query strings), JSON writing and log writing.
//
//   struct Paging {
//     uint64_t offset = 0, limit = 0;
//     static constexpr auto fields = record::Fields(
//         record::Field("offset", &Paging::offset),
//         record::Field("limit", &Paging::limit));
//   };
//
// A record owned by another library gets its table from outside, by specializing record::Table:
//
//   template <> struct velk::framework::record::Table<velk::framework::database::Config> {
//     static constexpr auto fields = record::Fields(...);
//   };
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "framework/utils/time.h"

namespace velk::framework::record {

// Specialize with `static constexpr auto fields = Fields(...)` to give a table to a type that
// cannot carry its own.
template <class T>
struct Table;

template <class T>
concept HasOwnFields = requires { T::fields; };
template <class T>
concept HasTableFields = requires { Table<T>::fields; };
template <class T>
concept Record = HasOwnFields<T> || HasTableFields<T>;

template <class T>
constexpr const auto& FieldsOf() {
  if constexpr (HasTableFields<T>) {
    return Table<T>::fields;
  } else {
    return T::fields;
  }
}

// ---- member type families -----------------------------------------------------------------

template <class T>
struct IsOptionalT : std::false_type {};
template <class T>
struct IsOptionalT<std::optional<T>> : std::true_type {};
template <class T>
concept IsOptional = IsOptionalT<T>::value;

template <class T>
struct IsVectorT : std::false_type {};
template <class T, class A>
struct IsVectorT<std::vector<T, A>> : std::true_type {};
template <class T>
concept IsVector = IsVectorT<T>::value;

template <class T>
struct IsMapT : std::false_type {};
template <class V, class C, class A>
struct IsMapT<std::map<std::string, V, C, A>> : std::true_type {};
template <class T>
concept IsStringMap = IsMapT<T>::value;

template <class T>
struct IsDurationT : std::false_type {};
template <class R, class P>
struct IsDurationT<std::chrono::duration<R, P>> : std::true_type {};
template <class T>
concept IsDuration = IsDurationT<T>::value;

template <class T>
concept IsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// The element a rule applies to: optionals and lists are looked through.
template <class T>
struct ElementOf {
  using type = T;
};
template <class T>
struct ElementOf<std::optional<T>> : ElementOf<T> {};
template <class T, class A>
struct ElementOf<std::vector<T, A>> : ElementOf<T> {};
template <class T>
using Element = typename ElementOf<T>::type;

template <class T>
concept TextComparable = std::is_same_v<T, std::string> || std::is_arithmetic_v<T> || std::is_enum_v<T>;

// ---- rules ----------------------------------------------------------------------------------

enum Flag : uint32_t {
  kOptional = 1u << 0,    // may be absent: takes the zero value (or its default)
  kHasDefault = 1u << 1,  // absent: bound from the default text
  kNullable = 1u << 2,    // writing: an empty list or map is written as null
  kOmitEmpty = 1u << 3,   // writing: left out when empty (absent, 0, "", false, no entries)
  kRedact = 1u << 4,      // a secret: masked in the log form
  kInline = 1u << 5,      // a nested record whose members sit beside the owner's own
  kForm = 1u << 6,        // read from the query string (or a form body) instead of the JSON body
  kPlainKey = 1u << 7,    // the key needs no escaping when written
  kRequired = 1u << 8,    // an optional member that a JSON body must still hold, not null
};

// Numeric bounds written "[a:b]", "[a:b)", "(a:b]" or "(a:b)"; a bound may be left empty.
struct NumericRange {
  bool set = false;
  bool has_lo = false, has_hi = false;
  bool lo_inclusive = true, hi_inclusive = true;
  long double lo = 0, hi = 0;
  std::string_view text;

  bool Contains(long double v) const {
    if (has_lo && (lo_inclusive ? v < lo : v <= lo)) return false;
    if (has_hi && (hi_inclusive ? v > hi : v >= hi)) return false;
    return true;
  }
};

namespace detail {

constexpr std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Evaluated while the table is built, so a malformed bound stops the compilation.
constexpr long double ParseBound(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) throw std::invalid_argument("range bound without digits");
  long double v = 0, scale = 1;
  bool fraction = false, digits = false;
  for (char ch : s) {
    if (ch == '.' && !fraction) {
      fraction = true;
    } else if (ch >= '0' && ch <= '9') {
      digits = true;
      if (fraction) {
        scale /= 10;
        v += (ch - '0') * scale;
      } else {
        v = v * 10 + (ch - '0');
      }
    } else {
      throw std::invalid_argument("range bound is not a number");
    }
  }
  if (!digits) throw std::invalid_argument("range bound without digits");
  return neg ? -v : v;
}

constexpr NumericRange ParseRange(std::string_view text) {
  NumericRange r;
  r.text = text;
  std::string_view s = Trim(text);
  if (s.size() < 3) throw std::invalid_argument("range too short");
  if (s.front() != '[' && s.front() != '(') throw std::invalid_argument("range must open with [ or (");
  if (s.back() != ']' && s.back() != ')') throw std::invalid_argument("range must close with ] or )");
  r.lo_inclusive = s.front() == '[';
  r.hi_inclusive = s.back() == ']';
  s = s.substr(1, s.size() - 2);
  auto colon = s.find(':');
  if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos) {
    throw std::invalid_argument("range needs exactly one ':'");
  }
  std::string_view lo = Trim(s.substr(0, colon)), hi = Trim(s.substr(colon + 1));
  if (!lo.empty()) {
    r.has_lo = true;
    r.lo = ParseBound(lo);
  }
  if (!hi.empty()) {
    r.has_hi = true;
    r.hi = ParseBound(hi);
  }
  if (r.has_lo && r.has_hi && r.lo > r.hi) throw std::invalid_argument("range lower bound above upper bound");
  r.set = true;
  return r;
}

constexpr bool PlainKey(std::string_view key) {
  for (char ch : key) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
  }
  return true;
}

}  // namespace detail

// One member of a record: its key, where it lives, and its rules. Built by Field() and refined by
// the rule methods, all at compile time.
template <class T, class M, std::size_t N = 0>
struct FieldDef {
  using Owner = T;
  using Member = M;
  static constexpr std::size_t kOptionCount = N;

  std::string_view key;
  M T::*member;
  uint32_t flags = 0;
  std::string_view default_text{};
  std::array<std::string_view, N> options{};
  NumericRange range{};

  // Absent: the zero value (an absent optional section stays empty, without defaults).
  constexpr FieldDef Optional() const { return With(kOptional); }

  // Absent: bound from this text as if the input had held it ("10s", "3306", "true"); for a list
  // the text is its one element.
  constexpr FieldDef Default(std::string_view text) const {
    static_assert(!Record<Element<M>> && !IsStringMap<M>, "records and maps take no default text");
    FieldDef f = With(kHasDefault);
    f.default_text = text;
    return f;
  }

  // The only accepted values, compared by their text (numbers by their decimal text).
  template <class... S>
  constexpr FieldDef<T, M, sizeof...(S)> OneOf(S... values) const {
    static_assert(TextComparable<Element<M>>, "OneOf applies to texts, numbers, booleans and enums");
    static_assert(sizeof...(S) > 0);
    return FieldDef<T, M, sizeof...(S)>{key, member, flags, default_text, {std::string_view(values)...}, range};
  }

  // Numeric bounds: "[a:b]" includes both ends, "[a:b)" leaves out the upper one.
  constexpr FieldDef Range(std::string_view text) const {
    static_assert(std::is_arithmetic_v<Element<M>> && !std::is_same_v<Element<M>, bool>,
                  "Range applies to numbers");
    FieldDef f = *this;
    f.range = detail::ParseRange(text);
    return f;
  }

  // Writing: an empty list or map is written as null (an absent optional always is).
  constexpr FieldDef Nullable() const {
    static_assert(IsVector<M> || IsStringMap<M> || IsOptional<M>, "Nullable applies to lists, maps and optionals");
    return With(kNullable);
  }

  // Binding from JSON: an optional member that must be present and not null all the same. It
  // serves a record that is both a request and an answer, whose answer tells no value (null) from
  // an empty one.
  constexpr FieldDef Required() const {
    static_assert(IsOptional<M>, "Required applies to optionals; other members are required unless Optional");
    return With(kRequired);
  }

  // Writing: left out when absent, 0, "", false, or a list or map without entries. A record
  // member is always written.
  constexpr FieldDef OmitEmpty() const { return With(kOmitEmpty); }

  // The member carries a password, secret or token: the log form masks it.
  constexpr FieldDef Redact() const { return With(kRedact); }

  // Read from the query string (or a form-encoded body) instead of the JSON body.
  constexpr FieldDef Form() const { return With(kForm); }

  constexpr bool Has(uint32_t f) const { return (flags & f) != 0; }

 private:
  constexpr FieldDef With(uint32_t f) const {
    FieldDef c = *this;
    c.flags |= f;
    return c;
  }
};

template <class T, class M>
constexpr FieldDef<T, M> Field(std::string_view key, M T::*member) {
  FieldDef<T, M> f{key, member};
  if (detail::PlainKey(key)) f.flags |= kPlainKey;
  return f;
}

// A nested record whose members are read and written at the owner's level (an embedded record).
template <class T, class M>
constexpr FieldDef<T, M> Inline(M T::*member) {
  FieldDef<T, M> f{std::string_view{}, member};
  f.flags |= kInline;
  return f;
}

namespace detail {
template <std::size_t I, class F>
struct FieldSlot {
  F field;
};
template <class Indices, class... F>
struct FieldSlots;
template <std::size_t... I, class... F>
struct FieldSlots<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {
  template <class Fn>
  constexpr decltype(auto) Apply(Fn&& fn) const {
    return static_cast<Fn&&>(fn)(static_cast<const FieldSlot<I, F>&>(*this).field...);
  }
};
}  // namespace detail

// A record's table: its members in declaration order. A plain aggregate rather than a std::tuple,
// which every record's table would otherwise instantiate in every unit that sees the record.
template <class... F>
struct FieldList : detail::FieldSlots<std::index_sequence_for<F...>, F...> {
  static constexpr std::size_t kSize = sizeof...(F);
};

// Calls fn with every field of the table, in order: fn(field0, field1, ...).
template <class Fn, class... F>
constexpr decltype(auto) ApplyFields(Fn&& fn, const FieldList<F...>& fields) {
  return fields.Apply(static_cast<Fn&&>(fn));
}

template <class... F>
constexpr FieldList<F...> Fields(F... fields) {
  return FieldList<F...>{{{fields}...}};
}

// ---- facts about a table, at compile time ----------------------------------------------------

template <class T>
constexpr bool CanBeAbsent();

template <class F>
constexpr bool FieldCanBeAbsent(const F& f) {
  using M = typename F::Member;
  if (f.Has(kOptional) || f.Has(kHasDefault)) return true;
  if constexpr (IsOptional<M>) {
    return true;
  } else if constexpr (Record<M>) {
    return CanBeAbsent<M>();
  } else {
    return false;
  }
}

// True when every member may be left out (at any depth), so the record as a whole may be.
template <class T>
constexpr bool CanBeAbsent() {
  return ApplyFields([](const auto&... f) { return (FieldCanBeAbsent(f) && ...); }, FieldsOf<T>());
}

// True when the record reads its members from the query string.
template <class T>
constexpr bool UsesForm() {
  return ApplyFields([](const auto&... f) { return (f.Has(kForm) || ...); }, FieldsOf<T>());
}

}  // namespace velk::framework::record

namespace velk {
namespace record = framework::record;
}  // namespace velk
