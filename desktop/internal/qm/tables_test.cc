/*
 * Checks the shared patterns and tables through the same RE2 and find calls that their callers
 * use. The two case tables probe both sides of a limit, such as 32 against 33 characters or 12
 * against 13 hex digits. The lookup test samples single entries instead of comparing whole tables,
 * so a new entry elsewhere does not break it.
 */
#include "desktop/internal/qm/tables.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

namespace qm {
namespace {

TEST(TablesTest, PaletteIDs) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", true},
      {"solarized-dark", true},
      {"x" + std::string(31, '9'), true},   // 32 characters
      {"x" + std::string(32, '9'), false},  // 33
      {"", false},
      {"1st", false},
      {"-dark", false},
      {"Dark", false},
      {"dark_mode", false},
      {"dark\n", false},  // "$" is the end of the text, not of a line
      {"dark mode", false},
  };
  for (const auto& [id, want] : cases) {
    EXPECT_EQ(IsPaletteID(id), want) << id;
    // The pattern is public too, so it must give the same verdict when used directly as it does
    // through IsPaletteID.
    EXPECT_EQ(RE2::PartialMatch(id, paletteIDRe()), want) << id;
  }
}

TEST(TablesTest, PlanHashLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Plan hash: 0123456789ab", "0123456789ab"},
      {"removing...\nPlan hash: 0123456789ab\nDone", "0123456789ab"},
      {"Plan hash: 0123456789ab.", "0123456789ab"},
      {"Plan hash: 0123456789abc", ""},  // thirteen digits: not a plan hash
      {"Plan hash: 0123456789AB", ""},
      {"Plan hash: 0123456789a", ""},
  };
  for (const auto& [text, want] : cases) {
    // Declared inside the loop so that each case starts empty: a failed match writes nothing, and
    // comparing with the empty want then shows that no digits were captured.
    std::string hash;
    EXPECT_EQ(RE2::PartialMatch(text, planHashLine(), &hash), !want.empty()) << text;
    EXPECT_EQ(hash, want) << text;
  }
}

TEST(TablesTest, TerminalEndLines) {
  std::string server, tool;
  EXPECT_TRUE(
      RE2::PartialMatch("error: this session's terminal server speaks protocol version 3 and this "
                        "qm speaks version 4",
                        terminalEndMismatchRE(), &server, &tool));
  EXPECT_EQ(server, "3");
  EXPECT_EQ(tool, "4");
  // The fixed words match only as themselves.
  EXPECT_FALSE(RE2::PartialMatch(
      "this sessionXs terminal server speaks protocol version 3 and this qm speaks version 4",
      terminalEndMismatchRE()));

  std::string state;
  EXPECT_TRUE(RE2::PartialMatch("this session is Stopped, and attaching needs it Running",
                                terminalEndNotRunningRE(), &state));
  EXPECT_EQ(state, "Stopped");
  // The sentence is the same as above, but the ^ anchor rejects the "error: " ahead of it; the
  // mismatch pattern accepts such a lead.
  EXPECT_FALSE(RE2::PartialMatch("error: this session is Stopped, and attaching needs it Running",
                                 terminalEndNotRunningRE()));
  EXPECT_FALSE(RE2::PartialMatch("this session is Stopped; and attaching needs it Running",
                                 terminalEndNotRunningRE()));
}

TEST(TablesTest, Lookups) {
  EXPECT_EQ(modelPhaseLabels().at("Pending"), "Waiting to start");
  // A string_view key works in find because the table's std::less<> compares it with the stored
  // strings directly, without building a std::string.
  EXPECT_EQ(modelPhaseLabels().find(std::string_view("Serving"))->second, "Serving");
  EXPECT_TRUE(modelFaultReasons().contains(std::string_view("LicenseNotAccepted")));
  EXPECT_FALSE(modelFaultReasons().contains(std::string_view("Pending")));
  EXPECT_NE(runtimeShareHints().find(std::string_view("private-var-folders")),
            runtimeShareHints().end());
  EXPECT_EQ(markWhy().at("cap"), "Its record is full, so new output is not recorded.");
}

}  // namespace
}  // namespace qm
