/*
 * Checks which contexts a Lifetime hands out and what ends them: hiding, the parent's end and
 * destruction. Sharing is shown by its effect: two contexts count as the same when one Hide ends
 * both.
 */
#include "desktop/internal/bridge/routeflags/lifetime.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace qm::routeflags {
namespace {

// Only the child handed out is cancelled; the parent must stay live.
TEST(LifetimeTest, HiddenRouteHandsOutEndedContexts) {
  Lifetime life;
  base::Context parent;
  base::Context ended = life.Context(parent, false);
  EXPECT_TRUE(ended.Done());
  EXPECT_TRUE(base::Is(*ended.Err(), base::ErrCanceled));
  EXPECT_FALSE(life.Live());
  EXPECT_FALSE(parent.Done());
}

TEST(LifetimeTest, VisibleRouteSharesOneContextUntilHidden) {
  Lifetime life;
  auto [parent, cancel_parent] = base::WithCancel(base::Context());
  base::Defer end(cancel_parent);

  base::Context first = life.Context(parent, true);
  EXPECT_FALSE(first.Done());
  // Asking again, visible or not, leaves the live context alone.
  EXPECT_TRUE(life.Context(parent, false).Done());
  base::Context again = life.Context(parent, true);
  EXPECT_FALSE(first.Done());
  EXPECT_FALSE(again.Done());

  // The same context: ending one through Hide ends the other.
  life.Hide();
  EXPECT_TRUE(first.Done());
  EXPECT_TRUE(again.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(life.Live());

  // Shown again: a new, live context.
  base::Context second = life.Context(parent, true);
  EXPECT_FALSE(second.Done());
  EXPECT_TRUE(life.Live());
}

TEST(LifetimeTest, HideOnAnEmptyLifetimeDoesNothing) {
  Lifetime life;
  life.Hide();
  EXPECT_FALSE(life.Live());
  base::Context ctx = life.Context(base::Context(), true);
  life.Hide();
  // The second Hide finds the context already forgotten and must change nothing.
  life.Hide();
  EXPECT_TRUE(ctx.Done());
}

TEST(LifetimeTest, WorkUnderTheRouteEndsWhenItIsSwitchedOff) {
  Lifetime life;
  base::Context parent;
  base::Context admission = life.Context(parent, true);

  std::promise<void> started;
  std::promise<bool> finished;
  // Declared after the promises and the admission it refers to, so the jthread's destructor joins
  // the worker before they are destroyed.
  std::jthread worker([&] {
    started.set_value();
    admission.WaitDone();
    finished.set_value(admission.Done());
  });
  started.get_future().wait();
  std::future<bool> result = finished.get_future();
  // Still running: nothing has ended the route.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  life.Hide();
  // get blocks until the worker returns from WaitDone, so the test would hang if Hide did not end
  // admission.
  EXPECT_TRUE(result.get());
}

TEST(LifetimeTest, FollowsTheParentGivenWhenMade) {
  Lifetime life;
  auto [old_parent, cancel_old] = base::WithCancel(base::Context());
  base::Context first = life.Context(old_parent, true);
  cancel_old();
  EXPECT_TRUE(first.Done());

  // The held context is dead with its parent until Hide forgets it.
  auto [new_parent, cancel_new] = base::WithCancel(base::Context());
  base::Defer end(cancel_new);
  // Passing a live parent does not help: the held context is reused as it is, and only Hide makes
  // room for a child of new_parent.
  EXPECT_TRUE(life.Context(new_parent, true).Done());
  life.Hide();
  EXPECT_FALSE(life.Context(new_parent, true).Done());
}

TEST(LifetimeTest, DestructionEndsTheLiveContext) {
  // Lives outside the block so it can be looked at after the Lifetime is gone.
  base::Context ctx;
  {
    Lifetime life;
    ctx = life.Context(base::Context(), true);
    EXPECT_FALSE(ctx.Done());
  }
  EXPECT_TRUE(ctx.Done());
}

}  // namespace
}  // namespace qm::routeflags
