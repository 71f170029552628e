/*
 * Wraps a hiredis reply tree in handles that each point at one node and share ownership of the
 * root. Accessors check the node's kind first, so a reading of the wrong kind gives an empty
 * value, zero or Nil.
 */
#include "framework/redis/reply.h"

#include <hiredis/hiredis.h>

#include <charconv>

namespace velk::framework::redis {

Reply Reply::Adopt(redisReply* r) {
  if (r == nullptr) return Reply();
  std::shared_ptr<redisReply> root(r, [](redisReply* p) { freeReplyObject(p); });
  // Taken before root is moved from, since the order in which arguments are evaluated is not
  // fixed.
  const redisReply* node = root.get();
  return Reply(std::move(root), node);
}

Reply::Type Reply::type() const {
  if (node_ == nullptr) return Type::Nil;
  switch (node_->type) {
    case REDIS_REPLY_STATUS: return Type::Status;
    case REDIS_REPLY_INTEGER: return Type::Integer;
    case REDIS_REPLY_STRING: return Type::String;
    case REDIS_REPLY_ARRAY: return Type::Array;
    case REDIS_REPLY_ERROR: return Type::Error;
    default: return Type::Nil;
  }
}

std::string_view Reply::Str() const {
  switch (type()) {
    case Type::String:
    case Type::Status:
    case Type::Error: return std::string_view(node_->str, node_->len);
    default: return {};
  }
}

int64_t Reply::Integer() const { return type() == Type::Integer ? node_->integer : 0; }

size_t Reply::size() const { return type() == Type::Array ? node_->elements : 0; }

Reply Reply::operator[](size_t i) const {
  if (i >= size()) return Reply();
  // The element shares root_, so it stays valid after the parent handle is gone.
  return Reply(root_, node_->element[i]);
}

std::optional<std::string> Reply::AsString() const {
  if (type() != Type::String && type() != Type::Status) return std::nullopt;
  return std::string(Str());
}

std::optional<int64_t> Reply::AsInteger() const {
  if (type() == Type::Integer) return node_->integer;
  if (type() != Type::String) return std::nullopt;
  int64_t v = 0;
  auto s = Str();
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number that fits: "12" gives 12, while "12a", an empty string or an
  // overflowing value gives nullopt.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

Error FirstError(const std::vector<Result<Reply>>& replies) {
  for (const auto& r : replies)
    if (!r) return r.error();
  return Error();
}

}  // namespace velk::framework::redis
