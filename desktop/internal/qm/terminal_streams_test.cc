/*
 * Checks the command line that terminalAttachArgs builds, without starting a process. One table
 * pairs session keys and fences with the exact arguments expected, order included; the other pairs
 * unacceptable names and namespaces with the exact error text. A change to the argument order or
 * to the wording of a refusal has to be made here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/qm/terminal_streams.h"

namespace qm {
namespace {

using Args = std::vector<std::string>;

TEST(TerminalAttachArgsTest, CommandLines) {
  // The name serves only to identify the row in a failure message.
  struct Case {
    std::string name;
    TerminalKey key;
    TerminalFence fence;
    Args want;
  };
  // The rows pin three rules. A local session gets "--local" and its namespace is dropped, even
  // when set, as with "default". The fence hangs on its UID alone: with an empty UID, an origin of
  // "cloud" is left out, while with a UID the empty values are passed too. Fence values such as
  // "--help" are not checked, because each follows its own flag.
  const std::vector<Case> cases = {
      {"namespaced",
       {.Namespace = "team", .Name = "build"},
       {},
       {"terminal", "attach", "build", "-n", "team", "--streams"}},
      {"local",
       {.Namespace = "default", .Name = "shell-1", .Local = true},
       {},
       {"terminal", "attach", "shell-1", "--local", "--streams"}},
      {"local without a namespace",
       {.Name = "s", .Local = true},
       {},
       {"terminal", "attach", "s", "--local", "--streams"}},
      {"fenced with an empty origin",
       {.Namespace = "team", .Name = "build"},
       {.UID = "u-1", .Origin = "", .WorkstationUID = "w-9"},
       {"terminal", "attach", "build", "-n", "team", "--streams", "--session-uid", "u-1",
        "--session-origin", "", "--workstation-uid", "w-9"}},
      {"fence values stay as given",
       {.Name = "s", .Local = true},
       {.UID = "--help", .Origin = "-x", .WorkstationUID = ""},
       {"terminal", "attach", "s", "--local", "--streams", "--session-uid", "--help",
        "--session-origin", "-x", "--workstation-uid", ""}},
      // Any name a listing can carry, as long as it cannot read as an option.
      {"capitals, dots and underscores",
       {.Namespace = "Team_A", .Name = "Build.v2"},
       {},
       {"terminal", "attach", "Build.v2", "-n", "Team_A", "--streams"}},
      {"a long name",
       {.Namespace = "team", .Name = std::string(100, 'a')},
       {},
       {"terminal", "attach", std::string(100, 'a'), "-n", "team", "--streams"}},
      {"a dash inside and at the end",
       {.Name = "a-b-", .Local = true},
       {},
       {"terminal", "attach", "a-b-", "--local", "--streams"}},
      {"a fence without a UID is no fence",
       {.Namespace = "team", .Name = "build"},
       {.UID = "", .Origin = "cloud", .WorkstationUID = "w"},
       {"terminal", "attach", "build", "-n", "team", "--streams"}},
  };
  for (const Case& c : cases) {
    auto args = terminalAttachArgs(c.key, c.fence);
    // A refused row ends the test here, as there are no arguments to compare; a mere mismatch
    // below lets the remaining rows run.
    ASSERT_TRUE(args.has_value()) << c.name << ": " << args.error().Text();
    EXPECT_EQ(*args, c.want) << c.name;
  }
}

TEST(TerminalAttachArgsTest, RefusesNamesThatCouldBeReadAsOptions) {
  // Refused are a leading dash, an empty value, and control characters such as a newline or 0x7f.
  // The raw strings show that the message carries the escaped form: a newline appears as a
  // backslash and an n. The last row shows that the name is checked for local sessions as well.
  const std::vector<std::pair<TerminalKey, std::string>> cases = {
      {{.Namespace = "team", .Name = "--help"}, R"("--help" is not a terminal session name)"},
      {{.Namespace = "team", .Name = "-n"}, R"("-n" is not a terminal session name)"},
      {{.Namespace = "team", .Name = ""}, R"("" is not a terminal session name)"},
      {{.Namespace = "team", .Name = "a\nb"}, R"("a\nb" is not a terminal session name)"},
      {{.Namespace = "team", .Name = "a\x7f"}, R"("a\x7f" is not a terminal session name)"},
      {{.Namespace = "-x", .Name = "build"}, R"("-x" is not a terminal session namespace)"},
      {{.Namespace = "", .Name = "build"}, R"("" is not a terminal session namespace)"},
      {{.Namespace = "te\tam", .Name = "build"}, R"("te\tam" is not a terminal session namespace)"},
      {{.Namespace = "team", .Name = "--local", .Local = true},
       R"("--local" is not a terminal session name)"},
  };
  for (const auto& [key, text] : cases) {
    // The fence is empty, so a refusal can come only from the key.
    auto args = terminalAttachArgs(key, {});
    ASSERT_FALSE(args.has_value()) << key.Name;
    EXPECT_EQ(args.error().Text(), text);
  }
}

}  // namespace
}  // namespace qm
