/*
 * Pins the exact match: each of the six words passes, while an empty, capitalised, unlisted or
 * space-trailed word fails.
 */
#include "desktop/internal/winsvc/winsvc.h"

#include <gtest/gtest.h>

namespace qm::winsvc {
namespace {

TEST(StateTest, Valid) {
  for (const char* w : {"missing", "running", "stopped", "unknown", "starting", "stopping"}) {
    EXPECT_TRUE(State{w}.Valid()) << w;
  }
  for (const char* w : {"", "Running", "paused", "running "}) {
    EXPECT_FALSE(State{w}.Valid()) << w;
  }
}

}  // namespace
}  // namespace qm::winsvc
