#include "cmd/velkserver/internal/handler/binding.h"

#include <boost/json/value.hpp>

#include <boost/url/encoding_opts.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>
#include <charconv>
#include <string>
#include <string_view>

#include "framework/record/tree.h"

namespace velk::handler {

namespace {

bool DeclaresBody(const hs::Request& r) {
  std::string length = r.Header("content-length");
  long long n = 0;
  auto [p, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  return ec == std::errc() && p == length.data() + length.size() && n > 0;
}

// A body sent in chunks, the one transfer coding the server reads, declares no length; it is read
// as the same bytes with a Content-Length would be (none at all as a Content-Length of 0). Asked
// only when no Content-Length declared a body, so that requests with one pay nothing for it.
bool ChunkedBody(const hs::Request& r) { return !r.body.empty() && r.HasHeader("transfer-encoding"); }

bool AddParams(std::string_view text, boost::json::object& out) {
  if (!boost::urls::parse_query(text)) return false;
  boost::urls::encoding_opts opt;
  opt.space_as_plus = true;
  for (auto param : boost::urls::params_view(text, opt)) {
    if (!param.has_value || param.value.empty()) continue;
    boost::json::string value(param.value);
    auto it = out.find(param.key);
    if (it == out.end()) {
      out.emplace(param.key, std::move(value));
    } else if (auto* list = it->value().if_array()) {
      list->emplace_back(std::move(value));
    } else {
      boost::json::array both{it->value(), std::move(value)};
      it->value() = std::move(both);
    }
  }
  return true;
}

// Media types compare without case.
bool TypeContains(const hs::Request& r, std::string_view type) {
  std::string value = r.Header("content-type");
  for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value.find(type) != std::string::npos;
}

}  // namespace

Result<boost::json::value> JsonBodyTree(const hs::Request& r) {
  if (!(DeclaresBody(r) || ChunkedBody(r)) || !TypeContains(r, "application/json")) {
    return boost::json::value(nullptr);
  }
  std::string_view body(r.body);
  return framework::record::ParseJson(body.substr(0, kMaxJsonBody));
}

Result<boost::json::value> FormTree(const hs::Request& r) {
  boost::json::object out;
  // Values of a form body come first, as they would be read before the URL's.
  if (r.Header("content-type").find("application/x-www-form-urlencoded") != std::string::npos &&
      !AddParams(r.body, out)) {
    return Fail("malformed form body");
  }
  if (!AddParams(r.query, out)) return Fail("malformed query string");
  return boost::json::value(std::move(out));
}

Error BindFailure(const framework::record::BindError& e) { return Error::New(e.Text()); }

Status ParseTree(const hs::Request& r, bool form, Binder bind, void* out) {
  auto tree = form ? FormTree(r) : JsonBodyTree(r);
  if (!tree) return std::unexpected(std::move(tree).error());
  auto bound = bind(*tree, out, framework::record::BindOptions{.text_scalars = form});
  if (!bound) return std::unexpected(BindFailure(bound.error()));
  return {};
}

}  // namespace velk::handler
