/*
 * Checks the retry pause alone, with hand-made errors and no stream. The table walks the edges of
 * the refusal range, 399 and 400 at the bottom, 499 and 500 at the top, plus the three excepted
 * statuses.
 */
#include "desktop/internal/bridge/fleetwatch/watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "desktop/internal/qm/apiread/fleet_watch.h"

namespace qm::fleetwatch {
namespace {

using namespace std::chrono_literals;

TEST(WatchRetryDelayTest, OnlyARefusalThatWouldRepeatWaits) {
  struct Case {
    const char* name;
    base::Error err;
    std::chrono::seconds delay;
  };
  // Builds the error an HTTP refusal with this status would give, so the status can be read back
  // from it.
  auto http = [](int status) { return apiread::FleetWatchError{status}.Err(); };
  // The wrapped rows matter because callers may add context: both the sentinel and the status must
  // still be found beneath it.
  const std::vector<Case> cases = {
      {"owner filter refused", apiread::ErrFleetWatchScope, 60s},
      {"owner filter refused, wrapped", base::Error("open watch", apiread::ErrFleetWatchScope),
       60s},
      {"400", http(400), 60s},
      {"403", http(403), 60s},
      {"404", http(404), 60s},
      {"499", http(499), 60s},
      {"403, wrapped", base::Error("open watch", http(403)), 60s},
      {"408", http(408), 0s},
      {"410", http(410), 0s},
      {"429", http(429), 0s},
      {"500", http(500), 0s},
      {"399", http(399), 0s},
      {"a cursor mismatch", ErrWatchCursorMismatch, 0s},
      {"an error frame's text", base::Error("too old resource version"), 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WatchRetryDelay(c.err), c.delay);
  }
}

}  // namespace
}  // namespace qm::fleetwatch
