#include "desktop/internal/bridge/script_safe.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::bridge {
namespace {

TEST(ScriptSafeTest, EscapesOnlyWhatCanEndOrOpenScriptText) {
  struct Case {
    std::string json;
    bool needs;
  } cases[] = {
      {R"({"a":"plain"})", false},
      {R"({"a":"x<y"})", true},
      {R"({"a":"x>y"})", true},
      {R"({"a":"x&y"})", true},
      {"{\"a\":\"x\xe2\x80\xa8y\"}", true},
      {"{\"a\":\"x\xe2\x80\xa9y\"}", true},
      // Other characters that start with E2: an ellipsis and a dash.
      {"{\"a\":\"x\xe2\x80\xa6\xe2\x80\x94y\"}", false},
      // A separator after other E2 characters is still found.
      {"{\"a\":\"\xe2\x80\xa6\xe2\x80\xa8\"}", true},
      {"\"\xe2\x80\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needsScriptEscape(c.json), c.needs) << c.json;
    const std::string safe = scriptSafe(c.json);
    EXPECT_FALSE(needsScriptEscape(safe)) << c.json;
    if (!c.needs) {
      EXPECT_EQ(safe, c.json);
    }
  }
}

}  // namespace
}  // namespace qm::bridge
