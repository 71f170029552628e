#include "cmd/velkserver/internal/handler/binding.h"

#include <boost/json/memory_resource.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <boost/url/encoding_opts.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>
#include <charconv>
#include <cstdint>
#include <new>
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

// What a body decoded here holds is counted against the server's budget for bodies as it grows (an
// allocation that does not fit fails the decoding, and the server refuses the request), each
// resource at the most it held at once and until the handler returns: the tree kTreeWeight times,
// since the record bound from it and the backend message built from the record are of its order
// and outlive it (a list of empty texts takes 24 bytes an item as a tree, 32 as a record, about 56
// in a message); the parser's working memory once.
constexpr int64_t kTreeWeight = 3;

class BodyMemory final : public boost::json::memory_resource {
 public:
  BodyMemory(const hs::Request& r, int64_t weight) : r_(r), weight_(weight) {}
  bool refused() const { return refused_; }

 private:
  void* do_allocate(std::size_t n, std::size_t align) override {
    const int64_t live = live_ + static_cast<int64_t>(n);
    if (live > most_) {
      if (!r_.HoldBodyMemory((live - most_) * weight_)) {
        refused_ = true;
        throw std::bad_alloc();
      }
      most_ = live;
    }
    void* p = upstream_->allocate(n, align);
    live_ = live;
    return p;
  }
  void do_deallocate(void* p, std::size_t n, std::size_t align) override {
    live_ -= static_cast<int64_t>(n);
    upstream_->deallocate(p, n, align);
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  const hs::Request& r_;
  const int64_t weight_;
  int64_t live_ = 0, most_ = 0;
  bool refused_ = false;
  boost::json::memory_resource* upstream_ = boost::json::storage_ptr().get();
};

bool AddParams(std::string_view text, boost::json::object& out) {
  if (!boost::urls::parse_query(text)) return false;
  boost::urls::encoding_opts opt;
  opt.space_as_plus = true;
  for (auto param : boost::urls::params_view(text, opt)) {
    if (!param.has_value || param.value.empty()) continue;
    boost::json::string value(param.value, out.storage());
    auto it = out.find(param.key);
    if (it == out.end()) {
      out.emplace(param.key, std::move(value));
    } else if (auto* list = it->value().if_array()) {
      list->emplace_back(std::move(value));
    } else {
      boost::json::array both({it->value(), std::move(value)}, out.storage());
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

Result<boost::json::value> JsonBody(const hs::Request& r, BodyMemory& tree, BodyMemory& work) {
  if (!(DeclaresBody(r) || ChunkedBody(r)) || !TypeContains(r, "application/json")) {
    return boost::json::value(nullptr);
  }
  std::string_view body(r.body);
  return framework::record::ParseJson(body.substr(0, kMaxJsonBody), tree, work);
}

Result<boost::json::value> Form(const hs::Request& r, BodyMemory& tree) {
  boost::json::object out(&tree);
  // Values of a form body come first, as they would be read before the URL's.
  if (r.Header("content-type").find("application/x-www-form-urlencoded") != std::string::npos &&
      !AddParams(r.body, out)) {
    return Fail("malformed form body");
  }
  if (!AddParams(r.query, out)) return Fail("malformed query string");
  return boost::json::value(std::move(out));
}

}  // namespace

Error BindFailure(const framework::record::BindError& e) { return Error::New(e.Text()); }

Status ParseTree(const hs::Request& r, bool form, Binder bind, void* out) {
  // Declared before the tree, which they hold.
  BodyMemory tree_memory(r, kTreeWeight), work_memory(r, 1);
  auto decode = [&]() -> Result<boost::json::value> {
    try {
      return form ? Form(r, tree_memory) : JsonBody(r, tree_memory, work_memory);
    } catch (const std::bad_alloc&) {
      if (!tree_memory.refused()) throw;
      return Fail("");
    }
  };
  auto tree = decode();
  // The server answers the request as refused, whatever is written here.
  if (tree_memory.refused() || work_memory.refused()) return Fail("request body over the memory budget");
  if (!tree) return std::unexpected(std::move(tree).error());
  auto bound = bind(*tree, out, framework::record::BindOptions{.text_scalars = form});
  if (!bound) return std::unexpected(BindFailure(bound.error()));
  return {};
}

}  // namespace velk::handler
