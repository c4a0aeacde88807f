/*
 * Runs parseArgs over a table of command lines and compares either the exact error text or all
 * three parsed fields.
 */
#include "vmhelper/process/args.h"

#include <gtest/gtest.h>

namespace vz {
namespace {

// Some rows pin down which error wins. An empty port with no folder gives the port error, not the
// usage text, because the pass stops there. In "--ssh-port=22 vm" the first word matches no option
// and becomes the folder, so "vm" is the unexpected one.
TEST(ParseArgsTest, ReadsPortsAndFolderOrGivesTheFatalText) {
  const std::string usage(kUsage);
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
    std::uint16_t ssh = 0, capsule = 0;
    std::string dir;
  } cases[] = {
      {{}, usage, 0, 0, ""},
      {{"vm"}, usage, 0, 0, ""},
      {{"--ssh-port", "22"}, usage, 0, 0, ""},
      {{"--ssh-port", "0", "vm"}, "--ssh-port needs a port", 0, 0, ""},
      {{"--ssh-port", "70000", "vm"}, "--ssh-port needs a port", 0, 0, ""},
      {{"--ssh-port", "abc", "vm"}, "--ssh-port needs a port", 0, 0, ""},
      {{"--ssh-port", "-1", "vm"}, "--ssh-port needs a port", 0, 0, ""},
      {{"--ssh-port", ""}, "--ssh-port needs a port", 0, 0, ""},
      {{"vm", "--ssh-port"}, "--ssh-port needs a port", 0, 0, ""},
      {{"--ssh-port", "22", "--capsule-port", "x", "vm"}, "--capsule-port needs a port", 0, 0, ""},
      {{"--ssh-port", "22", "vm", "other"}, "unexpected argument other", 0, 0, ""},
      {{"--ssh-port=22", "vm"}, "unexpected argument vm", 0, 0, ""},
      {{"--ssh-port", "+22", "vm"}, "", 22, 0, "vm"},
      {{"vm", "--ssh-port", "65535"}, "", 65535, 0, "vm"},
      {{"--ssh-port", "1", "--ssh-port", "2", "--capsule-port", "0003", "vm"}, "", 2, 3, "vm"},
      {{"--verbose", "--ssh-port", "22"}, "", 22, 0, "--verbose"},
  };
  for (const Case& c : cases) {
    // Brackets around each argument keep an empty one visible in a failure message, as in
    // [--ssh-port][].
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    auto got = parseArgs(c.args);
    if (!c.error.empty()) {
      // Has to be an ASSERT, since the next line reads the error, which exists only on a failed
      // result.
      ASSERT_FALSE(got) << joined;
      EXPECT_EQ(got.error().Text(), c.error) << joined;
      continue;
    }
    ASSERT_TRUE(got) << joined << ": " << got.error().Text();
    EXPECT_EQ(got->sshPort, c.ssh) << joined;
    EXPECT_EQ(got->capsulePort, c.capsule) << joined;
    EXPECT_EQ(got->vmDir, c.dir) << joined;
  }
}

}  // namespace
}  // namespace vz
