/*
 * Ends contexts through their cancel functions, their parents and their deadlines, then checks the
 * state and the reason they report. Cancelling runs on the test's own thread, so its effects can
 * be checked on the next line and plain counters suffice. A deadline still ahead fires on the
 * timer's thread instead, so those tests block in Wait, whose 10s merely bounds a failing run.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <optional>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  Context ctx;
  EXPECT_FALSE(ctx.Done());
  EXPECT_EQ(ctx.Err(), std::nullopt);
  EXPECT_EQ(ctx.Deadline(), std::nullopt);
  // Without a state to end it, Wait just sleeps out the duration and reports that it passed.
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
  // The child ended earlier, so the parent reaches it again here; End returns at once on a state
  // that is already done.
  cancel_parent();
  cancel_grandchild();
}

TEST(ContextTest, ChildOfEndedParentStartsEnded) {
  auto [parent, cancel] = WithCancel(Context());
  cancel();
  // The parent has no deadline, so the child is first scheduled an hour ahead; Derive then finds
  // the parent done and ends the child with the parent's error, which also removes the timer
  // entry.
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

// Contexts that end before their deadlines, or are dropped, leave the timer;
// what they leave behind must not keep another deadline from ending its
// context. (An earlier one may pass its own deadline before it leaves; the
// survivor must end either way.)
TEST(ContextTest, DeadlineStillFiresAfterOthersLeaveTheTimer) {
  enum class Leave { kCancel, kDrop, kParentCancel, kStay };
  struct Case {
    const char* name;
    // Against the survivor's 100ms, 50ms puts this entry first, so the timer must be re-armed for
    // the survivor once it goes; 1h puts it behind.
    std::chrono::nanoseconds other;  // the other context's timeout
    Leave leave;
  };
  const Case cases[] = {
      {"an earlier deadline cancelled", 50ms, Leave::kCancel},
      {"an earlier deadline dropped", 50ms, Leave::kDrop},
      {"an earlier deadline ended by its parent", 50ms, Leave::kParentCancel},
      {"a later deadline cancelled", 1h, Leave::kCancel},
      {"a later deadline dropped", 1h, Leave::kDrop},
      {"a later deadline that stays", 1h, Leave::kStay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [survivor, cancel_survivor] = WithTimeout(Context(), 100ms);
    Defer end(cancel_survivor);
    auto [parent, cancel_parent] = WithCancel(Context());
    Defer end_parent(cancel_parent);
    auto made = WithTimeout(parent, c.other);
    std::optional<Context> other = made.first;
    Defer end_other(made.second);
    switch (c.leave) {
      case Leave::kCancel:
        made.second();
        break;
      case Leave::kDrop:
        other.reset();
        break;
      case Leave::kParentCancel:
        cancel_parent();
        break;
      case Leave::kStay:
        break;
    }
    EXPECT_FALSE(survivor.Wait(10s));
    EXPECT_TRUE(Is(*survivor.Err(), ErrDeadlineExceeded));
    // Ending the survivor must take just the due entry: the one an hour away stays scheduled and
    // its context alive.
    if (c.leave == Leave::kStay) {
      EXPECT_FALSE(other->Done());
    }
  }
}

TEST(ContextTest, PastDeadlineEndsAtOnce) {
  // The deadline lies a second back, so WithDeadline bypasses the timer and ends the child itself
  // before returning.
  auto [ctx, cancel] = WithTimeout(Context(), -1s);
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));
  cancel();
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));  // the first reason stays
}

TEST(ContextTest, HugeDurationsSaturateInsteadOfOverflowing) {
  // Adding this to the current time would overflow, so the deadline is clamped to the latest time
  // point; a wrapped sum could lie in the past and end the context at once.
  auto [ctx, cancel] = WithTimeout(Context(), std::chrono::nanoseconds::max());
  EXPECT_FALSE(ctx.Done());
  cancel();
  EXPECT_FALSE(ctx.Wait(std::chrono::nanoseconds::max()));
}

TEST(ContextTest, ChildKeepsTheEarlierDeadline) {
  auto [parent, cancel_parent] = WithTimeout(Context(), 1s);
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  // Now plus 1h is later than the parent's 1s, so WithDeadline falls back to WithCancel, which
  // copies the parent's deadline; hence exact equality.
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
  // The context has ended, so OnDone calls the callback before returning, taking calls from 1 to
  // 2, and hands back an empty registration.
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
    // The callback's copy of token is an owner besides the local one; Release erases the callback,
    // so the witness expires at the end of the scope while the parent is still alive.
    auto reg = child.OnDone([token] {});
    reg.Release();
  }
  EXPECT_TRUE(witness.expired());
  cancel_parent();
}

}  // namespace
}  // namespace base
