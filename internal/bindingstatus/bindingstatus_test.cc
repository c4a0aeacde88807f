/*
 * Pins the wording and the priority of the rules, using rows in which several rules could match at
 * once.
 */
#include "internal/bindingstatus/bindingstatus.h"

#include <gtest/gtest.h>

namespace qm::bindingstatus {
namespace {

TEST(BindingStatusTest, MachineWord) {
  EXPECT_EQ(MachineWord("darwin"), "This Mac");
  // The capitalised "Darwin" shows that the match is exact, and the empty string that an unknown
  // platform still gets a name.
  for (const char* goos : {"linux", "windows", "", "Darwin"}) {
    EXPECT_EQ(MachineWord(goos), "This PC") << goos;
  }
}

TEST(BindingStatusTest, DisplayFirstRuleWins) {
  // Facts left out of a row keep their defaults of false or empty. The "Degraded" row with Enabled
  // false and a taken port shows that being off beats both warnings, and "SomethingElse" shows
  // that an unlisted reason doesn't hold back "Forwarding".
  const struct {
    Facts facts;
    Status want;
  } cases[] = {
      {{.Read = true, .Enabled = true}, {"Forwarding", "running"}},
      // Unapplied beats everything, even a switched-off binding.
      {{.Read = true, .Enabled = false, .Unapplied = true}, {"Binding not used", "warn"}},
      {{.Reason = "NodeBoundByName", .Enabled = true}, {"Binding not used", "warn"}},
      {{.Reason = "Degraded", .Read = true, .Enabled = false, .Taken = true}, {"Off", "stopped"}},
      // Stopped comes before a taken port.
      {{.Read = true, .Enabled = true, .Stopped = true, .Taken = true}, {"Waiting", "stopped"}},
      {{.Read = true, .Enabled = true, .Taken = true}, {"Needs a look", "warn"}},
      {{.Reason = "Degraded", .Read = true, .Enabled = true}, {"Needs a look", "warn"}},
      {{.Reason = "NoForwards", .Read = true, .Enabled = true}, {"Nothing to forward yet", "info"}},
      {{.Reason = "SharedWorkstation", .Read = true, .Enabled = true},
       {"Owner hasn't allowed it", "info"}},
      {{.Read = false, .Enabled = true}, {"Waiting", "stopped"}},
      {{.Reason = "NotConnected", .Read = true, .Enabled = true}, {"Waiting", "stopped"}},
      {{.Reason = "Pending", .Read = true, .Enabled = true}, {"Waiting", "stopped"}},
      {{.Reason = "SomethingElse", .Read = true, .Enabled = true}, {"Forwarding", "running"}},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the failure message prints the reason and the read flag to tell
    // them apart.
    EXPECT_EQ(Display(c.facts), c.want) << c.facts.Reason << " read=" << c.facts.Read;
  }
}

}  // namespace
}  // namespace qm::bindingstatus
