/*
 * Checks that errors keep their text, identity and typed payload through wrapping, multiple causes
 * and joining.
 */
#include "framework/errors/error.h"

#include <gtest/gtest.h>

using velk::Error;

namespace {
// A payload type for Error::Of, with its own text and equality by value.
struct Code {
  int v;
  std::string Text() const { return "code " + std::to_string(v); }
  bool operator==(const Code&) const = default;
};
}  // namespace

TEST(Error, WrapNamesTheStepAndKeepsSentinelsFindable) {
  const Error sentinel = Error::New("key is not exists in cache");
  Error e = Error::Wrap("get cache", Error::Wrap("redis get", sentinel));
  EXPECT_EQ(e.Text(), "get cache: redis get: key is not exists in cache");
  EXPECT_TRUE(e.Is(sentinel));
  EXPECT_FALSE(e.Is(Error::New("key is not exists in cache")));  // identity, not text
}

TEST(Error, AsSearchesDepthFirstInWrappingOrder) {
  Error e = Error::WithCauses("two causes", {Error::Wrap("a", Error::Of(Code{1})), Error::Of(Code{2})});
  ASSERT_NE(e.As<Code>(), nullptr);
  EXPECT_EQ(e.As<Code>()->v, 1);
  // Payloads match by value, so a freshly built Code{2} is found under the second cause.
  EXPECT_TRUE(e.Is(Error::Of(Code{2})));
  EXPECT_FALSE(e.Is(Error::Of(Code{3})));
  EXPECT_EQ(Error::New("x").As<Code>(), nullptr);
}

TEST(Error, JoinWritesOneTextPerLineAndDropsEmpties) {
  EXPECT_EQ(Error::Join({Error::New("a"), Error(), Error::New("b")}).Text(), "a\nb");
  // Joining only empty errors yields an empty error, which tests false.
  EXPECT_FALSE(Error::Join({Error(), Error()}));
}
