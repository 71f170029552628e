#pragma once
// One answer of the server, owned by a cheap shared handle (the hiredis reply tree is freed when
// the last handle goes). A missing value is its own kind, Nil, never an empty string.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errors/error.h"

struct redisReply;

namespace velk::framework::redis {

// A command and its arguments, sent as binary-safe bulk strings.
using Command = std::vector<std::string>;

class Reply {
 public:
  enum class Type { Nil, Status, Integer, String, Array, Error };

  Reply() = default;  // Nil
  // Takes ownership of a hiredis reply tree.
  static Reply Adopt(redisReply* r);

  Type type() const;
  bool IsNil() const { return type() == Type::Nil; }
  // The text of a String, Status or Error reply.
  std::string_view Str() const;
  int64_t Integer() const;
  // Elements of an Array reply.
  size_t size() const;
  Reply operator[](size_t i) const;

  // "OK" status, integer 1, ...: small typed readings used by the commands.
  std::optional<std::string> AsString() const;  // String or Status
  std::optional<int64_t> AsInteger() const;     // Integer, or a String holding a decimal number

 private:
  Reply(std::shared_ptr<redisReply> root, const redisReply* node) : root_(std::move(root)), node_(node) {}
  std::shared_ptr<redisReply> root_;
  const redisReply* node_ = nullptr;
};

// The error of the first failing answer (transport failures and server error replies; a Nil
// answer is no failure), or no error.
Error FirstError(const std::vector<Result<Reply>>& replies);

}  // namespace velk::framework::redis
