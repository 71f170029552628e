#pragma once
// Reading a stored JSON document into a record the way the documents were always read: members
// the document lacks (or holds as null) leave the record's field as it was, and members the
// record does not declare are ignored. Only a value of the wrong type fails the read.
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "framework/errors/error.h"
#include "framework/record/bind.h"
#include "framework/record/tree.h"

namespace velk::infra::document {

namespace detail {

namespace rec = framework::record;

template <class M>
bool Read(const boost::json::value& v, M& out, rec::detail::Ctx& c);

template <class T>
bool ReadObject(const boost::json::object& o, T& out, rec::detail::Ctx& c) {
  return rec::ApplyFields(
      [&](const auto&... f) {
        return ([&](const auto& field) {
          auto it = o.find(field.key);
          if (it == o.end() || it->value().is_null()) return true;
          if (!Read(it->value(), out.*(field.member), c)) return c.FailKey(field.key);
          return true;
        }(f) && ...);
      },
      rec::FieldsOf<T>());
}

template <class M>
bool Read(const boost::json::value& v, M& out, rec::detail::Ctx& c) {
  if constexpr (rec::Record<M>) {
    const boost::json::object* o = v.if_object();
    if (o == nullptr) return c.Fail(rec::Fault::kType, "object");
    return ReadObject(*o, out, c);
  } else if constexpr (rec::IsOptional<M>) {
    if (!out.has_value()) out.emplace();
    return Read(v, *out, c);
  } else if constexpr (rec::IsVector<M>) {
    const boost::json::array* a = v.if_array();
    if (a == nullptr) return c.Fail(rec::Fault::kType, "array");
    out.clear();
    out.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
      typename M::value_type e{};
      if (!(*a)[i].is_null() && !Read((*a)[i], e, c)) return c.FailIndex(i);
      out.push_back(std::move(e));
    }
    return true;
  } else {
    return rec::detail::BindValue(v, out, c);
  }
}

}  // namespace detail

// Decodes `text` into `out` (a record, or a plain value such as a number).
template <class T>
Status Decode(std::string_view text, T& out) {
  auto tree = framework::record::ParseJson(text);
  if (!tree) return Fail(tree.error());
  if (tree->is_null()) return {};  // a literal null changes nothing, as for an absent member
  framework::record::detail::Ctx c{};
  if (!detail::Read(*tree, out, c)) return Fail(Error::New(c.err.Text()));
  return {};
}

}  // namespace velk::infra::document
