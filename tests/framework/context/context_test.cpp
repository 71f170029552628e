/*
 * Checks that derived contexts inherit and shadow values without touching their parent, and that
 * an end by cancel or deadline reaches children unless WithoutCancel cuts the link.
 */
#include "framework/context/context.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using velk::Context;
namespace ctx = velk::framework::context;

TEST(Context, ValuesShadowAndInherit) {
  Context a = Context::Background().WithValue("lang", "en").WithValue("requestID", "r1");
  Context b = a.WithValue("lang", "zh-CN");
  EXPECT_EQ(b.ValueOr("lang"), "zh-CN");
  EXPECT_EQ(a.ValueOr("lang"), "en");
  EXPECT_EQ(b.ValueOr("requestID"), "r1");
  EXPECT_FALSE(b.Value("missing").has_value());
}

TEST(Context, CancelReachesChildrenWithItsText) {
  ctx::CancelFunc cancel;
  Context parent = Context::Background().WithCancel(&cancel);
  // The child's own deadline is an hour away, so an end within the 10 s wait below can only be the
  // parent's cancel.
  Context child = parent.WithValue("k", "v").WithTimeout(1h);
  EXPECT_FALSE(child.Done());
  std::thread t([&] {
    std::this_thread::sleep_for(5ms);
    cancel();
  });
  EXPECT_TRUE(child.WaitFor(10s));
  t.join();
  EXPECT_EQ(child.Err().Text(), "context canceled");
  EXPECT_TRUE(child.Err().Is(ctx::ErrCanceled()));
}

TEST(Context, DeadlinePasses) {
  Context c = Context::Background().WithTimeout(1ms);
  EXPECT_TRUE(c.WaitFor(5s));
  EXPECT_EQ(c.Err().Text(), "context deadline exceeded");
  // The background context has no end, so the wait runs out and returns false.
  EXPECT_FALSE(Context::Background().WaitFor(1ms));
}

TEST(Context, WithoutCancelKeepsTheValuesAndOutlivesItsParent) {
  ctx::CancelFunc cancel;
  Context request = Context::Background().WithValue("lang", "en").WithTimeout(1h, &cancel);
  Context undo = request.WithoutCancel().WithTimeout(1h);
  cancel();
  EXPECT_TRUE(request.Done());
  EXPECT_FALSE(undo.Done());
  EXPECT_EQ(undo.ValueOr("lang"), "en");
  EXPECT_FALSE(request.WithoutCancel().Deadline().has_value());
  // A negative timeout puts the deadline in the past from the start, and WithoutCancel must drop
  // that ended state too.
  Context expired = Context::Background().WithTimeout(-1s);
  EXPECT_FALSE(expired.WithoutCancel().Done());
}
