// The update notice and the check line from the tool's record.
#include "desktop/internal/bridge/appupdate/notice.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/json/record.h"

namespace qm::bridge::appupdate {
namespace {

using clientupdate::Record;

// Each row compares the whole notice with the defaulted ==, so a field that should have stayed
// empty fails the row too. A want of {} is the default notice, the one with available false.
TEST(ClientUpdateNotice, FromTheRecord) {
  const std::string cp = "https://cp.example";
  struct Case {
    std::string name;
    Record r;
    std::string url, running;
    ClientUpdateNotice want;
  };
  // The wanted notices are filled by position, in the order available, title, text, action,
  // downloadURL, note; reordering the struct's fields would change what these rows mean. The
  // record fields are named, and those left out keep their defaults. The signed-out rows pass an
  // empty url and still get a notice, while a plain record asked about another address gives none.
  const std::vector<Case> cases = {
      {"newer release",
       {.controlPlaneURL = cp, .latest = "1.4.0"},
       cp, "1.3.9",
       {true, "Update available", "Quarrymint 1.4.0 is available. You have 1.3.9.", "install",
        cp + "/downloads", ""}},
      {"a trailing slash is not doubled",
       {.controlPlaneURL = cp + "/", .latest = "1.4.0"},
       cp + "/", "1.3.9",
       {true, "Update available", "Quarrymint 1.4.0 is available. You have 1.3.9.", "install",
        cp + "/downloads", ""}},
      {"pre-release of the same core", {.controlPlaneURL = cp, .latest = "1.4.0"}, cp, "1.4.0-rc.2", {}},
      {"leading v, same core", {.controlPlaneURL = cp, .latest = "1.4.0"}, cp, "v1.4.0", {}},
      {"dev build", {.controlPlaneURL = cp, .latest = "1.4.0"}, cp, "dev", {}},
      {"no version", {.controlPlaneURL = cp, .latest = "1.4.0"}, cp, "", {}},
      {"refused without latest",
       {.controlPlaneURL = cp, .refusedVersion = "1.3.9"},
       cp, "1.3.9",
       {true, "Update required",
        "Your control plane no longer accepts this version of Quarrymint (1.3.9).", "install",
        cp + "/downloads", ""}},
      {"signed out with a download address",
       {.signedOut = true, .downloadURL = "https://get.example/app", .refusedVersion = "1.0.0"},
       "", "1.0.0",
       {true, "Update required", "This version of Quarrymint (1.0.0) is no longer supported.",
        "link", "https://get.example/app", ""}},
      {"signed out without one",
       {.signedOut = true, .refusedVersion = "1.0.0"},
       "", "1.0.0",
       {true, "Update required", "This version of Quarrymint (1.0.0) is no longer supported.", "",
        "", ""}},
      {"another control plane", {.controlPlaneURL = cp, .latest = "1.4.0"}, "https://other", "1.3.9", {}},
      {"unreadable latest", {.controlPlaneURL = cp, .latest = "1.4.0.0"}, cp, "1.3.9", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clientUpdateNotice(c.r, c.url, c.running), c.want);
  }
  // Pins the encoded form of the empty notice: available is written even when false, the empty
  // strings are not.
  EXPECT_EQ(base::EncodeJSON(ClientUpdateNotice{}), R"({"available":false})");
}

// The rows follow the order of the guards in updateCheckVerdict, with each early one spoiling a
// single input of an otherwise good check. The last three have a fresh record but a version that
// can't be compared, which must end in the failure line and not in the claim of being up to date.
TEST(UpdateCheckVerdict, Lines) {
  const std::string cp = "https://cp.example";
  // The check begins at 10:00:00 UTC. The fresh record is one second later and the stale one a
  // second earlier, so the two sit on either side of the comparison with started.
  const base::NanoTime started =
      std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours(10);
  const std::string fresh = "2026-03-01T10:00:01Z";
  const std::string stale = "2026-03-01T09:59:59Z";
  // Spelled out instead of using kCouldNotCheck, so a change to the constant's wording shows up
  // here.
  const std::string fail = "Couldn't check for updates.";
  struct Case {
    std::string name;
    Record r;
    bool loaded;
    std::string url, running, want;
  };
  const std::vector<Case> cases = {
      {"not loaded", {.controlPlaneURL = cp, .checkedAt = fresh}, false, cp, "1.0.0", fail},
      {"another control plane", {.controlPlaneURL = cp, .checkedAt = fresh}, true, "https://x", "1.0.0", fail},
      {"stale record", {.controlPlaneURL = cp, .checkedAt = stale}, true, cp, "1.0.0", fail},
      {"no time", {.controlPlaneURL = cp}, true, cp, "1.0.0", fail},
      {"fresh, no latest", {.controlPlaneURL = cp, .checkedAt = fresh}, true, cp, "1.0.0",
       "You have the latest version."},
      {"fresh, same latest", {.controlPlaneURL = cp, .latest = "1.0.0", .checkedAt = fresh}, true, cp,
       "1.0.0", "You have the latest version."},
      {"outdated: the notice speaks", {.controlPlaneURL = cp, .latest = "1.1.0", .checkedAt = fresh},
       true, cp, "1.0.0", ""},
      {"dev build", {.controlPlaneURL = cp, .checkedAt = fresh}, true, cp, "dev", fail},
      {"unreadable latest", {.controlPlaneURL = cp, .latest = "-1", .checkedAt = fresh}, true, cp,
       "1.0.0", fail},
      {"unreadable running", {.controlPlaneURL = cp, .latest = "1.0.0", .checkedAt = fresh}, true, cp,
       "one", fail},
  };
  // The trace names the row in a failure, and EXPECT lets the remaining rows run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(updateCheckVerdict(c.r, c.loaded, c.url, c.running, started), c.want);
  }
}

}  // namespace
}  // namespace qm::bridge::appupdate
