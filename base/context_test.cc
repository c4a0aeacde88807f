#include "base/context.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  Context ctx;
  EXPECT_FALSE(ctx.Done());
  EXPECT_EQ(ctx.Err(), std::nullopt);
  EXPECT_EQ(ctx.Deadline(), std::nullopt);
  EXPECT_TRUE(ctx.Wait(1ms));
}

TEST(ContextTest, CancelEndsChildrenNotParents) {
  auto [parent, cancel_parent] = WithCancel(Context());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  cancel_child();
  EXPECT_FALSE(parent.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(Is(*grandchild.Err(), ErrCanceled));
  cancel_parent();
  cancel_grandchild();
}

TEST(ContextTest, ChildOfEndedParentStartsEnded) {
  auto [parent, cancel] = WithCancel(Context());
  cancel();
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(Is(*child.Err(), ErrCanceled));
  cancel_child();
}

TEST(ContextTest, DeadlineEndsTheContextAndTellsWhy) {
  auto [ctx, cancel] = WithTimeout(Context(), 20ms);
  Defer end(cancel);
  EXPECT_FALSE(ctx.Wait(10s));
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));
  EXPECT_FALSE(Is(*ctx.Err(), ErrCanceled));
}

TEST(ContextTest, PastDeadlineEndsAtOnce) {
  auto [ctx, cancel] = WithTimeout(Context(), -1s);
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));
  cancel();
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));  // the first reason stays
}

TEST(ContextTest, HugeDurationsSaturateInsteadOfOverflowing) {
  auto [ctx, cancel] = WithTimeout(Context(), std::chrono::nanoseconds::max());
  EXPECT_FALSE(ctx.Done());
  cancel();
  EXPECT_FALSE(ctx.Wait(std::chrono::nanoseconds::max()));
}

TEST(ContextTest, ChildKeepsTheEarlierDeadline) {
  auto [parent, cancel_parent] = WithTimeout(Context(), 1s);
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  auto [tighter, cancel_tighter] = WithTimeout(parent, 1ms);
  EXPECT_LT(*tighter.Deadline(), *parent.Deadline());
  cancel_tighter();
  cancel_child();
  cancel_parent();
}

TEST(ContextTest, OnDoneRunsOnceAndImmediatelyWhenAlreadyEnded) {
  auto [ctx, cancel] = WithCancel(Context());
  int calls = 0;
  auto reg = ctx.OnDone([&] { ++calls; });
  cancel();
  cancel();
  EXPECT_EQ(calls, 1);
  auto late = ctx.OnDone([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(ContextTest, ReleasedRegistrationNeverRuns) {
  auto [ctx, cancel] = WithCancel(Context());
  int calls = 0;
  {
    auto reg = ctx.OnDone([&] { ++calls; });
    EXPECT_TRUE(reg.Release());
  }
  cancel();
  EXPECT_EQ(calls, 0);
}

TEST(ContextTest, DroppedContextsAreNotKeptByTheirParent) {
  auto [parent, cancel_parent] = WithCancel(Context());
  std::weak_ptr<int> witness;
  {
    auto [child, cancel_child] = WithCancel(parent);
    auto token = std::make_shared<int>(1);
    witness = token;
    auto reg = child.OnDone([token] {});
    reg.Release();
  }
  EXPECT_TRUE(witness.expired());
  cancel_parent();
}

}  // namespace
}  // namespace base
