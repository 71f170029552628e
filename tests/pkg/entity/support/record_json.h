#pragma once
// JSON helpers shared by the entity tests.
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <string>

#include "framework/record/record.h"

namespace velk::entity::testing {

// A record stored as JSON reads back into the same record: writing it again gives the same text.
template <class T>
void ExpectRoundTrip(const T& v) {
  std::string text = record::ToJson(v);
  auto tree = record::ParseJson(text);
  ASSERT_TRUE(tree.has_value()) << text;
  auto back = record::Bind<T>(*tree);
  ASSERT_TRUE(back.has_value()) << back.error().Text() << " in " << text;
  EXPECT_EQ(record::ToJson(*back), text);
}

template <class T>
T BindJson(const std::string& text) {
  auto tree = record::ParseJson(text);
  EXPECT_TRUE(tree.has_value()) << text;
  if (!tree) return T{};
  auto v = record::Bind<T>(*tree);
  EXPECT_TRUE(v.has_value()) << v.error().Text() << " in " << text;
  return v ? *v : T{};
}

// A record with only some members set (designated initializers would warn about the others).
template <class T, class F>
T Make(F&& fill) {
  T v{};
  fill(v);
  return v;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace velk::entity::testing
