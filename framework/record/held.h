#pragma once
// What a record holds in memory, by its table: its own bytes and what its members hold on the heap
// (texts past the short-text buffer, lists, maps, nested records, trees), so that a caller can
// weigh a bound record against a budget. It follows the standard containers' usual layout; an
// allocator's own overhead is not in it.
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "framework/record/field.h"

namespace boost::json {
class value;
}  // namespace boost::json

namespace velk::framework::record {

namespace detail {

// What a tree value holds beyond its own bytes (tree.cpp).
std::size_t TreeHeldBytes(const boost::json::value& v);

// Bytes a map keeps for each entry beside the entry itself (its node's links and colour).
inline constexpr std::size_t kMapNodeBytes = 32;

template <class M>
std::size_t HeldBytes(const M& m) {
  if constexpr (std::is_same_v<M, std::string>) {
    // Up to 15 characters sit in the string itself.
    return m.capacity() > 15 ? m.capacity() + 1 : 0;
  } else if constexpr (std::is_same_v<M, boost::json::value>) {
    return TreeHeldBytes(m);
  } else if constexpr (IsOptional<M>) {
    return m.has_value() ? HeldBytes(*m) : 0;
  } else if constexpr (IsVector<M>) {
    std::size_t n = m.capacity() * sizeof(typename M::value_type);
    if constexpr (!std::is_arithmetic_v<typename M::value_type> && !std::is_enum_v<typename M::value_type>)
      for (const auto& e : m) n += HeldBytes(e);
    return n;
  } else if constexpr (IsStringMap<M>) {
    std::size_t n = 0;
    for (const auto& entry : m) n += kMapNodeBytes + sizeof(entry) + HeldBytes(entry.first) + HeldBytes(entry.second);
    return n;
  } else if constexpr (Record<M>) {
    return ApplyFields([&](const auto&... f) { return (std::size_t{0} + ... + HeldBytes(m.*(f.member))); },
                       FieldsOf<M>());
  } else {
    return 0;
  }
}

}  // namespace detail

template <Record T>
std::size_t HeldBytes(const T& r) {
  return sizeof(T) + detail::HeldBytes(r);
}

}  // namespace velk::framework::record
