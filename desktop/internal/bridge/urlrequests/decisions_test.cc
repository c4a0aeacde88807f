// The URL page's derived keys: busy rows, count, subtitle, the default's
// busy mark and the queue hint.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/internal/bridge/urlrequests/page.h"

namespace qm::bridge::urlrequests {
namespace {

// Both strings are taken by value and moved into the row; fields not named here keep their
// defaults.
urlopens::Row Queued(std::string id, std::string ws) {
  return urlopens::Row{.ID = std::move(id), .Group = "queued", .Workstation = std::move(ws)};
}

// Meets every condition for the queue hint: an empty queue, rule sets loaded without an error, and
// a changeable default of "open". Each hint case then breaks one of them.
URLOpens OpenDefault() {
  URLOpens u;
  u.RuleSetsLoaded = true;
  u.Default = urlopens::Default{.Value = "open", .CanChange = true};
  return u;
}

// Waiting requests win over the history: one queued row beside five history rows still gives "1
// waiting for you". The last case has two history rows but Loaded false, so the subtitle stays
// empty.
TEST(URLOpenDecisionsTest, SubtitleFromQueueElseLoadedHistory) {
  struct Case {
    const char* name;
    std::size_t queued;
    std::size_t history;
    bool loaded;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"one waiting", 1, 5, true, "1 waiting for you"},
      {"three waiting", 3, 0, false, "3 waiting for you"},
      {"one history row", 0, 1, true, "1 URL"},
      {"no history rows", 0, 0, true, "0 URLs"},
      {"several", 0, 7, true, "7 URLs"},
      {"history not loaded", 0, 2, false, ""},
  };
  for (const Case& c : cases) {
    URLOpens u;
    // The rows are identical copies, since only their number matters to the count and the
    // subtitle.
    u.Queue.assign(c.queued, Queued("r", "team/a"));
    u.History.assign(c.history, urlopens::Row{});
    u.Loaded = c.loaded;
    // nullopt stands for a state without busy marks.
    URLOpens got = withURLOpenDecisions(u, std::nullopt);
    EXPECT_EQ(got.Subtitle, c.want) << c.name;
    EXPECT_EQ(got.Count, static_cast<std::int64_t>(c.queued)) << c.name;
  }
}

// Covers both ways a row becomes busy: r2 through its own ID, r1 and r3 through the mark on
// team/a.
TEST(URLOpenDecisionsTest, BusyMarks) {
  URLOpens u;
  u.Queue = {Queued("r1", "team/a"), Queued("r2", "team/b"), Queued("r3", "team/a")};
  const std::map<std::string, bool> busy = {
      {"urlopen:r2", true}, {"urlopen-all:team/a", true}, {"urlDefault", true}};
  URLOpens got = withURLOpenDecisions(u, busy);
  EXPECT_TRUE(got.Queue[0].Busy);
  EXPECT_TRUE(got.Queue[1].Busy);
  EXPECT_TRUE(got.Queue[2].Busy);
  EXPECT_TRUE(got.DefaultBusy);
  // A mark for r9, which is not queued, must leave every row and the default idle.
  URLOpens idle = withURLOpenDecisions(u, std::map<std::string, bool>{{"urlopen:r9", true}});
  EXPECT_FALSE(idle.Queue[0].Busy || idle.Queue[1].Busy || idle.Queue[2].Busy || idle.DefaultBusy);
}

TEST(URLOpenDecisionsTest, QueueHintOnlyForAnEmptyQueueAndAnOpeningDefault) {
  struct Case {
    const char* name;
    // The lambdas in the table capture nothing, so they convert to plain function pointers.
    void (*edit)(URLOpens&);
    bool hint;
  };
  const std::vector<Case> cases = {
      {"opening default, nothing waits", [](URLOpens&) {}, true},
      {"a request waits", [](URLOpens& u) { u.Queue = {Queued("r", "team/a")}; }, false},
      {"rule sets not loaded", [](URLOpens& u) { u.RuleSetsLoaded = false; }, false},
      {"rule read failed", [](URLOpens& u) { u.RuleSetsError = "boom"; }, false},
      {"default edited", [](URLOpens& u) { u.Default.CanChange = false; }, false},
      {"default queues", [](URLOpens& u) { u.Default.Value = "queue"; }, false},
  };
  for (const Case& c : cases) {
    URLOpens u = OpenDefault();
    // Planted before the edit, so the cases without a hint also prove that an old one is cleared.
    u.QueueHint = "stale";
    c.edit(u);
    URLOpens got = withURLOpenDecisions(u, std::nullopt);
    EXPECT_EQ(!got.QueueHint.empty(), c.hint) << c.name;
    EXPECT_EQ(got.QueueHintLink, c.hint ? "Open Settings" : "") << c.name;
  }
}

}  // namespace
}  // namespace qm::bridge::urlrequests
