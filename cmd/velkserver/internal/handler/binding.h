#pragma once
// Request binding: fills a request record from the request by its field table.
//
// A record of JSON members is bound from the body, which is decoded only when the request
// declares a positive Content-Length or sent a non-empty body in chunks, and its Content-Type
// contains "application/json" in any case, and then only its first 8 MiB; any other request binds
// its JSON members against an empty object. A record of Form() members is bound from the query
// string and, with a form-encoded body (its media type in any case), from the body too; a value given empty counts as absent,
// and texts stand for numbers and booleans.
// What the body is decoded into, and the record bound from it, are held against the server's budget
// for bodies until the handler returns; a decoding that does not fit waits for room, and one that
// cannot fails to bind, and the server refuses the request (503).
// Failures come back as errors whose texts name the key and the fault, never the value.
#include <cstddef>

#include "framework/errors/error.h"
#include "framework/httpserver/server.h"
#include "framework/record/bind.h"
#include "framework/record/held.h"

namespace velk::handler {

namespace hs = framework::httpserver;

// At most this much of a body is decoded.
inline constexpr std::size_t kMaxJsonBody = std::size_t{8} << 20;

// A bind fault as an error value.
Error BindFailure(const framework::record::BindError& e);

// A record type's binding, called by ParseTree: it binds the request's tree into the record and
// tells what the record then holds in memory, or empties the record.
struct RecordBinder {
  std::expected<std::size_t, framework::record::BindError> (*bind)(const boost::json::value&, void*,
                                                                   framework::record::BindOptions);
  void (*clear)(void*);
};
// Builds the request's tree and binds it: the tree is built and read here, so the route units do
// not compile its type. The tree is the body's JSON (null: bind against an empty object), or when
// `form` the object of the query string's (and a form-encoded body's) values: one value is a text,
// a repeated key a list of texts.
Status ParseTree(const hs::Request& r, bool form, const RecordBinder& binder, void* out);

template <framework::record::Record T>
Status Parse(const hs::Request& r, T& out) {
  namespace rec = framework::record;
  static constexpr RecordBinder binder{
      [](const boost::json::value& tree, void* record, rec::BindOptions opt) -> std::expected<std::size_t, rec::BindError> {
        T& bound = *static_cast<T*>(record);
        if (auto st = rec::BindInto(tree, bound, opt); !st) return std::unexpected(std::move(st).error());
        return rec::HeldBytes(bound);
      },
      [](void* record) { *static_cast<T*>(record) = T{}; }};
  return ParseTree(r, rec::UsesForm<T>(), binder, &out);
}

}  // namespace velk::handler
