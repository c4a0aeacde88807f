/*
 * Feeds RetryWhileHeld fixed outcomes and counts the calls, to show that it neither repeats the
 * operation nor alters its result.
 */
#include "internal/heldfile/heldfile.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.h"

namespace qm::heldfile {
namespace {

TEST(RetryWhileHeldTest, RunsOnceAndPassesTheOutcomeThrough) {
  const base::Error busy("resource busy");
  const struct {
    const char* name;
    base::Expected<> outcome;
  } cases[] = {
      {"success", {}},
      {"failure", base::Fail(base::Error("open x", busy))},
      {"system failure", base::Fail(base::Error::FromErrno("open x", EBUSY))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    base::Expected<> got = RetryWhileHeld([&] {
      ++runs;
      return c.outcome;
    });
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(got.has_value(), c.outcome.has_value());
    if (!got) {
      EXPECT_EQ(got.error().Text(), c.outcome.error().Text());
    }
  }
  base::Expected<> wrapped = RetryWhileHeld([&]() -> base::Expected<> { return base::Fail(busy); });
  ASSERT_FALSE(wrapped.has_value());
  // Matching text would not prove this: the original error must still be found by identity.
  EXPECT_TRUE(base::Is(wrapped.error(), busy));
}

}  // namespace
}  // namespace qm::heldfile
