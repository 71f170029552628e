#include "cmd/velkserver/internal/handler/binding.h"

#include <boost/json/memory_resource.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <boost/url/encoding_opts.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>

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

// What a request's body is decoded into is counted against the server's budget for bodies: while it
// is decoded, the tree and the parser's working memory as they grow, each at the most it held; once
// the record is bound, the tree beside the record; and after the tree is gone, until the handler
// returns, kRecordWeight times the record, which stands also for what the handler builds from it
// (the entity and the backend message, each of about its size, and the message's encoding).
constexpr int64_t kRecordWeight = 3;

// A decoding takes room in steps of this size, not at each allocation that raises its count.
constexpr int64_t kRoomStep = 64 * 1024;

// Room counted for one request's decoding. A try of the decoding takes more as it grows while room
// is free now; one that finds none is given up, and the next waits its turn for all it will need.
// What is held stays until the handler returns.
class DecodeRoom {
 public:
  explicit DecodeRoom(const hs::Request& r) : r_(r) {}
  // True when `total` is held; false when the room beyond what is held is not free now.
  bool Reach(int64_t total) {
    if (total <= held_) return true;
    const int64_t step = (total + kRoomStep - 1) / kRoomStep * kRoomStep;
    if (!r_.TryHoldBodyMemory(step - held_)) return false;
    held_ = step;
    return true;
  }
  // Gives back what it holds and waits its turn for `least`, or for as much as `foreseen` when that
  // could fit; false when the request was refused. What it gives back goes as it takes its place in
  // line, so that no request that came later and waits gets that room ahead of it.
  bool WaitFor(int64_t least, int64_t foreseen) {
    const int64_t total = std::max(least, std::min(foreseen, r_.MostBodyMemory() + held_));
    if (!r_.HoldBodyMemory(total, std::exchange(held_, 0))) return false;
    held_ = total;
    return true;
  }
  // Gives back what it holds beyond `total`.
  void Keep(int64_t total) {
    if (total < held_) r_.GiveBodyMemory(held_ - std::exchange(held_, total));
  }

 private:
  const hs::Request& r_;
  int64_t held_ = 0;
};

// One try of a decoding: what its tree and the parser's working memory took at most, each through
// a resource of its own, counted in the room as it grows.
class DecodeTry {
 public:
  class Memory final : public boost::json::memory_resource {
   public:
    explicit Memory(DecodeTry& t) : try_(t) {}
    int64_t most = 0;

   private:
    void* do_allocate(std::size_t n, std::size_t align) override {
      const int64_t live = live_ + static_cast<int64_t>(n);
      if (live > most) {
        const int64_t before = std::exchange(most, live);
        if (!try_.room_.Reach(try_.Count())) {
          try_.short_of_ = try_.Count();
          most = before;
          throw std::bad_alloc();
        }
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

    DecodeTry& try_;
    int64_t live_ = 0;
    boost::json::memory_resource* upstream_ = boost::json::storage_ptr().get();
  };

  explicit DecodeTry(DecodeRoom& room) : room_(room) {}
  Memory tree{*this}, work{*this};
  int64_t Count() const { return tree.most + work.most; }
  // When an allocation found no room: the count it would have reached; else 0.
  int64_t short_of() const { return short_of_; }

 private:
  DecodeRoom& room_;
  int64_t short_of_ = 0;
};

// What a try that ran short of room at `reached`, with `given` of `size` bytes handed to the parser
// (0: not told), will need in all: as much again for what it has not read, and a little over, so
// that the next try seldom runs short.
int64_t Foreseen(int64_t reached, std::size_t given, std::size_t size) {
  if (given == 0) return 2 * reached;
  const double whole = static_cast<double>(reached) * static_cast<double>(size) / static_cast<double>(given);
  return static_cast<int64_t>(whole + whole / 16);
}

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

Result<boost::json::value> JsonBody(const hs::Request& r, DecodeTry& t, std::size_t& given) {
  if (!(DeclaresBody(r) || ChunkedBody(r)) || !TypeContains(r, "application/json")) {
    return boost::json::value(nullptr);
  }
  std::string_view body(r.body);
  return framework::record::ParseJson(body.substr(0, kMaxJsonBody), t.tree, t.work, &given);
}

Result<boost::json::value> Form(const hs::Request& r, DecodeTry& t) {
  boost::json::object out(&t.tree);
  // Values of a form body come first, as they would be read before the URL's.
  if (TypeContains(r, "application/x-www-form-urlencoded") && !AddParams(r.body, out)) {
    return Fail("malformed form body");
  }
  if (!AddParams(r.query, out)) return Fail("malformed query string");
  return boost::json::value(std::move(out));
}

}  // namespace

Error BindFailure(const framework::record::BindError& e) { return Error::New(e.Text()); }

Status ParseTree(const hs::Request& r, bool form, const RecordBinder& binder, void* out) {
  DecodeRoom room(r);
  // What the try before ran short at, and what it foresaw.
  for (int64_t least = 0, foreseen = 0;;) {
    // The server answers the request as refused, whatever is written here.
    if (least > 0 && !room.WaitFor(least, foreseen)) return Fail("request body over the memory budget");
    int64_t after = 0;
    {
      // Declared before the tree, which it holds.
      DecodeTry t(room);
      std::size_t given = 0;
      auto decode = [&]() -> Result<boost::json::value> {
        try {
          return form ? Form(r, t) : JsonBody(r, t, given);
        } catch (const std::bad_alloc&) {
          if (!t.short_of()) throw;
          return Fail("");
        }
      };
      auto tree = decode();
      if (t.short_of()) {
        least = t.short_of();
        foreseen = Foreseen(least, given, std::min(r.body.size(), kMaxJsonBody));
        continue;
      }
      if (!tree) return std::unexpected(std::move(tree).error());
      auto bound = binder.bind(*tree, out, framework::record::BindOptions{.text_scalars = form});
      if (!bound) return std::unexpected(BindFailure(bound.error()));
      const auto record = static_cast<int64_t>(*bound);
      after = record * kRecordWeight;
      const int64_t most = std::max({t.Count(), t.tree.most + record, after});
      if (!room.Reach(most)) {
        // Nothing is kept while it waits its turn.
        binder.clear(out);
        least = foreseen = most;
        continue;
      }
    }
    // The tree is gone.
    room.Keep(after);
    return {};
  }
}

}  // namespace velk::handler
