#pragma once
// Errors as values: a cheap, immutable, shared chain.
//
// An Error is empty (no error) or points at one node. A node is a plain text, a step that
// wraps one or more causes, or a typed value (ErrorCode, RemoteInvokeError, ...). Sentinels are
// plain-text nodes created once and compared by identity; typed values compare by value when
// their type defines operator==.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <type_traits>
#include <utility>
#include <vector>

namespace velk::framework::errors {

class Error;

namespace detail {
struct Node {
  virtual ~Node() = default;
  virtual std::string Text() const = 0;
  virtual const std::vector<Error>* Causes() const { return nullptr; }
  virtual const void* Typed(std::type_index) const { return nullptr; }
  // Value equality with another node of the same typed kind; identity otherwise.
  virtual bool SameValue(const Node&) const { return false; }
};
}  // namespace detail

class Error {
 public:
  Error() = default;  // no error

  static Error New(std::string text);
  // "step: cause"
  static Error Wrap(std::string_view step, Error cause);
  // A fully written text that keeps several causes searchable (the text is not derived).
  static Error WithCauses(std::string text, std::vector<Error> causes);
  // One text per line.
  static Error Join(std::vector<Error> causes);
  // A typed error. T needs `std::string Text() const`.
  template <class T>
  static Error Of(T value);

  explicit operator bool() const { return node_ != nullptr; }
  bool IsNil() const { return node_ == nullptr; }

  std::string Text() const { return node_ ? node_->Text() : std::string(); }

  // Depth-first through the chain, in wrapping order: true when a node is the sentinel itself,
  // or is a typed value equal to the sentinel's typed value.
  bool Is(const Error& sentinel) const;

  // First typed node of type T, depth-first.
  template <class T>
  const T* As() const {
    return static_cast<const T*>(FindTyped(std::type_index(typeid(T))));
  }

  // The direct causes of this node (empty for a leaf).
  std::vector<Error> Unwrap() const;

  const void* Identity() const { return node_.get(); }

 private:
  explicit Error(std::shared_ptr<const detail::Node> n) : node_(std::move(n)) {}
  const void* FindTyped(std::type_index t) const;

  std::shared_ptr<const detail::Node> node_;
};

namespace detail {
template <class T>
concept EqualityComparable = requires(const T& a, const T& b) {
  { a == b } -> std::convertible_to<bool>;
};

template <class T>
struct TypedNode final : Node {
  explicit TypedNode(T v) : value(std::move(v)) {}
  std::string Text() const override { return value.Text(); }
  const void* Typed(std::type_index t) const override {
    return t == std::type_index(typeid(T)) ? &value : nullptr;
  }
  bool SameValue(const Node& other) const override {
    if constexpr (EqualityComparable<T>) {
      const void* p = other.Typed(std::type_index(typeid(T)));
      return p != nullptr && *static_cast<const T*>(p) == value;
    } else {
      return false;
    }
  }
  T value;
};
}  // namespace detail

template <class T>
Error Error::Of(T value) {
  return Error(std::make_shared<const detail::TypedNode<T>>(std::move(value)));
}

template <class T>
using Result = std::expected<T, Error>;

// For functions that only succeed or fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error::New(std::move(text))); }

}  // namespace velk::framework::errors

namespace velk {
using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;
}  // namespace velk
