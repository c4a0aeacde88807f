/*
 * Folds hand-made reports into cards and compares the texts and switches the page would show. One
 * table covers the states, a failed read and an empty report; a second test checks a full note,
 * the JSON and the platform rule. No socket is opened and no tool is run.
 */
#include "desktop/internal/qm/default_socket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/record.h"

namespace qm {
namespace {

using defaultsocket::Report;
using ::testing::HasSubstr;

// Checks the fields that vary by state against the case and the shared ones against fixed texts,
// so a branch that overwrites a shared text by mistake fails too.
TEST(FoldDefaultSocketTest, CardPerState) {
  const std::string p = "/var/run/docker.sock";
  struct Case {
    std::string name;
    base::Expected<Report> report;
    bool known, on, canChange, removeJob;
    std::string hint;
  };
  // The "off" state appears three times: with nothing installed, with only the link and with only
  // the job, since either one alone must give the "Partly set up" hint. The two "taken" cases
  // differ in JobInstalled, which alone turns removeJob on. The last two reach the same early
  // return, one by an error and one by an empty State.
  const Case cases[] = {
      {"live", Report{.State = "live", .Enabled = true, .Path = p}, true, true, true, false,
       "On. Tools that use " + p + " reach your local runtime."},
      {"stopped", Report{.State = "stopped", .Enabled = true, .Path = p}, true, true, true, false,
       "On. Tools that use " + p + " reach your local runtime while it runs."},
      {"off", Report{.State = "off", .Path = p}, true, false, true, false,
       "Some tools look for Docker only at " + p + ". This links that path to your local runtime."},
      {"our link alone", Report{.State = "off", .Path = p, .LinkOurs = true}, true, false, true,
       false, "Partly set up. Turn this on to finish."},
      {"our job alone", Report{.State = "off", .Path = p, .JobInstalled = true}, true, false, true,
       false, "Partly set up. Turn this on to finish."},
      {"taken with our job",
       Report{.State = "taken",
              .Path = p,
              .Holder = "Docker Desktop's, a link to /Users/u/.docker/run/docker.sock",
              .JobInstalled = true},
       true, false, false, true,
       p + " is Docker Desktop's, a link to /Users/u/.docker/run/docker.sock. Quarrymint's startup "
           "job is still installed, and at the next restart it can link the path to your local "
           "runtime first."},
      {"taken", Report{.State = "taken", .Path = p, .Holder = "a file"}, true, false, false, false,
       p + " is a file, so Quarrymint leaves it alone."},
      {"unsupported", Report{.State = "unsupported", .Path = p}, false, false, false, false,
       "This setting exists on macOS only."},
      {"read error", base::Fail("no path for the local runtime's Docker socket"), false, false,
       false, false, "We couldn't read this setting, so nothing has been changed."},
      {"empty state", Report{}, false, false, false, false,
       "We couldn't read this setting, so nothing has been changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DefaultSocket card = FoldDefaultSocket(c.report);
    EXPECT_EQ(card.Known, c.known);
    EXPECT_EQ(card.On, c.on);
    EXPECT_EQ(card.CanChange, c.canChange);
    EXPECT_EQ(card.RemoveJob, c.removeJob);
    EXPECT_EQ(card.Hint, c.hint);
    // Also holds for the failed read and the empty report, which carry no path: the fold falls
    // back to the same /var/run/docker.sock.
    EXPECT_EQ(card.Label, "Let tools find Docker at " + p);
    // The busy text does not depend on the state, so it is the same even where the switch cannot
    // be used.
    EXPECT_EQ(card.Line(true), "Waiting for you to answer the macOS password dialog.");
    EXPECT_EQ(card.Line(false), c.hint);
    // The fold leaves this empty for the core to fill in.
    EXPECT_EQ(card.Description, "");
    // Only the taken path with a leftover job gets its own note, as the link there may not be
    // Quarrymint's to remove.
    if (c.removeJob) {
      EXPECT_THAT(card.DisableNote,
                  ::testing::StartsWith("Quarrymint will remove its startup job, so a restart no "
                                        "longer links " +
                                        p));
    } else {
      EXPECT_THAT(card.DisableNote,
                  ::testing::StartsWith("Quarrymint will remove the " + p + " link and its"));
    }
  }
}

TEST(FoldDefaultSocketTest, NotesAndJSON) {
  // A path other than the usual one shows that the note takes it from the report and not from the
  // fallback.
  const DefaultSocket card = FoldDefaultSocket(Report{.State = "off", .Path = "/tmp/x.sock"});
  EXPECT_EQ(card.EnableNote,
            "Quarrymint will link /tmp/x.sock to your local runtime, and add a startup job that "
            "recreates the link after each restart. macOS asks for an administrator password "
            "next. The dialog may ask you to allow a script started by \u201cqm\u201d. It may also "
            "say that Apple could not verify the script is free of malware. The script is part of "
            "Quarrymint. If you cancel, nothing changes.");
  // The closing brace in the expected text pins description as the last key, so this fails if the
  // order in JSONFields() changes at the end.
  EXPECT_THAT(
      base::EncodeJSON(card),
      HasSubstr(
          R"("removeJob":false,"removeJobLabel":"Remove Quarrymint's startup job","description":""})"));
  EXPECT_TRUE(OffersDefaultSocket("darwin"));
  EXPECT_FALSE(OffersDefaultSocket("linux"));
}

}  // namespace
}  // namespace qm
