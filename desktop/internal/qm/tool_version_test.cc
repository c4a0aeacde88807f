#include "desktop/internal/qm/tool_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

TEST(VersionOfTest, ReadsOneWordAfterTheToolName) {
  struct Case {
    std::string out;
    int exit_code;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"qm 1.5.0\n", 0, "1.5.0"},
      {"\n  qm 1.5.0-rc.1  \nbuilt by ci\n", 0, "1.5.0-rc.1"},
      // A build note after the version is no version the daemon would report.
      {"qm 1.4.2 (abc)\n", 0, ""},
      {"qm 1.4.2\t(abc)\n", 0, ""},
      {"qm \n", 0, ""},
      {"quarrymint 1.5.0\n", 0, ""},
      {"1.5.0\n", 0, ""},
      {"", 0, ""},
      {"qm 1.5.0\n", 1, ""},
  };
  for (const Case& c : cases) {
    Result r;
    r.Output = c.out;
    r.ExitCode = c.exit_code;
    EXPECT_EQ(versionOf(r), c.want) << c.out;
  }
}

}  // namespace
}  // namespace qm
