#include <gtest/gtest.h>

#include "base/process/process.h"
#include "base/process/shell_quote.h"

namespace base {
namespace {

// The shell itself is the judge: each quoted word must come back unchanged.
TEST(ShellQuoteTest, ShellReadsTheWordBackUnchanged) {
  const std::string words[] = {"",     "plain", "two words", "it's",      "'",     "''", "$HOME",
                               "`id`", "a\"b",  "back\\",    "new\nline", "*?[a]", "-n", "ä ö"};
  for (const std::string& word : words) {
    Command cmd{.program = "/bin/sh", .args = {"-c", "printf '%s' " + ShellQuote(word)}};
    RunResult r = base::Run(Context(), cmd);
    ASSERT_TRUE(r.status.has_value()) << r.status.error().Text();
    EXPECT_EQ(r.stdout_text, word);
  }
}

}  // namespace
}  // namespace base
