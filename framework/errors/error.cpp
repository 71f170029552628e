/*
 * Implements the plain, wrapping and joining nodes behind Error, and the depth-first searches over
 * them. The factories drop empty causes before building a node, so the searches and the joined
 * texts meet only real errors. A node's causes exist before it does and it is const once built, so
 * a chain has no cycles and the recursion ends.
 */
#include "framework/errors/error.h"

namespace velk::framework::errors {
namespace {

struct TextNode final : detail::Node {
  explicit TextNode(std::string t) : text(std::move(t)) {}
  std::string Text() const override { return text; }
  std::string text;
};

struct WrapNode final : detail::Node {
  WrapNode(std::string t, std::vector<Error> c, bool derived)
      : text(std::move(t)), causes(std::move(c)), derived_text(derived) {}
  std::string Text() const override {
    if (!derived_text) return text;
    // Wrapping an empty error still makes an error: step "load" then reads "load: " with nothing
    // after the colon.
    std::string cause = causes.empty() ? std::string() : causes.front().Text();
    return text + ": " + cause;
  }
  const std::vector<Error>* Causes() const override { return &causes; }
  std::string text;
  std::vector<Error> causes;
  bool derived_text;
};

struct JoinNode final : detail::Node {
  explicit JoinNode(std::vector<Error> c) : causes(std::move(c)) {}
  std::string Text() const override {
    std::string out;
    for (const auto& c : causes) {
      if (!out.empty()) out += '\n';
      out += c.Text();
    }
    return out;
  }
  const std::vector<Error>* Causes() const override { return &causes; }
  std::vector<Error> causes;
};

}  // namespace

Error Error::New(std::string text) { return Error(std::make_shared<const TextNode>(std::move(text))); }

Error Error::Wrap(std::string_view step, Error cause) {
  std::vector<Error> c;
  if (cause) c.push_back(std::move(cause));
  return Error(std::make_shared<const WrapNode>(std::string(step), std::move(c), true));
}

Error Error::WithCauses(std::string text, std::vector<Error> causes) {
  std::vector<Error> c;
  for (auto& e : causes)
    if (e) c.push_back(std::move(e));
  return Error(std::make_shared<const WrapNode>(std::move(text), std::move(c), false));
}

Error Error::Join(std::vector<Error> causes) {
  std::vector<Error> c;
  for (auto& e : causes)
    if (e) c.push_back(std::move(e));
  // With nothing left to join the result is no error, unlike Wrap and WithCauses, which return an
  // error even without causes.
  if (c.empty()) return Error();
  return Error(std::make_shared<const JoinNode>(std::move(c)));
}

bool Error::Is(const Error& sentinel) const {
  // Two empty errors match each other, but an empty one never matches a real one.
  if (!node_ || !sentinel.node_) return node_ == sentinel.node_;
  if (node_ == sentinel.node_ || node_->SameValue(*sentinel.node_)) return true;
  if (const auto* causes = node_->Causes()) {
    for (const auto& c : *causes)
      if (c.Is(sentinel)) return true;
  }
  return false;
}

const void* Error::FindTyped(std::type_index t) const {
  if (!node_) return nullptr;
  // The pointer leads into the node itself, so it stays valid only while some Error keeps that
  // node alive.
  if (const void* p = node_->Typed(t)) return p;
  if (const auto* causes = node_->Causes()) {
    for (const auto& c : *causes)
      if (const void* p = c.FindTyped(t)) return p;
  }
  return nullptr;
}

std::vector<Error> Error::Unwrap() const {
  if (!node_) return {};
  if (const auto* causes = node_->Causes()) return *causes;
  return {};
}

}  // namespace velk::framework::errors
