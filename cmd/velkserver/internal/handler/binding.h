#pragma once
// Request binding: fills a request record from the request by its field table.
//
// A record of JSON members is bound from the body, which is decoded only when the request
// declares a positive Content-Length or sent a non-empty body in chunks, and its Content-Type
// contains "application/json" in any case, and then only its first 8 MiB; any other request binds
// its JSON members against an empty object. A record of Form() members is bound from the query
// string and, with a form-encoded body, from the body too; a value given empty counts as absent,
// and texts stand for numbers and booleans.
// What the body is decoded into is held against the server's budget for bodies until the handler
// returns; a request whose decoding does not fit fails to bind, and the server refuses it (503).
// Failures come back as errors whose texts name the key and the fault, never the value.
#include <cstddef>

#include "framework/errors/error.h"
#include "framework/httpserver/server.h"
#include "framework/record/bind.h"

namespace velk::handler {

namespace hs = framework::httpserver;

// At most this much of a body is decoded.
inline constexpr std::size_t kMaxJsonBody = std::size_t{8} << 20;

// A bind fault as an error value.
Error BindFailure(const framework::record::BindError& e);

// A record's binder, called with the request's tree, the record and the options.
using Binder = std::expected<void, framework::record::BindError> (*)(const boost::json::value&, void*,
                                                                      framework::record::BindOptions);
// Builds the request's tree and binds it with `bind`: the tree is built and read here, so the
// route units do not compile its type. The tree is the body's JSON (null: bind against an empty
// object), or when `form` the object of the query string's (and a form-encoded body's) values:
// one value is a text, a repeated key a list of texts.
Status ParseTree(const hs::Request& r, bool form, Binder bind, void* out);

template <framework::record::Record T>
Status Parse(const hs::Request& r, T& out) {
  namespace rec = framework::record;
  return ParseTree(
      r, rec::UsesForm<T>(),
      [](const boost::json::value& tree, void* record, rec::BindOptions opt) {
        return rec::BindInto(tree, *static_cast<T*>(record), opt);
      },
      &out);
}

}  // namespace velk::handler
