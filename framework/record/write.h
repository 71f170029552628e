#pragma once
// Writing a record as JSON by its table: members in declaration order, scalars through the shared
// JSON scalar writers, instants as RFC 3339 in the zone they carry, durations as whole
// nanoseconds, enums as their number. The log form is the same text with every member declared
// Redact() masked.
#include <chrono>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/record/field.h"
#include "framework/utils/text.h"
#include "framework/utils/time.h"

// Only named here: the units that build or read trees include <boost/json/value.hpp> themselves.
namespace boost::json {
class array;
class object;
class value;
}  // namespace boost::json

namespace velk::framework::record {

// A free JSON value, written with the same scalar writers (object members in their order).
void AppendJsonValue(std::string& out, const boost::json::value& v);

namespace detail {
bool IsJsonNull(const boost::json::value& v);
}  // namespace detail

inline constexpr std::string_view kRedacted = "\"******\"";

namespace detail {

template <class M>
bool IsEmpty(const M& m) {
  if constexpr (std::is_same_v<M, boost::json::value>) {
    return IsJsonNull(m);
  } else if constexpr (std::is_same_v<M, std::string> || IsVector<M> || IsStringMap<M>) {
    return m.empty();
  } else if constexpr (IsOptional<M>) {
    return !m.has_value();
  } else if constexpr (std::is_arithmetic_v<M> || std::is_enum_v<M>) {
    return m == M{};
  } else if constexpr (IsDuration<M>) {
    return m.count() == 0;
  } else {
    return false;  // instants and records are always written
  }
}

template <bool Log, class M>
void WriteValue(std::string& out, const M& m);

template <bool Log, class T>
void WriteMembers(std::string& out, const T& r, bool& first);

template <bool Log, class T, class F>
void WriteField(std::string& out, const T& owner, const F& f, bool& first) {
  using M = typename F::Member;
  const M& m = owner.*(f.member);
  if (f.Has(kInline)) {
    if constexpr (Record<M>) WriteMembers<Log>(out, m, first);
    return;
  }
  if (f.Has(kOmitEmpty) && IsEmpty(m)) return;
  if (!first) out.push_back(',');
  first = false;
  if (f.Has(kPlainKey)) {
    out.push_back('"');
    out.append(f.key);
    out.push_back('"');
  } else {
    utils::AppendJsonString(out, f.key);
  }
  out.push_back(':');
  if constexpr (Log) {
    if (f.Has(kRedact) && !IsEmpty(m)) {
      out.append(kRedacted);
      return;
    }
  }
  if constexpr (IsVector<M> || IsStringMap<M>) {
    if (f.Has(kNullable) && m.empty()) {
      out.append("null");
      return;
    }
  }
  WriteValue<Log>(out, m);
}

template <bool Log, class T>
void WriteMembers(std::string& out, const T& r, bool& first) {
  ApplyFields([&](const auto&... f) { (WriteField<Log>(out, r, f, first), ...); }, FieldsOf<T>());
}

template <bool Log, class M>
void WriteValue(std::string& out, const M& m) {
  if constexpr (std::is_same_v<M, boost::json::value>) {
    AppendJsonValue(out, m);
  } else if constexpr (std::is_same_v<M, std::string>) {
    utils::AppendJsonString(out, m);
  } else if constexpr (std::is_same_v<M, bool>) {
    out.append(m ? "true" : "false");
  } else if constexpr (std::is_enum_v<M>) {
    WriteValue<Log>(out, static_cast<std::underlying_type_t<M>>(m));
  } else if constexpr (IsInteger<M> && std::is_signed_v<M>) {
    utils::AppendJsonInt(out, static_cast<int64_t>(m));
  } else if constexpr (IsInteger<M>) {
    utils::AppendJsonUint(out, static_cast<uint64_t>(m));
  } else if constexpr (std::is_same_v<M, float>) {
    utils::AppendJsonFloat(out, m);
  } else if constexpr (std::is_floating_point_v<M>) {
    utils::AppendJsonDouble(out, static_cast<double>(m));
  } else if constexpr (IsDuration<M>) {
    utils::AppendJsonInt(out, std::chrono::duration_cast<std::chrono::nanoseconds>(m).count());
  } else if constexpr (std::is_same_v<M, utils::Time>) {
    utils::AppendJsonString(out, m.FormatRFC3339Nano());
  } else if constexpr (IsOptional<M>) {
    if (m.has_value()) {
      WriteValue<Log>(out, *m);
    } else {
      out.append("null");
    }
  } else if constexpr (IsVector<M>) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : m) {
      if (!first) out.push_back(',');
      first = false;
      WriteValue<Log>(out, static_cast<const typename M::value_type&>(e));
    }
    out.push_back(']');
  } else if constexpr (IsStringMap<M>) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : m) {
      if (!first) out.push_back(',');
      first = false;
      utils::AppendJsonString(out, k);
      out.push_back(':');
      WriteValue<Log>(out, e);
    }
    out.push_back('}');
  } else if constexpr (Record<M>) {
    out.push_back('{');
    bool first = true;
    WriteMembers<Log>(out, m, first);
    out.push_back('}');
  } else {
    static_assert(sizeof(M) == 0, "member type has no JSON form");
  }
}

}  // namespace detail

// Appends the JSON text of `v` (a record, or any member type).
template <class T>
void AppendJson(std::string& out, const T& v) {
  detail::WriteValue<false>(out, v);
}

template <class T>
std::string ToJson(const T& v) {
  std::string out;
  detail::WriteValue<false>(out, v);
  return out;
}

// The JSON text for logs: members declared Redact() are written as "******" unless empty.
template <class T>
void AppendLogJson(std::string& out, const T& v) {
  detail::WriteValue<true>(out, v);
}

template <class T>
std::string ToLogJson(const T& v) {
  std::string out;
  detail::WriteValue<true>(out, v);
  return out;
}

}  // namespace velk::framework::record
